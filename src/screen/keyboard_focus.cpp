/*
 * Moves the keyboard focus and presses the focused button. The order is built again from the
 * current number of news items on each call, so a focus left on a vanished item is replaced by
 * PLAY before a key acts on it.
 */
#include "screen/keyboard_focus.h"

#include <algorithm>

#include "core/window_requests.h"

namespace kestrune {

namespace {

constexpr int kFirstNews = 20;
constexpr int kViewAll = 30;

bool isNews(int id) { return id >= kFirstNews && id < kFirstNews + 4; }

}  // namespace

std::vector<int> focusOrder(LauncherState& s) {
  std::size_t items = 0;
  {
    std::lock_guard lock(s.mu);
    items = std::min<std::size_t>(s.news.size(), 4);
  }
  std::vector<int> order{1};
  for (std::size_t i = 0; i < items; ++i) order.push_back(kFirstNews + static_cast<int>(i));
  for (const int id : {kViewAll, 3, 2, 4, 7, 8, 9, 10, 5, 6}) order.push_back(id);
  return order;
}

int focusedButton(LauncherState& s) {
  const std::vector<int> order = focusOrder(s);
  return std::find(order.begin(), order.end(), s.focusedButton) != order.end() ? s.focusedButton : 1;
}

bool keyStep(LauncherState& s, NavKey key, const ButtonActions& actions) {
  const std::vector<int> order = focusOrder(s);
  const int current = focusedButton(s);
  const auto at = static_cast<int>(std::find(order.begin(), order.end(), current) - order.begin());
  const int count = static_cast<int>(order.size());
  int next = current;
  switch (key) {
    case NavKey::Tab: next = order[static_cast<std::size_t>((at + 1) % count)]; break;
    // Adding count first keeps the remainder from going negative: from place 0 of 12 the step
    // gives 11.
    case NavKey::ShiftTab: next = order[static_cast<std::size_t>((at + count - 1) % count)]; break;
    case NavKey::Left:
    case NavKey::Up:
    case NavKey::Right:
    case NavKey::Down: {
      // Between the news items only, without wrapping round.
      if (!isNews(current)) return false;
      const bool back = key == NavKey::Left || key == NavKey::Up;
      const int candidate = current + (back ? -1 : 1);
      // At either end, or past the last item shown, next stays as it was. The key still counts as
      // taken and makes the ring visible.
      if (std::find(order.begin(), order.end(), candidate) != order.end() && isNews(candidate)) next = candidate;
      break;
    }
    case NavKey::Enter:
    case NavKey::Space:
      // Stores the corrected focus, as the saved id may belong to a news item that is gone.
      s.focusedButton = current;
      if (!s.focusVisible) {
        s.focusVisible = true;
        redraw(s);
      }
      invokeButton(s, current, actions);
      return true;
  }
  // Compared with the saved id rather than current, so a stale one is replaced even when the focus
  // does not move.
  if (next != s.focusedButton || !s.focusVisible) {
    s.focusedButton = next;
    s.focusVisible = true;
    redraw(s);
  }
  return true;
}

}  // namespace kestrune
