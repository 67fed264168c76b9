#include "platform/processes.h"

namespace kestrune {

namespace {

// The game only runs on Windows: natively no process is ever a game.
class NoGameProcesses final : public ProcessList {
 public:
  std::optional<std::vector<ProcessEntry>> snapshot() override { return std::vector<ProcessEntry>{}; }
  std::optional<std::string> imagePath(std::uint32_t) override { return std::nullopt; }
};

}  // namespace

ProcessList& systemProcessList() {
  static NoGameProcesses list;
  return list;
}

}  // namespace kestrune
