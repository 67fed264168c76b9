/*
 * Writes the runtime file's text and reads the device id back out of it.
 */
#include "core/runtime_file.h"

#include <algorithm>

namespace kestrune {

std::string runtimeFileText(std::string_view deviceId, bool connected, std::string_view status) {
  // Line breaks are taken out so that a status can't start a line of its own, which
  // runtimeFileDeviceId might read as a device id.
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

std::string runtimeFileDeviceId(std::string_view text) {
  std::string deviceId;
  for (std::size_t at = 0; at < text.size();) {
    // A last line without a break ends at the text's end.
    const std::size_t end = std::min(text.find('\n', at), text.size());
    std::string_view line(text.data() + at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The last match wins, whatever its section.
    if (line.starts_with("DeviceId=")) deviceId = std::string(line.substr(9));
    at = end + 1;
  }
  return deviceId;
}

}  // namespace kestrune
