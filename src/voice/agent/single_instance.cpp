/*
 * Turns the system folder into a guard name in Windows' per-session Local namespace and hands back
 * whatever the acquire function returns.
 */
#include "voice/agent/single_instance.h"

#include "voice/agent/options.h"

namespace kestrune {

std::string voiceMutexName(std::string_view sysDir) {
  return "Local\\L2KestruneZidazIdidu_" + voiceMutexKey(sysDir);
}

std::unique_ptr<NamedGuard> acquireVoiceSingleton(
    std::string_view sysDir, const std::function<std::unique_ptr<NamedGuard>(std::string_view)>& acquire) {
  return acquire(voiceMutexName(sysDir));
}

}  // namespace kestrune
