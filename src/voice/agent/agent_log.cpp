#include "voice/agent/agent_log.h"

#include <cstdio>

#include "base/text.h"

namespace kestrune {

std::string formatAgentLogLine(const LocalTime& t, std::string_view text) {
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d ", t.year, t.month, t.day, t.hour, t.minute,
                t.second);
  return stamp + std::string(text) + "\n";
}

AgentLog::AgentLog(Clock& clock, std::string_view path) : clock_(clock) {
  // Created (0600) or opened for appending now; never truncated.
  if (!path.empty() && fs::appendFile(path, "", 0600)) path_ = std::string(path);
}

void AgentLog::line(std::initializer_list<std::string_view> items) {
  std::string text;
  for (std::string_view item : items) {
    if (!text.empty()) text += ' ';
    text += item;
  }
  // Items may hold a server's words: no control character reaches the file,
  // so nobody can write a line of their own into it.
  const std::string line = formatAgentLogLine(clock_.localNow(), withoutControlChars(text));
  std::lock_guard lock(mu_);
  if (!path_.empty()) {
    // Capped: past the limit the file becomes the previous one (one kept).
    const auto size = fs::regularFileSize(path_);
    if (size && *size + line.size() > kAgentLogLimit) (void)fs::renameReplace(path_, path_ + ".1");
  }
  if (path_.empty() || !fs::appendFile(path_, line, 0600)) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }
}

void agentLog(voiceState& v, std::initializer_list<std::string_view> items) {
  if (v.log != nullptr) v.log->line(items);
}

}  // namespace kestrune
