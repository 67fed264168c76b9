/*
 * Checks how arguments are quoted for a Windows command line, so that the started program's
 * runtime splits them back into the same strings.
 */
#include "base/win_args.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

// Backslashes are doubled where a quote follows, the closing one included: a\"b has one backslash
// before its quote and ends up with three, two for the backslash and one for the quote.
TEST(WindowsArguments, QuotesWhatTheRuntimeWouldSplitOrChange) {
  const struct {
    std::string arg, quoted;
  } cases[] = {
      {"--kestrune-voice-agent", "--kestrune-voice-agent"},
      {"C:\\Games\\L2", "C:\\Games\\L2"},
      {"C:\\Program Files\\L2", "\"C:\\Program Files\\L2\""},
      // A trailing backslash must not escape the closing quote.
      {"C:\\My Games\\L2\\", "\"C:\\My Games\\L2\\\\\""},
      {"C:\\Games\\L2\\", "C:\\Games\\L2\\"},
      {"", "\"\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\\\"b", "\"a\\\\\\\"b\""},
      {"tab\there", "\"tab\there\""},
      {"Juegos Señor\\Ünïcode", "\"Juegos Señor\\Ünïcode\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    EXPECT_EQ(quoteWindowsArgument(c.arg), c.quoted);
  }
}

// The last argument's trailing backslash is doubled inside its quotes, while the switch, having no
// space, stays bare.
TEST(WindowsArguments, TheCommandLineQuotesTheProgramWhole) {
  EXPECT_EQ(windowsCommandLine("C:\\My Games\\L2\\L2KestruneLauncher.exe",
                               {"--kestrune-party-voice-watcher", "C:\\My Games\\L2\\"}),
            "\"C:\\My Games\\L2\\L2KestruneLauncher.exe\" --kestrune-party-voice-watcher \"C:\\My Games\\L2\\\\\"");
}

}  // namespace
}  // namespace kestrune
