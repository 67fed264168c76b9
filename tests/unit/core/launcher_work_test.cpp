// The map of the launcher's seams: every request in every state of the
// window's work, with the answer and the words the player sees.
#include "core/launcher_work.h"

#include <gtest/gtest.h>

#include "core/launcher_state.h"
#include "core/window_requests.h"
#include "support/fake_window_system.h"

namespace kestrune {
namespace {

constexpr Work kStates[] = {Work::Idle, Work::Updating, Work::HandOver, Work::SecondAccount, Work::Closing};
constexpr Request kRequests[] = {Request::Play,     Request::Repair,   Request::StartupUpdate,
                                 Request::Settings, Request::Language, Request::Close};

struct Row {
  Work state;
  Request request;
  bool allowed;
  const char* status;  // English; "" leaves the status line
  const char* box;     // English; "" shows none
};

const std::string kBusy = "An update or client preparation is running.";
const std::string kFinish = "Finish the update before closing the launcher.";
const std::string kHandOver = "Updating the launcher; wait to play";
const std::string kAccount2 = "Wait until account 2 is ready";

// clang-format off
const Row kTable[] = {
    {Work::Idle, Request::Play, true, "", ""},
    {Work::Idle, Request::Repair, true, "", ""},
    {Work::Idle, Request::StartupUpdate, true, "", ""},
    {Work::Idle, Request::Settings, true, "", ""},
    {Work::Idle, Request::Language, true, "", ""},
    {Work::Idle, Request::Close, true, "", ""},

    {Work::Updating, Request::Play, false, "", kBusy.c_str()},
    {Work::Updating, Request::Repair, false, "", ""},  // the running job goes on
    {Work::Updating, Request::StartupUpdate, false, "", ""},
    {Work::Updating, Request::Settings, true, "", ""},
    {Work::Updating, Request::Language, true, "", ""},
    {Work::Updating, Request::Close, false, "", kFinish.c_str()},

    {Work::HandOver, Request::Play, false, kHandOver.c_str(), kHandOver.c_str()},
    {Work::HandOver, Request::Repair, false, "", ""},
    {Work::HandOver, Request::StartupUpdate, true, "", ""},  // the new build's own check ends it
    {Work::HandOver, Request::Settings, true, "", ""},
    {Work::HandOver, Request::Language, true, "", ""},
    {Work::HandOver, Request::Close, false, "", kFinish.c_str()},

    {Work::SecondAccount, Request::Play, false, "", kBusy.c_str()},
    {Work::SecondAccount, Request::Repair, false, kAccount2.c_str(), kAccount2.c_str()},
    {Work::SecondAccount, Request::StartupUpdate, false, "", ""},
    {Work::SecondAccount, Request::Settings, true, "", ""},
    {Work::SecondAccount, Request::Language, true, "", ""},
    {Work::SecondAccount, Request::Close, true, "", ""},

    {Work::Closing, Request::Play, false, "", ""},
    {Work::Closing, Request::Repair, false, "", ""},
    {Work::Closing, Request::StartupUpdate, false, "", ""},
    {Work::Closing, Request::Settings, false, "", ""},
    {Work::Closing, Request::Language, true, "", ""},
    {Work::Closing, Request::Close, false, "", ""},
};
// clang-format on

// The same texts in Spanish.
std::string spanish(const std::string& english) {
  if (english == kBusy) return "Hay una actualización o preparación del cliente en curso.";
  if (english == kFinish) return "Esperá que termine la actualización antes de cerrar.";
  if (english == kHandOver) return "Actualizando el launcher; esperá para jugar";
  if (english == kAccount2) return "Esperá a que la cuenta 2 esté lista";
  return english;
}

TEST(LauncherWorkTest, EveryRequestInEveryStateHasItsAnswer) {
  // The table covers every pair exactly once.
  for (Work w : kStates) {
    for (Request r : kRequests) {
      int rows = 0;
      for (const Row& row : kTable) rows += row.state == w && row.request == r;
      EXPECT_EQ(rows, 1) << workName(w) << " / " << requestName(r);
    }
  }
  for (const Row& row : kTable) {
    for (const std::string language : {"en", "es"}) {
      SCOPED_TRACE(std::string(workName(row.state)) + " / " + requestName(row.request) + " / " + language);
      const bool es = language == "es";
      const WorkAnswer want{row.allowed, es ? spanish(row.status) : row.status, es ? spanish(row.box) : row.box};
      EXPECT_EQ(answerRequest(row.state, row.request, language), want);
    }
  }
}

// What the window shows for a refusal: the status line, the box (never
// for the silent start-up update), nothing for a quiet one.
TEST(LauncherWorkTest, ARefusalIsShownOnTheWindowAndAnAllowedRequestChangesNothing) {
  for (const Row& row : kTable) {
    SCOPED_TRACE(std::string(workName(row.state)) + " / " + requestName(row.request));
    testing::FakeWindowSystem ws;
    LauncherState s;
    s.window = &ws;
    s.work = row.state;
    s.statusText = "before";
    EXPECT_EQ(mayStart(s, row.request), row.allowed);
    EXPECT_EQ(s.statusText, *row.status != '\0' ? row.status : "before");
    const bool box = *row.box != '\0' && row.request != Request::StartupUpdate;
    ASSERT_EQ(ws.errorBoxes.size(), box ? 1u : 0u);
    if (box) {
      EXPECT_EQ(ws.errorBoxes[0], std::make_pair(std::string("Kestrune"), std::string(row.box)));
    }
    EXPECT_EQ(s.work, row.state) << "asking never moves the work";
  }
}

TEST(LauncherWorkTest, TheBusyMarkFollowsTheWorkAndNothingLeavesTheClose) {
  LauncherState s;
  const struct {
    Work next;
    bool busy;
  } steps[] = {{Work::Updating, true}, {Work::HandOver, true}, {Work::Idle, false},
               {Work::SecondAccount, true}, {Work::Closing, false}, {Work::Updating, false}};
  for (const auto& step : steps) {
    SCOPED_TRACE(workName(step.next));
    enterWork(s, step.next);
    EXPECT_EQ(s.busy, step.busy);
  }
  EXPECT_EQ(s.work, Work::Closing);
}

// A task's last message ends its work on the window's thread; the update's
// final message while the second account is prepared cannot happen, since
// REPAIR is refused then, but a message from a task that ended never
// clears the mark of the work that runs.
TEST(LauncherWorkTest, OnlyTheEndOfTheWorkClearsBusy) {
  testing::FakeWindowSystem ws;
  LauncherState s;
  s.window = &ws;
  enterWork(s, Work::SecondAccount);
  push(s, jobMsg{.Text = "Preparing account 2: client files", .Percent = 40, .Busy = true});
  push(s, jobMsg{.Text = "Zidaz Ididu no pudo iniciarse: x"});  // Busy false, but the work goes on
  consumeJobs(s);
  EXPECT_TRUE(s.busy);
  EXPECT_EQ(s.work, Work::SecondAccount);
  EXPECT_FALSE(mayStart(s, Request::Play));
  push(s, jobMsg{.Text = "Account 2 started", .Percent = 100, .LaunchComplete = true, .EndsWork = true});
  consumeJobs(s);
  EXPECT_FALSE(s.busy);
  EXPECT_TRUE(s.closing);
  EXPECT_EQ(s.work, Work::Closing);

  // A job that starts a new build enters the hand-over, and goes back to
  // updating when the build's try ended.
  LauncherState u;
  u.window = &ws;
  enterWork(u, Work::Updating);
  push(u, jobMsg{.Text = "Starting the new launcher...", .Percent = 15, .Busy = true, .Enters = Work::HandOver});
  consumeJobs(u);
  EXPECT_EQ(u.work, Work::HandOver);
  push(u, jobMsg{.Percent = 15, .Busy = true, .Enters = Work::Updating});
  consumeJobs(u);
  EXPECT_EQ(u.work, Work::Updating);
  push(u, jobMsg{.Text = "Client verified", .Percent = 100, .Done = true, .EndsWork = true});
  consumeJobs(u);
  EXPECT_EQ(u.work, Work::Idle);
  EXPECT_FALSE(u.busy);
}

}  // namespace
}  // namespace kestrune
