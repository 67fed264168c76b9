// The launcher window by keyboard and screen reader: the focus order, keys
// pressing buttons exactly as clicks do, the ring, and the accessible tree
// with its names in both languages and its changes.
#include "screen/keyboard_focus.h"

#include <gtest/gtest.h>

#include "screen/accessible_tree.h"
#include "screen/screen.h"
#include "support/fake_window_system.h"
#include "support/recording_canvas.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

// Holds a launcher state wired to recorders in place of real work. Button actions append a word to
// `acted`, and window calls go to the fake `ws`, so a test can press buttons by click or key and
// compare what came of it.
class KeyboardFocusTest : public ::testing::Test {
 protected:
  KeyboardFocusTest() {
    ws.window = true;
    s.window = &ws;
    s.config.WebsiteURL = "https://www.site/";
    // As the window's hooks do: each asks the work's owner first.
    const auto asked = [this](Request r, const char* what) {
      // The returned action keeps its own copies of r and what, since `asked` is gone once the
      // constructor ends. mayStart runs at the press, not here, so a later change of s.work
      // decides whether the word is recorded.
      return [this, r, what] {
        if (mayStart(s, r)) acted.push_back(what);
      };
    };
    actions.play = asked(Request::Play, "play");
    actions.settings = asked(Request::Settings, "settings");
    actions.repair = asked(Request::Repair, "repair");
    actions.fetchNews = [this] { acted.push_back("refresh"); };
    actions.minimize = [this] { acted.push_back("minimize"); };
    actions.openUrl = [this](const std::string& u) { acted.push_back("open " + u); };
  }
  void news(int n) {
    // s.news is replaced under its mutex. The old list is cleared first, so news(1) after news(3)
    // leaves a single card, with id 20.
    std::lock_guard lock(s.mu);
    s.news.clear();
    for (int i = 0; i < n; ++i) {
      item it;
      it.Title = it.TitleEN = "Title " + std::to_string(i);
      it.TitleES = "Título " + std::to_string(i);
      it.URL = "https://site/n/" + std::to_string(i);
      s.news.push_back(it);
    }
  }
  // What a press of `id` did: the actions, the language, the status line,
  // whether the window closes.
  std::string outcome() {
    // One string makes two presses comparable in a single check: with nothing done after a reset
    // it is " lang=en status= closing=0". The focused button is left out on purpose of the
    // comparison, as it says where a press happened and not what it did.
    std::string o;
    for (const auto& a : acted) o += a + ";";
    return o + " lang=" + s.language + " status=" + s.statusText + " closing=" + (s.closing ? "1" : "0");
  }
  // Puts back what a press may have changed, so that the next press starts from the same state.
  // The news, the focus and the ring are left as they are.
  void reset(Work work) {
    acted.clear();
    s.language = "en";
    s.statusText.clear();
    s.closing = false;
    s.work = work;
    ws.calls.clear();
  }

  // The order of these members matters: env takes its value from appData, so appData is built
  // first and destroyed last. Likewise ws is declared before s, which holds a pointer to it.
  testing::TempDir appData;
  testing::ScopedEnv env{"AppData", appData.path()};
  testing::FakeWindowSystem ws;
  LauncherState s;
  ButtonActions actions;
  std::vector<std::string> acted;
};

TEST_F(KeyboardFocusTest, TabAndShiftTabMoveThroughEveryButtonInReadingOrder) {
  const struct {
    int news;
    std::vector<int> order;
  } cases[] = {
      {0, {1, 30, 3, 2, 4, 7, 8, 9, 10, 5, 6}},
      {2, {1, 20, 21, 30, 3, 2, 4, 7, 8, 9, 10, 5, 6}},
      {4, {1, 20, 21, 22, 23, 30, 3, 2, 4, 7, 8, 9, 10, 5, 6}},
      {6, {1, 20, 21, 22, 23, 30, 3, 2, 4, 7, 8, 9, 10, 5, 6}},  // four cards at most
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.news);
    news(c.news);
    EXPECT_EQ(focusOrder(s), c.order);
    // Starting on PLAY, as many Tabs as there are buttons end on PLAY again. Without news that is
    // 30, 3, 2, 4, 7, 8, 9, 10, 5, 6, 1, and the Shift+Tab loop then starts from 1 and gives the
    // whole order reversed, 6 first and 1 last.
    s.focusedButton = 1;
    std::vector<int> forward;
    for (std::size_t i = 0; i < c.order.size(); ++i) {
      ASSERT_TRUE(keyStep(s, NavKey::Tab, actions));
      forward.push_back(s.focusedButton);
    }
    std::vector<int> expected(c.order.begin() + 1, c.order.end());
    expected.push_back(1);  // round to PLAY again
    EXPECT_EQ(forward, expected);
    std::vector<int> back;
    for (std::size_t i = 0; i < c.order.size(); ++i) {
      ASSERT_TRUE(keyStep(s, NavKey::ShiftTab, actions));
      back.push_back(s.focusedButton);
    }
    EXPECT_EQ(back, std::vector<int>(c.order.rbegin(), c.order.rend()));
  }
  EXPECT_TRUE(acted.empty()) << "moving the focus presses nothing";
}

// Enter and Space on each button give what its click gives, in every
// state of the window's work: a busy launcher refuses the same requests.
TEST_F(KeyboardFocusTest, EnterAndSpaceOnEachButtonDoWhatItsClickDoes) {
  news(2);
  for (const Work work : {Work::Idle, Work::Updating, Work::HandOver, Work::SecondAccount}) {
    SCOPED_TRACE(workName(work));
    for (const int id : focusOrder(s)) {
      SCOPED_TRACE(id);
      if (id == 6 && work == Work::Idle) continue;  // the close itself, checked below
      reset(work);
      // A click is a press and a release on the same id. Its outcome is taken as the measure for
      // both keys, so this loop checks that they agree and not what each button should do.
      pressStep(s, id);
      releaseStep(s, id, actions);
      const std::string click = outcome();
      for (const NavKey key : {NavKey::Enter, NavKey::Space}) {
        // Without this reset the second key would start from the first one's result: a press of 7,
        // for example, leaves the language at "es".
        reset(work);
        s.focusedButton = id;
        ASSERT_TRUE(keyStep(s, key, actions));
        EXPECT_EQ(outcome(), click);
      }
    }
  }
  reset(Work::Idle);
  s.focusedButton = 6;
  keyStep(s, NavKey::Enter, actions);
  EXPECT_TRUE(s.closing) << "Enter on close closes an idle launcher";
}

// Right and Down go to the next card, Left and Up to the one before. At either end the key still
// counts as taken but the focus stays, with no wrap to the other end. From a button that is no
// card the key is refused, so the caller can tell that nothing used it.
TEST_F(KeyboardFocusTest, ArrowKeysMoveBetweenTheNewsItemsOnly) {
  news(3);
  const struct {
    int from;
    NavKey key;
    bool taken;
    int to;
  } cases[] = {
      {20, NavKey::Right, true, 21}, {21, NavKey::Down, true, 22}, {22, NavKey::Right, true, 22},  // the last stays
      {22, NavKey::Left, true, 21},  {21, NavKey::Up, true, 20},   {20, NavKey::Left, true, 20},
      {1, NavKey::Right, false, 1},  {30, NavKey::Left, false, 30},
  };
  for (const auto& c : cases) {
    s.focusedButton = c.from;
    EXPECT_EQ(keyStep(s, c.key, actions), c.taken) << c.from;
    EXPECT_EQ(s.focusedButton, c.to) << c.from;
  }
  news(1);
  s.focusedButton = 22;  // its card went with a refresh
  // Card 22 no longer exists, so the focus counts as being on PLAY. Tab therefore goes to 20, the
  // button after PLAY, and not to some neighbour of the lost card.
  EXPECT_EQ(focusedButton(s), 1);
  keyStep(s, NavKey::Tab, actions);
  EXPECT_EQ(s.focusedButton, 20);
}

// The ring shows from the first key on, around the focused button, and a
// click hides it again (moving the focus to what it pressed).
TEST_F(KeyboardFocusTest, TheRingShowsAfterAKeyAndHidesOnAClick) {
  // Looks for the ring's upper edge alone, a strip 2 px high just above the button that reaches 2
  // px past it on both sides. Matching the start of the call leaves room for whatever the canvas
  // writes after the colour.
  const auto ringAround = [this](int id) {
    testing::RecordingCanvas c;
    drawUI(c, s);
    const ButtonRect r = buttonRect(id);
    const std::string top = "fill " + std::to_string(r.left - 2) + "," + std::to_string(r.top - 2) + "," +
                            std::to_string(r.right + 2) + "," + std::to_string(r.top) + " (255,226,150)";
    return std::any_of(c.calls.begin(), c.calls.end(), [&](const std::string& call) { return call.starts_with(top); });
  };
  EXPECT_FALSE(ringAround(1)) << "no ring before a key";
  keyStep(s, NavKey::Tab, actions);
  EXPECT_EQ(s.focusedButton, 30);
  EXPECT_TRUE(ringAround(30));
  keyStep(s, NavKey::ShiftTab, actions);
  EXPECT_TRUE(ringAround(1));
  // The press alone moves the focus. Releasing on 0, away from the button, still leaves 3 focused
  // and the ring hidden.
  pressStep(s, 3);
  releaseStep(s, 0, actions);
  EXPECT_FALSE(s.focusVisible);
  EXPECT_FALSE(ringAround(3));
  EXPECT_EQ(s.focusedButton, 3) << "the click focused what it pressed";
  s.captureMode = true;
  s.focusVisible = true;
  EXPECT_FALSE(ringAround(3)) << "the capture panel covers the window";
}

// Turns each element into a line such as "progress Progress 42%", with marks for focus and
// availability, so a whole tree can be compared at once.
std::vector<std::string> describe(const AccessibleTree& t) {
  std::vector<std::string> out;
  // Indexed by the numeric value of the role, so the names must stay in the order of that enum.
  const char* roles[] = {"button", "link", "text", "progress"};
  for (const auto& e : t.elements) {
    out.push_back(std::string(roles[static_cast<int>(e.role)]) + " " + e.name + (e.value.empty() ? "" : " " + e.value) +
                  (e.focused ? " [focused]" : "") + (e.unavailable ? " [unavailable]" : ""));
  }
  return out;
}

TEST_F(KeyboardFocusTest, TheAccessibleTreeNamesEveryElementInTheLanguageShown) {
  news(2);
  s.statusText = "Client verified";
  s.clientVerified = true;
  s.focusedButton = 21;
  EXPECT_EQ(accessibleTree(s).windowName, "Kestrune Launcher");
  EXPECT_EQ(describe(accessibleTree(s)),
            (std::vector<std::string>{"button PLAY NOW", "link Title 0", "link Title 1 [focused]", "button VIEW ALL",
                                      "button REPAIR", "button SETTINGS", "button WEB", "button Español",
                                      "button English", "button Settings", "button Refresh", "button Minimise",
                                      "button Close", "text Client verified", "progress Progress 100%"}));
  // Switched to Spanish with the keyboard: every name follows.
  s.focusedButton = 7;
  keyStep(s, NavKey::Space, actions);
  EXPECT_EQ(s.language, "es");
  EXPECT_EQ(describe(accessibleTree(s)),
            (std::vector<std::string>{"button JUGAR AHORA", "link Título 0", "link Título 1", "button VER TODAS",
                                      "button REPARAR", "button AJUSTES", "button WEB", "button Español [focused]",
                                      "button English", "button Ajustes", "button Actualizar", "button Minimizar",
                                      "button Cerrar", "text Cliente verificado", "progress Progreso 100%"}));
  // While an update runs, what it refuses is unavailable; the bar has its percent.
  s.language = "en";
  s.work = Work::Updating;
  s.busy = true;
  s.percent = 42.4;
  s.statusText = "Downloading 3/7: maps/world.unr";
  const auto busy = describe(accessibleTree(s));
  // With two news items the positions are 0 PLAY, 1 and 2 the links, 3 VIEW ALL, 4 REPAIR, 5
  // SETTINGS, 6 WEB, 7 to 11 the top buttons up to minimise, and 12 close. The status text and the
  // progress follow the buttons.
  EXPECT_EQ(busy.at(0), "button PLAY NOW [unavailable]");
  EXPECT_EQ(busy.at(4), "button REPAIR [unavailable]");
  EXPECT_EQ(busy.at(5), "button SETTINGS") << "the settings open during an update";
  EXPECT_EQ(busy.at(12), "button Close [unavailable]") << "the close waits for the update";
  EXPECT_EQ(busy.at(6), "button WEB");
  EXPECT_EQ(busy.back(), "progress Progress 42%");
}

TEST_F(KeyboardFocusTest, TheStatusIsNamedWholeWhenThePaintedLineIsCut) {
  s.statusText = "Cannot use the client's .launcher-cache folder: Access is denied. Close other launchers and try again.";
  testing::RecordingCanvas c;
  // At 12 px a character the message, about a hundred characters long, needs far more than the 800
  // px the status line can have.
  c.charWidth = 12;
  drawUI(c, s);
  const auto cut = std::find_if(c.calls.begin(), c.calls.end(), [](const std::string& call) {
    return call.starts_with("text \"Cannot use") && call.ends_with("0x8024");
  });
  ASSERT_NE(cut, c.calls.end()) << "the painted line is cut with an ellipsis";
  const AccessibleTree t = accessibleTree(s);
  const auto status = std::find_if(t.elements.begin(), t.elements.end(),
                                   [](const AccessibleElement& e) { return e.id == kStatusElement; });
  ASSERT_NE(status, t.elements.end());
  EXPECT_EQ(status->name, s.statusText);
}

// What a reader is told: the focus moving, the status's new text, the
// bar's new value; nothing when nothing it reads changed.
TEST_F(KeyboardFocusTest, ChangesAreTheFocusTheStatusTextAndTheProgress) {
  s.statusText = "Checking files";
  s.busy = true;
  s.percent = 10;
  // The tree is a snapshot: later changes to s do not reach it, which is what makes the
  // comparisons below possible.
  AccessibleTree before = accessibleTree(s);
  EXPECT_FALSE(accessibleChanges(before, accessibleTree(s)).focus);
  s.hoveredButton = 3;  // a hover is nothing a reader follows
  AccessibleChanges c = accessibleChanges(before, accessibleTree(s));
  EXPECT_FALSE(c.focus || c.statusName || c.progressValue || c.structure);

  keyStep(s, NavKey::Tab, actions);
  c = accessibleChanges(before, accessibleTree(s));
  ASSERT_TRUE(c.focus);
  // The change carries a position in the newer tree, not a button id, so it has to be looked up in
  // a tree built from the current state.
  EXPECT_EQ(accessibleTree(s).elements[*c.focus].id, 30);

  // A fresh snapshot before each step keeps the earlier change, here the moved focus, out of the
  // next comparison.
  before = accessibleTree(s);
  s.percent = 55;
  c = accessibleChanges(before, accessibleTree(s));
  EXPECT_FALSE(c.statusName);
  ASSERT_TRUE(c.progressValue);
  EXPECT_EQ(accessibleTree(s).elements[*c.progressValue].value, "55%");

  before = accessibleTree(s);
  s.busy = false;
  s.clientVerified = true;
  s.statusText = "Client verified";
  c = accessibleChanges(before, accessibleTree(s));
  ASSERT_TRUE(c.statusName) << "a finished update is announced without the player moving";
  EXPECT_EQ(accessibleTree(s).elements[*c.statusName].name, "Client verified");
  // The added card puts one more element in the tree, which is reported as a change of structure.
  news(1);
  EXPECT_TRUE(accessibleChanges(before, accessibleTree(s)).structure);
}

}  // namespace
}  // namespace kestrune
