/*
 * Draws the launcher window onto a canvas that writes every drawing call down as a line of text,
 * then compares those lines. Each test sets fields of a LauncherState, passes it to drawUI and
 * looks for exact calls, with coordinates, colours, font and flags. Most tests ask whether a call
 * is present; the background, the capture panel and the single button also fix the order, since
 * later drawing covers earlier. A change of layout or colour therefore shows up here as a missing
 * line.
 */
#include "screen/screen.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "screen/status_line.h"
#include "support/recording_canvas.h"

namespace kestrune {
namespace {

using testing::RecordingCanvas;

// Compares the whole line and ignores its position, so a difference of one pixel or one colour
// step counts as absent.
bool has(const RecordingCanvas& c, const std::string& call) {
  return std::find(c.calls.begin(), c.calls.end(), call) != c.calls.end();
}

TEST(ScreenTest, TheBackgroundPictureOrAFlatColourComesFirst) {
  LauncherState s;
  RecordingCanvas flat;
  drawUI(flat, s);
  ASSERT_FALSE(flat.calls.empty());
  EXPECT_EQ(flat.calls.front(), "fill 0,0,1280,720 (14,14,16)");
  // Any non-zero handle will do: the canvas only writes the number down, and no bitmap is loaded.
  s.backgroundBitmap = 77;
  RecordingCanvas picture;
  drawUI(picture, s);
  EXPECT_EQ(picture.calls.front(), "bmp 77 0,0,1280,720");
  EXPECT_EQ(picture.calls[1], "fill 0,0,1280,36 (10,13,16)");
}

// Pressed wins over hovered and holds even when the mouse has moved off, as in the case with 0
// hovered and 1 pressed. Hovering another button, here 3, leaves the normal picture.
TEST(ScreenTest, ThePlayPictureFollowsLanguageAndMouse) {
  const struct {
    const char* language;
    int hovered, pressed;
    const char* sprite;
  } cases[] = {
      {"en", 0, 0, "play_en_normal"}, {"en", 1, 0, "play_en_hover"}, {"es", 1, 1, "play_es_pressed"},
      {"es", 0, 1, "play_es_pressed"}, {"es", 3, 0, "play_es_normal"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sprite);
    LauncherState s;
    s.language = c.language;
    s.hoveredButton = c.hovered;
    s.pressedButton = c.pressed;
    RecordingCanvas canvas;
    drawUI(canvas, s);
    EXPECT_TRUE(has(canvas, std::string("sprite ") + c.sprite + " 153,287"));
  }
}

TEST(ScreenTest, TheStatusBarShowsTextBarAndPercent) {
  LauncherState s;
  s.language = "es";
  s.statusText = "Downloading 3/10: system/L2.exe";
  s.busy = true;
  s.percent = 42.5;
  RecordingCanvas c;
  // The translated text has 31 characters, so it takes 186 px at this width and fits the 215 px
  // between 42 and 257. A wider character would move the bar and change the rectangles expected
  // below.
  c.charWidth = 6;  // the text fits beside the bar
  drawUI(c, s);
  EXPECT_TRUE(has(c, "text \"Descargando 3/10: system/L2.exe\" 42,661,257,691 (235,220,198) font 2 0x8024"));
  EXPECT_TRUE(has(c, "fill 267,670,842,679 (41,43,46)"));
  EXPECT_TRUE(has(c, "fill 270,672,510,677 (217,185,132)"));
  // The percent is drawn without decimals, 42.5 as 42%, while the length of the bar is checked on
  // its own in the line before.
  EXPECT_TRUE(has(c, "text \"42%\" 866,659,933,693 (205,174,124) font 2 0x24"));
  EXPECT_EQ(std::count_if(c.calls.begin(), c.calls.end(),
                          [](const std::string& call) { return call.find("560,680") != std::string::npos; }),
            0) << "no speed before one is known";
  // A megabyte is 1048576 bytes here, so this shows as 2,5 with the decimal comma of Spanish, and
  // 75 seconds as 1:15.
  s.bytesPerSecond = 2.5 * 1048576;
  s.secondsLeft = 75;
  RecordingCanvas fast;
  fast.charWidth = 6;
  drawUI(fast, s);
  EXPECT_TRUE(has(fast, "text \"2,5 MB/s · quedan 1:15\" 560,680,842,699 (177,172,164) font 2 0x26"));

  s.busy = false;
  s.clientVerified = false;
  RecordingCanvas idle;
  idle.charWidth = 6;
  drawUI(idle, s);
  // The empty track stays in place when nothing runs; the percent beside it goes.
  EXPECT_TRUE(has(idle, "fill 267,670,842,679 (41,43,46)"));
  EXPECT_EQ(std::count_if(idle.calls.begin(), idle.calls.end(),
                          [](const std::string& call) { return call.find("866,659") != std::string::npos; }),
            0) << "no percent without progress";
}

// The longest texts of the status line, in both languages, are never cut
// before their point: a message takes the whole line when no progress is
// shown or the work has ended; while work runs the bar gives the text room
// down to its least length, and only what follows the point (a long file
// name) may be cut.
TEST(ScreenTest, LongStatusTextsAreNotCutBeforeTheirPoint) {
  const struct {
    const char* language;
    const char* status;
    bool busy;
    bool verified;
    const char* point;  // what must be shown whole (the text as drawn, up to here)
    const char* layout; // "line": the whole line, no bar; "beside": beside a shorter bar
  } cases[] = {
      {"en", "Client verified; the launcher update failed", false, true, "Client verified; the launcher update failed", "line"},
      {"es", "Cliente verificado; falló la actualización del launcher", false, true,
       "Cliente verificado; falló la actualización del launcher", "line"},
      {"en", "Close game accounts to update", false, false, "Close game accounts to update", "line"},
      {"es", "Esperá a que la cuenta 2 esté lista", true, false, "Esperá a que la cuenta 2 esté lista", "beside"},
      {"es", "Preparando cuenta 2: archivos del cliente", true, false, "Preparando cuenta 2: archivos del cliente", "beside"},
      {"en", "Downloading 1234/5678: systextures/a-very-long-package-name-that-goes-on.utx", true, false,
       "Downloading 1234/5678:", "beside"},
      {"es", "Downloading 1234/5678: systextures/a-very-long-package-name-that-goes-on.utx", true, false,
       "Descargando 1234/5678:", "beside"},
  };
  for (const int charWidth : {7, 9}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.status) + " at " + std::to_string(charWidth) + " px a character");
      LauncherState s;
      s.language = c.language;
      s.statusText = c.status;
      s.busy = c.busy;
      s.clientVerified = c.verified;
      s.percent = c.busy ? 40 : 100;
      RecordingCanvas canvas;
      canvas.charWidth = charWidth;
      drawUI(canvas, s);
      // The text as it is drawn, which for Spanish can differ from the stored status: "Downloading
      // 1234/5678:" becomes "Descargando 1234/5678:".
      const std::string shown = shownStatusText(c.language, c.status);
      // The canvas writes the text down whole even when its rectangle is too narrow, so finding
      // the call does not show that the text fits. The right edge of the rectangle has to be
      // checked as well.
      const auto call = std::find_if(canvas.calls.begin(), canvas.calls.end(), [&](const std::string& l) {
        return l.starts_with("text \"" + shown + "\" 42,661,");
      });
      ASSERT_NE(call, canvas.calls.end());
      // Skips the 7 characters of "42,661," and reads the number after them; stoi stops at the
      // next comma. From "42,661,257,691" it takes 257.
      const int right = std::stoi(call->substr(call->find("42,661,") + 7));
      EXPECT_GE(right - 42, canvas.textWidth(c.point, 2)) << *call;
      const bool bar = has(canvas, "text \"40%\" 866,659,933,693 (205,174,124) font 2 0x24");
      // 215 is the room of the usual layout, 257 - 42. "Close game accounts to update" has 29
      // characters: at 7 px it takes 203 and stays in that layout, although its case says "line";
      // at 9 px it takes 261 and gets the line up to 842.
      if (canvas.textWidth(shown, 2) <= 215) {
        EXPECT_EQ(right, 257) << "a text that fits keeps the usual layout";
      } else if (std::string(c.layout) == "line") {
        EXPECT_EQ(right, 842);
        EXPECT_FALSE(bar);
      } else {
        EXPECT_TRUE(bar) << "the progress stays in view";
      }
    }
  }
}

// An error decides first: the last case has one while newsLoaded is still false, and shows the
// failure and not the loading text. Without an error, newsLoaded chooses between loading and an
// empty list.
TEST(ScreenTest, TheEmptyPanelSaysWhyInThePlayersLanguage) {
  const struct {
    const char* language;
    bool loaded;
    const char* error;
    const char* message;
  } cases[] = {
      {"en", false, "", "Loading news from website..."},
      {"es", false, "", "Cargando noticias de la web..."},
      {"en", true, "", "There are no published news items."},
      {"es", true, "", "No hay noticias publicadas."},
      {"en", true, "connection", "News unavailable. Click refresh."},
      {"es", false, "invalid", "No se pudieron cargar las noticias. Pulsa actualizar."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    LauncherState s;
    s.language = c.language;
    s.newsLoaded = c.loaded;
    s.newsError = c.error;
    RecordingCanvas canvas;
    drawUI(canvas, s);
    EXPECT_TRUE(has(canvas, std::string("text \"") + c.message + "\" 80,509,1195,612 (177,172,164) font 1 0x8025"));
  }
}

TEST(ScreenTest, CardsShowTitlesAndSummariesWithTheirFallbacksAndThumbnails) {
  LauncherState s;
  // The first item has no title in either language, so both fall back to Title with its outer
  // spaces removed. Its summary has a Spanish text but no English one, so English falls back to
  // Summary. The second item has both titles, so its "T" must not appear.
  s.news = {item{.Title = " Fallback ", .TitleES = "", .TitleEN = "", .Summary = "Sum", .SummaryES = "Resumen",
                 .Date = "15 Dec", .Image = "https://site/a.png"},
            item{.Title = "T", .TitleES = "Título", .TitleEN = "Title", .Summary = "S", .Image = "https://site/b.png"}};
  // Thumbnails are found by the item's image address. The second item has none stored, so its card
  // gets the placeholder.
  s.thumbnails["https://site/a.png"] = 42;
  const struct {
    const char* language;
    const char* first;
    const char* firstSummary;
    const char* second;
  } cases[] = {{"en", "Fallback", "Sum", "Title"}, {"es", "Fallback", "Resumen", "Título"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    s.language = c.language;
    RecordingCanvas canvas;
    drawUI(canvas, s);
    EXPECT_TRUE(has(canvas, std::string("text \"") + c.first + "\" 50,576,324,605 (235,220,198) font 1 0x8024"));
    EXPECT_TRUE(has(canvas, std::string("text \"") + c.firstSummary + "\" 50,601,324,626 (177,172,164) font 2 0x8024"));
    EXPECT_TRUE(has(canvas, std::string("text \"") + c.second + "\" 355,576,629,605 (235,220,198) font 1 0x8024"));
    // A bmp call gives left, top, width and height, while a fill gives the four edges. The
    // placeholder 352,472,631,573 is thus also 279 x 101, and the cards are 305 px apart.
    EXPECT_TRUE(has(canvas, "bmp 42 47,472,279,101")) << "the first card's thumbnail";
    EXPECT_TRUE(has(canvas, "fill 352,472,631,573 (28,37,48)")) << "the second card's placeholder";
    EXPECT_TRUE(has(canvas, "text \"KESTRUNE\" 367,509,612,543 (106,113,122) font 1 0x25"));
    EXPECT_FALSE(has(canvas, "text \"Loading news from website...\" 80,509,1195,612 (177,172,164) font 1 0x8025"));
  }
  // 21 is the second card. Its frame lies 5 px outside the thumbnail area: 352 - 5 = 347, 631 + 5
  // = 636 and 472 - 5 = 467.
  s.hoveredButton = 21;
  RecordingCanvas hovered;
  drawUI(hovered, s);
  EXPECT_TRUE(has(hovered, "line 347,467,636,467 (232,184,105)")) << "the hovered card's frame";
}

TEST(ScreenTest, TheCapturePanelCoversTheScreenWhileCapturing) {
  LauncherState s;
  s.language = "es";
  RecordingCanvas off;
  drawUI(off, s);
  EXPECT_FALSE(has(off, "fill 194,251,1086,436 (7,11,17)"));
  s.captureMode = true;
  RecordingCanvas on;
  drawUI(on, s);
  // Stops the test here if there are fewer calls, since end() - 6 would otherwise point before the
  // first one.
  ASSERT_GE(on.calls.size(), 6u);
  // The panel must be the last thing drawn, or parts of the window would be painted over it.
  const std::vector<std::string> tail(on.calls.end() - 6, on.calls.end());
  EXPECT_EQ(tail, (std::vector<std::string>{
                      "fill 194,251,1086,436 (7,11,17)", "line 194,251,1086,251 (205,174,124)",
                      "line 194,435,1086,435 (205,174,124)",
                      "text \"CAMBIAR TECLA DE PARTY VOICE\" 240,273,1040,326 (235,220,198) font 0 0x25",
                      "text \"Pulsá una tecla o un botón del mouse\" 240,323,1040,365 (205,174,124) font 1 0x25",
                      "text \"ESC cancela. La tecla se guarda para las dos cuentas.\" 240,376,1040,417 (177,172,164) font 2 0x25"}));
}

TEST(ScreenTest, TopAndBottomButtonsCarryTheirLabels) {
  LauncherState s;
  s.language = "es";
  RecordingCanvas c;
  drawUI(c, s);
  // The closing quote belongs to each label, so that "ES" matches only the button and not a longer
  // text starting with the same letters. Exactly one match means no label is missing or drawn
  // twice.
  for (const char* label : {"\"ES\"", "\"EN\"", "\"\u2699\"", "\"\u21BB\"", "\"\u2014\"", "\"\u00D7\"", "\"REPARAR\"",
                            "\"AJUSTES\"", "\"WEB\""}) {
    SCOPED_TRACE(label);
    EXPECT_EQ(std::count_if(c.calls.begin(), c.calls.end(),
                            [&](const std::string& call) { return call.starts_with(std::string("text ") + label); }),
              1);
  }
  EXPECT_TRUE(has(c, "line 1037,7,1076,7 (231,192,130)")) << "the active language's frame";
}

// The background follows the press first and the hover second. The frame is bright when the button
// is hovered or active, and a press alone does not light it, as the last case shows.
TEST(CanvasTest, AButtonFollowsHoverPressAndActive) {
  const struct {
    const char* name;
    int hovered, pressed;
    bool active;
    const char* background;
    const char* frame;
  } cases[] = {
      {"plain", 0, 0, false, "(15,17,20)", "(110,90,61)"},
      {"active, mouse elsewhere", 0, 0, true, "(15,17,20)", "(231,192,130)"},
      {"hovered", 7, 0, false, "(42,36,31)", "(231,192,130)"},
      {"pressed and hovered", 7, 7, false, "(8,9,10)", "(231,192,130)"},
      {"pressed, mouse moved off", 0, 7, false, "(8,9,10)", "(110,90,61)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LauncherState s;
    s.hoveredButton = c.hovered;
    s.pressedButton = c.pressed;
    RecordingCanvas canvas;
    drawButtonV7(canvas, s, 7, "ES", 100, 10, 140, 30, c.active);
    const std::string f = c.frame;
    // The whole list is compared, so an extra call or another order fails too. Right and bottom
    // edges are exclusive in the fill, which puts the frame lines at 139 and 29, and the label
    // sits 4 px in from the sides and 2 px from top and bottom.
    const std::vector<std::string> want = {
        "fill 100,10,140,30 " + std::string(c.background), "line 100,10,139,10 " + f, "line 100,29,139,29 " + f,
        "line 100,10,100,29 " + f, "line 139,10,139,29 " + f,
        "text \"ES\" 104,12,136,28 (226,201,157) font 3 0x25"};
    EXPECT_EQ(canvas.calls, want);
  }
}

}  // namespace
}  // namespace kestrune
