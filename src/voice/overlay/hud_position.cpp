/*
 * Stores the speaker panel's offset as a small versioned JSON file and reads it back. Loading
 * yields a place only if every check passes, so the caller uses its default for anything else.
 */
#include "voice/overlay/hud_position.h"

#include "base/json_read.h"
#include "base/json_write.h"
#include "base/win_path.h"
#include "platform/fs.h"

namespace kestrune {

std::string encodeHudOffset(HudOffset offset) {
  JsonObjectWriter w;
  w.addInt("version", 1);
  w.addInt("x", offset.x);
  w.addInt("y", offset.y);
  return w.finish();
}

std::optional<HudOffset> loadHUDOffset(std::string_view dir) {
  auto text = fs::readFile(winpath::join(dir, "speaker_overlay.json"));
  if (!text) return std::nullopt;
  auto doc = parseJson(*text);
  if (!doc || !doc->is_object()) return std::nullopt;
  // Starts at 0, so a version the reader leaves unset fails the check below.
  std::int64_t version = 0;
  HudOffset o;
  JsonFieldReader r(*doc, "speaker overlay position");
  r.readInt("version", version);
  r.readInt("x", o.x);
  r.readInt("y", o.y);
  if (r.error() || version != 1) return std::nullopt;
  return o;
}

Status saveHUDOffset(std::string_view dir, HudOffset offset) {
  if (Status st = fs::makeDirs(dir, 0700); !st) return st;
  return fs::replaceFile(winpath::join(dir, "speaker_overlay.json"), encodeHudOffset(offset), 0600);
}

}  // namespace kestrune
