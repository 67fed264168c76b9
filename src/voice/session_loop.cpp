/*
 * Runs the agent without network traffic: run reads the configuration once, sets the status and
 * repeats optionsTick until a stop is requested.
 */
#include "voice/session_loop.h"

#include "base/win_path.h"
#include "voice/agent_log.h"
#include "voice/options.h"
#include "voice/runtime_status.h"

namespace kestrune {

std::string voiceServerAddress(const std::string& host, std::int64_t port) {
  if (host.find(':') != std::string::npos) return "[" + host + "]:" + std::to_string(port);
  return host + ":" + std::to_string(port);
}

void optionsTick(voiceState& v) {
  // The file is read before mu is taken, so the lock is not held during disk work.
  options fresh = parseOptionFile(winpath::join(v.sysDir, "Option.ini"));
  {
    std::lock_guard lock(v.mu);
    v.opts = std::move(fresh);
  }
  runtime(v);
}

Status run(voiceState& v, const SessionServices& services) {
  const configuration c = baseConfig(v.sysDir);
  if (!c.Enabled) return {};
  setStatus(v, "Starting voice service", false);
  if (v.log != nullptr) {
    v.log->line({"voice server", voiceServerAddress(c.Host, c.Port) + ":",
                 "this build does not talk to the voice server yet; options and status are kept current"});
  }
  std::unique_ptr<Ticker> ticker = services.startTicker(kOptionsTick);
  while (!services.stopRequested()) {
    // A wait that returns false skips the work but still leads back to the stop check.
    if (ticker->wait()) optionsTick(v);
  }
  return {};
}

}  // namespace kestrune
