// What the voice server's parts share: small helpers of the handshake, the
// relay and the operator's commands.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "base/byte_writer.h"
#include "base/bytes.h"
#include "crypto/encoding.h"
#include "crypto/sha256.h"
#include "voice/link/pairing.h"
#include "voice/link/revision2.h"

namespace kestrune::voiced::detail {

inline std::uint64_t unixMillisNow() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// A device's stored pairing: its token and the SHA-256 of its public key.
struct DeviceRecord {
  Bytes token;
  Bytes keyHash;
};

inline std::optional<DeviceRecord> parseRecord(const std::string& text) {
  DeviceRecord r;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    auto value = crypto::hexDecode(line.substr(eq + 1));
    if (!value) return std::nullopt;
    if (line.compare(0, eq, "token") == 0) r.token = std::move(*value);
    if (line.compare(0, eq, "key") == 0) r.keyHash = std::move(*value);
  }
  if (r.token.size() != kTokenSize || r.keyHash.size() != 32) return std::nullopt;
  return r;
}

// Text from the network as it may be printed: control characters become '?'.
inline std::string printable(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  return out;
}

// Text from the network inside double quotes (JSON strings, Prometheus
// labels): printable, with quotes and backslashes escaped.
inline std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : printable(text)) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

inline constexpr const char* kClockOff =
    "Your computer's clock is off; set the date and time automatically in Windows and try again";
inline constexpr const char* kUnknownDevice =
    "Device not authorized here. Enter the game and open Options > Voice to authorize it";

// A voice down plaintext: who speaks, then the IMA ADPCM frame.
// The 8 bytes after the name: the speaker's frame number and capture time
// (zeros for a sender that gave none).
// What a first-revision server puts in the eight bytes of voice down that
// agents must not read: here a constant and a millisecond time.
inline FrameStamp firstRevisionEight() { return FrameStamp{7, static_cast<std::uint32_t>(unixMillisNow())}; }

inline void voiceDownInto(Bytes& down, std::uint32_t speakerId, std::string_view name, std::uint16_t samples,
                          ByteView block, FrameStamp stamp = {}) {
  down.clear();
  putU32(down, speakerId);
  putShortString(down, name);
  putU32(down, stamp.frame);
  putU32(down, stamp.captureMs);
  putU8(down, 1);  // IMA ADPCM
  putU16(down, samples);
  putU16(down, static_cast<std::uint16_t>(block.size()));
  down.insert(down.end(), block.begin(), block.end());
}

inline Bytes hashOf(ByteView b) {
  const auto d = crypto::sha256(b);
  return Bytes(d.begin(), d.end());
}


}  // namespace kestrune::voiced::detail
