// The operating system's process list, as the game detection reads it.
// Thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrune {

struct ProcessEntry {
  std::uint32_t pid = 0;
  std::string imageName;  // the executable's file name as the list reports it
};

class ProcessList {
 public:
  virtual ~ProcessList() = default;
  // A snapshot of all processes, or nullopt when none can be taken.
  virtual std::optional<std::vector<ProcessEntry>> snapshot() = 0;
  // The full image path of a process, or nullopt when it cannot be opened
  // (gone, or running with rights the launcher lacks) or read.
  virtual std::optional<std::string> imagePath(std::uint32_t pid) = 0;
};

ProcessList& systemProcessList();

}  // namespace kestrune
