/*
 * Takes a snapshot of the window as a flat list of elements and compares two snapshots to find
 * what a screen reader has to be told. Buttons and news items come in focus order, then the status
 * line, then the progress bar while there is progress to show. Nothing is remembered here between
 * calls: the caller keeps the earlier tree and passes it to accessibleChanges.
 */
#include "screen/accessible_tree.h"

#include "base/text.h"
#include "screen/keyboard_focus.h"
#include "screen/status_line.h"

namespace kestrune {

namespace {

std::string buttonName(int id, std::string_view lang) {
  switch (id) {
    case 1: return std::string(tl(lang, "JUGAR AHORA", "PLAY NOW"));  // as its picture says
    // The language buttons say "ES" and "EN"; read aloud, each is named in
    // its own language.
    case 7: return "Español";
    case 8: return "English";
    // These four are painted as symbols (a gear, an arrow, a dash and a cross), so they need words
    // of their own here.
    case 9: return std::string(tl(lang, "Ajustes", "Settings"));
    case 10: return std::string(tl(lang, "Actualizar", "Refresh"));
    case 5: return std::string(tl(lang, "Minimizar", "Minimise"));
    case 6: return std::string(tl(lang, "Cerrar", "Close"));
    default: return std::string(buttonText(id, lang));  // the text buttons by their text
  }
}

// The request a button makes of the window's work, if any.
std::optional<Request> requestOf(int id) {
  switch (id) {
    case 1: return Request::Play;
    case 2:
    case 9: return Request::Settings;
    case 3: return Request::Repair;
    case 6: return Request::Close;
    case 7:
    case 8: return Request::Language;
    // The buttons that end here, such as WEB and VIEW ALL, are not checked against the running
    // work and stay available.
    default: return std::nullopt;
  }
}

}  // namespace

AccessibleTree accessibleTree(LauncherState& s) {
  AccessibleTree t;
  t.windowName = "Kestrune Launcher";
  std::vector<item> news;
  {
    // Held for the copy alone and released before focusedButton and focusOrder, which take the
    // same lock themselves.
    std::lock_guard lock(s.mu);
    news = s.news;
  }
  const int focused = focusedButton(s);
  for (const int id : focusOrder(s)) {
    AccessibleElement e;
    e.id = id;
    e.rect = buttonRect(id);
    e.focusable = true;
    e.focused = id == focused;
    if (id >= 20 && id < 24) {
      e.role = AccessibleRole::Link;
      e.name = std::string(trimSpace(titleIn(news[static_cast<std::size_t>(id - 20)], s.language)));
    } else {
      e.role = AccessibleRole::PushButton;
      e.name = buttonName(id, s.language);
      if (const auto request = requestOf(id)) e.unavailable = !answerRequest(s.work, *request, s.language).allowed;
    }
    t.elements.push_back(std::move(e));
  }
  // The status line whole, however much of it the painted line shows.
  AccessibleElement status;
  status.id = kStatusElement;
  status.role = AccessibleRole::StaticText;
  status.name = shownStatusText(s.language, s.statusText);
  if (s.busy) {
    const std::string rate = formatSpeedAndTimeLeft(s.language, s.bytesPerSecond, s.secondsLeft);
    if (!rate.empty()) status.name += " (" + rate + ")";
  }
  status.rect = {kStatusLeft, 656, kStatusLineRight, 698};
  t.elements.push_back(std::move(status));
  // The painted status bar asks shownProgress with the same values, so the element exists just
  // when the screen has progress to show.
  if (const auto progress = shownProgress(s.busy, s.clientVerified, s.percent)) {
    AccessibleElement bar;
    bar.id = kProgressElement;
    bar.role = AccessibleRole::ProgressBar;
    bar.name = std::string(tl(s.language, "Progreso", "Progress"));
    bar.value = formatPercent(*progress);
    bar.rect = {kStatusLeft + 225, 662, kStatusLineRight, 688};
    t.elements.push_back(std::move(bar));
  }
  return t;
}

AccessibleChanges accessibleChanges(const AccessibleTree& before, const AccessibleTree& now) {
  AccessibleChanges c;
  const auto indexOf = [](const AccessibleTree& t, int id) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < t.elements.size(); ++i) {
      if (t.elements[i].id == id) return i;
    }
    return std::nullopt;
  };
  if (before.elements.size() != now.elements.size()) {
    c.structure = true;
  } else {
    // Equal counts can still hide a change, so the ids are compared by position. If a third news
    // item arrives as the progress bar goes, both trees have 15 elements, but index 3 changes from
    // 30 to 22.
    for (std::size_t i = 0; i < now.elements.size(); ++i) {
      if (before.elements[i].id != now.elements[i].id) c.structure = true;
    }
  }
  const auto focusedIn = [](const AccessibleTree& t) -> std::optional<int> {
    for (const AccessibleElement& e : t.elements) {
      if (e.focused) return e.id;
    }
    return std::nullopt;
  };
  // The indexes reported are places in the new tree, since an element may have moved. Against an
  // empty earlier tree the focus, the status line and a shown bar are reported as changed.
  if (const auto id = focusedIn(now); id && focusedIn(before) != id) c.focus = indexOf(now, *id);
  const auto was = indexOf(before, kStatusElement), is = indexOf(now, kStatusElement);
  if (is && (!was || before.elements[*was].name != now.elements[*is].name)) c.statusName = is;
  const auto barWas = indexOf(before, kProgressElement), barIs = indexOf(now, kProgressElement);
  if (barIs && (!barWas || before.elements[*barWas].value != now.elements[*barIs].value)) c.progressValue = barIs;
  return c;
}

}  // namespace kestrune
