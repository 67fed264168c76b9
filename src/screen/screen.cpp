/*
 * Paints the whole window from back to front: background, top bar, PLAY picture, news, status bar,
 * lower buttons, and last the focus ring or the key capture panel. Later pieces cover earlier
 * ones, so the order of calls in drawUI matters. Buttons take their places from buttonRect, which
 * the accessible tree uses as well. News and thumbnails are read under the state's lock, while the
 * other fields are read without it.
 */
#include "screen/screen.h"

#include "base/text.h"
#include "screen/keyboard_focus.h"
#include "screen/status_line.h"
#include "screen/window_input.h"

namespace kestrune {

namespace {

std::string trimmed(std::string_view text) { return std::string(trimSpace(text)); }

void button(Canvas& c, const LauncherState& s, int id, std::string_view label, bool active) {
  const ButtonRect r = buttonRect(id);
  drawButtonV7(c, s, id, label, r.left, r.top, r.right, r.bottom, active);
}

// The panel ends at 436, below the top of the news panel at 418, so it has to be painted after the
// news.
void drawCapturePanel(Canvas& c, const LauncherState& s) {
  const std::string_view lang = s.language;
  c.fill(194, 251, 1086, 436, color(7, 11, 17));
  c.line(194, 251, 1086, 251, color(205, 174, 124));
  c.line(194, 435, 1086, 435, color(205, 174, 124));
  c.textAt(tl(lang, "CAMBIAR TECLA DE PARTY VOICE", "CHANGE PARTY VOICE KEY"), 240, 273, 1040, 326,
           color(235, 220, 198), 0, kTextCentred);
  c.textAt(tl(lang, "Pulsá una tecla o un botón del mouse", "Press any key or mouse button"), 240, 323, 1040, 365,
           color(205, 174, 124), 1, kTextCentred);
  c.textAt(tl(lang, "ESC cancela. La tecla se guarda para las dos cuentas.",
              "ESC cancels. The binding is saved for both accounts."),
           240, 376, 1040, 417, color(177, 172, 164), 2, kTextCentred);
}

void drawNews(Canvas& c, LauncherState& s) {
  const std::string_view lang = s.language;
  c.fill(25, 419, 1255, 652, color(16, 19, 23));
  c.line(28, 418, 1250, 418, color(205, 174, 124));
  c.line(28, 652, 1250, 652, color(205, 174, 124));
  c.textAt(tl(lang, "Noticias", "News"), 47, 424, 330, 458, color(235, 220, 198), 0, kTextLeft);
  c.textAt(buttonText(30, lang), 1140, 427, 1241, 455, color(205, 174, 124), 3, kTextCentred);
  c.line(44, 457, 1240, 457, color(103, 85, 60));

  // Copied so that the text below is drawn without holding the lock.
  std::vector<item> news;
  bool failed = false, loaded = false;
  {
    std::lock_guard lock(s.mu);
    news = s.news;
    failed = !s.newsError.empty();
    loaded = s.newsLoaded;
  }
  if (news.empty()) {
    // Shown only when there are no items: after a failed refresh that left older news in place,
    // the cards stay. A failure is tested before loaded, so it is not reported as an empty list.
    const std::string_view message =
        failed   ? tl(lang, "No se pudieron cargar las noticias. Pulsa actualizar.", "News unavailable. Click refresh.")
        : loaded ? tl(lang, "No hay noticias publicadas.", "There are no published news items.")
                 : tl(lang, "Cargando noticias de la web...", "Loading news from website...");
    c.textAt(message, 80, 509, 1195, 612, color(177, 172, 164), 1, kTextCentredCut);
  }
  for (std::size_t i = 0; i < news.size() && i < 4; ++i) {
    const item& it = news[i];
    // Cards are 289 wide and 305 apart, which leaves gaps of 16. The first runs from 42 to 331 and
    // the fourth from 957 to 1246, inside the panel's right edge at 1255.
    const int left = 42 + 305 * static_cast<int>(i), right = left + 289;
    c.fill(left, 467, right, 645, color(20, 26, 33));
    const Colour frame = s.hoveredButton == 20 + static_cast<int>(i) ? color(232, 184, 105) : color(110, 91, 60);
    c.line(left, 467, right, 467, frame);
    c.line(left, 644, right, 644, frame);
    c.line(left, 467, left, 644, frame);
    c.line(right, 467, right, 644, frame);
    bool drawn = false;
    {
      // Looked up and drawn under the lock: the news task cannot free it meanwhile.
      std::lock_guard lock(s.mu);
      // A handle of 0 counts as no picture, just like a missing entry, and leads to the
      // placeholder below.
      if (auto found = s.thumbnails.find(it.Image); found != s.thumbnails.end() && found->second != 0) {
        c.drawBmp(found->second, left + 5, 472, 279, 101);
        drawn = true;
      }
    }
    if (!drawn) {
      // The same rectangle as the thumbnail, 279 by 101 pixels, so the card's layout does not
      // shift when the picture arrives.
      c.fill(left + 5, 472, left + 284, 573, color(28, 37, 48));
      c.textAt("KESTRUNE", left + 20, 509, left + 265, 543, color(106, 113, 122), 1, kTextCentred);
    }
    c.textAt(trimmed(titleIn(it, lang)), left + 8, 576, left + 282, 605, color(235, 220, 198), 1, kTextLeftCut);
    c.textAt(trimmed(summaryIn(it, lang)), left + 8, 601, left + 282, 626, color(177, 172, 164), 2, kTextLeftCut);
    c.textAt(it.Date, left + 8, 625, left + 282, 644, color(150, 146, 142), 2, kTextLeft);
  }
}

void drawStatusBar(Canvas& c, const LauncherState& s) {
  c.fill(26, 654, 1254, 700, color(17, 21, 25));
  c.line(26, 654, 1254, 654, color(89, 76, 57));
  const std::string text = shownStatusText(s.language, s.statusText);
  const auto progress = shownProgress(s.busy, s.clientVerified, s.percent);
  // The layout is worked out from the measured text, so a longer status can change where the text
  // is cut and where the track begins.
  const StatusLayout layout = statusLayout(c.textWidth(text, 2), progress.has_value(), s.busy);
  c.textAt(text, kStatusLeft, 661, layout.textRight, 691, color(235, 220, 198), 2, kTextLeftCut);
  // The track (empty without progress), and the bar 3 pixels inside it,
  // 10 pixels short of its end.
  if (layout.trackLeft < kStatusLineRight) c.fill(layout.trackLeft, 670, kStatusLineRight, 679, color(41, 43, 46));
  // The uses of *progress below rely on layout.bar being set only when progress has a value.
  if (!layout.bar) return;
  const int width = progressBarWidth(*progress, kStatusLineRight - layout.trackLeft - 10);
  if (width > 0) c.fill(layout.trackLeft + 3, 672, layout.trackLeft + 3 + width, 677, color(217, 185, 132));
  c.textAt(formatPercent(*progress), 866, 659, 933, 693, color(205, 174, 124), 2, kTextLeft);
  // While downloading: the speed and the time left, under the bar's end.
  if (s.busy) {
    const std::string rate = formatSpeedAndTimeLeft(s.language, s.bytesPerSecond, s.secondsLeft);
    if (!rate.empty()) c.textAt(rate, 560, 680, 842, 699, color(177, 172, 164), 2, kTextRight);
  }
}

// A frame `width` pixels wide, `out` pixels outside the rectangle.
void frame(Canvas& c, const ButtonRect& r, int out, int width, Colour colour) {
  const int l = r.left - out, t = r.top - out, rt = r.right + out, b = r.bottom + out;
  // The top and bottom strips take the full width and the sides fill the height between them, so
  // no corner is painted twice. For a button from 100 to 200 across and 50 to 80 down, with out
  // and width 2, the top strip is 98 to 202 by 48 to 50 and the left one 98 to 100 by 50 to 80.
  c.fill(l, t, rt, t + width, colour);
  c.fill(l, b - width, rt, b, colour);
  c.fill(l, t + width, l + width, b - width, colour);
  c.fill(rt - width, t + width, rt, b - width, colour);
}

// The keyboard's focus: a light ring between two dark ones, so that it
// shows on the light and the dark parts of the artwork alike, within the
// 4 pixels between neighbouring buttons.
void drawFocusRing(Canvas& c, const ButtonRect& r) {
  // The outer dark line is the third pixel outside the button, the light ring covers the second
  // and first, and the inner dark line lies on the button's own edge.
  frame(c, r, 3, 1, color(12, 12, 14));
  frame(c, r, 2, 2, color(255, 226, 150));
  frame(c, r, 0, 1, color(12, 12, 14));
}

}  // namespace

// Must be entered without s.mu held, because drawNews and focusedButton lock it themselves.
void drawUI(Canvas& c, LauncherState& s) {
  if (s.backgroundBitmap != 0) {
    c.drawBmp(s.backgroundBitmap, 0, 0, 1280, 720);
  } else {
    c.fill(0, 0, 1280, 720, color(14, 14, 16));
  }
  c.fill(0, 0, 1280, 36, color(10, 13, 16));
  // Listed from left to right of meaning, not by id; active lights the frame of the language in
  // use, whether or not the mouse is over it.
  const struct {
    int id;
    const char* label;
    bool active;
  } top[] = {{7, "ES", s.language == "es"}, {8, "EN", s.language == "en"}, {9, "\u2699", false},
             {10, "\u21BB", false},        {5, "\u2014", false},          {6, "\u00D7", false}};
  for (const auto& b : top) button(c, s, b.id, b.label, b.active);
  c.line(0, 35, 1279, 35, color(93, 80, 57));
  // Pressed wins over hovered, as it does for the text buttons' background.
  const char* state = s.pressedButton == 1 ? "pressed" : s.hoveredButton == 1 ? "hover" : "normal";
  // The name has to match a key made by loadAllSprites, for example play_es_hover.
  c.drawSprite("play_" + s.language + "_" + state, 153, 287);
  drawNews(c, s);
  drawStatusBar(c, s);
  for (const int id : {3, 2, 4}) button(c, s, id, buttonText(id, s.language), false);
  // Painted after the buttons so that none covers it. While a key is being captured the ring is
  // hidden, since the panel is then waiting for the key.
  if (s.focusVisible && !s.captureMode) drawFocusRing(c, buttonRect(focusedButton(s)));
  if (s.captureMode) drawCapturePanel(c, s);
}

}  // namespace kestrune
