// ZidazIdiduRuntime.ini in the game's system folder: the voice agent's status
// for readers outside the launcher. The agent writes it while it runs; the
// watcher marks it stopped after ending the agent.
#pragma once

#include <string>
#include <string_view>

namespace kestrune {

// The four CRLF lines of the runtime file; line feeds in the status become
// spaces and carriage returns are dropped.
std::string runtimeFileText(std::string_view deviceId, bool connected, std::string_view status);

// The value of the file's last "DeviceId=" line, or "" without one.
std::string runtimeFileDeviceId(std::string_view text);

}  // namespace kestrune
