#include "settings/push_to_talk.h"

#include "base/win_path.h"
#include "platform/fs.h"
#include "sessions/running_games.h"
#include "settings/option_ini.h"

namespace kestrune {

Status savePushToTalkVK(std::string_view clientRoot, std::uint8_t code) {
  if (code == 0) return fail("Invalid key");
  const std::string main = winpath::join(winpath::join(clientRoot, "system"), "Option.ini");
  if (auto ok = setPTTOptionINI(main, code); !ok) return ok;
  const std::string second =
      winpath::join(winpath::join(winpath::join(clientRoot, kSecondAccountFolder), "system"), "Option.ini");
  if (fs::exists(second)) return setPTTOptionINI(second, code);
  return {};
}

}  // namespace kestrune
