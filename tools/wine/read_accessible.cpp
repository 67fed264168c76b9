// Reads the launcher window's accessible tree as a screen reader does
// (MSAA: AccessibleObjectFromWindow on its client area), from another
// process. For the tests and the demo.
//   read_accessible list
//       The window's name, then one line per child: its name, role, state
//       and value.
//   read_accessible watch SECONDS TEXT
//       Follows the status line's name (polled every 100 ms) and the name
//       change events the window raises, until the status holds TEXT or
//       SECONDS pass; exit 0 when it did.
#include <windows.h>
#include <oleacc.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Window class name that open() searches for; it has to match the class the launcher registers, or
// every lookup fails.
constexpr wchar_t kLauncherClass[] = L"KestruneLauncherV71Stable";

// With length -1 the size includes the terminator, so L"abc" gives n = 4 and a string of 3. The
// second call writes all 4 bytes, its zero landing on the string's own terminator. Null input or a
// failed conversion gives an empty string.
std::string utf8(const wchar_t* w) {
  if (w == nullptr) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  std::string s(n > 0 ? static_cast<std::size_t>(n - 1) : 0, '\0');
  if (n > 1) ::WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
  return s;
}

// MSAA names a child by a VT_I4 VARIANT. Ids run from 1, and 0 (CHILDID_SELF) means the object
// itself, so the readers below serve both the window and its children.
VARIANT child(long id) {
  VARIANT v;
  ::VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = id;
  return v;
}

std::string nameOf(IAccessible* a, long id) {
  BSTR b = nullptr;
  // A call can succeed and still leave no string, so both are tested. The BSTR belongs to the
  // caller and is freed once copied.
  if (FAILED(a->get_accName(child(id), &b)) || b == nullptr) return "(no name)";
  std::string s = utf8(b);
  ::SysFreeString(b);
  return s;
}

std::string roleOf(IAccessible* a, long id) {
  VARIANT r;
  ::VariantInit(&r);
  // A role may also come back as a string; only numeric roles can be turned into text by
  // GetRoleTextW.
  if (FAILED(a->get_accRole(child(id), &r)) || r.vt != VT_I4) return "(no role)";
  wchar_t text[128] = {};
  ::GetRoleTextW(static_cast<DWORD>(r.lVal), text, 128);
  return utf8(text);
}

std::string stateOf(IAccessible* a, long id) {
  VARIANT s;
  ::VariantInit(&s);
  if (FAILED(a->get_accState(child(id), &s)) || s.vt != VT_I4) return "(no state)";
  std::string out;
  const struct {
    long bit;
    const char* word;
  } words[] = {{STATE_SYSTEM_FOCUSED, "focused"},      {STATE_SYSTEM_FOCUSABLE, "focusable"},
               {STATE_SYSTEM_UNAVAILABLE, "unavailable"}, {STATE_SYSTEM_LINKED, "linked"},
               {STATE_SYSTEM_READONLY, "read-only"}};
  // Words come out in table order, joined by commas: a state of 0x100004 holds the focused and
  // focusable bits and gives "focused,focusable". Bits outside the table are ignored, and no match
  // gives "normal".
  for (const auto& w : words) {
    if ((s.lVal & w.bit) != 0) out += std::string(out.empty() ? "" : ",") + w.word;
  }
  return out.empty() ? "normal" : out;
}

std::string valueOf(IAccessible* a, long id) {
  BSTR b = nullptr;
  // Compared with S_OK rather than FAILED, because S_FALSE is a success code that carries no
  // value. Empty tells the list to leave the column out.
  if (a->get_accValue(child(id), &b) != S_OK || b == nullptr) return {};
  std::string s = utf8(b);
  ::SysFreeString(b);
  return s;
}

// Returns a reference that the caller must Release, or null after printing the reason. *window is
// written only on success.
IAccessible* open(HWND* window) {
  HWND hwnd = nullptr;
  // 100 tries with 100 ms between them allow the launcher about 10 seconds to show its window, so
  // a test may start both together.
  for (int i = 0; i < 100 && hwnd == nullptr; ++i) {
    hwnd = ::FindWindowW(kLauncherClass, nullptr);
    if (hwnd == nullptr) ::Sleep(100);
  }
  if (hwnd == nullptr) {
    std::fprintf(stderr, "read_accessible: no launcher window\n");
    return nullptr;
  }
  IAccessible* a = nullptr;
  const HRESULT hr = ::AccessibleObjectFromWindow(hwnd, static_cast<DWORD>(OBJID_CLIENT), IID_IAccessible,
                                                  reinterpret_cast<void**>(&a));
  if (FAILED(hr) || a == nullptr) {
    std::fprintf(stderr, "read_accessible: AccessibleObjectFromWindow failed: 0x%08lx\n", static_cast<unsigned long>(hr));
    return nullptr;
  }
  *window = hwnd;
  return a;
}

// The status line: the child whose role is static text.
long statusChild(IAccessible* a) {
  long count = 0;
  a->get_accChildCount(&count);
  for (long i = 1; i <= count; ++i) {
    VARIANT r;
    ::VariantInit(&r);
    if (SUCCEEDED(a->get_accRole(child(i), &r)) && r.vt == VT_I4 && r.lVal == ROLE_SYSTEM_STATICTEXT) return i;
  }
  // 0 equals CHILDID_SELF, so without a static text child the watch reads the window's own name.
  return 0;
}

// Needs no lock: the out-of-context hook calls onEvent on the thread that set it, while that
// thread handles messages.
int gNameEvents = 0;
HWND gWindow = nullptr;

void CALLBACK onEvent(HWINEVENTHOOK, DWORD event, HWND hwnd, LONG object, LONG, DWORD, DWORD) {
  // The hook covers the whole process, so events from other windows or objects, such as a title
  // bar, are filtered out here.
  if (event == EVENT_OBJECT_NAMECHANGE && hwnd == gWindow && object == OBJID_CLIENT) ++gNameEvents;
}

}  // namespace

// Exits 0 on success, 1 when the window can't be opened or the watch runs out of time, and 2 for
// wrong arguments.
int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "list";
  ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  HWND hwnd = nullptr;
  IAccessible* a = open(&hwnd);
  if (a == nullptr) return 1;
  if (mode == "list") {
    long count = 0;
    a->get_accChildCount(&count);
    std::printf("window: %s (%s), %ld children\n", nameOf(a, CHILDID_SELF).c_str(), roleOf(a, CHILDID_SELF).c_str(),
                count);
    for (long i = 1; i <= count; ++i) {
      const std::string value = valueOf(a, i);
      std::printf("%2ld | %s | %s | %s%s\n", i, nameOf(a, i).c_str(), roleOf(a, i).c_str(), stateOf(a, i).c_str(),
                  value.empty() ? "" : (" | " + value).c_str());
    }
    a->Release();
    return 0;
  }
  if (mode == "watch" && argc > 3) {
    const int seconds = std::atoi(argv[2]);
    const std::string want = argv[3];
    gWindow = hwnd;
    DWORD pid = 0;
    ::GetWindowThreadProcessId(hwnd, &pid);
    // The process id limits the hook to the launcher and thread 0 takes in all its threads. Out of
    // context means no DLL is needed, hence the null module.
    HWINEVENTHOOK hook = ::SetWinEventHook(EVENT_OBJECT_NAMECHANGE, EVENT_OBJECT_NAMECHANGE, nullptr, onEvent, pid, 0,
                                           WINEVENT_OUTOFCONTEXT);
    const long status = statusChild(a);
    std::string last;
    const ULONGLONG end = ::GetTickCount64() + static_cast<ULONGLONG>(seconds) * 1000;
    bool found = false;
    // Each pass delivers waiting events, reads the status, prints it if it changed, then tests it.
    // A status that already holds the text therefore ends the watch on the first pass.
    while (::GetTickCount64() < end && !found) {
      // Without this pump the hook's callbacks would not be delivered and the count would stay 0.
      // The wait at the end of the loop wakes early for new messages, otherwise after 100 ms.
      MSG msg;
      while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&msg);
      const std::string now = nameOf(a, status);
      if (now != last) {
        std::printf("status: %s\n", now.c_str());
        std::fflush(stdout);
        last = now;
      }
      found = now.find(want) != std::string::npos;
      ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
    }
    std::printf("name change events from the window: %d\n", gNameEvents);
    if (hook != nullptr) ::UnhookWinEvent(hook);
    a->Release();
    return found ? 0 : 1;
  }
  std::fprintf(stderr, "usage: read_accessible list | watch SECONDS TEXT\n");
  return 2;
}
