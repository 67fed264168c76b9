# Dependencies come from Debian packages; nothing third-party lives in this tree.

# nlohmann/json: expose only its own folder, never all of /usr/include, so the
# MinGW build cannot pick up Linux headers by accident.
set(KESTRUNE_JSON_INCLUDE ${CMAKE_BINARY_DIR}/third_party_include)
file(MAKE_DIRECTORY ${KESTRUNE_JSON_INCLUDE})
if(NOT EXISTS /usr/include/nlohmann/json.hpp)
  message(FATAL_ERROR "nlohmann/json not found: run scripts/install-deps.sh")
endif()
if(NOT EXISTS ${KESTRUNE_JSON_INCLUDE}/nlohmann)
  file(CREATE_LINK /usr/include/nlohmann ${KESTRUNE_JSON_INCLUDE}/nlohmann SYMBOLIC)
endif()
add_library(nlohmann_json_only INTERFACE)
target_include_directories(nlohmann_json_only SYSTEM INTERFACE ${KESTRUNE_JSON_INCLUDE})

# libgcrypt: the same library in both builds (static for Windows).
if(WIN32)
  find_library(GCRYPT_LIB NAMES libgcrypt.a gcrypt REQUIRED)
  find_library(GPGERROR_LIB NAMES libgpg-error.a gpg-error REQUIRED)
  add_library(gcrypt_lib INTERFACE)
  target_link_libraries(gcrypt_lib INTERFACE ${GCRYPT_LIB} ${GPGERROR_LIB} ws2_32)
else()
  find_library(GCRYPT_LIB NAMES gcrypt REQUIRED)
  find_library(GPGERROR_LIB NAMES gpg-error REQUIRED)
  add_library(gcrypt_lib INTERFACE)
  target_link_libraries(gcrypt_lib INTERFACE ${GCRYPT_LIB} ${GPGERROR_LIB})
endif()

# GoogleTest, built from Debian's sources for whichever target this tree builds.
if(KESTRUNE_BUILD_TESTS OR NOT DEFINED KESTRUNE_BUILD_TESTS)
  if(NOT EXISTS /usr/src/googletest/CMakeLists.txt)
    message(FATAL_ERROR "GoogleTest sources not found: run scripts/install-deps.sh")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
endif()
