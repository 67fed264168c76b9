// A crash of a program with the launcher's crash report leaves, in the
// launcher log, the exception, the faulting module and offset, and a stack
// of module offsets that the build's debug file resolves.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "base/win_path.h"
#include "support/temp_dir.h"
#include "windows/process_helpers.h"
#include "win32/handle.h"
#include "win32/wide.h"

namespace kestrune {
namespace {

TEST(CrashReportTest, ACrashLeavesItsPlaceAndStackInTheLog) {
  const std::string exe = testing::builtProgram("KESTRUNE_CRASH_EXE");
  ASSERT_FALSE(exe.empty()) << "KESTRUNE_CRASH_EXE is not set";
  const struct {
    const char* name;
    const wchar_t* mode;
    DWORD exitCode;
    const char* what;
  } cases[] = {
      {"a read through a null pointer", L"", 0xC0000005u, "exception 0xc0000005 (read of 0x1d0) at crash_on_purpose.exe+0x"},
      // The stack where std::terminate was called still holds the throw.
      {"a thread that joins itself", L" join", 3u, "abort (an exception nobody caught, or a failed assertion"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const std::string log = winpath::join(dir.path(), "launcher.log");
    std::wstring cmd = L"\"" + win32::wide(exe) + L"\" \"" + win32::wide(log) + L"\"" + c.mode;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    win32::UniqueHandle process(pi.hProcess);
    win32::UniqueHandle thread(pi.hThread);
    ASSERT_EQ(::WaitForSingleObject(process.get(), 30000), WAIT_OBJECT_0);
    DWORD code = 0;
    ::GetExitCodeProcess(process.get(), &code);
    EXPECT_EQ(code, c.exitCode) << "the process ends with the exception's code";

    const std::string text = testing::readTestFile(log).value_or("");
    EXPECT_NE(text.find(" crash: process "), std::string::npos) << text;
    EXPECT_NE(text.find(c.what), std::string::npos) << text;
    // The faulting function, the calls that led to it and the start-up code,
    // each as an offset into the program, then out into the system's modules.
    const std::size_t stack = text.find("; stack:");
    ASSERT_NE(stack, std::string::npos) << text;
    std::size_t frames = 0;
    for (std::size_t at = text.find(" crash_on_purpose.exe+0x", stack); at != std::string::npos;
         at = text.find(" crash_on_purpose.exe+0x", at + 1)) {
      ++frames;
    }
    EXPECT_GE(frames, 3u) << text;
    EXPECT_NE(text.find(" kernel32.dll+0x", stack), std::string::npos) << text;
    std::printf("%s", text.c_str());  // as a crash in the suite shows in the CI log
  }
}

}  // namespace
}  // namespace kestrune
