// One full paint of the launcher screen as the window does it, under Wine:
// drawUI into the 1280 x 720 off-screen canvas, then the halftone copy to
// 960 x 540. Prints the median and the slowest of many frames.
//   paint_bench.exe [FRAMES]
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "screen/screen.h"
#include "screen/sprites.h"
#include "win32/gdi_canvas.h"

using namespace kestrune;

// Times repeated paints of one fixed, busy launcher state. The state and its four thumbnails are
// built once, then two memory bitmaps stay selected in their device contexts while the loop draws,
// scales and records one duration per frame. The durations are sorted afterwards so the printed
// figures can be read by index, and the GDI objects are released last.
int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::atoi(argv[1]) : 300;
  LauncherState s;
  win32::LauncherGraphics graphics;
  graphics.load(s);
  s.statusText = "Downloading 24/48: music/theme_kestrune.ogg";
  s.busy = true;
  s.percent = 42.5;
  // Four cards, each with a thumbnail.
  std::vector<HBITMAP> thumbs;
  for (int i = 0; i < 4; ++i) {
    // One flat byte value fills each picture: 60, 100, 140 and 180 for i = 0 to 3, over 279 * 101
    // * 4 = 112716 bytes.
    std::vector<std::uint8_t> px(279 * 101 * 4, static_cast<std::uint8_t>(40 * i + 60));
    thumbs.push_back(win32::bitmapFromPixels(px, 279, 101));
    const std::string image = "https://site/p/" + std::to_string(i);
    s.news.push_back(item{.Title = "News item " + std::to_string(i), .Summary = "A summary of the item",
                          .Date = "15 Dec 2026", .URL = "https://site/n", .Image = image});
    // Stored as a plain integer under the item's Image string; thumbs keeps the handles for
    // deletion at the end.
    s.thumbnails[image] = reinterpret_cast<std::uintptr_t>(thumbs.back());
  }
  HDC screen = ::GetDC(nullptr);
  HDC canvasDc = ::CreateCompatibleDC(screen);
  HBITMAP canvasBmp = ::CreateCompatibleBitmap(screen, 1280, 720);
  HDC windowDc = ::CreateCompatibleDC(screen);
  HBITMAP windowBmp = ::CreateCompatibleBitmap(screen, 960, 540);
  HGDIOBJ oldCanvas = ::SelectObject(canvasDc, canvasBmp);
  HGDIOBJ oldWindow = ::SelectObject(windowDc, windowBmp);
  std::vector<double> ms;
  for (int f = 0; f < frames; ++f) {
    s.hoveredButton = f % 2 ? 1 : 0;
    const auto t0 = std::chrono::steady_clock::now();
    win32::GdiCanvas canvas(canvasDc, graphics);
    drawUI(canvas, s);
    ::SetStretchBltMode(windowDc, HALFTONE);
    ::SetBrushOrgEx(windowDc, 0, 0, nullptr);
    ::StretchBlt(windowDc, 0, 0, 960, 540, canvasDc, 0, 0, 1280, 720, SRCCOPY);
    ::GdiFlush();
    // GDI may batch calls, so the clock is read after GdiFlush; otherwise queued drawing could
    // fall outside the sample.
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  // With 300 frames the median is element 150 and the 95th percentile element 285 of the sorted
  // list.
  std::printf("frames: %d, median %.2f ms, 95th percentile %.2f ms, slowest %.2f ms (fade period 25 ms)\n", frames,
              ms[ms.size() / 2], ms[ms.size() * 95 / 100], ms.back());
  ::SelectObject(canvasDc, oldCanvas);
  ::SelectObject(windowDc, oldWindow);
  ::DeleteObject(canvasBmp);
  ::DeleteObject(windowBmp);
  ::DeleteDC(canvasDc);
  ::DeleteDC(windowDc);
  ::ReleaseDC(nullptr, screen);
  for (HBITMAP b : thumbs) ::DeleteObject(b);
  return 0;
}
