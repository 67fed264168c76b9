// A small JSON writer for the exact file formats the launcher and the agent
// write: two-space indentation, keys in record order, no final line break,
// and "<", ">", "&", U+2028 and U+2029 escaped so a file is safe to embed.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune {

// The quoted, escaped form of a string. Invalid UTF-8 becomes \ufffd.
std::string jsonQuote(std::string_view s);

// Builds one JSON object, member by member, in call order.
class JsonObjectWriter {
 public:
  explicit JsonObjectWriter(int depth = 0) : depth_(depth) {}

  void addString(std::string_view key, std::string_view value);
  void addBool(std::string_view key, bool value);
  void addInt(std::string_view key, long long value);
  void addNumberText(std::string_view key, std::string_view text);
  // nullopt is written as null; an empty list as [].
  void addStringList(std::string_view key, const std::optional<std::vector<std::string>>& list);
  // A nested object written by another writer made with depth + 1.
  void addRaw(std::string_view key, std::string_view json);

  // The object text, without a final line break.
  std::string finish() const;

 private:
  void member(std::string_view key, std::string_view valueText);

  int depth_;
  std::vector<std::string> members_;
};

}  // namespace kestrune
