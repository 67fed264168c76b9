/*
 * Reads arguments from left to right against a table of options and sorts them into values, flags
 * and positional arguments, stopping at the first fault. An argument is looked up by its full name
 * before the prefix rule is applied, so whatever that rule then calls an option is an unknown one.
 * The lists keep the order given, which is what the lookups for a first or last value rely on.
 */
#include "tools/common/args.h"

#include <algorithm>

namespace kestrune::tools {

namespace {

// A bare "--" is an option under both rules, so it is refused unless the spec lists it; it does
// not end the options.
bool isOption(const std::string& arg, OptionPrefix prefix) {
  return prefix == OptionPrefix::kDash ? arg.size() > 1 && arg[0] == '-' : arg.starts_with("--");
}

// The result points into spec.options and is good as long as that vector is unchanged; null means
// no such option.
const OptionSpec* findOption(const CommandLineSpec& spec, const std::string& name) {
  const auto it = std::find_if(spec.options.begin(), spec.options.end(),
                               [&name](const OptionSpec& o) { return o.name == name; });
  return it == spec.options.end() ? nullptr : &*it;
}

std::unexpected<ArgumentError> fault(ArgumentFault kind, const std::string& argument, std::string message) {
  return std::unexpected(ArgumentError{kind, argument, std::move(message)});
}

}  // namespace

std::expected<CommandLine, ArgumentError> parseCommandLine(const std::vector<std::string>& args,
                                                           const CommandLineSpec& spec) {
  CommandLine line;
  if (spec.help == HelpRule::kAnywhere && std::any_of(args.begin(), args.end(), [](const std::string& a) {
        return isHelpArgument(a);
      })) {
    line.helpAsked = true;
    return line;
  }
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (spec.help == HelpRule::kInOrder && isHelpArgument(arg)) {
      line.helpAsked = true;
      return line;
    }
    if (const OptionSpec* option = findOption(spec, arg)) {
      if (!option->takesValue) {
        line.flags.push_back(arg);
        continue;
      }
      const std::string rule = option->rule.empty() ? arg + " needs a value" : option->rule;
      if (i + 1 == args.size()) return fault(ArgumentFault::kMissingValue, arg, rule);
      // The check above guarantees this index exists. Advancing i consumes the value, so the loop
      // does not read it again as an argument.
      const std::string& value = args[++i];
      if (option->accepts && !option->accepts(value)) return fault(ArgumentFault::kRefusedValue, arg, rule);
      line.values.emplace_back(arg, value);
    } else if (isOption(arg, spec.prefix)) {
      return fault(ArgumentFault::kUnknownOption, arg, "unknown option " + arg);
    } else if (spec.maxPositional && line.positional.size() == *spec.maxPositional) {
      // Tested before each addition, so equality is enough; a limit of 0 refuses the first
      // positional argument.
      return fault(ArgumentFault::kExtraArgument, arg, "unexpected argument " + arg);
    } else {
      line.positional.push_back(arg);
    }
  }
  return line;
}

std::optional<std::string> CommandLine::first(std::string_view name) const {
  for (const auto& [option, value] : values) {
    if (option == name) return value;
  }
  return std::nullopt;
}

std::optional<std::string> CommandLine::last(std::string_view name) const {
  for (auto it = values.rbegin(); it != values.rend(); ++it) {
    if (it->first == name) return it->second;
  }
  return std::nullopt;
}

std::vector<std::string> CommandLine::all(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [option, value] : values) {
    if (option == name) out.push_back(value);
  }
  return out;
}

bool CommandLine::has(std::string_view flag) const { return std::find(flags.begin(), flags.end(), flag) != flags.end(); }

bool isHelpArgument(std::string_view arg) { return arg == "--help" || arg == "-h"; }

// For "-dry-run" the added dash gives " (options start with two dashes: --dry-run?)".
std::string twoDashHint(std::string_view arg) {
  return arg.starts_with("--") ? std::string() : " (options start with two dashes: -" + std::string(arg) + "?)";
}

}  // namespace kestrune::tools
