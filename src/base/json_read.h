// Reading JSON documents by the project's rules: keys matched without regard
// to letter case, unknown keys ignored, absent keys leaving the field as it
// was, and a value of the wrong type reported as an error while the other
// fields are still read. Parsing never throws.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace kestrune {

using Json = nlohmann::ordered_json;

// Parses a whole document; the error holds the parser's own message.
Result<Json> parseJson(std::string_view text);

// Field reader over one parsed object.
class JsonFieldReader {
 public:
  // An object is read member by member; null reads as an empty object; any
  // other value makes every read a no-op and error() reports it.
  explicit JsonFieldReader(const Json& doc, std::string_view typeName = "object");

  // The last member whose key matches ignoring case, or nullptr.
  const Json* find(std::string_view key) const;

  // JSON null leaves the field unchanged.
  void readString(std::string_view key, std::string& field);
  void readBool(std::string_view key, bool& field);
  void readInt(std::string_view key, std::int64_t& field);
  // JSON null empties the list (nullopt).
  void readStringList(std::string_view key, std::optional<std::vector<std::string>>& field);

  // The first problem met, or nullopt.
  const std::optional<Error>& error() const { return error_; }

 private:
  void typeError(std::string_view key, std::string_view wanted, const Json& found);

  const Json* object_ = nullptr;
  std::optional<Error> error_;
};

// "string", "number", "object" and so on, for messages.
std::string jsonTypeName(const Json& v);

}  // namespace kestrune
