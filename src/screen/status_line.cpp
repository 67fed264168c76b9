#include "screen/status_line.h"

#include <algorithm>
#include <cmath>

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
  if (status.starts_with(kDownloading)) text.replace(0, kDownloading.size(), "Descargando ");
  return text;
}

std::optional<double> shownProgress(bool busy, bool clientVerified, double percent) {
  if (!busy && !clientVerified) return std::nullopt;
  double v = (!busy && clientVerified) ? 100.0 : percent;
  if (std::isnan(v)) v = 0;
  return std::clamp(v, 0.0, 100.0);
}

int progressBarWidth(double value) { return static_cast<int>(565.0 * value / 100.0); }

std::string formatPercent(double value) {
  // std::nearbyint rounds with the current mode, which is to-nearest-even by
  // default on every platform; printf's rounding differs between C libraries.
  const double rounded = std::nearbyint(value);
  return std::to_string(static_cast<long long>(rounded)) + "%";
}

}  // namespace kestrune
