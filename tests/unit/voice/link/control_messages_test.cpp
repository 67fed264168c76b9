/*
 * Feeds server control datagrams to handleRaw in a connected session and checks what they change.
 * The body of a message is a sub-type byte followed by its fields, which may stop early, go out of
 * range or carry control characters. Each test calls connect() first and numbers its packets
 * upward from 1. Results are read from the session, the options, the log and the runtime file.
 */
#include "voice/link/control_messages.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "unit/voice/link/session_fixture.h"
#include "voice/link/secure_channel.h"
#include "voice/link/session_loop.h"

namespace kestrune {
namespace {

using testing::SessionTest;

TEST_F(SessionTest, ControlMessagesApplyTheirDefaultsForMissingFields) {
  connect();
  v.session.name = "Aria";
  v.session.enabled = v.session.inParty = true;
  // Name and flags were set beforehand, so a handler that merely skipped the absent fields would
  // leave them standing and fail here.
  handleRaw(v, fromServer(kMsgControl, 1, Bytes{kControlPartyState}), sv);
  EXPECT_FALSE(v.session.enabled);
  EXPECT_FALSE(v.session.inParty);
  EXPECT_EQ(v.session.partyCount, 0);
  EXPECT_EQ(v.session.name, "");

  // Gain has a place in the push and falls to 0 when absent; Key has none, so "V" must survive.
  v.opts.Key = "V";
  v.opts.Gain = 100;
  handleRaw(v, fromServer(kMsgControl, 2, Bytes{kControlOptionsPush, 1, 1}), sv);
  EXPECT_TRUE(v.opts.Enabled);
  EXPECT_TRUE(v.opts.PTT);
  EXPECT_FALSE(v.opts.ShowSpeakers);
  EXPECT_FALSE(v.opts.MuteMic);
  EXPECT_FALSE(v.opts.MuteParty);
  EXPECT_EQ(v.opts.Gain, 0);
  EXPECT_EQ(v.opts.Volume, 0);
  EXPECT_EQ(v.opts.Key, "V");
  // Unlike the bare party state above, a bare push is ignored, not read as zeros: PTT keeps its
  // value.
  handleRaw(v, fromServer(kMsgControl, 3, Bytes{kControlOptionsPush}), sv);  // nothing after the sub-type
  EXPECT_TRUE(v.opts.PTT);

  // With no reason given, the status ends right after the colon and space.
  handleRaw(v, fromServer(kMsgControl, 4, Bytes{kControlDisconnect}), sv);
  EXPECT_EQ(v.session.status, "Disconnected: ");
  EXPECT_FALSE(v.session.connected);
  EXPECT_EQ(v.session.sessionId, 0u);
  EXPECT_TRUE(v.session.sessionKey.empty());
  EXPECT_EQ(getSession(v).sessionId, 0u);
}

TEST_F(SessionTest, PushedOptionsAreHeldToTheirRanges) {
  connect();
  const struct {
    std::uint16_t gain, volume;
    std::int64_t wantGain, wantVolume;
  } cases[] = {{200, 100, 200, 100}, {201, 101, 200, 100}, {65535, 65535, 200, 100}, {0, 0, 0, 0}, {150, 40, 150, 40}};
  std::uint64_t seq = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.gain) + "/" + std::to_string(c.volume));
    // Five flag bytes come first, then gain and volume as 16-bit numbers; 201/101 is stored as
    // 200/100, while 0/0 stays.
    Bytes push{kControlOptionsPush, 1, 0, 1, 0, 0};
    putU16(push, c.gain);
    putU16(push, c.volume);
    handleRaw(v, fromServer(kMsgControl, seq++, push), sv);
    EXPECT_EQ(v.opts.Gain, c.wantGain);
    EXPECT_EQ(v.opts.Volume, c.wantVolume);
  }
}

TEST_F(SessionTest, ServerTextsReachTheLogAndTheRuntimeFileWithoutControlCharacters) {
  connect();
  Bytes party{kControlPartyState, 1, 1, 3};
  putShortString(party, "Aria\r\n2026/01/01 00:00:00 fake");
  handleRaw(v, fromServer(kMsgControl, 1, party), sv);
  // Each control character becomes one space, so "\r\n" leaves two.
  EXPECT_EQ(v.session.name, "Aria  2026/01/01 00:00:00 fake");
  Bytes bye{kControlDisconnect};
  putShortString(bye, "kicked\n2026/01/01 00:00:00 Device authorized\x1b[2J");
  handleRaw(v, fromServer(kMsgControl, 2, bye), sv);
  EXPECT_EQ(v.session.status, "Disconnected: kicked 2026/01/01 00:00:00 Device authorized [2J");
  const std::string log = logText();
  // A newline kept from either text would add a line that looks like a genuine entry.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  EXPECT_EQ(log.find('\x1b'), std::string::npos);
  const auto runtime = testing::readTestFile(sys / "ZidazIdiduRuntime.ini");
  ASSERT_TRUE(runtime.has_value());
  EXPECT_EQ(std::count(runtime->begin(), runtime->end(), '\n'), 4) << *runtime;
}

}  // namespace
}  // namespace kestrune
