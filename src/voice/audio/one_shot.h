// A signal raised once and waited for by another task.
#pragma once

#include <condition_variable>
#include <mutex>

namespace kestrune {

class OneShot {
 public:
  void raise() {
    {
      std::lock_guard lock(mu_);
      raised_ = true;
    }
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return raised_; });
  }
  bool raised() {
    std::lock_guard lock(mu_);
    return raised_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool raised_ = false;
};

}  // namespace kestrune
