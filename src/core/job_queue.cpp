#include "core/job_queue.h"

#include "core/launcher_log.h"
#include "core/launcher_state.h"
#include "core/window_requests.h"
#include "platform/window_system.h"

namespace kestrune {

void push(LauncherState& s, jobMsg m) {
  // The notification is posted under the lock: the window system is detached
  // under the same lock when the window goes away, so a task that outlives
  // the window never reaches a dead object. Posting only queues a message.
  std::lock_guard lock(s.mu);
  s.jobs.push_back(std::move(m));
  if (s.window != nullptr) s.window->postJobsReady();
}

void consumeJobs(LauncherState& s) {
  std::vector<jobMsg> batch;
  {
    std::lock_guard lock(s.mu);
    batch.swap(s.jobs);
  }
  for (const jobMsg& m : batch) {
    if (!m.Text.empty()) s.statusText = m.Text;
    s.percent = m.Percent;
    s.bytesPerSecond = m.BytesPerSecond;
    s.secondsLeft = m.SecondsLeft;
    if (m.Enters) enterWork(s, *m.Enters);
    if (m.EndsWork) endWork(s);
    // Busy follows the window's work, not the message: a task that ends
    // never clears the mark of another that still runs.
    s.busy = workIsBusy(s.work);
    if (m.Done) s.clientVerified = m.Err.empty() && !m.HandedOver;
    if (!m.Err.empty()) {
      logError(m.Err);
      if (!m.Silent) showErr(s, "Kestrune", m.Err);
    }
    if (m.LaunchComplete) beginClose(s);
    if (m.HandedOver) closeForNewLauncher(s);
  }
  redraw(s);
}

}  // namespace kestrune
