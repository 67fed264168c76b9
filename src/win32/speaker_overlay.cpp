/*
 * Shows who is speaking in a small panel over the game, on the calling thread, until a stop is
 * requested. runSpeakerOverlay creates the window hidden and then runs tick about every 60 ms. A
 * tick first empties the message queue, which is where drags and paints happen, then takes the
 * current speakers and the game's rectangle and places, resizes or hides the panel. What has to
 * last between ticks sits in one Overlay, which the window procedure reaches through a
 * thread-local pointer; both run on the same thread, so its fields need no lock.
 */
#include "voice/speaker_overlay.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "voice/agent_log.h"
#include "voice/game_focus.h"
#include "voice/hud_position.h"
#include "voice/overlay_layout.h"
#include "voice/speakers.h"
#include "win32/monitor_dpi.h"
#include "win32/system_error.h"
#include "win32/wide.h"

namespace kestrune {

namespace {

constexpr wchar_t kClassName[] = L"L2KestruneZidazIdiduSpeakerHUD";
constexpr auto kTick = std::chrono::milliseconds(60);
constexpr COLORREF kBackground = RGB(16, 18, 25);
constexpr COLORREF kSeparator = RGB(48, 52, 61);
constexpr COLORREF kText = RGB(248, 246, 237);

// Everything the panel knows; the window procedure runs on the same thread.
struct Overlay {
  // Borrowed from the caller of runSpeakerOverlay and used in each tick, so it must outlive the
  // loop.
  voiceState* v = nullptr;
  HWND window = nullptr;
  // Owned by hand: made and replaced in tick, deleted for good after the window is gone.
  HFONT font = nullptr;
  // The measures of the monitor the game is on (the font is made for them).
  HudMetrics metrics = hudMetrics(96);
  std::string configDir;
  // Where the player put the panel, in 96-DPI units, as saved.
  std::optional<HudOffset> offset;
  bool dragging = false;
  std::optional<HudOffset> dragPlace;  // in the monitor's pixels, while dragging
  // The pointer on the screen and the panel's place relative to the game, both taken at the press;
  // each move is worked out from these two.
  POINT dragStartCursor{};
  HudOffset dragStartOffset;
  // The game's rectangle and the panel's size from the last tick that found room for it. Mouse
  // messages are handled before a tick renews them.
  GameRect gameRect;
  int panelWidth = 0, panelHeight = 0;
  // What paint draws. It is kept apart from lastList, which a change of font empties to force a
  // repaint, while these rows are still needed to hold the panel.
  std::vector<speakerActivity> shownList;
  int shownWidth = 0;
  bool visible = false;
  // The size the window region was last made for; zeros make the next tick build it again.
  int lastWidth = 0, lastHeight = 0;
  std::vector<speakerActivity> lastList;
};

thread_local Overlay* current = nullptr;

HFONT hudFont(int height, int weight) {
  return ::CreateFontW(-height, 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH, L"Segoe UI");
}

void rectFill(HDC dc, int x, int y, int w, int h, COLORREF color) {
  if (w <= 0 || h <= 0) return;
  HBRUSH brush = ::CreateSolidBrush(color);
  RECT r{x, y, x + w, y + h};
  ::FillRect(dc, &r, brush);
  ::DeleteObject(brush);
}

void hudLabel(HDC dc, HFONT font, const std::string& text, int x, int y, int w, int h) {
  HGDIOBJ old = ::SelectObject(dc, font);
  ::SetBkMode(dc, TRANSPARENT);
  ::SetTextColor(dc, kText);
  RECT r{x, y, x + w, y + h};
  const std::wstring t = win32::wide(text);
  ::DrawTextW(dc, t.c_str(), static_cast<int>(t.size()), &r,
              DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
  ::SelectObject(dc, old);
}

// Measures the names with the panel's font. widest stays empty when no name could be measured, and
// compactWidthFor settles the width for that case; without a device context the minimum width is
// used. The old font is selected back before the context is released, so that tick can delete the
// panel's font later.
int compactSpeakerWidth(Overlay& o, const std::vector<speakerActivity>& rows) {
  HDC dc = ::GetDC(o.window);
  if (dc == nullptr) return o.metrics.minWidth;
  HGDIOBJ old = ::SelectObject(dc, o.font);
  std::optional<int> widest;
  for (const speakerActivity& row : rows) {
    const std::wstring name = win32::wide(row.name);
    SIZE size{};
    if (::GetTextExtentPoint32W(dc, name.c_str(), static_cast<int>(name.size()), &size)) {
      widest = std::max(widest.value_or(0), static_cast<int>(size.cx));
    }
  }
  ::SelectObject(dc, old);
  ::ReleaseDC(o.window, dc);
  return compactWidthFor(widest, o.metrics);
}

// Where the pointer was when the mouse message at hand came: this thread
// takes its messages between ticks, when the pointer may have gone on.
POINT messagePoint() {
  const DWORD at = ::GetMessagePos();
  // The halves are signed: on a monitor left of the primary one, 0xFFF6 has to read as -10, not as
  // 65526.
  return POINT{static_cast<short>(LOWORD(at)), static_cast<short>(HIWORD(at))};
}

bool cursorInsideHUD(HWND window) {
  POINT p{};
  RECT r{};
  return ::GetCursorPos(&p) && ::GetWindowRect(window, &r) && ::PtInRect(&r, p);
}

// The drag state is cleared before ReleaseCapture, which sends WM_CAPTURECHANGED to the window
// procedure before it returns. That handler leaves the offset alone, so the place set by the last
// move can still be saved afterwards. A failed save is only logged.
void endDrag(Overlay& o, bool save) {
  o.dragging = false;
  o.dragPlace.reset();
  ::ReleaseCapture();
  if (save && o.offset) {
    if (Status st = saveHUDOffset(o.configDir, *o.offset); !st) {
      agentLog(*o.v, {"Speaker position not saved:", st.error().message()});
    }
  }
}

void paint(Overlay& o) {
  PAINTSTRUCT ps;
  HDC dc = ::BeginPaint(o.window, &ps);
  const HudMetrics& m = o.metrics;
  const int rows = static_cast<int>(o.shownList.size());
  rectFill(dc, 0, 0, o.shownWidth, m.rowHeight * rows, kBackground);
  // Whole multiples of 96 DPI only: 1 pixel at 144, 2 at 192, and never 0 on a smaller scale.
  const int line = std::max(1, m.dpi / 96);
  for (int i = 0; i < rows; ++i) {
    if (i > 0) rectFill(dc, m.separatorInset, m.rowHeight * i, o.shownWidth - 2 * m.separatorInset, line, kSeparator);
    hudLabel(dc, o.font, o.shownList[static_cast<std::size_t>(i)].name, m.textInset, m.rowHeight * i,
             o.shownWidth - 2 * m.textInset, m.rowHeight);
  }
  ::EndPaint(o.window, &ps);
}

LRESULT CALLBACK speakerWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  Overlay* o = current;
  // Messages sent while the window is being created arrive before current is set and get the
  // default handling.
  if (o == nullptr || o->window != hwnd) return ::DefWindowProcW(hwnd, msg, wp, lp);
  switch (msg) {
    case WM_PAINT:
      paint(*o);
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_NCHITTEST:
      return HTCLIENT;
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
      o->dragStartCursor = p;
      RECT r{};
      if (::GetWindowRect(hwnd, &r)) {
        // In the monitor's pixels, relative to the game: a panel at 500 over a game starting at
        // 100 gives 400. If the window's rectangle cannot be read, the saved place is converted to
        // pixels instead.
        o->dragStartOffset = {r.left - o->gameRect.left, r.top - o->gameRect.top};
      } else {
        o->dragStartOffset = offsetOnScreen(o->offset.value_or(HudOffset{}), o->metrics.dpi);
      }
      o->dragging = true;
      ::SetCapture(hwnd);
      return 0;
    }
    case WM_MOUSEMOVE: {
      if (!o->dragging) return 0;
      const POINT p = messagePoint();
      // Counted from the press and not from the last place, so corrections made by panelOffset do
      // not add up: from 400, a pointer 30 to the right of the press asks for 430, however many
      // moves came between.
      const HudOffset wanted{o->dragStartOffset.x + (p.x - o->dragStartCursor.x),
                             o->dragStartOffset.y + (p.y - o->dragStartCursor.y)};
      const HudOffset at = panelOffset(o->gameRect, o->panelWidth, o->panelHeight, wanted, o->metrics);
      // Kept twice: in 96-DPI units for saving, and in pixels so that tick does not have to
      // convert it back while the drag lasts.
      o->offset = offsetToSave(at, o->metrics.dpi);
      o->dragPlace = at;
      ::SetWindowPos(hwnd, HWND_TOPMOST, o->gameRect.left + static_cast<int>(at.x),
                     o->gameRect.top + static_cast<int>(at.y), 0, 0, SWP_NOSIZE | SWP_NOACTIVATE | SWP_NOOWNERZORDER);
      return 0;
    }
    case WM_LBUTTONUP:
      if (o->dragging) endDrag(*o, true);
      return 0;
    case WM_CAPTURECHANGED:
    case WM_CANCELMODE:
      // This also follows endDrag, where it finds nothing left to clear. After a capture lost in
      // mid-drag, the offset keeps the new place in memory.
      o->dragging = false;  // nothing saved
      o->dragPlace.reset();
      return 0;
    case WM_DESTROY:
      return 0;
    default:
      break;
  }
  return ::DefWindowProcW(hwnd, msg, wp, lp);
}

void hide(Overlay& o) {
  if (o.visible) ::ShowWindow(o.window, SW_HIDE);
  // The next tick that shows the panel repaints it because of this, even when the rows are the
  // same.
  o.visible = false;
}

void tick(Overlay& o) {
  MSG msg;
  // Runs first, so that the decisions below see the drag as it stands now. A repaint asked for
  // further down is drawn by this loop in the next tick.
  while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
  std::vector<speakerActivity> snapshot = snapshotSpeakers(*o.v);
  const std::optional<ScreenRect> game = foregroundGameRect(o.v->sysDir);
  const bool ok = game.has_value();
  // Nobody speaks any more, but the game is in front and the pointer drags the panel or rests on
  // it. rowsToShow is told, along with the rows last shown. This has to be worked out before the
  // snapshot is moved away.
  const bool holds = o.visible && snapshot.empty() && !o.shownList.empty() && ok &&
                     (o.dragging || cursorInsideHUD(o.window));
  std::vector<speakerActivity> rows = rowsToShow(std::move(snapshot), ok, o.visible, o.shownList, holds);
  if (!ok || rows.empty()) {
    // The game left the foreground or no rows remain: a running drag ends as if the button had
    // been released, and its place is saved.
    if (o.dragging) endDrag(o, true);
    hide(o);
    return;
  }
  const GameRect g{game->left, game->top, game->right, game->bottom};
  // Drawn at the scale of the monitor the game is on.
  const RECT gr{g.left, g.top, g.right, g.bottom};
  const int dpi = win32::monitorDpi(::MonitorFromRect(&gr, MONITOR_DEFAULTTONEAREST));
  // The first tick always gets here, as there is no font yet. The old font can be deleted because
  // painting and measuring both select it out again.
  if (dpi != o.metrics.dpi || o.font == nullptr) {
    o.metrics = hudMetrics(dpi);
    if (o.font != nullptr) ::DeleteObject(o.font);
    o.font = hudFont(o.metrics.fontHeight, 600);
    o.lastWidth = o.lastHeight = 0;  // the rounding again
    o.lastList.clear();              // and the text
  }
  const HudMetrics& m = o.metrics;
  const int width = compactSpeakerWidth(o, rows);
  const int height = m.rowHeight * static_cast<int>(rows.size());
  if (!panelFits(g, width, height, m)) {
    hide(o);
    return;
  }
  // Stored for the mouse messages of the next tick, which place the panel against these values.
  o.gameRect = g;
  o.panelWidth = width;
  o.panelHeight = height;
  // While it is dragged, the panel stays where the pointer put it.
  const HudOffset at =
      o.dragging && o.dragPlace
          ? *o.dragPlace
          : panelOffset(g, width, height, o.offset ? std::optional(offsetOnScreen(*o.offset, m.dpi)) : std::nullopt, m);
  if (width != o.lastWidth || height != o.lastHeight) {
    HRGN region = ::CreateRoundRectRgn(0, 0, width + 1, height + 1, m.corner, m.corner);
    // On success the region belongs to the window and must not be deleted here; only a refused one
    // is.
    if (region != nullptr && !::SetWindowRgn(o.window, region, FALSE)) ::DeleteObject(region);
    o.lastWidth = width;
    o.lastHeight = height;
  }
  // A panel that was hidden is repainted too, as is one whose width alone changed, since names are
  // centred in it.
  if (rowsChanged(rows, o.lastList) || !o.visible || width != o.shownWidth) {
    o.shownWidth = width;
    o.shownList = rows;
    ::InvalidateRect(o.window, nullptr, TRUE);
    o.lastList = rows;
  }
  ::SetWindowPos(o.window, HWND_TOPMOST, g.left + static_cast<int>(at.x), g.top + static_cast<int>(at.y), width, height,
                 SWP_NOACTIVATE | SWP_SHOWWINDOW | SWP_NOOWNERZORDER);
  o.visible = true;
}

}  // namespace

void runSpeakerOverlay(voiceState& v, std::stop_token stop) {
  // The panel is drawn in the pixels of the game's monitor, at its scale,
  // so that it stays crisp at 150 or 200 %: this thread is aware of each
  // monitor's scale (as the executable declares), and the game's rectangle
  // comes in the same pixels.
  using SetThreadContext = HANDLE(WINAPI*)(HANDLE);
  // Resolved at run time for systems without the function, and called before the window is
  // created, because the window keeps the thread's awareness from that moment.
  if (HMODULE user32 = ::GetModuleHandleW(L"user32.dll")) {
    if (auto set = reinterpret_cast<SetThreadContext>(
            reinterpret_cast<void*>(::GetProcAddress(user32, "SetThreadDpiAwarenessContext")))) {
      if (set(reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-4))) == nullptr) {  // per-monitor v2
        set(reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-3)));                 // per-monitor
      }
    }
  }
  Overlay o;
  o.v = &v;
  HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = speakerWindowProc;
  wc.hInstance = instance;
  wc.lpszClassName = kClassName;
  (void)::RegisterClassExW(&wc);  // the window creation decides
  o.window = ::CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_LAYERED | WS_EX_NOACTIVATE, kClassName, L"",
                               WS_POPUP, 0, 0, kHudMinWidth, kHudRowHeight, nullptr, nullptr, instance, nullptr);
  // (resized to the monitor's scale when first shown)
  if (o.window == nullptr) {
    // Without a window the function just returns, so only the panel is lost.
    agentLog(v, {"Speaker HUD disabled:", win32::lastError("CreateWindowEx").message()});
    return;
  }
  current = &o;
  ::SetLayeredWindowAttributes(o.window, 0, kHudAlpha, LWA_ALPHA);
  o.configDir = v.configDir;
  // Read once, before the first tick; later changes come from drags.
  o.offset = loadHUDOffset(o.configDir);
  ::ShowWindow(o.window, SW_HIDE);
  auto next = std::chrono::steady_clock::now();
  while (!stop.stop_requested()) {
    tick(o);
    next += kTick;
    const auto now = std::chrono::steady_clock::now();
    // A late tick is not made up for. If one takes 150 ms, the next is due at once and the rhythm
    // starts anew from there, with no burst of missed ticks; one of 10 ms is followed by a sleep
    // of 50. A stop request is noticed after the current sleep.
    if (next < now) next = now;
    std::this_thread::sleep_until(next);
  }
  ::DestroyWindow(o.window);
  // Cleared only after DestroyWindow, whose messages still pass through the window procedure, and
  // before o, a local, goes out of scope.
  current = nullptr;
  if (o.font != nullptr) ::DeleteObject(o.font);
}

}  // namespace kestrune
