// The voice agent's one shared record. Every field is guarded by `mu`, which
// is held only to copy fields in or out, never around file, network, audio,
// window or logging work.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "platform/clock.h"
#include "voice/options.h"

namespace kestrune {

struct speakerActivity {
  std::uint32_t id = 0;  // 0 for the local player
  std::string name;
  bool local = false;
  std::chrono::steady_clock::time_point seen;
};

struct voiceState {
  explicit voiceState(Clock& c) : clock(c) {}

  Clock& clock;
  std::mutex mu;

  bool connected = false;
  bool enabled = false;
  bool inParty = false;
  std::string name;  // the local character's name from the server
  options opts;
  std::map<std::uint32_t, speakerActivity> activeSpeakers;
};

}  // namespace kestrune
