/*
 * Exercises the table of who is speaking: names are cleaned, reports are recorded with the time
 * they arrive, and snapshots return the recent ones for display. Recording and taking a snapshot
 * share one voice state and both discard expired entries. Session flags and options decide
 * separately whether a report is stored and whether stored entries are shown. A fake clock moves
 * time, so the limits are tested to the millisecond without waiting.
 */
#include "voice/overlay/speakers.h"

#include <gtest/gtest.h>

#include "support/fake_clock.h"

namespace kestrune {
namespace {

using std::chrono::milliseconds;

// Invisible characters are removed and outer spaces trimmed, so a name can end up empty. The cut
// at 96 bytes never splits a character: one that starts at byte 95 is kept whole, giving 99 bytes,
// and what follows it is dropped.
TEST(ValidSpeakerName, CleansNetworkNames) {
  const std::string ninetyFive(95, 'x');
  const struct {
    const char* name;
    std::string in;
    std::string want;
  } cases[] = {
      {"plain", "Ann", "Ann"},
      {"spaces and a zero-width space", "  Ann\u200B  ", "Ann"},
      {"controls and formats only", "\x01\x7f\u00AD\u200E\uFEFF", ""},
      {"only spaces", "   \u00A0 ", ""},
      {"C1 control and bidi isolate dropped", "A\u0085B\u2066C\U000E0041", "ABC"},
      {"invalid byte kept as U+FFFD", std::string("A\xff" "B"), "A\uFFFDB"},
      {"200 bytes cut to 96", std::string(200, 'n'), std::string(96, 'n')},
      {"95 bytes then a 4-byte character", ninetyFive + "\U0001F600zz", ninetyFive + "\U0001F600"},
      {"inner spaces kept", " Sir  Ann ", "Sir  Ann"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(validSpeakerName(c.in), c.want);
  }
}

class SpeakersTest : public ::testing::Test {
 protected:
  // Sets the session up so that reports are recorded and shown; each test then changes just the
  // condition it is about.
  SpeakersTest() {
    v.session.connected = true;
    v.session.enabled = true;
    v.session.inParty = true;
    v.session.name = "Hero";
  }
  // Takes a real snapshot, so calling it also removes expired entries from the table.
  std::vector<std::uint32_t> ids() {
    std::vector<std::uint32_t> out;
    for (const auto& s : snapshotSpeakers(v)) out.push_back(s.id);
    return out;
  }

  // Must stay declared before the voice state, which is built from it: members are initialised in
  // declaration order.
  testing::FakeClock clock;
  voiceState v{clock};
};

TEST_F(SpeakersTest, EntriesExpireAfter850MillisecondsFromTheLastReport) {
  recordSpeaker(v, 7, "Ann", false);
  clock.advance(milliseconds(500));
  // A second report for the same id renews the entry's time instead of adding another. The hold
  // therefore runs from 500 to 1350.
  recordSpeaker(v, 7, "Ann", false);
  ASSERT_EQ(v.activeSpeakers.size(), 1u);
  clock.advance(milliseconds(800));  // t + 1300
  EXPECT_EQ(ids(), std::vector<std::uint32_t>{7});
  clock.advance(milliseconds(50));  // t + 1350: exactly at the cut-off, stays
  EXPECT_EQ(ids(), std::vector<std::uint32_t>{7});
  clock.advance(milliseconds(50));  // t + 1400
  EXPECT_TRUE(ids().empty());
  // The snapshot removed the entry from the table itself, not just from its result.
  EXPECT_TRUE(v.activeSpeakers.empty());
}

TEST_F(SpeakersTest, TheTableStaysBoundedWithoutSnapshots) {
  // A flood of speaker ids, the panel never asking: old entries go as new
  // ones come, and never more than the limit are kept.
  for (std::uint32_t id = 1; id <= 1000; ++id) {
    recordSpeaker(v, id, "P", false);
    // Ids come in batches of 100 at the same instant, and each pause of 1000 ms is longer than the
    // hold, so a new batch finds the previous one expired.
    if (id % 100 == 0) clock.advance(milliseconds(1000));
    EXPECT_LE(v.activeSpeakers.size(), kMaxTrackedSpeakers);
  }
  clock.advance(milliseconds(900));
  recordSpeaker(v, 5000, "Last", false);
  EXPECT_EQ(v.activeSpeakers.size(), 1u) << "everything older than the hold time was dropped";
}

TEST_F(SpeakersTest, SnapshotHoldsTheFourNewestAndKeepsTheRestInTheTable) {
  for (std::uint32_t id = 1; id <= 6; ++id) {
    recordSpeaker(v, id, std::string("P").append(std::to_string(id)), false);
    // Distinct times make the newest-first order certain, and the 60 ms in total keeps all six
    // well within the hold.
    clock.advance(milliseconds(10));
  }
  EXPECT_EQ(ids(), (std::vector<std::uint32_t>{6, 5, 4, 3}));
  EXPECT_EQ(v.activeSpeakers.size(), 6u);
}

TEST_F(SpeakersTest, LocalReportsUseTheCharacterName) {
  recordSpeaker(v, 0, "ignored", true);
  auto snap = snapshotSpeakers(v);
  ASSERT_EQ(snap.size(), 1u);
  EXPECT_EQ(snap[0].name, "Hero");
  EXPECT_TRUE(snap[0].local);
  // Without this the entry for "Hero" would still be in the table and hide whether the nameless
  // report was refused.
  clearSpeakers(v);
  v.session.name = "";
  recordSpeaker(v, 0, "", true);
  EXPECT_TRUE(v.activeSpeakers.empty());
}

TEST_F(SpeakersTest, ConditionsGateRecordingAndSnapshots) {
  v.opts.ShowSpeakers = false;
  recordSpeaker(v, 1, "Ann", false);
  EXPECT_TRUE(v.activeSpeakers.empty());
  v.opts.ShowSpeakers = true;
  v.opts.Enabled = false;
  recordSpeaker(v, 1, "Ann", false);
  // The Enabled option holds back the snapshot but not the recording, so the entry appears as soon
  // as the option returns. ShowSpeakers stops the recording itself.
  EXPECT_EQ(v.activeSpeakers.size(), 1u);  // recorded, but not shown
  EXPECT_TRUE(ids().empty());
  v.opts.Enabled = true;
  EXPECT_EQ(ids(), std::vector<std::uint32_t>{1});
  v.session.inParty = false;
  recordSpeaker(v, 2, "Bob", false);
  // Outside a party Bob is not recorded, and Ann's entry stays but is hidden. She is listed again
  // once inParty is true, since the clock has not moved.
  EXPECT_EQ(v.activeSpeakers.size(), 1u);
  EXPECT_TRUE(ids().empty());
  recordSpeaker(v, 3, "\u200B ", false);
  v.session.inParty = true;
  EXPECT_EQ(ids(), std::vector<std::uint32_t>{1});
  clearSpeakers(v);
  EXPECT_TRUE(ids().empty());
}

}  // namespace
}  // namespace kestrune
