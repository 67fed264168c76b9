/*
 * Checks that UTC text parses to seconds since 1970 or to nothing at all, and that each time that
 * parsed is formatted back to the same text.
 */
#include "base/utc_time.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

// A century year is a leap year when 400 divides it: 2400-02-29 parses, while 2100-02-29 and
// 1900-02-29 are refused.
TEST(UtcTimeTest, UtcTimesAreReadStrictly) {
  const struct {
    const char* text;
    std::optional<std::int64_t> seconds;
  } cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"2000-02-29T12:34:56Z", 951827696},
      {"2026-12-15T18:35:00Z", 1797359700},
      {"2400-02-29T23:59:59Z", 13574649599},
      {"2100-03-01T00:00:00Z", 4107542400},
      {"1969-12-31T23:59:59Z", -1},
      {"1900-01-01T00:00:00Z", -2208988800},
      {"2027-02-29T00:00:00Z", std::nullopt},
      {"2100-02-29T00:00:00Z", std::nullopt},
      {"1900-02-29T00:00:00Z", std::nullopt},
      {"2026-13-01T00:00:00Z", std::nullopt},
      {"2026-12-01T24:00:00Z", std::nullopt},
      {"2026-12-01T00:00:00+01:00", std::nullopt},
      {"2026-12-01 00:00:00Z", std::nullopt},
      {"2026-12-01", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseUtcTime(c.text), c.seconds);
    // A refused row has no value to dereference; -1 has to come back as the last second of 1969.
    if (c.seconds) {
      EXPECT_EQ(formatUtcTime(*c.seconds), c.text);
    }
  }
}

}  // namespace
}  // namespace kestrune
