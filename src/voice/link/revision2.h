// Revision 2 of the voice protocol. Everything it adds travels where a peer
// of the first revision does not read (after the last field it reads, or
// after the token inside the encrypted proof), so either side may be of
// either revision:
// - the agent marks its proof and puts a fresh nonce after its pair request;
// - the server binds a session result to the proof it answers with an HMAC
//   keyed by the device token, and signs refusals and pair results with its
//   key over the request's hash and the answer;
// - key requests are padded, so that an answer is never much larger than
//   the request that asked for it;
// - voice frames carry the sender's frame number and capture time;
// - a session moves to another address only after that address answered a
//   challenge sealed under the session key.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "crypto/rsa_keys.h"
#include "crypto/sha256.h"

namespace kestrune {

inline constexpr std::uint8_t kRevision2 = 2;
// After the token in the authentication block: "KRV" and the revision.
inline constexpr std::uint8_t kProofMark[] = {'K', 'R', 'V', kRevision2};
// After the key block of a server-key answer: the server speaks revision 2.
// An agent of the first revision does not read past the block.
inline constexpr std::uint8_t kServerKeyMark[] = {'K', 'R', 'V', kRevision2};
inline constexpr std::size_t kPairNonceSize = 16;
inline constexpr std::size_t kProofRandomSize = 16;

// What an answer's origin block holds.
inline constexpr std::uint8_t kOriginMac = 1;        // HMAC-SHA-256 under the device token's key
inline constexpr std::uint8_t kOriginSignature = 2;  // RSA-PSS by the server key
inline constexpr std::size_t kMaxOriginBlock = 600;

// The session block's capability word (bytes 40 to 43): what this server
// does beyond the first revision.
inline constexpr std::uint32_t kCapabilityFrameStamps = 1;   // voice down carries frame number and capture time
inline constexpr std::uint32_t kCapabilityAddressCheck = 2;  // moves a session only after a challenge

// Control sub-type: the server asks the address a session's packets now come
// from to prove it holds the session key.
inline constexpr std::uint8_t kControlAddressCheck = 21;
inline constexpr std::size_t kAddressChallengeSize = 16;
// Heartbeat plaintexts: the usual beat, and an answer to the challenge.
inline constexpr std::uint8_t kBeatPlain = 0x01;
inline constexpr std::uint8_t kBeatAddressAnswer = 0x02;

// Whether a server-key answer carries the revision-2 mark after its block.
bool serverKeyMarked(ByteView packet);

// The authentication block with the revision-2 mark after the token.
Bytes markedAuthBlock(std::uint64_t unixMillis, ByteView proofRandom, ByteView token);
// The mark, in a decrypted authentication block whose token ends at `tokenEnd`.
bool proofMarked(ByteView block, std::size_t tokenEnd);

// An answer's origin block: revision, kind, body.
struct OriginBlock {
  std::uint8_t revision = 0;
  std::uint8_t kind = 0;
  Bytes body;
};
void putOriginBlock(Bytes& answer, std::uint8_t kind, ByteView body);
// The origin block starting at `at` (where the fields a first-revision agent
// reads end); none when absent or not a revision-2 block.
std::optional<OriginBlock> readOriginBlock(ByteView answer, std::size_t at);

// The key the session results' HMAC is made with, derived from the token.
crypto::Sha256Digest sessionMacKey(ByteView token);
// The HMAC binding an auth result (its bytes before the origin block: status,
// text, and the session block, which holds the session id, key and
// capability word) to the proof's own random bytes.
crypto::Sha256Digest sessionResultMac(ByteView token, ByteView proofRandom, ByteView answerFields);
// What the server signs for a refusal or a pair result: the request it
// answers and the answer's bytes before the origin block.
crypto::Sha256Digest answerDigest(ByteView request, ByteView answerFields);

enum class Origin {
  Absent,    // a first-revision answer
  Verified,  // proven to come from the server that holds the key (or token)
  Forged,    // carries an origin block that does not verify
};
Origin checkSessionResult(const std::optional<OriginBlock>& origin, ByteView answerFields, ByteView token,
                          ByteView proofRandom);
Origin checkSignedAnswer(const std::optional<OriginBlock>& origin, ByteView answerFields, ByteView request,
                         const crypto::RsaPublicKey& serverKey);

// Key requests: revision-2 agents pad theirs to at least a third of the
// answer they ask for.
std::size_t keyAnswerSize(std::size_t publicKeyDerSize);
std::size_t paddedKeyRequestSize(std::size_t publicKeyDerSize);
Bytes paddedKeyRequest(std::size_t publicKeyDerSize);

// A voice frame's order stamp: the sender's frame number (from 1; 0 means
// none) and its capture time in milliseconds on the sender's clock.
struct FrameStamp {
  std::uint32_t frame = 0;
  std::uint32_t captureMs = 0;
};

// The server keys this agent has seen speak revision 2, kept in an
// owner-only file of their own (identity repair leaves it alone): from such
// a key, nothing less is accepted again.
inline constexpr std::string_view kVoicePinFile = "voice-pin.txt";
struct VoicePins {
  std::vector<crypto::Sha256Digest> revision2;
  bool has(const crypto::Sha256Digest& key) const;
};
VoicePins loadVoicePins(std::string_view dir);
Status saveVoicePins(std::string_view dir, const VoicePins& pins);

}  // namespace kestrune
