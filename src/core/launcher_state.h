// The launcher's process-wide record. Fields above the lock belong to the
// window's thread (start-up counts as that thread); fields below it are
// guarded by the one launcher-state lock, held only for short copies.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/job_queue.h"
#include "core/launcher_work.h"
#include "core/news_item.h"
#include "platform/canvas.h"
#include "platform/window_system.h"

namespace kestrune {

inline constexpr int kFadeTimer = 1;

inline constexpr int kFadeTimerMs = 25;
inline constexpr int kNewsTimer = 2;
inline constexpr int kNewsTimerMs = 600000;

struct LauncherState {
  // The window system while window mode runs (nullptr before, after, and in
  // the other modes); it holds the window handle, which exists from creation
  // until destruction. Set and cleared under the lock; the window's thread
  // reads it freely, other tasks only under the lock.
  WindowSystem* window = nullptr;
  // Set before any task starts and never changed afterwards (except Auto).
  std::string clientRoot;
  cfg config;

  // Window's thread.
  std::string language = "en";
  // The background picture as a platform bitmap (0 when it failed to load);
  // made before the window exists and freed after the message loop.
  std::uintptr_t backgroundBitmap = 0;
  int hoveredButton = 0;
  int pressedButton = 0;
  // The button the keyboard acts on (PLAY at first), and whether its ring
  // shows: from the first key press on, until a mouse click.
  int focusedButton = 1;
  bool focusVisible = false;
  bool captureMode = false;
  bool closing = false;
  int alpha = 0;
  std::string statusText;
  double percent = 0;
  // The download's speed and time left; 0 while they are not shown.
  double bytesPerSecond = 0;
  std::int64_t secondsLeft = 0;
  bool clientVerified = false;
  // Work in progress is shown; follows `work` (see core/launcher_work.h).
  bool busy = false;
  // What the window is doing now; every request is asked of it.
  Work work = Work::Idle;

  // Launcher-state lock and what it guards.
  std::mutex mu;
  std::vector<jobMsg> jobs;
  bool newsFetching = false;
  // The update task has not returned yet (it may still be ending after the
  // window took its last message); never two at once.
  bool updateJob = false;
  bool newsLoaded = false;
  std::string newsError;
  std::vector<item> news;  // at most four, in the answer's order
  // Thumbnail bitmaps by the exact Image text of their item; a bitmap is
  // replaced and freed only under the lock, and drawn under it.
  std::map<std::string, std::uintptr_t> thumbnails;
};

}  // namespace kestrune
