/*
 * Turns raw input into button ids and button ids into actions. A packed mouse position becomes a
 * canvas point, hitTest names the button there, and the hover, press and release steps update the
 * state and ask for a redraw. A click acts through invokeButton only after pressStep has recorded
 * the same id that releaseStep receives. While captureMode is on, captureStep takes keys and mouse
 * buttons for the push-to-talk binding instead. The news list is read under the state's lock,
 * which is released before any action runs.
 */
#include "screen/window_input.h"

#include "core/friendly_key.h"
#include "core/language.h"
#include "core/launcher_work.h"
#include "screen/window_logic.h"
#include "net/url.h"

namespace kestrune {

namespace {

// The news cards, ids 20 to 23, are not listed because how many exist depends on the news loaded;
// hitTest checks them last.
constexpr int kHitOrder[] = {1, 7, 8, 9, 10, 5, 6, 2, 3, 4, 30};
constexpr int kPlayAlphaThreshold = 95;

}  // namespace

CanvasPoint virtualMouseCoords(std::uint32_t packed, int clientWidth, int clientHeight) {
  // The signed conversion matters for positions left of or above the client area: 0xFFFF must read
  // as -1, not 65535.
  const int x = static_cast<std::int16_t>(packed & 0xFFFF);
  const int y = static_cast<std::int16_t>((packed >> 16) & 0xFFFF);
  // A window with no client area would cause a division by zero, so the default size stands in: x
  // 480 of 960 gives 640.
  if (clientWidth <= 0 || clientHeight <= 0) return {x * 1280 / kWindowWidth, y * 720 / kWindowHeight};
  return {x * 1280 / clientWidth, y * 720 / clientHeight};
}

ButtonRect buttonRect(int id) {
  switch (id) {
    case 1: return {153, 287, 512, 384};
    case 2: return {1036, 660, 1103, 692};
    case 3: return {953, 660, 1032, 692};
    case 4: return {1107, 660, 1171, 692};
    case 5: return {1204, 7, 1235, 31};
    case 6: return {1241, 7, 1272, 31};
    case 7: return {1037, 7, 1077, 31};
    case 8: return {1081, 7, 1121, 31};
    case 9: return {1130, 7, 1161, 31};
    case 10: return {1167, 7, 1198, 31};
    case 30: return {1132, 420, 1252, 457};
    default:
      // Cards are 290 wide and start 305 apart, so id 21 spans 347 to 637. hitTest repeats these
      // numbers for its own check, so the two must change together.
      if (id >= 20 && id <= 23) return {42 + 305 * (id - 20), 467, 332 + 305 * (id - 20), 645};
      return {};
  }
}

std::string_view buttonText(int id, std::string_view language) {
  switch (id) {
    case 2: return tl(language, "AJUSTES", "SETTINGS");
    case 3: return tl(language, "REPARAR", "REPAIR");
    case 4: return "WEB";
    case 30: return tl(language, "VER TODAS", "VIEW ALL");
    default: return {};
  }
}

int hitTest(LauncherState& s, const PlayShape& play, int x, int y) {
  for (int id : kHitOrder) {
    if (id != 1) {
      if (buttonRect(id).contains(x, y)) return id;
      continue;
    }
    // The picture's own shape decides, whatever the language.
    const int dx = x - 153, dy = y - 287;
    // The size and range checks must come before the alpha lookup, which they keep inside the
    // vector. A point on a pixel fainter than the threshold is not PLAY, and the search goes on
    // with the other buttons.
    if (play.w > 0 && play.h > 0 && play.alpha != nullptr &&
        play.alpha->size() == static_cast<std::size_t>(play.w) * play.h && dx >= 0 && dx < play.w && dy >= 0 &&
        dy < play.h && (*play.alpha)[static_cast<std::size_t>(dy) * play.w + dx] >= kPlayAlphaThreshold) {
      return 1;
    }
  }
  std::size_t items = 0;
  {
    std::lock_guard lock(s.mu);
    items = s.news.size();
  }
  // Only cards that have a news item can be hit, four at most; with two items, the places of the
  // third and fourth give 0.
  for (std::size_t i = 0; i < items && i < 4; ++i) {
    const int left = 42 + 305 * static_cast<int>(i);
    if (x >= left && x < left + 290 && y >= 467 && y <= 644) return 20 + static_cast<int>(i);
  }
  return 0;
}

void invokeButton(LauncherState& s, int id, const ButtonActions& a) {
  const auto call = [](const std::function<void()>& f) {
    if (f) f();
  };
  const auto open = [&](const std::string& url) {
    if (a.openUrl) a.openUrl(url);
  };
  switch (id) {
    case 1: call(a.play); return;
    case 2:
    case 9: call(a.settings); return;
    case 3: call(a.repair); return;
    case 4:
    case 30: open(s.config.WebsiteURL); return;
    case 5: call(a.minimize); return;
    case 6: beginClose(s); return;
    case 7:
    case 8:
      // The language stays as it is when mayStart refuses the request. Otherwise it is changed and
      // saved before the redraw, which then shows the new texts.
      if (!mayStart(s, Request::Language)) return;
      s.language = id == 7 ? "es" : "en";
      saveLanguage(s.language);
      redraw(s);
      return;
    case 10: call(a.fetchNews); return;
    default:
      break;
  }
  if (id >= 20 && id <= 23) {
    std::string url;
    {
      std::lock_guard lock(s.mu);
      const auto i = static_cast<std::size_t>(id - 20);
      // The list may have changed since the hit test, so the index is checked again under the
      // lock. The address is copied out so that openUrl runs with the lock released.
      if (i >= s.news.size()) return;
      url = s.news[i].URL;
    }
    open(url);
  }
}

bool hoverStep(LauncherState& s, int id) {
  // Moves within one button change nothing and ask for no redraw.
  if (id != s.hoveredButton) {
    s.hoveredButton = id;
    redraw(s);
  }
  return id > 0;
}

void pressStep(LauncherState& s, int id) {
  s.pressedButton = id;
  // A click focuses what it presses and hides the keyboard's ring, as
  // Windows does for its own controls.
  if (id > 0) s.focusedButton = id;
  s.focusVisible = false;
  redraw(s);
}

void releaseStep(LauncherState& s, int releasedOver, const ButtonActions& actions) {
  const int pressed = s.pressedButton;
  // The press is cleared before the action runs, so the button is no longer held down while its
  // action works. Releasing elsewhere clears it too, without acting.
  s.pressedButton = 0;
  redraw(s);
  if (pressed > 0 && releasedOver == pressed) invokeButton(s, pressed, actions);
}

void mouseLeft(LauncherState& s) {
  s.hoveredButton = 0;
  redraw(s);
}

bool captureStep(LauncherState& s, CaptureInput input, unsigned keyOrExtra,
                 const std::function<Status(std::uint8_t)>& save) {
  if (!s.captureMode) return false;
  unsigned code = 0;
  switch (input) {
    case CaptureInput::Key:
      if (keyOrExtra == 27) {  // Esc cancels
        s.captureMode = false;
        redraw(s);
        return true;
      }
      // A code outside 1 to 255 becomes 0, which is reported as not consumed below and leaves the
      // capture on.
      code = keyOrExtra >= 1 && keyOrExtra <= 255 ? keyOrExtra : 0;
      break;
    case CaptureInput::LeftButton:
      // The click that brings the launcher back to the front, or one on its
      // buttons, is no binding: bound to the left button, the microphone
      // would open on nearly every click in the game. Keep waiting.
      s.statusText = tl(s.language, "Botón izquierdo no válido",
                        "Left button not allowed");
      redraw(s);
      return true;
    // Mouse buttons share one range of codes with the keys, so a single byte can hold either kind
    // of binding.
    case CaptureInput::RightButton: code = 2; break;
    case CaptureInput::MiddleButton: code = 4; break;
    case CaptureInput::ExtraButton: code = keyOrExtra == 2 ? 6 : 5; break;
  }
  if (code == 0) return false;
  // With no save function a default Status is used in place of a result. A failed save shows its
  // error, and the capture ends either way.
  if (auto saved = save ? save(static_cast<std::uint8_t>(code)) : Status{}; !saved) {
    showErr(s, "Zidaz Ididu", saved.error().message());
  } else {
    s.statusText = std::string(s.language == "es" ? "Zidaz Ididu: tecla guardada: " : "Zidaz Ididu: key saved: ") +
                   friendlyKey(static_cast<std::uint8_t>(code));
  }
  s.captureMode = false;
  redraw(s);
  return true;
}

void captureFocusLost(LauncherState& s) {
  // Without a capture in progress the status text must stay untouched, since losing the focus is
  // an ordinary event.
  if (!s.captureMode) return;
  s.captureMode = false;
  s.statusText = tl(s.language, "Zidaz Ididu: asignación cancelada", "Zidaz Ididu: key binding cancelled");
  redraw(s);
}

std::optional<std::string> urlForShell(const std::string& url) {
  auto u = parseUrl(url);
  if (!u || u->scheme != "https" || u->host.empty()) return std::nullopt;
  return u->toString();
}

}  // namespace kestrune
