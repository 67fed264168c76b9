#include "core/runtime_file.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

TEST(RuntimeFile, FourCrlfLinesWithTheStatusOnOneLine) {
  const struct {
    std::string deviceId;
    bool connected;
    std::string status;
    std::string file;
  } cases[] = {
      {"0123abcd", true, "Welcome, Aria", "[Runtime]\r\nDeviceId=0123abcd\r\nConnected=True\r\nStatus=Welcome, Aria\r\n"},
      {"", false, "Starting voice service", "[Runtime]\r\nDeviceId=\r\nConnected=False\r\nStatus=Starting voice service\r\n"},
      {"x", false, "line one\nline two", "[Runtime]\r\nDeviceId=x\r\nConnected=False\r\nStatus=line one line two\r\n"},
      {"x", false, "a\r\nb\r", "[Runtime]\r\nDeviceId=x\r\nConnected=False\r\nStatus=a b\r\n"},
      {"x", false, "Señal ✓", "[Runtime]\r\nDeviceId=x\r\nConnected=False\r\nStatus=Señal ✓\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(runtimeFileText(c.deviceId, c.connected, c.status), c.file);
  }
}

TEST(RuntimeFile, TheDeviceIdIsReadBackFromItsLastLine) {
  const struct {
    const char* name;
    std::string text;
    std::string want;
  } cases[] = {
      {"as written", runtimeFileText("0123abcd", true, "Welcome"), "0123abcd"},
      {"empty", runtimeFileText("", false, "Starting voice service"), ""},
      {"no such line", "[Runtime]\r\nConnected=True\r\n", ""},
      {"line feeds only", "[Runtime]\nDeviceId=ab\nStatus=x\n", "ab"},
      {"no final line break", "[Runtime]\r\nDeviceId=cd", "cd"},
      {"the last one counts", "DeviceId=old\r\nDeviceId=new\r\n", "new"},
      {"not at a line's start", "[Runtime]\r\nStatus=DeviceId=xy\r\n", ""},
      {"an empty file", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(runtimeFileDeviceId(c.text), c.want);
  }
}

}  // namespace
}  // namespace kestrune
