#include "core/running_games.h"

#include <gtest/gtest.h>

#include <map>

namespace kestrune {
namespace {

class FakeProcesses : public ProcessList {
 public:
  std::optional<std::vector<ProcessEntry>> snapshot() override {
    if (failSnapshot) return std::nullopt;
    std::vector<ProcessEntry> out;
    for (const auto& [pid, p] : procs) out.push_back({pid, p.first});
    return out;
  }
  std::optional<std::string> imagePath(std::uint32_t pid) override {
    auto it = procs.find(pid);
    if (it == procs.end() || it->second.second.empty()) return std::nullopt;  // cannot be opened
    return it->second.second;
  }
  std::map<std::uint32_t, std::pair<std::string, std::string>> procs;
  bool failSnapshot = false;
};

TEST(RunningGameRoots, FindsGamesInSystemFolders) {
  FakeProcesses p;
  p.procs[1] = {"L2.exe", "C:\\Games\\L2\\system\\L2.exe"};
  p.procs[2] = {"l2.EXE", "C:\\Games\\L2\\_Kestrune_Cuenta2\\SYSTEM\\l2.EXE"};
  p.procs[3] = {"L2.bin", "D:\\Other\\system\\L2.bin"};
  p.procs[4] = {"L2Test.exe", "E:\\Test\\system\\L2Test.exe"};
  p.procs[5] = {"L2.exe", "F:\\Bin\\bin\\L2.exe"};
  p.procs[6] = {"L2.exe", ""};  // elevated: cannot be opened
  p.procs[7] = {"explorer.exe", "C:\\Windows\\explorer.exe"};
  const std::set<std::string> want = {"c:\\games\\l2", "c:\\games\\l2\\_kestrune_cuenta2", "d:\\other"};
  EXPECT_EQ(runningGameRoots(p), want);
  for (const char* root : {"C:/Games/L2/", "c:\\games\\l2\\.", "C:\\GAMES\\L2\\_Kestrune_Cuenta2"}) {
    SCOPED_TRACE(root);
    EXPECT_TRUE(gameRunningIn(root, p));
  }
  EXPECT_FALSE(gameRunningIn("E:\\Test", p));
  EXPECT_FALSE(gameRunningIn("F:\\Bin", p));
}

TEST(RunningGameRoots, EmptyWhenTheListCannotBeRead) {
  FakeProcesses p;
  p.procs[1] = {"L2.exe", "C:\\Games\\L2\\system\\L2.exe"};
  p.failSnapshot = true;
  EXPECT_TRUE(runningGameRoots(p).empty());
  EXPECT_FALSE(gameRunningIn("C:\\Games\\L2", p));
}

}  // namespace
}  // namespace kestrune
