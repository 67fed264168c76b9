/*
 * Parses JSON without exceptions and copies named fields out of an object into variables the
 * caller has already filled with defaults. A reader is built on a parsed document, and each read
 * looks its key up, checks the type and writes the field only when the value fits. Failures do not
 * stop the reads: the first one is kept in the reader and later ones are dropped.
 */
#include "base/json_read.h"

#include "base/text.h"

namespace kestrune {

namespace {

// A DOM builder that keeps the parser's message instead of throwing.
class CapturingDomParser : public nlohmann::detail::json_sax_dom_parser<Json> {
 public:
  // The false turns off the base parser's own throwing.
  explicit CapturingDomParser(Json& result) : json_sax_dom_parser(result, false) {}

  // Hides the base's handler of the same name; the parser calls it through the concrete type it is
  // given, so no virtual is needed. Returning false ends the parse.
  template <class Exception>
  bool parse_error(std::size_t /*position*/, const std::string& /*token*/, const Exception& ex) {
    message = ex.what();
    return false;
  }

  std::string message;
};

}  // namespace

Result<Json> parseJson(std::string_view text) {
  Json result;
  CapturingDomParser parser(result);
  // The final true demands that the text ends after the value, so "{} x" fails.
  const bool ok = Json::sax_parse(text.begin(), text.end(), &parser, nlohmann::detail::input_format_t::json, true);
  if (!ok || !parser.message.empty()) {
    return fail(parser.message.empty() ? std::string("invalid JSON") : parser.message);
  }
  return result;
}

std::string jsonTypeName(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::object: return "object";
    case Json::value_t::array: return "array";
    case Json::value_t::string: return "string";
    case Json::value_t::boolean: return "bool";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return "number";
    default: return "value";
  }
}

// A null document is no error: it has no fields, so every read leaves its default in place.
JsonFieldReader::JsonFieldReader(const Json& doc, std::string_view typeName) {
  if (doc.is_object()) {
    object_ = &doc;
  } else if (!doc.is_null()) {
    error_ = Error("cannot read " + jsonTypeName(doc) + " as " + std::string(typeName));
  }
}

const Json* JsonFieldReader::find(std::string_view key) const {
  if (object_ == nullptr) return nullptr;
  const Json* found = nullptr;
  const std::string lowered = toLower(key);
  for (const auto& [k, v] : object_->items()) {
    // An exact match has no priority over one that differs only in case; the last match in
    // iteration order wins.
    if (k == key || toLower(k) == lowered) found = &v;
  }
  return found;
}

void JsonFieldReader::typeError(std::string_view key, std::string_view wanted, const Json& found) {
  if (error_) return;
  error_ = Error("cannot read " + jsonTypeName(found) + " into field \"" + std::string(key) + "\" of type " +
                 std::string(wanted));
}

void JsonFieldReader::readString(std::string_view key, std::string& field) {
  const Json* v = find(key);
  if (v == nullptr || v->is_null()) return;
  if (!v->is_string()) return typeError(key, "string", *v);
  field = v->get_ref<const std::string&>();
}

void JsonFieldReader::readBool(std::string_view key, bool& field) {
  const Json* v = find(key);
  if (v == nullptr || v->is_null()) return;
  if (!v->is_boolean()) return typeError(key, "bool", *v);
  field = v->get<bool>();
}

void JsonFieldReader::readInt(std::string_view key, std::int64_t& field) {
  const Json* v = find(key);
  if (v == nullptr || v->is_null()) return;
  if (v->is_number_integer()) {
    field = v->get<std::int64_t>();
    return;
  }
  if (v->is_number_unsigned() && v->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) {
    field = static_cast<std::int64_t>(v->get<std::uint64_t>());
    return;
  }
  // A number written as 3.0 or 1e3 is stored as floating point and ends here, though its value is
  // whole.
  typeError(key, "integer", *v);
}

void JsonFieldReader::readStringList(std::string_view key, std::optional<std::vector<std::string>>& field) {
  const Json* v = find(key);
  if (v == nullptr) return;
  if (v->is_null()) {
    // Null clears the list, while a missing key leaves it as it was.
    field.reset();
    return;
  }
  if (!v->is_array()) return typeError(key, "list of strings", *v);
  std::vector<std::string> list;
  for (const Json& item : *v) {
    // One wrong item refuses the whole list, and the field keeps its old value.
    if (!item.is_string()) return typeError(key, "list of strings", item);
    list.push_back(item.get_ref<const std::string&>());
  }
  field = std::move(list);
}

}  // namespace kestrune
