// Messages from worker tasks to the launcher window.
#pragma once

#include <string>

namespace kestrune {

struct jobMsg {
  std::string Text;  // new status text; empty keeps the current one
  double Percent = 0;
  bool Busy = false;
  bool Done = false;  // the job ended; client verified when Err is empty
  bool LaunchComplete = false;  // the game started; the launcher closes
  std::string Err;  // logged, and shown unless Silent
  bool Silent = false;
};

}  // namespace kestrune
