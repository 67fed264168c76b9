// The real executable in agent mode: its files under the local data folder,
// one agent per client folder.
#include <windows.h>

#include <gtest/gtest.h>

#include "base/text.h"
#include "base/win_path.h"
#include "support/temp_dir.h"
#include "voice/agent/options.h"
#include "windows/process_helpers.h"

namespace kestrune {
namespace {

// Runs a copy of the launcher executable inside a fresh client folder that also holds a
// second-account folder. LOCALAPPDATA points at another temporary folder, so the agents' files
// stay apart from those of the user running the tests.
class VoiceAgentExeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string launcher = testing::builtProgram("KESTRUNE_LAUNCHER_EXE");
    ASSERT_FALSE(launcher.empty());
    exe = winpath::join(root.path(), "L2KestruneLauncher.exe");
    testing::writeTestFile(winpath::join(root.path(), "system\\Option.ini"), "");
    testing::writeTestFile(winpath::join(second(), "system\\Option.ini"), "");
    ASSERT_TRUE(::CopyFileW(win32::wide(launcher).c_str(), win32::wide(exe).c_str(), FALSE));
  }
  // An agent keeps running until something ends it, and Windows will not delete an executable in
  // use. The agents therefore have to end here, before the fixture's folders are destroyed.
  void TearDown() override { testing::killAll(exe); }
  std::string second() const { return winpath::join(root.path(), "_Kestrune_Cuenta2"); }

  // Starts the copied executable as an agent for clientRoot and hands the caller its process
  // handle. It does not wait, so a test has to watch files or the handle to learn how far the
  // agent got.
  win32::UniqueHandle agent(const std::string& clientRoot) {
    // Inside quotes a single trailing backslash would escape the closing quote. A caller that
    // wants a trailing separator passes two, which the usual argument parsing turns back into one.
    std::wstring cmd = L"\"" + win32::wide(exe) + L"\" --kestrune-voice-agent \"" + win32::wide(clientRoot) + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // EXPECT rather than ASSERT, because a fatal assertion can stand only in a function that
    // returns void.
    EXPECT_TRUE(::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                 win32::wide(root.path()).c_str(), &si, &pi));
    ::CloseHandle(pi.hThread);
    return win32::UniqueHandle(pi.hProcess);
  }
  // A missing file reads as an empty text, so a search for expected words fails on it instead of
  // stopping the test.
  static std::string fileIn(const std::string& sysDir, const char* name) {
    return testing::readTestFile(winpath::join(localDir(sysDir), name)).value_or("");
  }

  testing::TempDir root;
  testing::TempDir local;
  // Declared after local because its initializer reads local.path(). The agents get the value by
  // inheritance, as CreateProcessW is given no environment block.
  testing::ScopedEnv localEnv{"LOCALAPPDATA", local.path()};
  std::string exe;
};

TEST_F(VoiceAgentExeTest, OneAgentPerClientFolderWithItsOwnFiles) {
  const std::string sys = winpath::join(root.path(), "system");
  win32::UniqueHandle first = agent(root.path());
  // The runtime file is the sign that the agent has started. The log and the identity are read
  // below without a wait of their own, so the test counts on both being there by now.
  ASSERT_TRUE(testing::waitFor([&] { return testing::testPathExists(winpath::join(sys, "ZidazIdiduRuntime.ini")); },
                               20000));
  const std::string runtimeFile = testing::readTestFile(winpath::join(sys, "ZidazIdiduRuntime.ini")).value_or("");
  // With position 0, rfind can match at the very beginning alone, so this asks whether the text
  // starts with these words.
  EXPECT_EQ(runtimeFile.rfind("[Runtime]\r\nDeviceId=", 0), 0u) << runtimeFile;
  EXPECT_NE(runtimeFile.find("\r\nConnected=False\r\nStatus=Starting voice service\r\n"), std::string::npos);
  const std::string log = fileIn(sys, "ZidazIdiduClient.log");
  EXPECT_NE(log.find(" --- Zidaz Ididu Native (CT_0) starting ---\n"), std::string::npos) << log;
  const std::string identity = fileIn(sys, "identity.json");
  EXPECT_NE(identity.find("\"deviceId\": \""), std::string::npos);
  EXPECT_EQ(log.find("PRIVATE KEY"), std::string::npos);
  // A wait of 0 ms is a poll: WAIT_TIMEOUT means the process has not ended.
  EXPECT_EQ(::WaitForSingleObject(first.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the agent keeps running";

  // The same folder in capitals with a trailing separator: ends at once.
  win32::UniqueHandle twin = agent(toUpper(root.path()) + "\\\\");
  // The exit code is meaningful once the process has ended, so the wait comes first and is fatal
  // if it fails.
  ASSERT_EQ(::WaitForSingleObject(twin.get(), 20000), static_cast<DWORD>(WAIT_OBJECT_0));
  DWORD status = 99;
  ::GetExitCodeProcess(twin.get(), &status);
  EXPECT_EQ(status, 0u);
  // Compares with the whole log as read before the twin started, so a line added by either process
  // would fail it.
  EXPECT_EQ(fileIn(sys, "ZidazIdiduClient.log"), log) << "the second agent wrote nothing";

  // The second-account folder has its own agent, key and files.
  const std::string secondSys = winpath::join(second(), "system");
  win32::UniqueHandle other = agent(second());
  ASSERT_TRUE(testing::waitFor(
      [&] { return testing::testPathExists(winpath::join(secondSys, "ZidazIdiduRuntime.ini")); }, 20000));
  EXPECT_NE(localDir(secondSys), localDir(sys));
  EXPECT_NE(fileIn(secondSys, "identity.json"), identity);
  EXPECT_EQ(::WaitForSingleObject(other.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
  // The first agent and the second account's; the twin has already gone.
  EXPECT_EQ(testing::processesOf(exe).size(), 2u);
}

// The agent against kestrune-voiced (every device authorized): it pairs,
// authenticates and says so in the runtime file; when the server goes silent
// the session times out, and it reconnects once the server is back.
TEST_F(VoiceAgentExeTest, ConnectsToTheVoiceServerAndReconnectsAfterAnOutage) {
  const std::string voiced = testing::builtProgram("KESTRUNE_VOICED_DIR");
  ASSERT_FALSE(voiced.empty()) << "KESTRUNE_VOICED_DIR is not set";
  const std::string port = testing::readTestFile(winpath::join(voiced, "port")).value_or("");
  ASSERT_FALSE(port.empty());
  const std::string sys = winpath::join(root.path(), "system");
  // Written before the agent starts, so that it finds the server's address at once. The port text
  // is cut at its first line break; without one, find gives npos and substr keeps it whole.
  testing::writeTestFile(winpath::join(sys, "ZidazIdiduClient.json"),
                         "{\"host\": \"127.0.0.1\", \"port\": " + port.substr(0, port.find('\n')) +
                             ", \"enabled\": true}");
  const std::string runtimeFile = winpath::join(sys, "ZidazIdiduRuntime.ini");
  // Reads the file anew on each call and answers false while it does not exist, so it can be
  // polled from the start.
  const auto runtimeHas = [&](const std::string& text) {
    return testing::readTestFile(runtimeFile).value_or("").find(text) != std::string::npos;
  };
  win32::UniqueHandle agentProcess = agent(root.path());
  ASSERT_TRUE(testing::waitFor([&] { return runtimeHas("Connected=True\r\nStatus=Connected as Adventurer-"); }, 40000))
      << testing::readTestFile(runtimeFile).value_or("") << fileIn(sys, "ZidazIdiduClient.log");
  const std::string log = fileIn(sys, "ZidazIdiduClient.log");
  EXPECT_NE(log.find(" Status: Waiting for game authorization\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" Device authorized; no account secrets logged\n"), std::string::npos) << log;
  const std::string identity = fileIn(sys, "identity.json");
  const auto tokenAt = identity.find("\"token\": \"");
  ASSERT_NE(tokenAt, std::string::npos);
  // The searched text is 10 characters long, so the value starts at tokenAt + 10. The assertion
  // above matters: npos + 10 would wrap round to 9 and pick unrelated text.
  const std::string token = identity.substr(tokenAt + 10, 64);
  EXPECT_EQ(log.find(token), std::string::npos) << "the token reached the log";

  // An outage: the server ignores everything until it comes back, and then
  // has forgotten every session, as after a restart.
  const std::string paused = winpath::join(voiced, "state\\paused");
  testing::writeTestFile(paused, "");
  ASSERT_TRUE(testing::waitFor([&] { return runtimeHas("Status=Session timed out; reconnecting"); }, 40000))
      << testing::readTestFile(runtimeFile).value_or("");
  // Fatal if it fails, since the server would stay silent and the next wait would run to its
  // limit.
  ASSERT_TRUE(::DeleteFileW(win32::wide(paused).c_str()));
  ASSERT_TRUE(testing::waitFor([&] { return runtimeHas("Connected=True"); }, 40000))
      << testing::readTestFile(runtimeFile).value_or("");
  // The same process came through the outage; nothing restarted it.
  EXPECT_EQ(::WaitForSingleObject(agentProcess.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

}  // namespace
}  // namespace kestrune
