/*
 * Runs one audio loop as a task and tracks it through two shared signals, one asking it to stop
 * and one telling that it has returned.
 */
#include "voice/audio/audio_worker.h"

#include <string>
#include <system_error>

namespace kestrune {

Result<std::unique_ptr<AudioWorker>> AudioWorker::start(Loop loop, const TaskStarter& starter) {
  std::unique_ptr<AudioWorker> worker(new AudioWorker());
  auto task = [loop = std::move(loop), stop = worker->stop_, done = worker->done_] {
    raiseAudioThreadPriority();
    loop(*stop);
    done->raise();
  };
  if (starter) {
    if (Status started = starter(std::move(task)); !started) return std::unexpected(started.error());
    return worker;
  }
  try {
    worker->thread_ = std::thread(std::move(task));
  } catch (const std::system_error& e) {
    return fail(std::string("start a thread: ") + e.what());
  }
  return worker;
}

AudioWorker::~AudioWorker() {
  stop();
  if (thread_.joinable()) thread_.join();
}

void AudioWorker::join() {
  // Does not ask for a stop. Waiting on the signal also covers a starter's task, which has no
  // thread here to join.
  done_->wait();
  if (thread_.joinable()) thread_.join();
}

}  // namespace kestrune
