// The one owner of the launcher window's work. Every request that may start
// or end something (PLAY, REPAIR, the start-up update, SETTINGS, a language,
// the close) is asked here, on the window's thread, and nowhere else; the
// update job, the second account's preparation and the launcher's hand-over
// to a new build move it from state to state.
#pragma once

#include <string>
#include <string_view>

namespace kestrune {

struct LauncherState;

enum class Work {
  Idle,           // nothing runs: every request is taken
  Updating,       // an update job runs
  HandOver,       // a new launcher build is being started or confirms its start
  SecondAccount,  // the second account's folder is being prepared
  Closing         // the window fades out
};

enum class Request { Play, Repair, StartupUpdate, Settings, Language, Close };

// What the window does with a request: take it, or refuse it with a status
// line and an error box (either may be empty: refused without a word).
struct WorkAnswer {
  bool allowed = false;
  std::string status;
  std::string box;
  bool operator==(const WorkAnswer&) const = default;
};

// The table: the answer to a request in a state, in the player's language.
WorkAnswer answerRequest(Work state, Request request, std::string_view language);

// Whether the window shows work in progress (the busy flag).
bool workIsBusy(Work state);

const char* workName(Work state);
const char* requestName(Request request);

// Window's thread: asks the state's owner; a refusal is shown (its status
// line, its box, a repaint). True when the request may go ahead.
bool mayStart(LauncherState& s, Request request);

// Window's thread: the work moves on. Each keeps the busy flag in step.
void enterWork(LauncherState& s, Work next);
// The task of the current work (update, second account) has reported its
// end: back to idle, unless the window is closing.
void endWork(LauncherState& s);

}  // namespace kestrune
