#include "screen/status_line.h"

#include <gtest/gtest.h>

#include <limits>

namespace kestrune {
namespace {

TEST(StatusLineTest, StatusTextIsShownInThePlayersLanguage) {
  struct Case {
    const char* language;
    const char* status;
    const char* shown;
  };
  const Case cases[] = {
      {"en", "", "Client ready to play"},
      {"es", "", "Cliente listo para jugar"},
      {"es", "Client verified", "Cliente verificado"},
      {"es", "Checking signed patch...", "Verificando parche firmado..."},
      {"es", "Update unavailable", "Actualización no disponible"},
      {"es", "Downloading 3/10: system/L2.exe", "Descargando 3/10: system/L2.exe"},
      // Only the leading word is translated, once.
      {"es", "Downloading 1/1: Downloading .txt", "Descargando 1/1: Downloading .txt"},
      {"es", "Installing 2/4: maps/a.unr", "Installing 2/4: maps/a.unr"},
      {"es", "Client verified.", "Client verified."},
      {"en", "Client verified", "Client verified"},
      {"ES", "Client verified", "Client verified"},
      {"es", "Sin conexión al servidor de parches", "Sin conexión al servidor de parches"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.language) + " / " + c.status);
    EXPECT_EQ(shownStatusText(c.language, c.status), c.shown);
  }
}

TEST(StatusLineTest, ProgressIsDrawnOnlyWhileBusyOrVerifiedAndClamped) {
  struct Case {
    bool busy;
    bool verified;
    double percent;
    std::optional<double> shown;
  };
  const Case cases[] = {
      {false, false, 50, std::nullopt},
      {true, false, 42.5, 42.5},
      {true, true, 30, 30},      // a new run: the percent counts
      {false, true, 0, 100},     // verified: full whatever the percent says
      {true, false, 150, 100},
      {true, false, -5, 0},
      {true, false, std::numeric_limits<double>::quiet_NaN(), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.busy << c.verified << " " << c.percent);
    EXPECT_EQ(shownProgress(c.busy, c.verified, c.percent), c.shown);
  }
}

TEST(StatusLineTest, PercentRoundsHalfToEvenAndBarWidthTruncates) {
  const std::pair<double, const char*> percents[] = {
      {0, "0%"}, {42.5, "42%"}, {43.5, "44%"}, {0.5, "0%"}, {99.5, "100%"}, {15.49, "15%"}, {100, "100%"}};
  for (const auto& [v, text] : percents) {
    SCOPED_TRACE(v);
    EXPECT_EQ(formatPercent(v), text);
  }
  EXPECT_EQ(progressBarWidth(0), 0);
  EXPECT_EQ(progressBarWidth(0.1), 0);
  EXPECT_EQ(progressBarWidth(50), 282);
  EXPECT_EQ(progressBarWidth(100), 565);
}

TEST(StatusLineTest, SpeedAndTimeLeftReadInThePlayersLanguage) {
  const struct {
    const char* language;
    double bps;
    std::int64_t left;
    const char* shown;
  } cases[] = {
      {"en", 0, 30, ""},
      {"en", 500, 30, "1 KB/s · 0:30 left"},
      {"en", 870400, 72, "850 KB/s · 1:12 left"},
      {"en", 4.2 * 1048576, 9, "4.2 MB/s · 0:09 left"},
      {"es", 4.2 * 1048576, 72, "4,2 MB/s · quedan 1:12"},
      {"en", 2 * 1048576, 3900, "2.0 MB/s · 1 h 05 min left"},
      {"es", 1048576, 3600 * 26, "1,0 MB/s · quedan 26 h 00 min"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(formatSpeedAndTimeLeft(c.language, c.bps, c.left), c.shown);
  }
}

}  // namespace
}  // namespace kestrune
