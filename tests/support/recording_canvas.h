// A canvas that records every drawing call as a line of text.
#pragma once

#include <string>
#include <vector>

#include "screen/canvas.h"

namespace kestrune::testing {

// Red is the low byte: 0x0000FF gives "(255,0,0)" and 0xFF0000 gives "(0,0,255)". Bits above the
// low 24 don't show.
inline std::string rgb(Colour c) {
  return "(" + std::to_string(c & 0xFF) + "," + std::to_string((c >> 8) & 0xFF) + "," + std::to_string((c >> 16) & 0xFF) +
         ")";
}

class RecordingCanvas : public Canvas {
 public:
  std::vector<std::string> calls;

  void fill(int l, int t, int r, int b, Colour c) override {
    calls.push_back("fill " + box(l, t, r, b) + " " + rgb(c));
  }
  void line(int x1, int y1, int x2, int y2, Colour c) override {
    calls.push_back("line " + box(x1, y1, x2, y2) + " " + rgb(c));
  }
  void textAt(std::string_view text, int l, int t, int r, int b, Colour c, int font, unsigned flags) override {
    char f[16];
    // The # flag puts 0x before nonzero values only: 37 is recorded as "0x25", but 0 as plain "0".
    std::snprintf(f, sizeof f, "%#x", flags);
    calls.push_back("text \"" + std::string(text) + "\" " + box(l, t, r, b) + " " + rgb(c) + " font " +
                    std::to_string(font) + " " + f);
  }
  // Every character (code point) `charWidth` pixels wide.
  int textWidth(std::string_view text, int) override {
    int n = 0;
    // Skips UTF-8 continuation bytes (10xxxxxx), so a two-byte letter such as é counts once and
    // measures 8 pixels at the default width.
    for (unsigned char ch : text) n += (ch & 0xC0) != 0x80;
    return n * charWidth;
  }
  int charWidth = 8;
  void drawBmp(BitmapHandle bmp, int x, int y, int w, int h) override {
    // The last two numbers are width and height here, whereas fill and textAt record the right and
    // bottom edges in those places.
    calls.push_back("bmp " + std::to_string(bmp) + " " + box(x, y, w, h));
  }
  void drawSprite(std::string_view name, int x, int y) override {
    calls.push_back("sprite " + std::string(name) + " " + std::to_string(x) + "," + std::to_string(y));
  }

 private:
  static std::string box(int a, int b, int c, int d) {
    return std::to_string(a) + "," + std::to_string(b) + "," + std::to_string(c) + "," + std::to_string(d);
  }
};

}  // namespace kestrune::testing
