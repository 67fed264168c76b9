/*
 * Checks the two grounds on which checkRelease refuses an offered release: a sequence number below
 * the one recorded in the client folder, and an expiry that has passed by more than the grace
 * time. The record is written by recordInstalledSequence, read back by readInstalledSequence and
 * handed to checkRelease together with the clock and the language, so the tests can set each input
 * on its own.
 */
#include "updater/trust/release_guard.h"

#include <gtest/gtest.h>

#include "base/utc_time.h"
#include "base/win_path.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

mf release(std::optional<std::int64_t> sequence, std::optional<std::string> expires = std::nullopt) {
  mf m;
  m.Format = 2;
  m.Version = "v";
  m.Sequence = sequence;
  m.Expires = std::move(expires);
  return m;
}

// Folds success into a text of its own, so accepted and refused rows can share one comparison.
std::string errorOf(const Status& s) { return s ? std::string("(accepted)") : s.error().message(); }

TEST(ReleaseGuardTest, TheInstalledReleaseRecordDecidesWhatIsTooOld) {
  // A record that cannot be parsed, or one of 0, sets no minimum: release 1 still passes. With 7
  // recorded, 5 is refused, 7 passes again so the same release can be reinstalled, and an offer
  // without a number is refused.
  const struct {
    const char* name;
    std::optional<std::string> record;  // the file's content; none: no file
    std::optional<std::int64_t> offered;
    const char* want;  // nullptr: accepted
  } cases[] = {
      {"no record", std::nullopt, 3, nullptr},
      {"no record, no number", std::nullopt, std::nullopt, nullptr},
      {"a broken record", "seven\n", 1, nullptr},
      {"a record of 0", "0\n", 1, nullptr},
      {"lower", "7\n", 5,
       "The update site offers release 5, this client already has release 7; no files were changed"},
      {"equal", "7\n", 7, nullptr},
      {"higher", "7", 8, nullptr},
      {"none once one was installed", "7\n", std::nullopt,
       "The update site offers a release without a number, this client already has release 7; no files were changed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir root;
    if (c.record) testing::writeTestFile(installedSequencePath(root.path()), *c.record);
    // The clock can be 0 here because these releases carry no expiry.
    const Status s = checkRelease(release(c.offered), readInstalledSequence(root.path()), 0, "en");
    EXPECT_EQ(errorOf(s), c.want ? c.want : "(accepted)");
  }
  EXPECT_EQ(errorOf(checkRelease(release(4), 5, 0, "es")),
            "El sitio de actualización ofrece la versión 4 y este cliente ya tiene la versión 5; no se cambió ningún "
            "archivo");
}

TEST(ReleaseGuardTest, TheRecordOnlyEverGoesUp) {
  testing::TempDir root;
  EXPECT_EQ(readInstalledSequence(root.path()), std::nullopt);
  ASSERT_TRUE(recordInstalledSequence(root.path(), 5).has_value());
  EXPECT_EQ(readInstalledSequence(root.path()), 5);
  // Recording a lower number reports success and leaves the 5 in place, so a caller cannot tell
  // from the status whether the record changed.
  ASSERT_TRUE(recordInstalledSequence(root.path(), 3).has_value());
  EXPECT_EQ(readInstalledSequence(root.path()), 5) << "a lower release never lowers the record";
  ASSERT_TRUE(recordInstalledSequence(root.path(), 9).has_value());
  EXPECT_EQ(readInstalledSequence(root.path()), 9);
  ASSERT_TRUE(recordInstalledSequence(root.path(), 0).has_value());
  EXPECT_EQ(readInstalledSequence(root.path()), 9) << "a release without a number records nothing";
}

// An expiry is honoured a day late at most, on the clock given.
TEST(ReleaseGuardTest, AnExpiredReleaseIsRefusedOnceADayPastIt) {
  const std::int64_t expires = *parseUtcTime("2026-12-01T00:00:00Z");
  // The limit itself is still inside the grace: expires + kExpiryGraceSeconds is accepted, one
  // second more is refused.
  const struct {
    std::int64_t now;
    bool refused;
  } cases[] = {{expires - 86400 * 30, false}, {expires, false}, {expires + kExpiryGraceSeconds, false},
               {expires + kExpiryGraceSeconds + 1, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.now - expires);
    // No installed number is passed, so the expiry alone can refuse the release.
    const Status s = checkRelease(release(6, "2026-12-01T00:00:00Z"), std::nullopt, c.now, "en");
    if (c.refused) {
      EXPECT_EQ(errorOf(s), "The update site offers release 6, which expired on 2026-12-01 00:00 UTC; no files were changed");
    } else {
      EXPECT_TRUE(s.has_value()) << errorOf(s);
    }
  }
  EXPECT_EQ(errorOf(checkRelease(release(6, "2026-12-01T00:00:00Z"), std::nullopt, expires + 2 * 86400, "es")),
            "El sitio de actualización ofrece la versión 6, que venció el 2026-12-01 00:00 UTC; no se cambió ningún "
            "archivo");
}

}  // namespace
}  // namespace kestrune
