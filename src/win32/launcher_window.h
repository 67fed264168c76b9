// The launcher's layered window on Win32.
#pragma once

#include <windows.h>

#include <atomic>
#include <optional>
#include <vector>

#include "platform/window_events.h"
#include "platform/window_system.h"
#include "win32/gdi_canvas.h"
#include "win32/gdi_handles.h"

namespace kestrune::win32 {

inline constexpr wchar_t kLauncherClassName[] = L"KestruneLauncherV71Stable";
inline constexpr wchar_t kLauncherTitle[] = L"Kestrune";
inline constexpr UINT kJobsMessage = WM_APP + 1;
inline constexpr UINT kNewsMessage = WM_APP + 2;
// A screen reader's default action on an element (its id in wParam), done
// once the reader's call has returned.
inline constexpr UINT kAccessiblePressMessage = WM_APP + 3;
// Repaints come at most this often: a busy update reports several times per
// file, and each paint draws the whole screen. The window's own timer,
// beside the launcher's (1 and 2).
inline constexpr int kRepaintTimer = 3;
inline constexpr ULONGLONG kRepaintEveryMs = 33;

// Whether a launcher window of this build's class is up on the desktop.
bool launcherWindowExists();

class LauncherWindow final : public WindowSystem {
 public:
  LauncherWindow();
  ~LauncherWindow() override;
  LauncherWindow(const LauncherWindow&) = delete;
  LauncherWindow& operator=(const LauncherWindow&) = delete;

  void setDpiAware() override;
  BitmapHandle loadGraphics(const WindowPictures& pictures) override;
  bool registerWindowClass() override;
  MonitorArea monitorAtCursor() override;
  bool createWindow(int left, int top, int width, int height, WindowEvents& events) override;
  void showTransparent() override;
  void runMessageLoop() override;
  void releaseGraphics() override;

  bool hasWindow() const override { return hwnd_.load() != nullptr; }
  // The window while it exists (any thread; nullptr before and after).
  HWND windowHandle() const { return hwnd_.load(); }
  void setAlpha(int alpha) override;
  void setTimer(int id, int periodMs) override;
  void killTimer(int id) override;
  void destroyWindow() override;
  void minimize() override;
  void redraw() override;
  void showError(const std::string& title, const std::string& text) override;
  bool askYesNo(const std::string& title, const std::string& text) override;
  void openUrl(const std::string& url) override;
  void postJobsReady() override;
  void postNewsReady() override;

 private:
  static LRESULT CALLBACK wndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT handle(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  void paintScaled(HDC dc);
  void createPaintBuffer(HDC dc, int width, int height);
  // The client area's size in pixels (960 x 540 before the window exists).
  SIZE clientSize() const;
  // WM_DPICHANGED: the window takes its size for the new monitor's scale.
  void dpiChanged(HWND hwnd, int dpi);
  // Mouse and keyboard messages (launcher_input.cpp); true when handled.
  bool handleInput(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  // WM_GETOBJECT: the client area's accessible object (made at the first ask).
  LRESULT accessibleObject(HWND hwnd, WPARAM wp, LPARAM lp);
  // After a paint: what a screen reader follows (the focus, the status
  // text, the progress) is announced when it changed.
  void announceChanges();
  void releaseAccessible();
  void releasePaintBuffer();

  // Where the window's messages go, from its creation until it is gone.
  WindowEvents* events_ = nullptr;
  // The timers the launcher set, in the order first set; killed with the
  // window.
  std::vector<int> timers_;
  HINSTANCE instance_ = nullptr;
  HICON icon_ = nullptr;
  LauncherGraphics graphics_;
  std::atomic<HWND> hwnd_{nullptr};
  // Off-screen canvas, made at the first paint at the size it is drawn at:
  // a memory context with its own bitmap selected into it. Destroyed in
  // reverse order: the bitmap is selected out, the context deleted, then
  // the bitmap.
  struct PaintBuffer {
    UniqueBitmap bitmap;
    UniqueMemoryDc dc;
    ScopedSelectObject selected;
    SIZE size{};
  };
  std::optional<PaintBuffer> paintBuffer_;
  // When the last paint began, and whether a repaint waits for its timer.
  ULONGLONG lastPaint_ = 0;
  bool repaintPending_ = false;
  class LauncherAccessible* accessible_ = nullptr;
};

}  // namespace kestrune::win32
