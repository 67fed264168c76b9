/*
 * Hosts a topmost panel that never takes the focus, and passes its mouse input and its need for
 * content to an OverlayEvents object. openOverlayWindow sets the thread's DPI awareness, creates
 * the window and returns it hidden; the owner then calls dispatchMessages again and again on that
 * same thread, since the window procedure finds its object through a thread-local pointer. While
 * messages are dispatched, presses, moves and releases become calls on the events object, and a
 * paint asks it for the rows. setFont has to come before widestText and the first paint, because
 * both use the font it makes.
 */
#include "platform/overlay_window.h"

#include <windows.h>

#include <algorithm>

#include "win32/gdi_handles.h"
#include "win32/monitor_dpi.h"
#include "win32/system_error.h"
#include "win32/wide.h"

namespace kestrune {

namespace {

// Where the pointer was when the mouse message at hand came: this thread
// takes its messages between ticks, when the pointer may have gone on.
POINT messagePoint() {
  // The position packs two signed 16-bit values. The cast to short keeps points left of or above
  // the primary monitor negative: 0xFF38 becomes -200, not 65336.
  const DWORD at = ::GetMessagePos();
  return POINT{static_cast<short>(LOWORD(at)), static_cast<short>(HIWORD(at))};
}

constexpr wchar_t kClassName[] = L"L2KestruneZidazIdiduSpeakerHUD";
constexpr COLORREF kBackground = RGB(16, 18, 25);
constexpr COLORREF kSeparator = RGB(48, 52, 61);
constexpr COLORREF kText = RGB(248, 246, 237);

win32::UniqueFont hudFont(int height, int weight) {
  // A negative height asks for the height of the characters, without the internal leading that a
  // positive cell height would include.
  return win32::UniqueFont(::CreateFontW(-height, 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                                         OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH,
                                         L"Segoe UI"));
}

void rectFill(HDC dc, int x, int y, int w, int h, COLORREF color) {
  // A width less twice its inset can reach zero or below on a narrow panel; nothing is drawn then.
  if (w <= 0 || h <= 0) return;
  const win32::UniqueBrush brush(::CreateSolidBrush(color));
  RECT r{x, y, x + w, y + h};
  ::FillRect(dc, &r, brush.get());
}

void hudLabel(HDC dc, HFONT font, const std::string& text, int x, int y, int w, int h) {
  // Puts the previous font back on return, so the context does not hold on to this one.
  // DT_NOPREFIX below keeps an ampersand in a name as it is, and a name too wide for its box ends
  // in an ellipsis.
  const win32::ScopedSelectObject useFont(dc, font);
  ::SetBkMode(dc, TRANSPARENT);
  ::SetTextColor(dc, kText);
  RECT r{x, y, x + w, y + h};
  const std::wstring t = win32::wide(text);
  ::DrawTextW(dc, t.c_str(), static_cast<int>(t.size()), &r,
              DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
}

class LayeredOverlay;
// The panel of this thread, for the window procedure.
thread_local LayeredOverlay* current = nullptr;

class LayeredOverlay final : public OverlayWindow {
 public:
  // The window exists before this object does, so the messages sent during its creation found
  // current null and took the default handling. A second panel on the same thread would take over
  // the pointer.
  LayeredOverlay(OverlayEvents& events, HWND window) : events_(events), window_(window) { current = this; }
  // current stays set while DestroyWindow sends its last messages. These still reach handle and,
  // through it, the events object, which therefore has to outlive the panel.
  ~LayeredOverlay() override {
    ::DestroyWindow(window_);
    current = nullptr;
    // The font goes after the window.
  }
  LayeredOverlay(const LayeredOverlay&) = delete;
  LayeredOverlay& operator=(const LayeredOverlay&) = delete;

  static LRESULT CALLBACK windowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    LayeredOverlay* o = current;
    if (o == nullptr || o->window_ != hwnd) return ::DefWindowProcW(hwnd, msg, wp, lp);
    return o->handle(msg, wp, lp);
  }

  void dispatchMessages() override {
    MSG msg;
    // The null window takes the messages of the whole thread, not just the panel's, and the loop
    // ends as soon as the queue is empty instead of waiting.
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
  }

  bool pointerInside() override {
    POINT p{};
    RECT r{};
    return ::GetCursorPos(&p) && ::GetWindowRect(window_, &r) && ::PtInRect(&r, p);
  }

  int monitorDpi(const ScreenRect& area) override {
    const RECT r{area.left, area.top, area.right, area.bottom};
    return win32::monitorDpi(::MonitorFromRect(&r, MONITOR_DEFAULTTONEAREST));
  }

  bool setFont(int height) override {
    // The old font goes first, so after a failure there is none at all and the result is false.
    // Nothing is repainted here; that is left to the caller.
    font_.reset();
    font_ = hudFont(height, 600);
    return static_cast<bool>(font_);
  }

  std::optional<int> widestText(const std::vector<std::string>& texts) override {
    // The font is selected out before the context goes back.
    const win32::WindowDc dc(window_);
    if (!dc) return std::nullopt;
    const win32::ScopedSelectObject useFont(dc.get(), font_.get());
    // Stays empty when there are no texts or none could be measured, which the caller can tell
    // from a measured width of 0.
    std::optional<int> widest;
    for (const std::string& text : texts) {
      const std::wstring w = win32::wide(text);
      SIZE size{};
      if (::GetTextExtentPoint32W(dc.get(), w.c_str(), static_cast<int>(w.size()), &size)) {
        widest = std::max(widest.value_or(0), static_cast<int>(size.cx));
      }
    }
    return widest;
  }

  void setShape(int width, int height, int corner) override {
    // Once set, the region belongs to the window.
    win32::UniqueRegion region(::CreateRoundRectRgn(0, 0, width + 1, height + 1, corner, corner));
    // The window owns the region only when the call succeeds, so the guard lets go of it just then
    // and otherwise deletes it. FALSE means no redraw: the caller follows up with repaint where
    // one is needed.
    if (region && ::SetWindowRgn(window_, region.get(), FALSE)) (void)region.release();
  }

  void repaint() override { ::InvalidateRect(window_, nullptr, TRUE); }

  // Also shows the panel, without activating it; moveTo leaves both size and visibility alone.
  void place(int x, int y, int width, int height) override {
    ::SetWindowPos(window_, HWND_TOPMOST, x, y, width, height, SWP_NOACTIVATE | SWP_SHOWWINDOW | SWP_NOOWNERZORDER);
  }

  void moveTo(int x, int y) override {
    ::SetWindowPos(window_, HWND_TOPMOST, x, y, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE | SWP_NOOWNERZORDER);
  }

  void hide() override { ::ShowWindow(window_, SW_HIDE); }
  void capturePointer() override { ::SetCapture(window_); }
  void releasePointer() override { ::ReleaseCapture(); }

 private:
  LRESULT handle(UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
      case WM_PAINT:
        paint();
        return 0;
      // Claims the background is erased, since paint fills it itself; erasing first would flicker.
      case WM_ERASEBKGND:
        return 1;
      case WM_NCHITTEST:
        return HTCLIENT;
      // A click on the panel leaves the active window as it is, so the keyboard stays with the
      // game.
      case WM_MOUSEACTIVATE:
        return MA_NOACTIVATE;
      case WM_SETCURSOR:
        if (HCURSOR c = ::LoadCursorW(nullptr, IDC_SIZEALL)) {
          ::SetCursor(c);
          return TRUE;
        }
        break;
      case WM_LBUTTONDOWN: {
        const POINT p = messagePoint();
        RECT r{};
        // Left empty when the window's rectangle cannot be read, so the events object has to cope
        // without it. The capture is not taken here either: that is up to a call of
        // capturePointer.
        std::optional<ScreenPoint> topLeft;
        if (::GetWindowRect(window_, &r)) topLeft = ScreenPoint{r.left, r.top};
        events_.pressed({p.x, p.y}, topLeft);
        return 0;
      }
      case WM_MOUSEMOVE: {
        const POINT p = messagePoint();
        events_.moved({p.x, p.y});
        return 0;
      }
      case WM_LBUTTONUP:
        events_.released();
        return 0;
      // Comes after an ordinary release too: ReleaseCapture sends WM_CAPTURECHANGED before it
      // returns, so captureLost can run inside a call of releasePointer.
      case WM_CAPTURECHANGED:
      case WM_CANCELMODE:
        events_.captureLost();
        return 0;
      case WM_DESTROY:
        return 0;
      default:
        break;
    }
    return ::DefWindowProcW(window_, msg, wp, lp);
  }

  void paint() {
    const win32::PaintScope paint(window_);
    HDC dc = paint.dc();
    const OverlayRows r = events_.rows();
    const int rows = static_cast<int>(r.names.size());
    rectFill(dc, 0, 0, r.width, r.rowHeight * rows, kBackground);
    // Each row after the first has its separator on its own top edge: with three rows of 30 pixels
    // the lines start at 30 and 60, over a background 90 high.
    for (int i = 0; i < rows; ++i) {
      if (i > 0) {
        rectFill(dc, r.separatorInset, r.rowHeight * i, r.width - 2 * r.separatorInset, r.lineWidth, kSeparator);
      }
      hudLabel(dc, font_.get(), r.names[static_cast<std::size_t>(i)], r.textInset, r.rowHeight * i,
               r.width - 2 * r.textInset, r.rowHeight);
    }
  }

  OverlayEvents& events_;
  HWND window_;
  win32::UniqueFont font_;
};

}  // namespace

// alpha runs from 0 to 255; only its low eight bits are used. On failure the error of the window
// creation is returned and no panel exists.
Result<std::unique_ptr<OverlayWindow>> openOverlayWindow(OverlayEvents& events, int width, int height, int alpha) {
  // The panel is drawn in the pixels of the game's monitor, at its scale,
  // so that it stays crisp at 150 or 200 %: this thread is aware of each
  // monitor's scale (as the executable declares), and the game's rectangle
  // comes in the same pixels.
  using SetThreadContext = HANDLE(WINAPI*)(HANDLE);
  // Looked up at run time, as older systems lack the function. It has to run before the window is
  // created, because a window keeps the awareness its thread had at that moment. A null result
  // means the mode was refused, and the older one is tried.
  if (HMODULE user32 = ::GetModuleHandleW(L"user32.dll")) {
    if (auto set = reinterpret_cast<SetThreadContext>(
            reinterpret_cast<void*>(::GetProcAddress(user32, "SetThreadDpiAwarenessContext")))) {
      if (set(reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-4))) == nullptr) {  // per-monitor v2
        set(reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-3)));                 // per-monitor
      }
    }
  }
  HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &LayeredOverlay::windowProc;
  wc.hInstance = instance;
  wc.lpszClassName = kClassName;
  (void)::RegisterClassExW(&wc);  // the window creation decides
  // The class stays registered after a panel is gone, so a later registration fails while this
  // call still finds the class.
  HWND window = ::CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_LAYERED | WS_EX_NOACTIVATE, kClassName, L"",
                                  WS_POPUP, 0, 0, width, height, nullptr, nullptr, instance, nullptr);
  if (window == nullptr) return std::unexpected(win32::lastError("CreateWindowEx"));
  auto overlay = std::make_unique<LayeredOverlay>(events, window);
  ::SetLayeredWindowAttributes(window, 0, static_cast<BYTE>(alpha), LWA_ALPHA);
  ::ShowWindow(window, SW_HIDE);
  return overlay;
}

}  // namespace kestrune
