// The command lines of the operator tools' commands: options that take the
// next argument as their value, bare options, positional arguments and the
// help options, read in the order given. No "--name=value": an option's
// value is always the argument after it, whatever it looks like.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrune::tools {

// What makes an argument an option rather than a positional one.
enum class OptionPrefix {
  // A dash and more ("-x" or "--x"; "-" alone is positional): a mistyped
  // "-dry-run" is named as an unknown option, never taken for a folder.
  kDash,
  // Two dashes and more; "-x" is positional.
  kTwoDashes,
};

// Where "--help" and "-h" ask for help.
enum class HelpRule {
  // Nowhere: they are arguments like any other.
  kNone,
  // Where they stand as an option, so a fault before them wins and an
  // option's value ("--out -h") never asks.
  kInOrder,
  // Anywhere, even as an option's value, before anything is checked.
  kAnywhere,
};

struct OptionSpec {
  std::string name;  // with its dashes: "--out"
  bool takesValue = false;
  // The fault's text when the value is missing or refused; empty: "NAME
  // needs a value".
  std::string rule;
  // Which values are taken, checked where the option stands; empty: any,
  // even an empty one.
  std::function<bool(const std::string&)> accepts;
};

struct CommandLineSpec {
  std::vector<OptionSpec> options;
  OptionPrefix prefix = OptionPrefix::kDash;
  HelpRule help = HelpRule::kNone;
  // Positional arguments beyond this many are refused where they stand;
  // nullopt: any number.
  std::optional<std::size_t> maxPositional;
};

enum class ArgumentFault {
  kMissingValue,    // a value-taking option last
  kRefusedValue,    // a value its option does not accept
  kUnknownOption,   // an option the command does not take
  kExtraArgument,   // a positional argument beyond maxPositional
};

// The first fault, in the order of the arguments.
struct ArgumentError {
  ArgumentFault fault = ArgumentFault::kUnknownOption;
  std::string argument;  // the option, or the positional argument
  // "NAME needs a value" or the option's rule, "unknown option NAME",
  // "unexpected argument NAME".
  std::string message;
};

struct CommandLine {
  // Help was asked for; with HelpRule::kInOrder, what came before it was
  // read, and nothing after it.
  bool helpAsked = false;
  std::vector<std::string> positional;
  // Every option given with its value, in the order given.
  std::vector<std::pair<std::string, std::string>> values;
  std::vector<std::string> flags;  // the bare options given, in order

  // An option given more than once has its first and its last value.
  std::optional<std::string> first(std::string_view name) const;
  std::optional<std::string> last(std::string_view name) const;
  std::vector<std::string> all(std::string_view name) const;
  bool has(std::string_view flag) const;
};

std::expected<CommandLine, ArgumentError> parseCommandLine(const std::vector<std::string>& args,
                                                           const CommandLineSpec& spec);

// "--help" or "-h".
bool isHelpArgument(std::string_view arg);

// After an unknown option that starts with one dash only: " (options start
// with two dashes: -ARG?)"; nothing for one with two.
std::string twoDashHint(std::string_view arg);

}  // namespace kestrune::tools
