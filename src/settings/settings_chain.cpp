/*
 * Asks up to two questions in turn and acts on the answers. A yes to the first switches on capture
 * mode and returns with nothing saved; a no leads to the second, whose answer goes into the
 * configuration in memory and then to the user's settings file. Errors on the way to the file are
 * shown where they occur, so the caller just stops.
 */
#include "settings/settings_chain.h"

#include "base/win_path.h"
#include "core/config.h"
#include "core/language.h"
#include "core/window_requests.h"
#include "platform/fs.h"
#include "platform/window_system.h"

namespace kestrune {

namespace {

bool ask(LauncherState& s, std::string_view title, std::string_view text) {
  // Without a window the answer is no.
  return s.window != nullptr && s.window->askYesNo(std::string(title), std::string(text));
}

// The keys that differ from the layers below the user's file, through ".tmp"
// and a rename; a failure is shown under `caption` and the value in memory
// stays.
bool saveSettings(LauncherState& s, std::string_view caption) {
  const std::string title(caption);
  const std::string path = launcherSettingsPath();
  if (path.empty()) {
    showErr(s, title, "Windows configuration directory unavailable");
    return false;
  }
  // The folder may not exist yet, so it is made before the file is written into it.
  if (auto made = fs::makeDirs(winpath::dir(path), 0700); !made) {
    showErr(s, title, made.error().message());
    return false;
  }
  // The lower layers are loaded afresh on each save, as the base that encodeConfig compares with.
  const cfg below = loadConfigBelowUser(s.clientRoot);
  if (Status saved = fs::replaceFile(path, encodeConfig(s.config, &below), 0600); !saved) {
    showErr(s, title, "Unable to save launcher-settings.json: " + saved.error().message());
    return false;
  }
  return true;
}

}  // namespace

void settings(LauncherState& s) {
  if (!mayStart(s, Request::Settings)) return;
  const std::string_view lang = s.language;
  if (ask(s, tl(lang, "Zidaz Ididu - Asignar tecla", "Zidaz Ididu - Assign key"),
          tl(lang,
             "¿Querés cambiar la tecla de Zidaz Ididu?\n\nSI: presioná una tecla o botón del mouse para asignarlo.\n"
             "NO: continuar a los ajustes de actualizaciones.",
             "Change your Zidaz Ididu push-to-talk key?\n\nYES: press the key or mouse button to bind.\n"
             "NO: continue to update settings."))) {
    s.captureMode = true;
    s.statusText = tl(lang, "Esperando tecla o botón del mouse...", "Waiting for a key or mouse button...");
    redraw(s);
    return;
  }
  const std::string_view caption = tl(lang, "Kestrune - Ajustes", "Kestrune - Settings");
  s.config.Auto = ask(
      s, caption,
      tl(lang,
         "¿Activar comprobación automática de actualizaciones al abrir el launcher?\n\nSí: activar  |  No: "
         "desactivar\n\nPuedes seguir usando REPARAR manualmente.",
         "Enable automatic update checks when opening the launcher?\n\nYes: enable  |  No: disable\n\nYou can "
         "still use REPAIR manually."));
  // The saved message appears only once the file is written; a failure has already been shown.
  if (!saveSettings(s, caption)) return;
  s.statusText = tl(lang, "Ajustes guardados", "Settings saved");
  redraw(s);
}

}  // namespace kestrune
