// The entry point of the test programs of the Windows build. A crash leaves
// its stack on standard error (and so in the CI log). The program ends the
// way the launcher does: at once after the tests, without the C++ runtime's
// exit, which would destroy the process-wide services (the WinHTTP session
// among them) under tasks some tests leave running, and can hang there.
//
// Every process the tests start, and every process those start, belongs to
// one job. A process still running after its test has ended is named in the
// log with the test that left it, and whatever still runs when the tests are
// done is ended: a process left behind keeps the test runner's output open
// and would hold the whole run until its time limit.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "win32/crash_report.h"
#include "win32/handle.h"
#include "win32/process_exit.h"

namespace {

std::vector<DWORD> jobProcesses(HANDLE job) {
  // The list's header, then as many ids as fit (the header declares one).
  std::vector<std::uint8_t> buffer(sizeof(JOBOBJECT_BASIC_PROCESS_ID_LIST) + 255 * sizeof(ULONG_PTR));
  if (!::QueryInformationJobObject(job, JobObjectBasicProcessIdList, buffer.data(), static_cast<DWORD>(buffer.size()),
                                   nullptr)) {
    return {};
  }
  JOBOBJECT_BASIC_PROCESS_ID_LIST head;
  std::memcpy(&head, buffer.data(), sizeof head);
  const std::size_t at = offsetof(JOBOBJECT_BASIC_PROCESS_ID_LIST, ProcessIdList);
  const std::size_t room = (buffer.size() - at) / sizeof(ULONG_PTR);
  std::vector<DWORD> out;
  const DWORD self = ::GetCurrentProcessId();
  for (std::size_t i = 0; i < head.NumberOfProcessIdsInList && i < room; ++i) {
    ULONG_PTR id = 0;
    std::memcpy(&id, buffer.data() + at + i * sizeof id, sizeof id);
    if (static_cast<DWORD>(id) != self) out.push_back(static_cast<DWORD>(id));
  }
  return out;
}

std::string imageOf(DWORD pid) {
  kestrune::win32::UniqueHandle p(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!p) return "?";
  wchar_t path[MAX_PATH] = {};
  DWORD n = MAX_PATH;
  if (!::QueryFullProcessImageNameW(p.get(), 0, path, &n)) return "?";
  std::string out;
  const wchar_t* base = path;
  for (const wchar_t* c = path; *c != 0; ++c) {
    if (*c == L'\\' || *c == L'/') base = c + 1;
  }
  for (const wchar_t* c = base; *c != 0; ++c) out += static_cast<char>(*c < 128 ? *c : '?');
  return out;
}

class LeftRunning : public ::testing::EmptyTestEventListener {
 public:
  explicit LeftRunning(HANDLE job) : job_(job) {}

  void OnTestEnd(const ::testing::TestInfo& test) override {
    for (const DWORD pid : jobProcesses(job_)) {
      if (!reported_.insert(pid).second) continue;
      std::fprintf(stderr, "note: %s.%s left %s (process %lu) running\n", test.test_suite_name(), test.name(),
                   imageOf(pid).c_str(), static_cast<unsigned long>(pid));
    }
  }

  // Ends whatever the tests left; says what it was.
  void endTheRest() {
    for (const DWORD pid : jobProcesses(job_)) {
      std::fprintf(stderr, "note: ending %s (process %lu), still running after the tests\n", imageOf(pid).c_str(),
                   static_cast<unsigned long>(pid));
      kestrune::win32::UniqueHandle p(::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid));
      if (!p) continue;
      ::TerminateProcess(p.get(), 1);
      ::WaitForSingleObject(p.get(), 5000);
    }
  }

 private:
  HANDLE job_;
  std::set<DWORD> reported_;
};

}  // namespace

int main(int argc, char** argv) {
  kestrune::win32::installCrashReport({});
  ::testing::InitGoogleTest(&argc, argv);
  // Ended with this process, whatever way it ends.
  HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
  LeftRunning* watch = nullptr;
  if (job != nullptr) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    (void)::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof(limits));
    if (::AssignProcessToJobObject(job, ::GetCurrentProcess())) {
      watch = new LeftRunning(job);
      ::testing::UnitTest::GetInstance()->listeners().Append(watch);  // owned by the listeners
    }
  }
  const int status = RUN_ALL_TESTS();
  if (watch != nullptr) watch->endTheRest();
  kestrune::win32::endProcess(status);
}
