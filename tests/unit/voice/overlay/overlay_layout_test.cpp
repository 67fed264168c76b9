/*
 * Checks the arithmetic that sizes and places the speaker panel, the choice of rows it shows, and
 * the JSON file that keeps its position. Text width gives a panel width, which then goes with the
 * game rectangle into the placement and fit checks. Offsets are relative to the game window's top
 * left corner. They are saved in 96 dpi units and converted to screen pixels and back, so the file
 * itself does not depend on the monitor's scale.
 */
#include "voice/overlay/overlay_layout.h"

#include <gtest/gtest.h>

#include "support/file_mode.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

// The width is the widest name plus 28, held between 82 and 250: 60 gives 88, 10 would give 38 and
// is raised to 82, and 223 would give 251 and is cut to 250. With no name measured the minimum
// applies.
TEST(OverlayLayout, WidthFollowsTheWidestNameWithinItsBounds) {
  const struct {
    std::optional<int> widest;
    int width;
  } cases[] = {{60, 88}, {10, 82}, {std::nullopt, 82}, {222, 250}, {223, 250}, {500, 250}, {100, 128}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.widest.value_or(-1));
    EXPECT_EQ(compactWidthFor(c.widest), c.width);
  }
}

TEST(OverlayLayout, PlacementAndTheMinimumGameWindow) {
  // The rectangle is left, top, right, bottom. Its origin is deliberately not zero, so an offset
  // that wrongly included the window's screen position would fail here.
  const GameRect game{100, 50, 1124, 818};  // 1024 x 768
  // With no saved offset the panel is centred across, (1024 - 88) / 2 = 468, and sits 64 down.
  EXPECT_EQ(panelOffset(game, 88, 24, std::nullopt), (HudOffset{468, 64}));
  EXPECT_EQ(panelOffset(game, 88, 24, HudOffset{5000, -20}), (HudOffset{1024 - 88, 0}));
  EXPECT_EQ(panelOffset(game, 88, 48, HudOffset{30, 9000}), (HudOffset{30, 768 - 48}));
  // A window smaller than the panel leaves negative room, and the offset must then settle at 0
  // rather than go below it.
  EXPECT_EQ(panelOffset(GameRect{0, 0, 60, 20}, 88, 24, HudOffset{10, 10}), (HudOffset{0, 0}));
  EXPECT_EQ(panelOffset(GameRect{0, 0, 60, 100}, 88, 24, std::nullopt), (HudOffset{0, 64}));

  // Width needs a margin of 16 beyond the panel, while height needs none: 48 is enough for a panel
  // 48 high.
  EXPECT_FALSE(panelFits(GameRect{0, 0, 100, 300}, 88, 24)) << "100 < 88 + 16";
  EXPECT_TRUE(panelFits(GameRect{0, 0, 104, 300}, 88, 24));
  EXPECT_FALSE(panelFits(GameRect{0, 0, 400, 47}, 88, 48));
  EXPECT_TRUE(panelFits(GameRect{0, 0, 400, 48}, 88, 48));
}

// Measures scale by dpi / 96 with halves rounded up: at 120 dpi the minimum width 82 becomes
// 102.5, so 103, and the corner 10 becomes 12.5, so 13. A dpi of 0 counts as 96.
TEST(OverlayLayout, OnAScaledMonitorEveryMeasureGrowsWithTheScale) {
  const struct {
    int dpi;
    int row, minWidth, maxWidth, font, top, corner;
  } cases[] = {{96, 24, 82, 250, 16, 64, 10},     {144, 36, 123, 375, 24, 96, 15},
               {192, 48, 164, 500, 32, 128, 20},  {120, 30, 103, 313, 20, 80, 13},
               {0, 24, 82, 250, 16, 64, 10}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dpi);
    const HudMetrics m = hudMetrics(c.dpi);
    EXPECT_EQ(m.rowHeight, c.row);
    EXPECT_EQ(m.minWidth, c.minWidth);
    EXPECT_EQ(m.maxWidth, c.maxWidth);
    EXPECT_EQ(m.fontHeight, c.font);
    EXPECT_EQ(m.defaultTop, c.top);
    EXPECT_EQ(m.corner, c.corner);
  }
  const HudMetrics m = hudMetrics(144);
  // At 144 dpi the 28 added to the name also grows by half, to 42. For a name of 60 that gives
  // 102, still under the scaled minimum of 123.
  EXPECT_EQ(compactWidthFor(100, m), 100 + 42);
  EXPECT_EQ(compactWidthFor(60, m), 123) << "at least the scaled minimum";
  EXPECT_EQ(compactWidthFor(std::nullopt, m), 123);
  EXPECT_FALSE(panelFits(GameRect{0, 0, 140, 300}, 123, 36, m)) << "140 < 123 + 24";
  const GameRect game{0, 0, 1536, 1152};
  // (1536 - 123) / 2 is 706.5, and the centre is rounded down to 706.
  EXPECT_EQ(panelOffset(game, 123, 36, std::nullopt, m), (HudOffset{706, 96}));
}

TEST(OverlayLayout, TheSavedPlaceMeansTheSamePlaceAtEveryScale) {
  const HudOffset saved{300, 150};
  EXPECT_EQ(offsetOnScreen(saved, 96), saved);
  EXPECT_EQ(offsetOnScreen(saved, 144), (HudOffset{450, 225}));
  EXPECT_EQ(offsetOnScreen(saved, 192), (HudOffset{600, 300}));
  for (const int dpi : {96, 120, 144, 168, 192}) {
    SCOPED_TRACE(dpi);
    EXPECT_EQ(offsetToSave(offsetOnScreen(saved, dpi), dpi), saved) << "back and forth, nothing moves";
    const HudOffset dragged = offsetToSave(HudOffset{451, 7}, dpi);
    const HudOffset again = offsetOnScreen(dragged, dpi);
    // Whole 96 dpi units are coarser than screen pixels on a scaled monitor. At 144 dpi, 451 is
    // 300.67 units, and a saved 301 stands for 451.5 pixels, so a drop can shift slightly. The
    // integer division allows 1 pixel up to 168 dpi and 2 at 192.
    EXPECT_LE(std::abs(again.x - 451), dpi / 96) << "within a pixel of where it was dropped";
  }
}

TEST(OverlayLayout, NamesStayUnderThePointerAfterTheSpeechEnds) {
  const std::vector<speakerActivity> shown = {{7, "Borin", false, {}}};
  const std::vector<speakerActivity> none;
  // With nobody speaking, the rows already shown are kept while the last argument, the pointer
  // being over the panel, is true. The next three lines each turn off one condition, and any one
  // of them empties the list.
  EXPECT_EQ(rowsToShow(none, true, true, shown, true).size(), 1u);
  EXPECT_TRUE(rowsToShow(none, true, true, shown, false).empty()) << "the pointer left";
  EXPECT_TRUE(rowsToShow(none, false, true, shown, true).empty()) << "the game is not in front";
  EXPECT_TRUE(rowsToShow(none, true, false, shown, true).empty()) << "the panel was hidden";
  const std::vector<speakerActivity> fresh = {{8, "Aria", true, {}}};
  EXPECT_EQ(rowsToShow(fresh, true, true, shown, true)[0].name, "Aria") << "new speech wins";
}

TEST(OverlayLayout, RowsChangeByCountIdNameOrLocalFlagOnly) {
  const std::vector<speakerActivity> a = {{7, "Borin", false, {}}, {0, "Aria", true, {}}};
  auto same = a;
  same[0].seen += std::chrono::seconds(1);
  EXPECT_FALSE(rowsChanged(a, same)) << "a newer time alone repaints nothing";
  auto b = a;
  b[1].name = "Arya";
  EXPECT_TRUE(rowsChanged(a, b));
  b = a;
  b[0].id = 9;
  EXPECT_TRUE(rowsChanged(a, b));
  b = a;
  b[1].local = false;
  EXPECT_TRUE(rowsChanged(a, b));
  // The shorter list matches the start of the longer one, so the difference in count has to be
  // noticed by itself.
  EXPECT_TRUE(rowsChanged(a, {a[0]}));
}

TEST(HudPosition, TheFileIsExactAndOtherVersionsAreRefused) {
  testing::TempDir dir;
  EXPECT_FALSE(loadHUDOffset(dir.path()).has_value());
  // Neither "a" nor "a/b" exists yet, so saving has to create the folders. The negative y is
  // stored as given: limiting an offset to the window is left to panelOffset.
  ASSERT_TRUE(saveHUDOffset(dir / "a/b", HudOffset{936, -20}));
  EXPECT_EQ(testing::readTestFile(dir / "a/b/speaker_overlay.json"), "{\n  \"version\": 1,\n  \"x\": 936,\n  \"y\": -20\n}");
  testing::expectMode(dir / "a/b/speaker_overlay.json", 0600);
  EXPECT_FALSE(testing::testPathExists(dir / "a/b/speaker_overlay.json.tmp"));
  EXPECT_EQ(loadHUDOffset(dir / "a/b"), (HudOffset{936, -20}));

  const struct {
    const char* text;
    std::optional<HudOffset> want;
  } cases[] = {
      {"{\"version\": 2, \"x\": 1, \"y\": 2}", std::nullopt},
      {"{\"x\": 1, \"y\": 2}", std::nullopt},
      {"{\"VERSION\": 1, \"X\": 5000, \"Y\": 3, \"other\": true}", HudOffset{5000, 3}},
      {"{\"version\": 1, \"x\": \"1\", \"y\": 2}", std::nullopt},
      {"{\"version\": 1", std::nullopt},
      {"[1]", std::nullopt},
  };
  // A version other than 1, or none, refuses the file, as do a number in quotes, cut-off JSON and
  // a root that is not an object. Key case and unknown keys do not matter.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    testing::writeTestFile(dir / "speaker_overlay.json", c.text);
    EXPECT_EQ(loadHUDOffset(dir.path()), c.want);
  }
}

}  // namespace
}  // namespace kestrune
