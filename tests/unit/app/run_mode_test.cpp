/*
 * Checks which mode the program's arguments start and which folders that mode is given. run() puts
 * recording functions in place of the real modes and supplies the executable's path, or an error
 * for it, so no window or process is started. The table then compares the recorded mode and its
 * arguments.
 */
#include "app/run_mode.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

// The folder of this path is what the roots in the table are measured against.
const std::string kExe = "C:\\Games\\L2\\L2KestruneLauncher.exe";

struct Outcome {
  // Stays "none" when dispatch calls no runner, which is how a refused start shows.
  std::string mode = "none";
  std::string arg1;
  std::string arg2;
};

Outcome run(const std::vector<std::string>& args, bool exeKnown = true) {
  Outcome out;
  ModeRunners r;
  r.agent = [&](const std::string& systemDir) { out = {"agent", systemDir, ""}; };
  r.watcher = [&](const std::string& root, const std::string& configDir) { out = {"watcher", root, configDir}; };
  r.window = [&] { out = {"window", "", ""}; };
  dispatch(
      args, [&]() -> Result<std::string> { return exeKnown ? Result<std::string>(kExe) : fail("unknown"); }, r);
  return out;
}

TEST(Dispatch, PicksTheModeAndChecksTheRoot) {
  // The mode switch is case-sensitive, the root is not. Accepted roots are the executable's folder
  // or a _Kestrune_ folder directly in it; a parent, a sibling or "system" starts nothing. The
  // agent needs a root and gets it tidied with "\system" added: "C:/Games/L2/./" becomes
  // "C:\Games\L2\system". The watcher falls back to the executable's folder and gets a given root
  // unchanged, even with its last backslash.
  const struct {
    std::vector<std::string> args;
    const char* mode;
    const char* arg1;
    const char* arg2;
  } cases[] = {
      {{}, "window", "", ""},
      {{"--other"}, "window", "", ""},
      {{"--KESTRUNE-VOICE-AGENT", "C:\\Games\\L2"}, "window", "", ""},
      {{"--kestrune-voice-agent"}, "none", "", ""},
      {{"--kestrune-voice-agent", "C:\\Games\\L2"}, "agent", "C:\\Games\\L2\\system", ""},
      {{"--kestrune-voice-agent", "c:\\GAMES\\l2\\"}, "agent", "c:\\GAMES\\l2\\system", ""},
      {{"--kestrune-voice-agent", "C:/Games/L2/./"}, "agent", "C:\\Games\\L2\\system", ""},
      {{"--kestrune-voice-agent", "C:\\Games\\L2\\_Kestrune_Cuenta2"}, "agent",
       "C:\\Games\\L2\\_Kestrune_Cuenta2\\system", ""},
      {{"--kestrune-voice-agent", "C:\\Games\\Other"}, "none", "", ""},
      {{"--kestrune-voice-agent", "C:\\Games"}, "none", "", ""},
      {{"--kestrune-voice-agent", "C:\\Games\\L2\\system"}, "none", "", ""},
      {{"--kestrune-party-voice-watcher"}, "watcher", "C:\\Games\\L2", "C:\\Games\\L2"},
      {{"--kestrune-party-voice-watcher", "C:\\GAMES\\L2\\_kestrune_cuenta2\\"}, "watcher",
       "C:\\GAMES\\L2\\_kestrune_cuenta2\\", "C:\\Games\\L2"},
      {{"--kestrune-party-voice-watcher", "D:\\L2"}, "none", "", ""},
      {{"--kestrune-party-voice-watcher", "C:\\Games\\L2", "extra"}, "watcher", "C:\\Games\\L2", "C:\\Games\\L2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Outcome o = run(c.args);
    EXPECT_EQ(o.mode, c.mode);
    EXPECT_EQ(o.arg1, c.arg1);
    EXPECT_EQ(o.arg2, c.arg2);
  }
}

// Without the path a root can't be checked, so both modes end even when the root would be right.
TEST(Dispatch, AgentAndWatcherEndWhenTheExecutablePathIsUnknown) {
  EXPECT_EQ(run({"--kestrune-voice-agent", "C:\\Games\\L2"}, false).mode, "none");
  EXPECT_EQ(run({"--kestrune-party-voice-watcher"}, false).mode, "none");
  EXPECT_EQ(run({}, false).mode, "window");  // window mode finds out for itself
}

}  // namespace
}  // namespace kestrune
