// The end of the process.
#pragma once

namespace kestrune::win32 {

// Ends the process at once with `status`, as the last step of main. Tasks
// that nobody waits for (the news, the shortcut, the wait for a game, a
// launcher update's watch) may still run and use the process-wide services,
// which are never destroyed. The C++ runtime's exit would destroy the
// function-local statics and the threading library's state under them; the
// process ends without running either. Everything the launcher keeps is
// written to disk as it happens.
[[noreturn]] void endProcess(int status);

}  // namespace kestrune::win32
