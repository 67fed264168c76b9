// One voice agent per client: a named guard keyed by the system folder.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/named_mutex.h"

namespace kestrune {

// "Local\L2KestruneZidazIdidu_" + voiceMutexKey(sysDir).
std::string voiceMutexName(std::string_view sysDir);

// The guard while this agent may run, nullptr when another agent serves the
// folder or the guard cannot be made. Releasing is letting the object go.
std::unique_ptr<NamedGuard> acquireVoiceSingleton(
    std::string_view sysDir,
    const std::function<std::unique_ptr<NamedGuard>(std::string_view)>& acquire = acquireNamedMutex);

}  // namespace kestrune
