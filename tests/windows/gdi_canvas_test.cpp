// The GDI drawing primitives, drawn into a memory bitmap whose pixels are
// read back.
#include <windows.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "screen/screen.h"
#include "screen/status_line.h"
#include "windows/bmp_artifact.h"
#include "screen/sprites.h"
#include "win32/gdi_canvas.h"
#include "win32/handle.h"
#include "win32/wide.h"

namespace kestrune {
namespace {

using win32::GdiCanvas;
using win32::LauncherGraphics;

class GdiCanvasTest : public ::testing::Test {
 protected:
  static constexpr int kW = 400, kH = 120;
  void SetUp() override {
    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), kW, -kH, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    dc = ::CreateCompatibleDC(nullptr);
    bitmap = ::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, reinterpret_cast<void**>(&bits), nullptr, 0);
    ASSERT_TRUE(dc != nullptr && bitmap != nullptr && bits != nullptr);
    old = ::SelectObject(dc, bitmap);
    state.backgroundBitmap = graphics.load(launcherPictures(state.clientRoot));
  }
  void TearDown() override {
    ::SelectObject(dc, old);
    ::DeleteObject(bitmap);
    ::DeleteDC(dc);
  }
  // The pixel as (r, g, b).
  Colour at(int x, int y) const {
    ::GdiFlush();
    const std::uint8_t* p = bits + (static_cast<std::size_t>(y) * kW + x) * 4;
    return color(p[2], p[1], p[0]);
  }

  LauncherState state;
  LauncherGraphics graphics;
  HDC dc = nullptr;
  HBITMAP bitmap = nullptr;
  HGDIOBJ old = nullptr;
  std::uint8_t* bits = nullptr;
};

TEST_F(GdiCanvasTest, FillsCoverTheRectangleWithoutItsRightAndBottomEdges) {
  GdiCanvas c(dc, graphics);
  c.fill(0, 0, kW, kH, color(0, 0, 0));
  c.fill(10, 10, 20, 20, color(200, 30, 40));
  EXPECT_EQ(at(10, 10), color(200, 30, 40));
  EXPECT_EQ(at(19, 19), color(200, 30, 40));
  EXPECT_EQ(at(20, 20), color(0, 0, 0));
  EXPECT_EQ(at(9, 10), color(0, 0, 0));
}

TEST_F(GdiCanvasTest, LinesLeaveOutTheirEndPoint) {
  GdiCanvas c(dc, graphics);
  c.fill(0, 0, kW, kH, color(0, 0, 0));
  c.line(30, 5, 40, 5, color(20, 220, 60));
  EXPECT_EQ(at(30, 5), color(20, 220, 60));
  EXPECT_EQ(at(39, 5), color(20, 220, 60));
  EXPECT_EQ(at(40, 5), color(0, 0, 0));
}

TEST_F(GdiCanvasTest, ABitmapOfZeroDrawsNothing) {
  GdiCanvas c(dc, graphics);
  c.fill(0, 0, kW, kH, color(9, 8, 7));
  c.drawBmp(0, 0, 0, kW, kH);
  EXPECT_EQ(at(0, 0), color(9, 8, 7));
  EXPECT_EQ(at(kW - 1, kH - 1), color(9, 8, 7));
}

TEST_F(GdiCanvasTest, SpritesAreBlendedByTheirOwnAlpha) {
  const SpritePixels sprite = spriteFromPNG("Assets/play_en_normal.png");
  ASSERT_FALSE(sprite.empty());
  GdiCanvas c(dc, graphics);
  c.fill(0, 0, kW, kH, color(100, 100, 100));
  c.drawSprite("play_en_normal", 20, 10);
  c.drawSprite("no_such_sprite", 0, 0);
  for (const auto& [x, y] : {std::pair{0, 0}, std::pair{179, 48}, std::pair{3, 40}, std::pair{8, 8}, std::pair{100, 6}}) {
    SCOPED_TRACE(::testing::Message() << x << "," << y);
    const std::size_t i = static_cast<std::size_t>(y) * sprite.w + x;
    const int a = sprite.alpha[i];
    const Colour got = at(20 + x, 10 + y);
    for (int ch = 0; ch < 3; ++ch) {
      // Premultiplied source over the grey: src + dst * (255 - a) / 255.
      const int src = sprite.bgra[i * 4 + 2 - ch];
      const int want = src + 100 * (255 - a) / 255;
      EXPECT_NEAR(static_cast<int>((got >> (8 * ch)) & 0xFF), want, 1) << "alpha " << a;
    }
  }
}

TEST_F(GdiCanvasTest, TextIsDrawnInsideItsRectangleOnly) {
  GdiCanvas c(dc, graphics);
  c.fill(0, 0, kW, kH, color(0, 0, 0));
  c.textAt("KESTRUNE", 100, 40, 300, 80, color(255, 255, 255), 0, kTextCentred);
  int inside = 0, outside = 0;
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      if (at(x, y) == color(0, 0, 0)) continue;
      (x >= 100 && x < 300 && y >= 40 && y < 80 ? inside : outside) += 1;
    }
  }
  EXPECT_GT(inside, 50);
  EXPECT_EQ(outside, 0);
}

// A top-down 32-bit section (1280 x 720 unless told) selected into a
// memory context.
class ScreenBitmap {
 public:
  explicit ScreenBitmap(int width = 1280, int height = 720) : width_(width), height_(height) {
    info_.bmiHeader = {sizeof(BITMAPINFOHEADER), width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    dc_ = ::CreateCompatibleDC(nullptr);
    bmp_ = ::CreateDIBSection(nullptr, &info_, DIB_RGB_COLORS, reinterpret_cast<void**>(&bits_), nullptr, 0);
    if (dc_ != nullptr && bmp_ != nullptr) old_ = ::SelectObject(dc_, bmp_);
  }
  ~ScreenBitmap() {
    if (old_ != nullptr) ::SelectObject(dc_, old_);
    if (bmp_ != nullptr) ::DeleteObject(bmp_);
    if (dc_ != nullptr) ::DeleteDC(dc_);
  }
  bool ok() const { return old_ != nullptr && bits_ != nullptr; }
  HDC dc() const { return dc_; }
  // The pixel at (x, y) as (r, g, b), after GDI has finished drawing.
  std::array<int, 3> at(int x, int y) const {
    ::GdiFlush();
    const std::uint8_t* p = bits_ + (static_cast<std::size_t>(y) * width_ + x) * 4;
    return {p[2], p[1], p[0]};
  }
  void save(const char* name) const {
    ::GdiFlush();
    EXPECT_TRUE(testing::saveBmpArtifact(name, width_, height_, bits_)) << name;
  }
  // Rows top..bottom-1 only.
  void saveRows(const std::string& name, int top, int bottom) const {
    ::GdiFlush();
    EXPECT_TRUE(testing::saveBmpArtifact(name.c_str(), width_, bottom - top,
                                         bits_ + static_cast<std::size_t>(top) * width_ * 4))
        << name;
  }

 private:
  int width_;
  int height_;
  BITMAPINFO info_{};
  HDC dc_ = nullptr;
  HBITMAP bmp_ = nullptr;
  HGDIOBJ old_ = nullptr;
  std::uint8_t* bits_ = nullptr;
};

// The artwork as the launcher draws it: the background with the PLAY picture
// in both languages and all three states, kept as a test artefact
// (artwork.bmp under KESTRUNE_ARTIFACTS).
TEST(Artwork, BackgroundWithThePlayPicturesInEveryState) {
  LauncherState state;
  LauncherGraphics graphics;
  state.backgroundBitmap = graphics.load(launcherPictures(state.clientRoot));
  ASSERT_NE(state.backgroundBitmap, 0u);
  ScreenBitmap screen;
  ASSERT_TRUE(screen.ok());
  GdiCanvas c(screen.dc(), graphics);
  c.drawBmp(state.backgroundBitmap, 0, 0, 1280, 720);
  const char* states[] = {"normal", "hover", "pressed"};
  for (int row = 0; row < 2; ++row) {
    for (int col = 0; col < 3; ++col) {
      const int x = 40 + col * 410, y = 430 + row * 130;
      c.drawSprite(std::string("play_") + (row == 0 ? "en" : "es") + "_" + states[col], x, y);
      c.textAt(states[col], x, y + 100, x + 359, y + 122, color(177, 172, 164), 2, kTextCentred);
    }
  }
  // The PLAY body covers the background where it is opaque.
  EXPECT_GT(screen.at(40 + 30, 430 + 48)[0], 150) << "no parchment where the first button's body is";
  screen.save("artwork.bmp");
}

// The whole screen in Spanish with the push-to-talk capture panel open, as
// the window paints it (artefact capture-panel.bmp).
TEST(Artwork, TheScreenWithTheCapturePanelOpen) {
  LauncherState state;
  state.language = "es";
  state.captureMode = true;
  state.statusText = "Waiting for a key or mouse button...";
  LauncherGraphics graphics;
  state.backgroundBitmap = graphics.load(launcherPictures(state.clientRoot));
  ScreenBitmap screen;
  ASSERT_TRUE(screen.ok());
  GdiCanvas c(screen.dc(), graphics);
  drawUI(c, state);
  // The panel's own colour inside it, away from its text.
  EXPECT_EQ(screen.at(200, 260), (std::array<int, 3>{7, 11, 17}));
  screen.save("capture-panel.bmp");
}

// The longest status texts in both languages, drawn as the window draws
// them at 96, 144 and 192 DPI (the canvas at the window's size, fonts
// scaled): the text's rectangle holds the text up to its point, measured
// with the real fonts. The status strips are kept as artefacts
// (status-DPI-N-LANG.bmp).
TEST(Artwork, LongStatusTextsFitAtEveryScale) {
  const struct {
    const char* language;
    const char* status;
    bool busy;
    bool verified;
    const char* point;  // as drawn
  } cases[] = {
      {"en", "Client verified; the launcher update failed", false, true, "Client verified; the launcher update failed"},
      {"es", "Cliente verificado; falló la actualización del launcher", false, true,
       "Cliente verificado; falló la actualización del launcher"},
      {"es", "Cliente verificado; launcher nuevo rechazado", false, true, "Cliente verificado; launcher nuevo rechazado"},
      {"es", "Preparando cuenta 2: archivos del cliente", true, false, "Preparando cuenta 2: archivos del cliente"},
      {"es", "Actualizando el launcher; esperá para jugar", true, false, "Actualizando el launcher; esperá para jugar"},
      {"es", "El launcher nuevo no pudo verificar la actualización", false, false,
       "El launcher nuevo no pudo verificar la actualización"},
      {"es", "Downloading 1234/5678: systextures/a-long-package-name.utx", true, false, "Descargando 1234/5678:"},
      {"en", "Downloading 1234/5678: systextures/a-long-package-name.utx", true, false, "Downloading 1234/5678:"},
  };
  for (const int dpi : {96, 144, 192}) {
    // The window's size at this scale, and the size the canvas is drawn at.
    const int w = 960 * dpi / 96 < 1280 ? 1280 : 960 * dpi / 96;
    const int h = w * 9 / 16;
    LauncherState state;
    LauncherGraphics graphics;
    state.backgroundBitmap = graphics.load(launcherPictures(state.clientRoot));
    graphics.setFontScale(w == 1280 ? 1.0 : h / 720.0);
    int n = 0;
    for (const auto& c : cases) {
      SCOPED_TRACE(std::to_string(dpi) + " DPI: " + c.status);
      ++n;
      state.language = c.language;
      state.statusText = c.status;
      state.busy = c.busy;
      state.clientVerified = c.verified;
      state.percent = c.busy ? 40 : 100;
      ScreenBitmap screen(w, h);
      ASSERT_TRUE(screen.ok());
      GdiCanvas canvas(screen.dc(), graphics, w, h);
      drawUI(canvas, state);
      const std::string shown = shownStatusText(c.language, c.status);
      const StatusLayout layout =
          statusLayout(canvas.textWidth(shown, 2), shownProgress(c.busy, c.verified, state.percent).has_value(), c.busy);
      EXPECT_GE(layout.textRight - kStatusLeft, canvas.textWidth(c.point, 2))
          << "cut before its point: " << canvas.textWidth(c.point, 2) << " px in " << layout.textRight - kStatusLeft;
      screen.saveRows("status-" + std::to_string(dpi) + "-" + std::to_string(n) + "-" + c.language + ".bmp",
                      650 * h / 720, h);
    }
    graphics.release();
  }
}

}  // namespace
}  // namespace kestrune
