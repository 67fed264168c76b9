/*
 * Refuses a zero code before touching a file, then updates the root's file ahead of the second
 * account's.
 */
#include "settings/push_to_talk.h"

#include "core/client_layout.h"
#include "platform/fs.h"
#include "settings/option_ini.h"

namespace kestrune {

Status savePushToTalkVK(std::string_view clientRoot, std::uint8_t code) {
  if (code == 0) return fail("Invalid key");
  const std::string main = optionIniPath(systemFolder(clientRoot));
  if (auto ok = setPTTOptionINI(main, code); !ok) return ok;
  const std::string second = optionIniPath(systemFolder(secondAccountRoot(clientRoot)));
  // The root's file already holds the new key here, whatever this call returns.
  if (fs::exists(second)) return setPTTOptionINI(second, code);
  return {};
}

}  // namespace kestrune
