#include "win32/launcher_window.h"

#include <shellapi.h>

#include <algorithm>

#include "win32/com.h"
#include "win32/gdi_canvas.h"
#include "win32/launcher_accessible.h"
#include "win32/monitor_dpi.h"
#include "win32/wide.h"

namespace kestrune::win32 {

namespace {

// The one launcher window of the process, for the window procedure.
LauncherWindow* gWindow = nullptr;

constexpr int kCanvasWidth = 1280;
constexpr int kCanvasHeight = 720;

// The work area and scale of a monitor; the primary screen at the system's
// scale when the monitor cannot be asked.
MonitorArea monitorArea(HMONITOR monitor) {
  MonitorArea area{0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN), 96};
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (monitor != nullptr && ::GetMonitorInfoW(monitor, &info)) {
    area = {info.rcWork.left, info.rcWork.top, info.rcWork.right, info.rcWork.bottom, 96};
  }
  area.dpi = win32::monitorDpi(monitor);
  return area;
}

}  // namespace

bool launcherWindowExists() { return ::FindWindowW(kLauncherClassName, nullptr) != nullptr; }

LauncherWindow::LauncherWindow() : instance_(::GetModuleHandleW(nullptr)) { gWindow = this; }

LauncherWindow::~LauncherWindow() {
  releasePaintBuffer();
  if (gWindow == this) gWindow = nullptr;
}

// The manifest declares per-monitor awareness (v2, with the per-monitor and
// system-aware fallbacks of older Windows); this repeats it for a process
// started without the manifest. Windows that already applied the manifest
// refuse the call, which is fine.
void LauncherWindow::setDpiAware() {
  using SetContext = BOOL(WINAPI*)(HANDLE);
  if (HMODULE user32 = ::GetModuleHandleW(L"user32.dll")) {
    if (auto set = reinterpret_cast<SetContext>(
            reinterpret_cast<void*>(::GetProcAddress(user32, "SetProcessDpiAwarenessContext")))) {
      if (set(reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-4)))) return;  // per-monitor v2
      if (::GetLastError() == ERROR_ACCESS_DENIED) return;  // already set, by the manifest
    }
  }
  ::SetProcessDPIAware();
}

BitmapHandle LauncherWindow::loadGraphics(const WindowPictures& pictures) {
  // The icon group at the resource's own size.
  icon_ = static_cast<HICON>(::LoadImageW(instance_, MAKEINTRESOURCEW(1), IMAGE_ICON, 0, 0, 0));
  return graphics_.load(pictures);
}

bool LauncherWindow::registerWindowClass() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = &LauncherWindow::wndProc;
  wc.hInstance = instance_;
  wc.hIcon = icon_;
  wc.hIconSm = icon_;
  wc.hCursor = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
  wc.lpszClassName = kLauncherClassName;
  return ::RegisterClassExW(&wc) != 0;
}

MonitorArea LauncherWindow::monitorAtCursor() {
  POINT cursor{};
  ::GetCursorPos(&cursor);
  HMONITOR monitor = ::MonitorFromPoint(cursor, MONITOR_DEFAULTTOPRIMARY);
  return monitorArea(monitor);
}

bool LauncherWindow::createWindow(int left, int top, int width, int height, WindowEvents& events) {
  events_ = &events;
  HWND hwnd = ::CreateWindowExW(WS_EX_LAYERED, kLauncherClassName, kLauncherTitle, WS_POPUP, left, top, width,
                                height, nullptr, nullptr, instance_, nullptr);
  if (hwnd == nullptr) {
    events_ = nullptr;
    return false;
  }
  hwnd_ = hwnd;
  return true;
}

void LauncherWindow::showTransparent() {
  HWND hwnd = hwnd_;
  ::SetLayeredWindowAttributes(hwnd, 0, 0, LWA_ALPHA);
  ::ShowWindow(hwnd, SW_SHOW);
  ::UpdateWindow(hwnd);
}

void LauncherWindow::runMessageLoop() {
  // A single-threaded apartment: a screen reader's calls on the window's
  // accessible object arrive through this loop, on this thread.
  const ComScope com(COINIT_APARTMENTTHREADED);
  MSG msg{};
  while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
}

void LauncherWindow::releaseGraphics() {
  // Fonts, background and sprites; the application icon stays until the
  // process ends.
  graphics_.release();
}

void LauncherWindow::setAlpha(int alpha) {
  ::SetLayeredWindowAttributes(hwnd_, 0, static_cast<BYTE>(alpha), LWA_ALPHA);
}

void LauncherWindow::setTimer(int id, int periodMs) {
  if (std::find(timers_.begin(), timers_.end(), id) == timers_.end()) timers_.push_back(id);
  ::SetTimer(hwnd_, id, static_cast<UINT>(periodMs), nullptr);
}

void LauncherWindow::killTimer(int id) { ::KillTimer(hwnd_, id); }

void LauncherWindow::destroyWindow() { ::DestroyWindow(hwnd_); }

void LauncherWindow::minimize() { ::ShowWindow(hwnd_, SW_MINIMIZE); }

void LauncherWindow::redraw() {
  if (repaintPending_) return;  // the timer repaints everything
  const ULONGLONG now = ::GetTickCount64();
  if (now - lastPaint_ >= kRepaintEveryMs) {
    ::InvalidateRect(hwnd_, nullptr, FALSE);
    return;
  }
  repaintPending_ = true;
  ::SetTimer(hwnd_, kRepaintTimer, static_cast<UINT>(kRepaintEveryMs - (now - lastPaint_)), nullptr);
}

void LauncherWindow::showError(const std::string& title, const std::string& text) {
  ::MessageBoxW(hwnd_, wide(text).c_str(), wide(title).c_str(), MB_ICONERROR);
}

bool LauncherWindow::askYesNo(const std::string& title, const std::string& text) {
  return ::MessageBoxW(hwnd_, wide(text).c_str(), wide(title).c_str(), MB_YESNO | MB_ICONINFORMATION) == IDYES;
}

void LauncherWindow::openUrl(const std::string& url) {
  ::ShellExecuteW(nullptr, L"open", wide(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

// Without a window a null handle would post to the calling thread's queue.
void LauncherWindow::postJobsReady() {
  if (HWND hwnd = hwnd_.load(); hwnd != nullptr) ::PostMessageW(hwnd, kJobsMessage, 0, 0);
}

void LauncherWindow::postNewsReady() {
  if (HWND hwnd = hwnd_.load(); hwnd != nullptr) ::PostMessageW(hwnd, kNewsMessage, 0, 0);
}

LRESULT CALLBACK LauncherWindow::wndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (gWindow == nullptr || gWindow->events_ == nullptr) return ::DefWindowProcW(hwnd, msg, wp, lp);
  return gWindow->handle(hwnd, msg, wp, lp);
}

LRESULT LauncherWindow::handle(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (handleInput(hwnd, msg, wp, lp)) return 0;
  switch (msg) {
    case WM_CREATE:
      hwnd_ = hwnd;
      if (icon_ != nullptr) {
        ::SendMessageW(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_));
        ::SendMessageW(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon_));
      }
      return 0;
    case WM_DESTROY:
      releaseAccessible();
      for (const int id : timers_) ::KillTimer(hwnd, static_cast<UINT_PTR>(id));
      ::KillTimer(hwnd, kRepaintTimer);
      releasePaintBuffer();
      ::PostQuitMessage(0);
      return 0;
    case WM_NCDESTROY:
      hwnd_ = nullptr;
      events_ = nullptr;  // no message comes after this one
      return ::DefWindowProcW(hwnd, msg, wp, lp);
    case WM_PAINT: {
      lastPaint_ = ::GetTickCount64();
      {
        const PaintScope paint(hwnd);
        if (paint.dc() != nullptr) paintScaled(paint.dc());
      }
      announceChanges();
      return 0;
    }
    case WM_GETOBJECT:
      return accessibleObject(hwnd, wp, lp);
    case WM_SETFOCUS: {
      // The window takes the keyboard: a reader is told which button has it.
      const AccessibleTree tree = events_->accessibleTree();
      for (std::size_t i = 0; i < tree.elements.size(); ++i) {
        if (tree.elements[i].focused) {
          ::NotifyWinEvent(EVENT_OBJECT_FOCUS, hwnd, OBJID_CLIENT, static_cast<LONG>(i + 1));
        }
      }
      return 0;
    }
    case kAccessiblePressMessage:
      events_->accessiblePress(static_cast<int>(wp));
      return 0;
    case WM_CLOSE:
      events_->closeRequested();
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_DPICHANGED:
      dpiChanged(hwnd, HIWORD(wp));
      return 0;
    case WM_TIMER:
      if (wp == kRepaintTimer) {
        ::KillTimer(hwnd, kRepaintTimer);
        repaintPending_ = false;
        ::InvalidateRect(hwnd, nullptr, FALSE);
      } else {
        events_->timer(static_cast<int>(wp));
      }
      return 0;
    case kJobsMessage:
      events_->jobsReady();
      return 0;
    case kNewsMessage:
      events_->newsReady();
      return 0;
    default:
      return ::DefWindowProcW(hwnd, msg, wp, lp);
  }
}

LRESULT LauncherWindow::accessibleObject(HWND hwnd, WPARAM wp, LPARAM lp) {
  if (static_cast<LONG>(lp) != static_cast<LONG>(OBJID_CLIENT)) return ::DefWindowProcW(hwnd, WM_GETOBJECT, wp, lp);
  if (accessible_ == nullptr) {
    AccessibleHost host;
    host.hwnd = hwnd;
    WindowEvents& events = *events_;
    host.tree = [&events] { return events.accessibleTree(); };
    host.clientSize = [this] { return clientSize(); };
    host.focus = [&events](int id) { events.accessibleFocus(id); };
    host.press = [hwnd](int id) { ::PostMessageW(hwnd, kAccessiblePressMessage, static_cast<WPARAM>(id), 0); };
    accessible_ = new LauncherAccessible(std::move(host));
  }
  return ::LresultFromObject(IID_IAccessible, wp, static_cast<IAccessible*>(accessible_));
}

void LauncherWindow::announceChanges() {
  HWND hwnd = hwnd_.load();
  if (hwnd == nullptr || events_ == nullptr) return;
  if (const std::optional<AccessibleChanges> changes = events_->accessibleChanges()) {
    const AccessibleChanges& c = *changes;
    const auto child = [](std::size_t index) { return static_cast<LONG>(index + 1); };
    if (c.structure) ::NotifyWinEvent(EVENT_OBJECT_REORDER, hwnd, OBJID_CLIENT, CHILDID_SELF);
    if (c.focus && ::GetFocus() == hwnd) ::NotifyWinEvent(EVENT_OBJECT_FOCUS, hwnd, OBJID_CLIENT, child(*c.focus));
    if (c.statusName) ::NotifyWinEvent(EVENT_OBJECT_NAMECHANGE, hwnd, OBJID_CLIENT, child(*c.statusName));
    if (c.progressValue) ::NotifyWinEvent(EVENT_OBJECT_VALUECHANGE, hwnd, OBJID_CLIENT, child(*c.progressValue));
  }
}

void LauncherWindow::releaseAccessible() {
  if (accessible_ == nullptr) return;
  // Readers may still hold it: it answers "disconnected" from now on.
  accessible_->disconnect();
  ::CoDisconnectObject(static_cast<IAccessible*>(accessible_), 0);
  accessible_->Release();
  accessible_ = nullptr;
}

void LauncherWindow::releasePaintBuffer() { paintBuffer_.reset(); }

SIZE LauncherWindow::clientSize() const {
  RECT r{};
  HWND hwnd = hwnd_.load();
  if (hwnd == nullptr || !::GetClientRect(hwnd, &r) || r.right <= 0 || r.bottom <= 0) {
    return {kWindowWidth, kWindowHeight};
  }
  return {r.right, r.bottom};
}

void LauncherWindow::dpiChanged(HWND hwnd, int dpi) {
  // The window keeps its centre and takes the size for the new scale, within
  // the work area of the monitor it is now on.
  RECT r{};
  ::GetWindowRect(hwnd, &r);
  MonitorArea monitor = monitorArea(::MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST));
  monitor.dpi = dpi;
  const WindowRect next = events_->rescaledWindowRect({r.left, r.top, r.right - r.left, r.bottom - r.top}, monitor);
  ::SetWindowPos(hwnd, nullptr, next.left, next.top, next.width, next.height, SWP_NOZORDER | SWP_NOACTIVATE);
  // The next paint makes a buffer of the new size.
  releasePaintBuffer();
  ::InvalidateRect(hwnd, nullptr, FALSE);
}

void LauncherWindow::createPaintBuffer(HDC dc, int width, int height) {
  if (paintBuffer_ && paintBuffer_->size.cx == width && paintBuffer_->size.cy == height) return;
  releasePaintBuffer();
  UniqueMemoryDc mem(::CreateCompatibleDC(dc));
  if (!mem) return;
  UniqueBitmap bmp(::CreateCompatibleBitmap(dc, width, height));
  if (!bmp) return;
  ScopedSelectObject selected(mem.get(), bmp.get());
  if (!selected) return;
  paintBuffer_.emplace(PaintBuffer{std::move(bmp), std::move(mem), std::move(selected), {width, height}});
}

// The whole canvas is drawn off screen and copied onto the window. Below 4/3
// of 960 x 540 it is drawn at 1280 x 720 and reduced with halftone
// stretching; from there on it is drawn at the window's own size, so text is
// rendered at the size it is seen.
void LauncherWindow::paintScaled(HDC dc) {
  const SIZE client = clientSize();
  const RenderSize render = events_->renderSize(client.cx, client.cy);
  graphics_.setFontScale(render.width == kCanvasWidth ? 1.0 : render.height / static_cast<double>(kCanvasHeight));
  const auto copy = [&](HDC from) {
    if (render.width == client.cx && render.height == client.cy) {
      ::BitBlt(dc, 0, 0, client.cx, client.cy, from, 0, 0, SRCCOPY);
      return;
    }
    ::SetStretchBltMode(dc, HALFTONE);
    ::SetBrushOrgEx(dc, 0, 0, nullptr);
    ::StretchBlt(dc, 0, 0, client.cx, client.cy, from, 0, 0, render.width, render.height, SRCCOPY);
  };
  createPaintBuffer(dc, render.width, render.height);
  if (paintBuffer_) {
    GdiCanvas canvas(paintBuffer_->dc.get(), graphics_, render.width, render.height);
    events_->paint(canvas);
    copy(paintBuffer_->dc.get());
    return;
  }
  // Without the persistent buffer: a temporary one for this paint (the
  // selection is undone before the bitmap and the context are deleted).
  const UniqueMemoryDc mem(::CreateCompatibleDC(dc));
  if (!mem) return;
  const UniqueBitmap bmp(::CreateCompatibleBitmap(dc, render.width, render.height));
  if (!bmp) return;
  const ScopedSelectObject use(mem.get(), bmp.get());
  GdiCanvas canvas(mem.get(), graphics_, render.width, render.height);
  events_->paint(canvas);
  copy(mem.get());
}

}  // namespace kestrune::win32
