// The handshake with the voice server: the key request and the server's key
// answer, pairing the device and authenticating it for a session. Each
// answer is taken only while its request is outstanding and only once it
// passes every check.
#pragma once

#include <cstddef>

#include "base/bytes.h"
#include "voice/agent/voice_state.h"
#include "voice/link/session_services.h"

namespace kestrune {

// The status while a server that spoke revision 2 answers without it.
inline constexpr char kVoiceDowngradeStatus[] = "Voice server changed its security; see the launcher log";

// Private-key operations on pair and auth results allowed in one second.
inline constexpr std::size_t kPrivateKeyOpsPerSecond = 3;

// The pinned key of this build.
Bytes buildPinnedVoiceKey();

// A key request, padded to a third of the answer it asks for.
void sendKeyRequest(voiceState& v, const SessionServices& sv);

// The answers the reader hands over (the packet header already checked).
void onServerKey(voiceState& v, ByteView datagram, const SessionServices& sv);
void onPairResult(voiceState& v, ByteView datagram, const SessionServices& sv);
void onAuthResult(voiceState& v, ByteView datagram, const SessionServices& sv);

}  // namespace kestrune
