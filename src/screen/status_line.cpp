/*
 * Works out everything the status line draws: the wording in the player's language, the bar's
 * value, the split of the line between text and bar, and the percent and speed strings. The
 * functions keep no state between calls and take no lock. The text has to be chosen and measured
 * before statusLayout is called, because its width decides how much of the bar remains. Values
 * pass through shownProgress first, so the width and percent functions can count on 0 to 100.
 */
#include "screen/status_line.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kestrune {

namespace {

constexpr std::string_view kDownloading = "Downloading ";

}  // namespace

std::string_view tl(std::string_view language, std::string_view spanish, std::string_view english) {
  return language == "es" ? spanish : english;
}

std::string shownStatusText(std::string_view language, std::string_view status) {
  if (status.empty()) return std::string(tl(language, "Cliente listo para jugar", "Client ready to play"));
  if (language != "es") return std::string(status);
  if (status == "Client verified") return "Cliente verificado";
  if (status == "Checking signed patch...") return "Verificando parche firmado...";
  if (status == "Update unavailable") return "Actualización no disponible";
  std::string text(status);
  // Only the prefix is replaced, so what follows it survives: "Downloading a.pak" becomes
  // "Descargando a.pak". A text with no translation is shown in English.
  if (status.starts_with(kDownloading)) text.replace(0, kDownloading.size(), "Descargando ");
  return text;
}

std::optional<double> shownProgress(bool busy, bool clientVerified, double percent) {
  if (!busy && !clientVerified) return std::nullopt;
  double v = (!busy && clientVerified) ? 100.0 : percent;
  // Must come before the clamp: comparisons with NaN are false, so the clamp would let it through
  // to the integer conversion in progressBarWidth.
  if (std::isnan(v)) v = 0;
  return std::clamp(v, 0.0, 100.0);
}

int progressBarWidth(double value, int full) { return static_cast<int>(full * value / 100.0); }

StatusLayout statusLayout(int textWidth, bool progressShown, bool busy) {
  constexpr int kGap = 10;  // between the text and the bar's track
  StatusLayout l;
  l.bar = progressShown;
  if (kStatusLeft + textWidth <= l.textRight) return l;
  if (!progressShown || !busy) return {kStatusLineRight, false, kStatusLineRight};  // no track either
  // Work in progress: the bar shrinks as far as it may; anything longer
  // (a file's long name) is cut with an ellipsis.
  l.textRight = std::min(kStatusLeft + textWidth + 2, kStatusLineRight - kMinProgressTrack - kGap);
  // A text 300 wide ends at 344 and the track starts at 354. One 600 wide is held at 552, with the
  // track at 562 and its minimum of 280 left.
  l.trackLeft = l.textRight + kGap;
  return l;
}

std::string formatPercent(double value) {
  // std::nearbyint rounds with the current mode, which is to-nearest-even by
  // default on every platform; printf's rounding differs between C libraries.
  const double rounded = std::nearbyint(value);
  return std::to_string(static_cast<long long>(rounded)) + "%";
}

std::string formatSpeedAndTimeLeft(std::string_view language, double bps, std::int64_t secondsLeft) {
  if (bps <= 0) return {};
  const bool es = language == "es";
  char speed[32];
  if (bps < 1024.0 * 1024.0) {
    // Rounding down keeps speeds just under the limit at 1023 KB/s rather than 1024; a trickle
    // below 1 KB/s still shows as 1.
    std::snprintf(speed, sizeof speed, "%.0f KB/s", std::max(1.0, std::floor(bps / 1024.0)));
  } else {
    std::snprintf(speed, sizeof speed, "%.1f MB/s", bps / (1024.0 * 1024.0));
    if (es) {
      for (char* c = speed; *c != '\0'; ++c) {
        if (*c == '.') *c = ',';
      }
    }
  }
  char left[48];
  // A negative time counts as 0 and shows as 0:00. From an hour on the seconds are dropped: 3900
  // gives "1 h 05 min".
  const std::int64_t s = std::max<std::int64_t>(secondsLeft, 0);
  if (s >= 3600) {
    std::snprintf(left, sizeof left, "%lld h %02lld min", static_cast<long long>(s / 3600),
                  static_cast<long long>(s % 3600 / 60));
  } else {
    std::snprintf(left, sizeof left, "%lld:%02lld", static_cast<long long>(s / 60), static_cast<long long>(s % 60));
  }
  return std::string(speed) + " · " + (es ? std::string("quedan ") + left : std::string(left) + " left");
}

}  // namespace kestrune
