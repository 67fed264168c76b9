/*
 * Publishes the agent's status: setStatus updates the record and, on a change, has runtime copy it
 * under the lock and write the file after releasing it.
 */
#include "voice/agent/runtime_status.h"

#include "base/text.h"
#include "core/client_layout.h"
#include "core/runtime_file.h"
#include "platform/fs.h"
#include "voice/agent/agent_log.h"

namespace kestrune {

void runtime(voiceState& v) {
  std::string deviceId, status;
  bool connected = false;
  {
    std::lock_guard lock(v.mu);
    deviceId = v.session.creds.DeviceId;
    status = v.session.status;
    connected = v.session.connected;
  }
  (void)fs::writeFile(runtimeFilePath(v.sysDir), runtimeFileText(deviceId, connected, status), 0600);
}

void setStatus(voiceState& v, std::string text, bool connected) {
  // Refusals and greetings come from the server.
  text = withoutControlChars(text);
  bool changed = false;
  {
    std::lock_guard lock(v.mu);
    // Comparing and storing under one lock means that two tasks setting the same new status log it
    // once.
    changed = text != v.session.status || connected != v.session.connected;
    v.session.status = text;
    v.session.connected = connected;
  }
  if (!changed) return;
  agentLog(v, {"Status:", text});
  runtime(v);
}

}  // namespace kestrune
