/*
 * Checks the command line parser shared by the tools, mostly through one table: outcome() flattens
 * a parse result or its fault into a line of text, and each case compares that line under one of
 * four specs. The specs differ in what starts an option, where help is seen and how many
 * positional arguments are let through. Further tests cover repeated options, the hint for a
 * single dash and the help spellings.
 */
#include "tools/common/args.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrune::tools {
namespace {

// The outcome as one line: what was read, or the fault.
std::string outcome(const std::vector<std::string>& args, const CommandLineSpec& spec) {
  // Parses and prints in one step, so that a table case needs just one expected string. Successful
  // parts each begin with a space and end with a semicolon; nothing read gives an empty string.
  const auto line = parseCommandLine(args, spec);
  if (!line) {
    // Indexed by the number of the fault, so the names must stand in the order of the enumerators,
    // and a new enumerator needs a name here.
    const char* const faults[] = {"missing value", "refused value", "unknown option", "extra argument"};
    return std::string(faults[static_cast<int>(line.error().fault)]) + " [" + line.error().argument + "]: " +
           line.error().message;
  }
  std::string s = line->helpAsked ? "help;" : "";
  // Parts are grouped by sort, not by place: "a --dry-run b --key k c" prints all three
  // positionals, then --key=k, then the flag. Only the order within a group is compared.
  for (const auto& p : line->positional) s += " pos " + p + ";";
  for (const auto& [name, value] : line->values) s += " " + name + "=" + value + ";";
  for (const auto& f : line->flags) s += " flag " + f + ";";
  return s;
}

// One option that takes any value, one that refuses an empty value with its own message, and one
// flag without a value. "--exclude" uses that message both for a missing and for a refused value.
std::vector<OptionSpec> someOptions() {
  return {{"--key", true},
          {"--exclude", true, "--exclude needs a PATTERN", [](const std::string& v) { return !v.empty(); }},
          {"--dry-run"}};
}

// Pairs of cases give the same arguments to different specs to show what the spec decides.
// "-dry-run" is an unknown option where one dash starts an option and a positional argument where
// two are needed; "-h" is help under the first and positional under the second.
TEST(CommandLine, ReadsEachArgumentAsItsSpecSays) {
  // As the publisher reads its commands: a dash starts an option, help where it stands.
  const CommandLineSpec oneDash{.options = someOptions(), .help = HelpRule::kInOrder};
  // As the voice server does: two dashes start an option, help is no option.
  const CommandLineSpec twoDashes{.options = someOptions(), .prefix = OptionPrefix::kTwoDashes};
  // Here help wins over everything else: "--sign --key --help" gives just help, although --sign is
  // unknown and --help stands where the value of --key would. With kInOrder the parser takes "-h"
  // after --key as its value, and an unknown option before help is the fault.
  const CommandLineSpec anywhere{.options = someOptions(), .help = HelpRule::kAnywhere};
  // Not even one positional argument is let through, so "extra --key" stops at "extra" before the
  // missing value of --key is noticed.
  const CommandLineSpec noPositional{.options = someOptions(), .help = HelpRule::kInOrder, .maxPositional = 0};
  const struct {
    const char* name;
    // A reference to one of the specs above, which outlive the table.
    const CommandLineSpec& spec;
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {"nothing", oneDash, {}, ""},
      {"a flag", oneDash, {"--dry-run"}, " flag --dry-run;"},
      {"an option and its value", oneDash, {"--key", "k.pem"}, " --key=k.pem;"},
      {"a value that looks like an option", oneDash, {"--key", "--dry-run"}, " --key=--dry-run;"},
      {"a value that looks like help", oneDash, {"--key", "-h"}, " --key=-h;"},
      {"an empty value", oneDash, {"--key", ""}, " --key=;"},
      {"positional around options", oneDash, {"a", "--dry-run", "b", "--key", "k", "c"},
       " pos a; pos b; pos c; --key=k; flag --dry-run;"},
      {"no --name=value", oneDash, {"--key=k.pem"}, "unknown option [--key=k.pem]: unknown option --key=k.pem"},
      {"no --name=value, two dashes", twoDashes, {"--key=k.pem"},
       "unknown option [--key=k.pem]: unknown option --key=k.pem"},
      {"an unknown option", oneDash, {"a", "--sign", "x"}, "unknown option [--sign]: unknown option --sign"},
      {"one dash is an option", oneDash, {"-dry-run"}, "unknown option [-dry-run]: unknown option -dry-run"},
      {"one dash is positional with two", twoDashes, {"-dry-run", "-x"}, " pos -dry-run; pos -x;"},
      {"a lone dash is positional", oneDash, {"-"}, " pos -;"},
      {"two dashes alone", oneDash, {"--"}, "unknown option [--]: unknown option --"},
      {"two dashes alone, two dashes", twoDashes, {"--"}, "unknown option [--]: unknown option --"},
      {"a missing value", oneDash, {"a", "--key"}, "missing value [--key]: --key needs a value"},
      {"a missing value with a rule", oneDash, {"--exclude"}, "missing value [--exclude]: --exclude needs a PATTERN"},
      {"a refused value", oneDash, {"--exclude", ""}, "refused value [--exclude]: --exclude needs a PATTERN"},
      {"the first fault wins", oneDash, {"--exclude", "", "--sign"},
       "refused value [--exclude]: --exclude needs a PATTERN"},
      {"help where it stands", oneDash, {"a", "--help", "--sign"}, "help; pos a;"},
      {"-h is help", oneDash, {"--dry-run", "-h"}, "help; flag --dry-run;"},
      {"a fault before help", oneDash, {"--sign", "--help"}, "unknown option [--sign]: unknown option --sign"},
      {"help anywhere", anywhere, {"--sign", "--key", "--help"}, "help;"},
      {"help anywhere, -h", anywhere, {"--key", "-h"}, "help;"},
      {"no help with two dashes", twoDashes, {"--help"}, "unknown option [--help]: unknown option --help"},
      {"-h positional with two dashes", twoDashes, {"-h"}, " pos -h;"},
      {"a missing value with two dashes", twoDashes, {"x", "--key"}, "missing value [--key]: --key needs a value"},
      {"no positional", noPositional, {"--key", "k"}, " --key=k;"},
      {"an extra argument where it stands", noPositional, {"extra", "--key"},
       "extra argument [extra]: unexpected argument extra"},
      {"help before an extra argument", noPositional, {"-h", "extra"}, "help;"},
  };
  for (const auto& c : cases) {
    // Names the failing case, since all of them share the one EXPECT_EQ.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome(c.args, c.spec), c.want);
  }
}

// Repeating an option is no fault: first() and last() pick an end of the same list that all()
// gives in full.
TEST(CommandLine, AnOptionGivenAgainKeepsEveryValueInOrder) {
  const auto line =
      parseCommandLine({"--key", "a", "--dry-run", "--key", "b", "--exclude", "x", "--key", "c", "--dry-run"},
                       {.options = someOptions()});
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(line->first("--key"), "a");
  EXPECT_EQ(line->last("--key"), "c");
  EXPECT_EQ(line->all("--key"), (std::vector<std::string>{"a", "b", "c"}));
  // With a single value both ends are the same one.
  EXPECT_EQ(line->first("--exclude"), line->last("--exclude"));
  // An option that was not given yields nullopt or an empty list, not a fault.
  EXPECT_EQ(line->first("--missing"), std::nullopt);
  EXPECT_EQ(line->last("--missing"), std::nullopt);
  EXPECT_TRUE(line->all("--missing").empty());
  EXPECT_TRUE(line->has("--dry-run"));
  // has() answers for flags only; an option with a value is not found by it, even though --key was
  // given three times.
  EXPECT_FALSE(line->has("--key"));
  // A repeated flag is kept twice as well, not merged.
  EXPECT_EQ(line->flags.size(), 2u);
}

// The hint is made by putting one more dash in front, so "-x" suggests "--x". Arguments that
// already start with two dashes get an empty hint, which can be appended to a message without a
// check.
TEST(CommandLine, AnOptionWithOneDashGetsTheTwoDashHint) {
  const struct {
    const char* arg;
    const char* hint;
  } cases[] = {
      {"-dry-run", " (options start with two dashes: --dry-run?)"},
      {"-x", " (options start with two dashes: --x?)"},
      {"--sign", ""},
      {"--", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    EXPECT_EQ(twoDashHint(c.arg), c.hint);
  }
}

// The match is exact: neither a value after "=" nor another number of dashes is accepted.
TEST(CommandLine, HelpIsTwoDashesOrDashH) {
  EXPECT_TRUE(isHelpArgument("--help"));
  EXPECT_TRUE(isHelpArgument("-h"));
  for (const char* other : {"help", "-help", "--h", "--help=1", ""}) {
    SCOPED_TRACE(other);
    EXPECT_FALSE(isHelpArgument(other));
  }
}

}  // namespace
}  // namespace kestrune::tools
