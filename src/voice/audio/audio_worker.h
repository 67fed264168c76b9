// The task that reads the microphone or feeds the speaker: one loop, at
// audio priority, on a std::thread of its own, until it is asked to stop.
// The worker owns its thread: whoever ends the worker has the loop stopped
// and the thread joined (never with the voiceState lock held: the loops
// take it).
#pragma once

#include <functional>
#include <memory>
#include <thread>

#include "base/error.h"
#include "platform/tasks.h"
#include "voice/audio/one_shot.h"

namespace kestrune {

class AudioWorker {
 public:
  // The loop: runs until `stop` is raised.
  using Loop = std::function<void(OneShot& stop)>;

  // Starts `loop` on a thread of its own; with a starter (a test's own), the
  // starter runs it where it likes instead. Without a thread, the loop never
  // runs: the system's reason.
  static Result<std::unique_ptr<AudioWorker>> start(Loop loop, const TaskStarter& starter = {});

  // Asks the loop to stop and joins the thread it started (a starter's task
  // is not waited for).
  ~AudioWorker();
  AudioWorker(const AudioWorker&) = delete;
  AudioWorker& operator=(const AudioWorker&) = delete;

  // Asks the loop to stop; returns at once.
  void stop() { stop_->raise(); }
  bool stopRequested() { return stop_->raised(); }
  // The loop has returned.
  bool done() { return done_->raised(); }
  // Until the loop has returned and its thread has ended.
  void join();

 private:
  AudioWorker() = default;

  // Shared with the task, which may outlive a worker whose starter holds it.
  std::shared_ptr<OneShot> stop_ = std::make_shared<OneShot>();
  std::shared_ptr<OneShot> done_ = std::make_shared<OneShot>();
  std::thread thread_;
};

}  // namespace kestrune
