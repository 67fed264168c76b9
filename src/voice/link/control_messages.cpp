/*
 * Applies one decrypted control message, chosen by its first byte, to the shared voiceState.
 * Fields are decoded before v.mu is taken, so the lock covers just the assignments, and no case
 * holds it while calling clearSpeakers, setStatus or sendSecure. Empty input and unknown types
 * change nothing.
 */
#include "voice/link/control_messages.h"

#include <algorithm>
#include <mutex>
#include <string>

#include "base/byte_reader.h"
#include "base/text.h"
#include "voice/agent/runtime_status.h"
#include "voice/link/protocol.h"
#include "voice/link/revision2.h"
#include "voice/link/secure_channel.h"
#include "voice/overlay/speakers.h"

namespace kestrune {

void handleControl(voiceState& v, ByteView plaintext) {
  if (plaintext.empty()) return;
  ByteReader r(plaintext, 1);
  switch (plaintext[0]) {
    case kControlPartyState: {
      // A field that cannot be read counts as zero or empty, so a message cut short clears that
      // part of the party state instead of keeping the old value.
      const std::uint8_t enabled = r.u8().value_or(0);
      const std::uint8_t inParty = r.u8().value_or(0);
      const std::uint8_t count = r.u8().value_or(0);
      std::string name = withoutControlChars(readS(r, 35).value_or(""));
      std::lock_guard lock(v.mu);
      v.session.enabled = enabled != 0;
      v.session.inParty = inParty != 0;
      v.session.partyCount = count;
      v.session.name = std::move(name);
      return;
    }
    case kControlDisconnect: {
      const std::string reason = readS(r, 120).value_or("");
      {
        // This scope releases the lock before the calls below; id and key are cleared under one
        // lock, so no other holder sees half a session.
        std::lock_guard lock(v.mu);
        v.session.sessionId = 0;
        v.session.sessionKey.clear();
      }
      clearSpeakers(v);
      setStatus(v, "Disconnected: " + reason, false);
      return;
    }
    case kControlOptionsPush: {
      // A bare type byte would otherwise decode as five false flags with zero gain and volume.
      if (plaintext.size() < 2) return;
      bool flags[5] = {};
      for (bool& f : flags) f = r.u8().value_or(0) != 0;
      const std::uint16_t gain = r.u16().value_or(0);
      const std::uint16_t volume = r.u16().value_or(0);
      std::string key = readS(r, 8).value_or("");
      std::lock_guard lock(v.mu);
      v.opts.Enabled = flags[0];
      v.opts.PTT = flags[1];
      v.opts.ShowSpeakers = flags[2];
      v.opts.MuteMic = flags[3];
      v.opts.MuteParty = flags[4];
      // Within the ranges Option.ini's values are held to.
      v.opts.Gain = std::min<int>(gain, 200);
      v.opts.Volume = std::min<int>(volume, 100);
      // An empty or unreadable key keeps the current one.
      if (!key.empty()) v.opts.Key = std::move(key);
      return;
    }
    case kControlAddressCheck: {
      // The server saw this session's packets come from a new address (a
      // home router that changed its mapping): it moves the session there
      // once the address shows it holds the session key.
      auto challenge = r.bytes(kAddressChallengeSize);
      if (!challenge) return;
      // The challenge goes back unchanged behind one type byte.
      Bytes answer{kBeatAddressAnswer};
      answer.insert(answer.end(), challenge->begin(), challenge->end());
      sendSecure(v, kMsgHeartbeat, answer);
      return;
    }
    default: return;
  }
}

}  // namespace kestrune
