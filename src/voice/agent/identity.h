// The device identity: a random device id, an RSA key pair and, once the
// player authorized the device in the game, the server's token. Kept in
// identity.json in the agent's local data folder.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "crypto/rsa_keys.h"
#include "voice/agent/voice_state.h"

namespace kestrune {

inline constexpr unsigned kDeviceKeyBits = 2048;

// What making an identity needs; the defaults are the real key generator
// and focus test.
struct IdentityServices {
  std::function<Result<crypto::RsaPrivateKey>(unsigned bits)> generateKey;
  // Whether the game of this agent has the input focus right now.
  std::function<bool()> gameHasFocus;
};

// identity.json's text: the three keys in order, two-space indentation, no
// final line break.
std::string encodeCredentials(const credentials& c);

struct LoadedIdentity {
  credentials creds;
  crypto::RsaPrivateKey key;
};

// The usable identity in `dir`, or a new one written there (a token of an
// unusable but readable file is kept).
Result<LoadedIdentity> loadCreds(std::string_view dir, const IdentityServices& services = {});

// Stores the state's credentials through identity.json.tmp and a rename.
Status saveCreds(voiceState& v);

// Called for every offline-account reply: on the fourth or a later one that
// arrives while the game has the focus, replaces the identity once per run
// (the old file kept as identity.before-repair.json when that name is free).
// True when the identity was replaced.
bool recoverUnusableIdentity(voiceState& v, const IdentityServices& services = {});

}  // namespace kestrune
