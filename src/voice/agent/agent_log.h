// The voice agent's log, ZidazIdiduClient.log in its local data folder: one
// line per entry, "YYYY/MM/DD HH:MM:SS" and the entry's items.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>

#include "base/local_time.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "voice/agent/voice_state.h"

namespace kestrune {

// Past this size the log starts a new file; the previous one is kept as
// ZidazIdiduClient.log.1 (one only).
inline constexpr std::uint64_t kAgentLogLimit = 1 << 20;

// "2025/03/01 18:04:05 text\n".
std::string formatAgentLogLine(const LocalTime& when, std::string_view text);

// Shared by every task of the agent; each line is written whole with one
// write, so lines of different tasks never mix. Writing errors are ignored.
class AgentLog {
 public:
  // Opens `path` for appending (created 0600); without it, or when it cannot
  // be opened, lines go to the standard error stream.
  AgentLog(Clock& clock, std::string_view path);
  AgentLog(const AgentLog&) = delete;
  AgentLog& operator=(const AgentLog&) = delete;

  // The items joined by single spaces.
  void line(std::initializer_list<std::string_view> items);
  bool toFile() const { return !path_.empty(); }

 private:
  Clock& clock_;
  std::mutex mu_;
  std::string path_;  // empty: standard error
};

// One line to the agent's log of this state, if it has one.
void agentLog(voiceState& v, std::initializer_list<std::string_view> items);

}  // namespace kestrune
