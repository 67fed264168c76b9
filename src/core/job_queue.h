// Messages from worker tasks to the launcher window, and the queue they
// travel in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/launcher_work.h"

namespace kestrune {

struct LauncherState;

struct jobMsg {
  std::string Text;  // new status text; empty keeps the current one
  double Percent = 0;
  bool Busy = false;
  bool Done = false;  // the job ended; client verified when Err is empty
  bool LaunchComplete = false;  // the game started; the launcher closes
  bool HandedOver = false;  // a new launcher build took over; this one closes
  std::string Err;  // logged, and shown unless Silent
  bool Silent = false;
  // While downloading: the current speed and the time left; 0 hides them.
  double BytesPerSecond = 0;
  std::int64_t SecondsLeft = 0;
  // The work the window is in from this message on (a job that starts a
  // new launcher build, or goes on after its try).
  std::optional<Work> Enters;
  // The task that pushed it has ended: the window's work is idle again.
  bool EndsWork = false;
};

// Any task: appends under the lock, then posts one notification.
void push(LauncherState& s, jobMsg m);
// Window's thread: takes the whole queue over into the state, then repaints.
void consumeJobs(LauncherState& s);

}  // namespace kestrune
