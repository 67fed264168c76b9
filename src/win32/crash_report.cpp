#include "win32/crash_report.h"

#include <windows.h>

#include <algorithm>
#include <cstdarg>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "win32/wide.h"

namespace kestrune::win32 {

namespace {

// Filled once at installation: the filter itself allocates nothing, since a
// crash may come while the heap's lock is held.
wchar_t gLogPath[MAX_PATH * 2] = {};

constexpr int kMaxFrames = 48;

struct Report {
  char text[12288];
  std::size_t used = 0;

  void add(const char* format, ...) {
    if (used >= sizeof text - 1) return;
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text + used, sizeof text - used, format, args);
    va_end(args);
    if (n > 0) used = std::min(sizeof text - 1, used + static_cast<std::size_t>(n));
  }
};

// "name+0xOFFSET" for an address inside a loaded module, else the address.
void addPlace(Report& r, DWORD64 address) {
  HMODULE module = nullptr;
  if (::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCWSTR>(address), &module) &&
      module != nullptr) {
    wchar_t path[MAX_PATH] = {};
    const DWORD n = ::GetModuleFileNameW(module, path, MAX_PATH);
    const wchar_t* name = path;
    for (DWORD i = 0; i < n; ++i) {
      if (path[i] == L'\\' || path[i] == L'/') name = path + i + 1;
    }
    char narrowName[MAX_PATH] = {};
    ::WideCharToMultiByte(CP_UTF8, 0, name, -1, narrowName, sizeof narrowName, nullptr, nullptr);
    r.add("%s+0x%llx", narrowName,
          static_cast<unsigned long long>(address - reinterpret_cast<DWORD64>(module)));
    return;
  }
  r.add("0x%llx", static_cast<unsigned long long>(address));
}

void writeAll(HANDLE h, const Report& r) {
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  ::WriteFile(h, r.text, static_cast<DWORD>(r.used), &written, nullptr);
}

// The text of the C++ exception std::terminate was called for, if any.
char gTerminateWhat[512] = {};
constexpr DWORD kTerminateCode = 0xE0544552;  // "TER": std::terminate, no SEH exception
constexpr DWORD kAbortCode = 0xE0414252;      // "ABR": abort (an uncaught exception, a failed assertion)

// Writes the report of a crash; false when one is being written already.
bool report(EXCEPTION_POINTERS* info) {
  static volatile LONG entered = 0;
  if (::InterlockedExchange(&entered, 1) != 0) return false;  // a crash while reporting one
  static Report r;
  SYSTEMTIME now{};
  ::GetSystemTime(&now);
  r.add("%04u-%02u-%02uT%02u:%02u:%02uZ crash: process %lu thread %lu: ", now.wYear, now.wMonth, now.wDay, now.wHour,
        now.wMinute, now.wSecond, ::GetCurrentProcessId(), ::GetCurrentThreadId());
  const EXCEPTION_RECORD* e = info != nullptr ? info->ExceptionRecord : nullptr;
  if (e != nullptr && e->ExceptionCode == kTerminateCode) {
    r.add("std::terminate (%s)", gTerminateWhat[0] != '\0' ? gTerminateWhat : "no exception");
    r.add(" at ");
    addPlace(r, reinterpret_cast<DWORD64>(e->ExceptionAddress));
  } else if (e != nullptr && e->ExceptionCode == kAbortCode) {
    r.add("abort (an exception nobody caught, or a failed assertion%s%s)", gTerminateWhat[0] != '\0' ? ": " : "",
          gTerminateWhat);
    r.add(" at ");
    addPlace(r, reinterpret_cast<DWORD64>(e->ExceptionAddress));
  } else if (e != nullptr) {
    r.add("exception 0x%08lx", e->ExceptionCode);
    if (e->ExceptionCode == EXCEPTION_ACCESS_VIOLATION && e->NumberParameters >= 2) {
      const ULONG_PTR kind = e->ExceptionInformation[0];
      r.add(" (%s 0x%llx)", kind == 0 ? "read of" : kind == 1 ? "write to" : "execution at",
            static_cast<unsigned long long>(e->ExceptionInformation[1]));
    }
    r.add(" at ");
    addPlace(r, reinterpret_cast<DWORD64>(e->ExceptionAddress));
  }
  r.add("; stack:");
  if (info != nullptr && info->ContextRecord != nullptr) {
    CONTEXT ctx = *info->ContextRecord;
    for (int frame = 0; frame < kMaxFrames && ctx.Rip != 0; ++frame) {
      r.add(" ");
      addPlace(r, ctx.Rip);
      DWORD64 imageBase = 0;
      PRUNTIME_FUNCTION fn = ::RtlLookupFunctionEntry(ctx.Rip, &imageBase, nullptr);
      if (fn == nullptr) {
        // A leaf function: the return address is on top of the stack.
        if (ctx.Rsp == 0 || ::IsBadReadPtr(reinterpret_cast<void*>(ctx.Rsp), sizeof(DWORD64))) break;
        ctx.Rip = *reinterpret_cast<DWORD64*>(ctx.Rsp);
        ctx.Rsp += 8;
        continue;
      }
      void* handlerData = nullptr;
      DWORD64 establisher = 0;
      ::RtlVirtualUnwind(UNW_FLAG_NHANDLER, imageBase, ctx.Rip, fn, &ctx, &handlerData, &establisher, nullptr);
    }
  }
  r.add("\r\n");
  writeAll(::GetStdHandle(STD_ERROR_HANDLE), r);
  if (gLogPath[0] != L'\0') {
    HANDLE log = ::CreateFileW(gLogPath, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (log != INVALID_HANDLE_VALUE) {
      writeAll(log, r);
      ::CloseHandle(log);
    }
  }
  return true;
}

LONG WINAPI onUnhandled(EXCEPTION_POINTERS* info) {
  if (!report(info)) return EXCEPTION_CONTINUE_SEARCH;
  return EXCEPTION_EXECUTE_HANDLER;  // the process ends with the exception's code
}

// Reports the calling thread's own stack as a crash of kind `code`.
void reportHere(DWORD code) {
  CONTEXT context{};
  ::RtlCaptureContext(&context);
  EXCEPTION_RECORD record{};
  record.ExceptionCode = code;
  record.ExceptionAddress = reinterpret_cast<void*>(context.Rip);
  EXCEPTION_POINTERS pointers{&record, &context};
  (void)report(&pointers);
}

// abort, which the runtime calls for an exception that leaves a thread and
// for a failed assertion: reported with the stack where it was called,
// which still holds the place of the throw or the assertion.
void onAbort(int) {
  reportHere(kAbortCode);
  ::TerminateProcess(::GetCurrentProcess(), 3);
}

// std::terminate (an exception nobody catches, a thread that cannot be
// joined, ...): reported like a crash, with the stack where it was called,
// which still holds the place of the throw.
[[noreturn]] void onTerminate() {
  if (std::exception_ptr e = std::current_exception()) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      std::snprintf(gTerminateWhat, sizeof gTerminateWhat, "%s", x.what());
    } catch (...) {
      std::snprintf(gTerminateWhat, sizeof gTerminateWhat, "an exception of an unknown type");
    }
  }
  reportHere(kTerminateCode);
  ::TerminateProcess(::GetCurrentProcess(), 3);
  std::abort();
}

}  // namespace

void installCrashReport(const std::string& logPath) {
  const std::wstring path = wide(logPath);
  if (!path.empty() && path.size() < std::size(gLogPath)) {
    std::copy(path.begin(), path.end(), gLogPath);
    gLogPath[path.size()] = L'\0';
  }
  // The error mode is left alone: the game and other programs the launcher
  // starts inherit it.
  ::SetUnhandledExceptionFilter(&onUnhandled);
  std::set_terminate(&onTerminate);
  std::signal(SIGABRT, &onAbort);
}

}  // namespace kestrune::win32
