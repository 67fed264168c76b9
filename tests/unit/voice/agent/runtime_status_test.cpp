#include "voice/agent/runtime_status.h"

#include <gtest/gtest.h>

#include "support/fake_clock.h"
#include "support/temp_dir.h"
#include "voice/agent/agent_log.h"

namespace kestrune {
namespace {

TEST(AgentLogFile, PastOneMebibyteANewFileStartsAndOnePreviousIsKept) {
  testing::TempDir local;
  testing::FakeClock clock;
  const std::string path = local / "agent.log";
  AgentLog log(clock, path);
  testing::writeTestFile(path, std::string(kAgentLogLimit - 40, 'a'));
  testing::writeTestFile(path + ".1", "an older file");
  log.line({"short"});  // still fits
  EXPECT_EQ(testing::readTestFile(path + ".1"), "an older file");
  log.line({"this line would take the file past the limit"});
  EXPECT_EQ(testing::readTestFile(path + ".1")->size(), kAgentLogLimit - 40 + 26) << "the full file, kept once";
  const auto fresh = testing::readTestFile(path);
  ASSERT_TRUE(fresh.has_value());
  EXPECT_TRUE(fresh->ends_with(" this line would take the file past the limit\n")) << *fresh;
  EXPECT_LT(fresh->size(), 100u);
}

TEST(RuntimeFile, OnlyAStatusChangeIsLoggedAndWritten) {
  testing::TempDir local, sys;
  testing::FakeClock clock;
  AgentLog log(clock, local / "agent.log");
  voiceState v(clock, &log);
  v.sysDir = sys.path();
  v.session.creds.DeviceId = "dev";
  const std::string ini = sys / "ZidazIdiduRuntime.ini";

  setStatus(v, "Starting voice service", false);  // the initial status: no change
  EXPECT_FALSE(testing::testPathExists(ini));
  EXPECT_EQ(testing::readTestFile(local / "agent.log"), "");

  setStatus(v, "Welcome\nback", true);
  EXPECT_EQ(testing::readTestFile(ini), "[Runtime]\r\nDeviceId=dev\r\nConnected=True\r\nStatus=Welcome back\r\n");
  testing::writeTestFile(ini, "stale");
  setStatus(v, "Welcome\nback", true);
  EXPECT_EQ(testing::readTestFile(ini), "stale") << "the same text and flag write nothing";
  setStatus(v, "Welcome\nback", false);
  EXPECT_EQ(testing::readTestFile(ini), "[Runtime]\r\nDeviceId=dev\r\nConnected=False\r\nStatus=Welcome back\r\n");
  // A line break from the server never starts a log line of its own.
  EXPECT_EQ(testing::readTestFile(local / "agent.log"),
            "2025/03/01 18:04:05 Status: Welcome back\n2025/03/01 18:04:05 Status: Welcome back\n");
}

TEST(RuntimeFile, AFolderThatCannotBeWrittenIsIgnored) {
  testing::FakeClock clock;
  voiceState v(clock);
  v.sysDir = "/nonexistent/kestrune/system";
  runtime(v);  // nothing to see, nothing thrown
  setStatus(v, "x", false);
}

}  // namespace
}  // namespace kestrune
