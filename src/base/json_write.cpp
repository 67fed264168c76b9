#include "base/json_write.h"

#include "base/utf.h"

namespace kestrune {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendUnicodeEscape(std::string& out, char32_t cp) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(cp >> shift) & 0xF]);
}

std::string indent(int depth) { return std::string(static_cast<std::size_t>(depth) * 2, ' '); }

}  // namespace

std::string jsonQuote(std::string_view s) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t start = i;
    const char32_t cp = decodeUtf8(s, i);
    switch (cp) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      default: break;
    }
    if (cp < 0x20 || cp == '<' || cp == '>' || cp == '&' || cp == 0x2028 || cp == 0x2029) {
      appendUnicodeEscape(out, cp);
    } else if (cp == 0xFFFD && !(i - start == 3 && s.substr(start, 3) == "\xEF\xBF\xBD")) {
      out += "\\ufffd";  // an invalid byte
    } else {
      out.append(s.substr(start, i - start));
    }
  }
  out.push_back('"');
  return out;
}

void JsonObjectWriter::member(std::string_view key, std::string_view valueText) {
  std::string m = indent(depth_ + 1) + jsonQuote(key) + ": ";
  m += valueText;
  members_.push_back(std::move(m));
}

void JsonObjectWriter::addString(std::string_view key, std::string_view value) { member(key, jsonQuote(value)); }

void JsonObjectWriter::addBool(std::string_view key, bool value) { member(key, value ? "true" : "false"); }

void JsonObjectWriter::addInt(std::string_view key, long long value) { member(key, std::to_string(value)); }

void JsonObjectWriter::addNumberText(std::string_view key, std::string_view text) { member(key, text); }

void JsonObjectWriter::addStringList(std::string_view key, const std::optional<std::vector<std::string>>& list) {
  if (!list) return member(key, "null");
  if (list->empty()) return member(key, "[]");
  std::string text = "[\n";
  for (std::size_t i = 0; i < list->size(); ++i) {
    text += indent(depth_ + 2) + jsonQuote((*list)[i]);
    text += (i + 1 < list->size()) ? ",\n" : "\n";
  }
  text += indent(depth_ + 1) + "]";
  member(key, text);
}

void JsonObjectWriter::addRaw(std::string_view key, std::string_view json) { member(key, json); }

std::string JsonObjectWriter::finish() const {
  if (members_.empty()) return "{}";
  std::string out = "{\n";
  for (std::size_t i = 0; i < members_.size(); ++i) {
    out += members_[i];
    out += (i + 1 < members_.size()) ? ",\n" : "\n";
  }
  out += indent(depth_) + "}";
  return out;
}

}  // namespace kestrune
