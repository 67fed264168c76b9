// A named guard shared by the processes of one user session: whoever holds
// it first keeps it until the object goes or the process ends, however it
// ends. Thread-safe.
#pragma once

#include <memory>
#include <string_view>

namespace kestrune {

class NamedGuard {
 public:
  virtual ~NamedGuard() = default;  // lets go
};

// The guard of this name, or nullptr when another holder has it or it cannot
// be made. Windows: a named mutex that exists is the guard (never waited on).
std::unique_ptr<NamedGuard> acquireNamedMutex(std::string_view name);

}  // namespace kestrune
