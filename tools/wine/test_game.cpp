// Stands in for the game client as system\L2.exe of a test client: opens a
// 1024 x 768 window and stays until it is closed or killed. Beside itself it
// writes test-game-report.txt (its working folder, command line and process
// id) and
// reads test-game.txt, where "exit N" makes it end at once with status N.
#include <windows.h>

#include <cwchar>
#include <fstream>
#include <string>

namespace {

std::wstring besideExe(const wchar_t* name) {
  wchar_t path[MAX_PATH * 4];
  const DWORD n = ::GetModuleFileNameW(nullptr, path, static_cast<DWORD>(std::size(path)));
  std::wstring dir(path, n);
  return dir.substr(0, dir.find_last_of(L'\\') + 1) + name;
}

// The length is passed explicitly, so no terminator is counted and n is the exact size of the
// result; an empty input gives an empty string.
std::string utf8(const std::wstring& w) {
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

LRESULT CALLBACK wndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      // BeginPaint also marks the window as painted; without it Windows would keep sending
      // WM_PAINT.
      HDC dc = ::BeginPaint(hwnd, &ps);
      RECT r;
      ::GetClientRect(hwnd, &r);
      HBRUSH sky = ::CreateSolidBrush(RGB(28, 40, 58));
      ::FillRect(dc, &r, sky);
      ::DeleteObject(sky);
      RECT ground = r;
      // The lower third is ground: at a client height of 768 it starts at 512.
      ground.top = r.bottom * 2 / 3;
      HBRUSH grass = ::CreateSolidBrush(RGB(46, 70, 44));
      ::FillRect(dc, &ground, grass);
      ::DeleteObject(grass);
      ::SetBkMode(dc, TRANSPARENT);
      ::SetTextColor(dc, RGB(230, 214, 170));
      HFONT font = ::CreateFontW(-44, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                                 CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, DEFAULT_PITCH, L"Georgia");
      // The old font is kept and selected back before the delete, since a font must not be deleted
      // while a device context still holds it.
      HGDIOBJ old = ::SelectObject(dc, font);
      ::DrawTextW(dc, L"Lineage II \u2014 test game", -1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
      ::SelectObject(dc, old);
      ::DeleteObject(font);
      ::EndPaint(hwnd, &ps);
      return 0;
    }
    // Closing the window ends here: the quit message makes GetMessageW return 0, which ends the
    // loop in wWinMain.
    case WM_DESTROY:
      ::PostQuitMessage(0);
      return 0;
    default:
      return ::DefWindowProcW(hwnd, msg, wp, lp);
  }
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  wchar_t cwd[MAX_PATH * 4];
  const DWORD n = ::GetCurrentDirectoryW(static_cast<DWORD>(std::size(cwd)), cwd);
  {
    // The inner block closes the file before anything else happens, so a test can read the full
    // report while the window is open, or after an "exit N" run. Binary mode keeps each \r\n as
    // written.
    std::ofstream report(besideExe(L"test-game-report.txt").c_str(), std::ios::binary | std::ios::trunc);
    report << "cwd=" << utf8(std::wstring(cwd, n)) << "\r\n"
           << "commandLine=" << utf8(::GetCommandLineW()) << "\r\n"
           << "pid=" << ::GetCurrentProcessId() << "\r\n";
  }
  std::ifstream control(besideExe(L"test-game.txt").c_str());
  std::string word;
  int status = 0;
  // Both the word and the number must parse: "exit 5" returns 5 with no window shown. A missing
  // file or other text falls through to the window.
  if (control >> word >> status && word == "exit") return status;

  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = wndProc;
  wc.hInstance = instance;
  wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = L"KestruneTestGame";
  ::RegisterClassExW(&wc);
  // Grows the rectangle by the frame and title bar so that the client area, not the whole window,
  // is 1024 x 768. Left and top turn negative, which is why the size is taken as a difference.
  RECT r{0, 0, 1024, 768};
  ::AdjustWindowRect(&r, WS_OVERLAPPEDWINDOW, FALSE);
  HWND hwnd = ::CreateWindowExW(0, wc.lpszClassName, L"Lineage II", WS_OVERLAPPEDWINDOW, 40, 40, r.right - r.left,
                                r.bottom - r.top, nullptr, nullptr, instance, nullptr);
  if (hwnd == nullptr) return 3;
  ::ShowWindow(hwnd, SW_SHOW);
  MSG msg;
  // Stops on 0 for quit and also on -1 for an error.
  while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
  return 0;
}
