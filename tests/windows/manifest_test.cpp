// The executable's application manifest: present as resource 1 of type 24,
// accepted by the system's manifest parser, and saying what it must.
#include <windows.h>

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "base/win_path.h"
#include "platform/env.h"
#include "win32/wide.h"
#include "windows/process_helpers.h"

namespace kestrune {
namespace {

// Empty when the variable is unset, which the test reports as a failure instead of skipping.
std::string launcherExe() { return testing::builtProgram("KESTRUNE_LAUNCHER_EXE"); }

TEST(ApplicationManifest, IsEmbeddedParsesAndDeclaresItsFourSettings) {
  const std::string exe = launcherExe();
  ASSERT_FALSE(exe.empty()) << "KESTRUNE_LAUNCHER_EXE is not set";
  // Mapped as data and image resource: none of the program's code runs and its imports stay
  // unresolved, yet the resource functions accept the handle.
  HMODULE module =
      ::LoadLibraryExW(win32::wide(exe).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(module, nullptr) << ::GetLastError();
  HRSRC found = ::FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_NE(found, nullptr) << "no manifest resource";
  HGLOBAL loaded = ::LoadResource(module, found);
  ASSERT_NE(loaded, nullptr);
  // Resource bytes carry no terminator, so the length comes from SizeofResource. The copy has to
  // be made before FreeLibrary, which unmaps the memory LockResource points into.
  const std::string xml(static_cast<const char*>(::LockResource(loaded)), ::SizeofResource(module, found));
  ::FreeLibrary(module);

  // Each pair is a label for the failure trace and a pattern searched for anywhere in the XML.
  // Whitespace between attributes may vary, but their order may not: uiAccess written before level
  // would not match.
  const std::pair<const char*, const char*> settings[] = {
      {"asInvoker without uiAccess", R"(<requestedExecutionLevel\s+level="asInvoker"\s+uiAccess="false"\s*/>)"},
      {"Windows 10 and 11", R"(<supportedOS\s+Id="\{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a\}"\s*/>)"},
      {"Common Controls 6",
       R"(name="Microsoft\.Windows\.Common-Controls"\s+version="6\.0\.0\.0"[^>]*publicKeyToken="6595b64144ccf1df")"},
      {"long paths", R"(<longPathAware\s+xmlns="http://schemas\.microsoft\.com/SMI/2016/WindowsSettings">true</longPathAware>)"},
  };
  for (const auto& [what, pattern] : settings) {
    SCOPED_TRACE(what);
    EXPECT_TRUE(std::regex_search(xml, std::regex(pattern))) << xml;
  }

  // The system's own parser takes it: an activation context made from it.
  ACTCTXW ctx{};
  ctx.cbSize = sizeof ctx;
  // lpResourceName counts only with this flag set.
  ctx.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
  const std::wstring source = win32::wide(exe);
  ctx.lpSource = source.c_str();
  ctx.lpResourceName = MAKEINTRESOURCEW(1);
  HANDLE handle = ::CreateActCtxW(&ctx);
  // CreateActCtxW reports failure as INVALID_HANDLE_VALUE, not null, hence the same test guards
  // the release.
  EXPECT_NE(handle, INVALID_HANDLE_VALUE) << "the manifest does not parse: " << ::GetLastError();
  if (handle != INVALID_HANDLE_VALUE) ::ReleaseActCtx(handle);
}

}  // namespace
}  // namespace kestrune
