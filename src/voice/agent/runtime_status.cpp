#include "voice/agent/runtime_status.h"

#include "base/text.h"

#include "base/win_path.h"
#include "platform/fs.h"
#include "voice/agent/agent_log.h"

namespace kestrune {

std::string runtimeFileText(std::string_view deviceId, bool connected, std::string_view status) {
  std::string oneLine;
  for (const char c : status) {
    if (c == '\n') {
      oneLine += ' ';
    } else if (c != '\r') {
      oneLine += c;
    }
  }
  std::string text = "[Runtime]\r\n";
  text += "DeviceId=" + std::string(deviceId) + "\r\n";
  text += std::string("Connected=") + (connected ? "True" : "False") + "\r\n";
  text += "Status=" + oneLine + "\r\n";
  return text;
}

void runtime(voiceState& v) {
  std::string deviceId, status;
  bool connected = false;
  {
    std::lock_guard lock(v.mu);
    deviceId = v.session.creds.DeviceId;
    status = v.session.status;
    connected = v.session.connected;
  }
  (void)fs::writeFile(winpath::join(v.sysDir, "ZidazIdiduRuntime.ini"), runtimeFileText(deviceId, connected, status),
                      0600);
}

void setStatus(voiceState& v, std::string text, bool connected) {
  // Refusals and greetings come from the server.
  text = withoutControlChars(text);
  bool changed = false;
  {
    std::lock_guard lock(v.mu);
    changed = text != v.session.status || connected != v.session.connected;
    v.session.status = text;
    v.session.connected = connected;
  }
  if (!changed) return;
  agentLog(v, {"Status:", text});
  runtime(v);
}

}  // namespace kestrune
