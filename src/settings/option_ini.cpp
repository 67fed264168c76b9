/*
 * Edits an ini file in memory as a list of lines, then joins them and writes the result back. One
 * pass looks for the key inside its section; when it meets neither the key nor a header after the
 * section, the missing lines are appended at the end.
 */
#include "settings/option_ini.h"

#include <cstdio>
#include <string>
#include <vector>

#include "base/text.h"
#include "platform/fs.h"

namespace kestrune {

namespace {

// The piece after the last line feed counts as a line even when empty: "a\r\n" gives "a" and "",
// so joining the lines restores the final line end. A carriage return on its own stays in its
// line.
std::vector<std::string> splitLines(std::string_view text) {
  std::vector<std::string> lines;
  std::string current;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;  // CR LF becomes LF
    if (text[i] == '\n') {
      lines.push_back(std::move(current));
      current.clear();
    } else {
      current.push_back(text[i]);
    }
  }
  lines.push_back(std::move(current));
  return lines;
}

bool isHeader(std::string_view trimmed) {
  return !trimmed.empty() && trimmed.front() == '[' && trimmed.back() == ']';
}

// The header without any leading or trailing brackets.
std::string_view headerName(std::string_view trimmed) {
  while (!trimmed.empty() && (trimmed.front() == '[' || trimmed.front() == ']')) trimmed.remove_prefix(1);
  while (!trimmed.empty() && (trimmed.back() == '[' || trimmed.back() == ']')) trimmed.remove_suffix(1);
  return trimmed;
}

}  // namespace

Status setPTTOptionINI(std::string_view path, std::uint8_t vk) {
  const std::string bytes = KESTRUNE_TRY_WRAP(fs::readFile(path), "Option.ini not found at " + std::string(path) + ": ");
  const std::string eol = bytes.find("\r\n") != std::string::npos ? "\r\n" : "\n";
  std::vector<std::string> lines = splitLines(bytes);

  char keyLine[32];
  // Code 5 gives PushToTalkKey=VK_05.
  std::snprintf(keyLine, sizeof keyLine, "PushToTalkKey=VK_%02X", vk);

  bool inSection = false;
  bool seen = false;
  bool done = false;
  for (std::size_t i = 0; i < lines.size() && !done; ++i) {
    const std::string_view trimmed = trimSpace(lines[i]);
    if (isHeader(trimmed)) {
      if (inSection) {
        // The key goes at the end of the section, before the next header.
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(i), keyLine);
        done = true;
      } else {
        inSection = equalsIgnoreCase(headerName(trimmed), "ZidazIdidu");
        seen = seen || inSection;
      }
    } else if (inSection && asciiLower(trimmed).starts_with("pushtotalkkey=")) {
      lines[i] = keyLine;
      done = true;
    }
  }
  // A section seen without the key being placed runs to the end of the file, so the key alone is
  // appended; otherwise the section is created with it.
  if (!done) {
    if (!seen) {
      lines.push_back("[ZidazIdidu]");
      lines.push_back("Enabled=True");
      lines.push_back("PushToTalk=True");
    }
    lines.push_back(keyLine);
  }

  std::string out;
  out.reserve(bytes.size() + 64);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += eol;
    out += lines[i];
  }

  const unsigned mode = fs::permissions(path).value_or(0600);
  // The old bytes are saved first; if that fails, the file itself is left untouched.
  if (auto s = fs::writeFile(std::string(path) + ".ptt_backup", bytes, mode); !s) return s;
  return fs::writeFile(path, out, mode);
}

}  // namespace kestrune
