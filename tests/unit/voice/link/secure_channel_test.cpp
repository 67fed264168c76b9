/*
 * Checks which encrypted packets an open session accepts and what a refused one leaves untouched.
 * The fixture's connect() sets up the session and fromServer() seals packets for it; each goes
 * through handleRaw, which updates the party state or calls the voice handler. Both kinds of
 * packet share one record of received sequence numbers but follow different rules, so the order of
 * arrivals matters.
 */
#include "voice/link/secure_channel.h"

#include <gtest/gtest.h>

#include "unit/voice/link/session_fixture.h"
#include "voice/link/control_messages.h"
#include "voice/link/session_loop.h"

namespace kestrune {
namespace {

using testing::SessionTest;

TEST_F(SessionTest, SecurePacketsFollowTheReceiveRule) {
  connect();
  Bytes party{kControlPartyState, 1, 1, 3};
  putShortString(party, "Aria");
  clock.advance(std::chrono::seconds(4));
  handleRaw(v, fromServer(kMsgControl, 5, party), sv);
  EXPECT_EQ(v.session.name, "Aria");
  // The first packet may start above 1; the gap below 5 stays open, and voice number 4 uses it
  // further down.
  EXPECT_EQ(v.session.receiveSeq.highest(), 5u);
  EXPECT_EQ(v.session.lastResponse, clock.now());

  const auto before = v.session.lastResponse;
  clock.advance(std::chrono::seconds(4));
  Bytes other{kControlPartyState, 0, 0, 0};
  putShortString(other, "Mallory");
  // The packets built here carry 9, which is newer than 5, so their sequence cannot be why they
  // are refused. The only old number is in the repeated 5 in the list below.
  Bytes tampered = fromServer(kMsgControl, 9, other);
  tampered.back() ^= 1;
  const Bytes wrongSession = *securePacket(kMsgControl, 78, 9, Bytes(32, 7), other);
  const Bytes wrongKey = *securePacket(kMsgControl, 77, 9, Bytes(32, 8), other);
  Bytes foreign = fromServer(kMsgControl, 9, other);
  foreign[0] = 'X';
  Bytes version = fromServer(kMsgControl, 9, other);
  version[4] = 2;
  for (const Bytes& p : {fromServer(kMsgControl, 5, other), tampered, wrongSession, wrongKey, foreign, version,
                         Bytes{'P', 'V', '0'}}) {
    handleRaw(v, p, sv);
  }
  EXPECT_EQ(v.session.name, "Aria");
  EXPECT_EQ(v.session.receiveSeq.highest(), 5u);
  // The session's age is counted from lastResponse, so a refused packet must not make a dead
  // session look alive.
  EXPECT_EQ(v.session.lastResponse, before);
  EXPECT_TRUE(v.session.connected);

  // Voice overtaken on the way is still taken, once; one older than the
  // window is not. Control keeps the strictly-greater rule: a party state
  // that arrives late never overrides a newer one.
  const auto named = [](const char* name) {
    Bytes b{kControlPartyState, 1, 1, 3};
    putShortString(b, name);
    return b;
  };
  std::vector<std::uint64_t> voices;
  // Replacing the handler lets the test count accepted voice packets without their three bytes
  // having to be a real voice frame.
  sv.handleVoice = [&voices, this](voiceState&, ByteView) { voices.push_back(v.session.receiveSeq.highest()); };
  // The highest number is 5 at the start. After control 2000 the window reaches back 1023 numbers,
  // so voice 977 is taken and 976 is not. The refused control 1999 does not use up its number:
  // voice 1999 is still taken, once.
  const struct {
    std::uint8_t type;
    std::uint64_t seq;
    const char* name;  // control: the party state's name
    bool taken;
  } arrivals[] = {{kMsgVoiceDown, 4, "", true},         {kMsgVoiceDown, 4, "", false},
                  {kMsgControl, 3, "Mallory", false},   {kMsgControl, 6, "Borin", true},
                  {kMsgControl, 6, "Mallory", false},   {kMsgControl, 2000, "Cyra", true},
                  {kMsgVoiceDown, 976, "", false},      {kMsgVoiceDown, 977, "", true},
                  {kMsgControl, 1999, "Mallory", false}, {kMsgVoiceDown, 1999, "", true},
                  {kMsgVoiceDown, 1999, "", false},     {kMsgControl, 2001, "Dain", true}};
  for (const auto& a : arrivals) {
    SCOPED_TRACE(std::to_string(a.type) + " " + std::to_string(a.seq));
    const std::string was = v.session.name;
    const std::size_t heard = voices.size();
    handleRaw(v, fromServer(a.type, a.seq, a.type == kMsgControl ? named(a.name) : Bytes{1, 2, 3}), sv);
    if (a.type == kMsgControl) {
      EXPECT_EQ(v.session.name, a.taken ? a.name : was);
    } else {
      EXPECT_EQ(voices.size(), heard + (a.taken ? 1 : 0));
    }
  }
  EXPECT_EQ(v.session.receiveSeq.highest(), 2001u);
}

}  // namespace
}  // namespace kestrune
