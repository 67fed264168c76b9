// What the status line at the bottom of the launcher screen shows: the text
// in the player's language, and the progress bar with its percent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune {

// The Spanish text when the language code is exactly "es", else the English one.
std::string_view tl(std::string_view language, std::string_view spanish, std::string_view english);

// The status text as drawn: a default when empty, and the texts the update
// job stores in English shown in Spanish where a translation exists.
std::string shownStatusText(std::string_view language, std::string_view status);

// The progress value to draw, 0 to 100, or nothing when no bar is drawn
// (neither busy nor verified). A verified client that is no longer busy
// shows a full bar whatever the percent says.
std::optional<double> shownProgress(bool busy, bool clientVerified, double percent);

// Width in canvas pixels of the filled part of a progress bar that is
// `full` pixels long (565 on the usual layout).
int progressBarWidth(double value, int full = 565);

// Where the status line's parts go on the canvas. The text has 215 pixels
// beside a 575-pixel progress bar; a longer one takes what it needs from
// the bar (which keeps at least kMinProgressTrack pixels) while work is in
// progress, and the whole line when no progress is shown or the work has
// ended (the bar and its percent then give way: the message is the point).
inline constexpr int kStatusLeft = 42;
inline constexpr int kStatusLineRight = 842;
inline constexpr int kMinProgressTrack = 280;
struct StatusLayout {
  int textRight = 257;     // the text spans kStatusLeft..textRight
  bool bar = false;        // the bar and its percent are drawn
  int trackLeft = 267;     // the bar's track spans trackLeft..kStatusLineRight
  bool operator==(const StatusLayout&) const = default;
};
StatusLayout statusLayout(int textWidth, bool progressShown, bool busy);

// The value as a whole percent, rounded to nearest with ties to even: 42.5
// gives "42%", 43.5 gives "44%".
std::string formatPercent(double value);

// The download speed and the time left as the status bar shows them beside
// the percent: "850 KB/s · 1:12 left", "4.2 MB/s · 1 h 05 min left"; in
// Spanish "4,2 MB/s · quedan 1:12". Empty when the speed is 0.
std::string formatSpeedAndTimeLeft(std::string_view language, double bytesPerSecond, std::int64_t secondsLeft);

}  // namespace kestrune
