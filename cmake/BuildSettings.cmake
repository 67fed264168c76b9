# Build settings compiled into the launcher. A release is configured with the
# operator's hosts and public key files; a development build generates its own
# throwaway keys (shared by every build tree of this checkout) so that the
# local update site and voice server can be signed for.

set(KESTRUNE_UPDATE_HOST "localhost" CACHE STRING "Host (optionally host:port) of the update and news site")
set(KESTRUNE_WEB_HOST "" CACHE STRING "Host of the project's web site (default: www. + the update host)")
set(KESTRUNE_VOICE_ADDRESS "127.0.0.1" CACHE STRING "Default voice server address (IPv4)")
set(KESTRUNE_UPDATE_KEY "" CACHE FILEPATH
    "PEM PKIX RSA public key that signs update manifests; a second PEM block after it is the next key, also trusted")
set(KESTRUNE_VOICE_KEY "" CACHE FILEPATH "DER PKIX RSA public key of the voice server")
set(KESTRUNE_VOICE_KEY_NEXT "" CACHE FILEPATH
    "The voice server's next key (DER), trusted beside KESTRUNE_VOICE_KEY while the key changes; empty for none")
set(KESTRUNE_DEV_KEY_DIR "${CMAKE_SOURCE_DIR}/build/dev-keys" CACHE PATH
    "Where development keys are generated when no key files are given")

set(web_host "${KESTRUNE_WEB_HOST}")
if(web_host STREQUAL "")
  set(web_host "www.${KESTRUNE_UPDATE_HOST}")
endif()

function(kestrune_run_openssl)
  execute_process(COMMAND openssl ${ARGN} RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "openssl ${ARGN} failed: ${err}")
  endif()
endfunction()

# Development keys: private keys stay in the build tree, owner-only, never committed.
if(KESTRUNE_UPDATE_KEY STREQUAL "" OR KESTRUNE_VOICE_KEY STREQUAL "")
  find_program(OPENSSL_EXE openssl REQUIRED)
  file(MAKE_DIRECTORY ${KESTRUNE_DEV_KEY_DIR})
  file(CHMOD ${KESTRUNE_DEV_KEY_DIR} DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  set(d ${KESTRUNE_DEV_KEY_DIR})
  if(NOT EXISTS ${d}/update-public.pem)
    message(STATUS "Generating development update-signing key in ${d}")
    kestrune_run_openssl(genrsa -traditional -out ${d}/update-private.pem 3072)
    kestrune_run_openssl(rsa -in ${d}/update-private.pem -pubout -out ${d}/update-public.pem)
  endif()
  # The next update key: a development build trusts both, as a release does
  # during a change of keys.
  if(NOT EXISTS ${d}/update-next-public.pem)
    kestrune_run_openssl(genrsa -traditional -out ${d}/update-next-private.pem 3072)
    kestrune_run_openssl(rsa -in ${d}/update-next-private.pem -pubout -out ${d}/update-next-public.pem)
  endif()
  file(READ ${d}/update-public.pem current_key)
  file(READ ${d}/update-next-public.pem next_key)
  file(WRITE ${d}/update-keys.pem "${current_key}${next_key}")
  if(NOT EXISTS ${d}/voice-public.der)
    message(STATUS "Generating development voice server key in ${d}")
    kestrune_run_openssl(genrsa -traditional -out ${d}/voice-private.pem 2048)
    kestrune_run_openssl(rsa -in ${d}/voice-private.pem -pubout -outform DER -out ${d}/voice-public.der)
  endif()
  file(CHMOD ${d}/update-private.pem ${d}/update-next-private.pem ${d}/voice-private.pem
       PERMISSIONS OWNER_READ OWNER_WRITE)
endif()

set(update_key_file "${KESTRUNE_UPDATE_KEY}")
if(update_key_file STREQUAL "")
  set(update_key_file ${KESTRUNE_DEV_KEY_DIR}/update-keys.pem)
endif()
set(voice_key_file "${KESTRUNE_VOICE_KEY}")
if(voice_key_file STREQUAL "")
  set(voice_key_file ${KESTRUNE_DEV_KEY_DIR}/voice-public.der)
endif()
foreach(f ${update_key_file} ${voice_key_file})
  if(NOT EXISTS ${f})
    message(FATAL_ERROR "key file not found: ${f}")
  endif()
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${update_key_file} ${voice_key_file})

file(READ ${update_key_file} KESTRUNE_UPDATE_KEY_PEM)
string(STRIP "${KESTRUNE_UPDATE_KEY_PEM}" KESTRUNE_UPDATE_KEY_PEM)
file(READ ${voice_key_file} voice_hex HEX)
if(NOT KESTRUNE_VOICE_KEY_NEXT STREQUAL "")
  if(NOT EXISTS ${KESTRUNE_VOICE_KEY_NEXT})
    message(FATAL_ERROR "key file not found: ${KESTRUNE_VOICE_KEY_NEXT}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${KESTRUNE_VOICE_KEY_NEXT})
  file(READ ${KESTRUNE_VOICE_KEY_NEXT} voice_next_hex HEX)
  string(APPEND voice_hex "${voice_next_hex}")
endif()
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," KESTRUNE_VOICE_KEY_BYTES "${voice_hex}")

option(KESTRUNE_VOICE_REQUIRE_REVISION2
       "The voice agent takes only answers that prove their origin (protocol revision 2), from the first contact" OFF)
if(KESTRUNE_VOICE_REQUIRE_REVISION2)
  set(KESTRUNE_VOICE_REQUIRE_REVISION2_VALUE true)
else()
  set(KESTRUNE_VOICE_REQUIRE_REVISION2_VALUE false)
endif()
set(KESTRUNE_WEB_HOST_VALUE "${web_host}")
set(KESTRUNE_UPDATE_KEY_FILE "${update_key_file}")
set(KESTRUNE_VOICE_KEY_FILE "${voice_key_file}")
configure_file(${CMAKE_SOURCE_DIR}/cmake/build_settings.h.in
               ${CMAKE_BINARY_DIR}/generated/build_settings.h @ONLY)
