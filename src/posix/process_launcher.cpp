/*
 * Starts programs with posix_spawn and returns each as a ChildProcess to wait for or kill. The
 * child inherits this process's environment. wait and kill may run on different threads: the mutex
 * guards reaped_, which wait sets once the child is collected and kill checks before it sends a
 * signal.
 */
#include "platform/process_launcher.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "posix/native_path.h"
#include "posix/sys_error.h"

extern char** environ;

namespace kestrune {

namespace {

class PosixChild final : public ChildProcess {
 public:
  explicit PosixChild(pid_t pid) : pid_(pid) {}
  // A child that is never waited for stays a zombie until this process ends;
  // the launcher's children outlive it, which is what releasing means here.
  ~PosixChild() override = default;

  Result<int> wait() override {
    int status = 0;
    pid_t r;
    do {
      r = ::waitpid(pid_, &status, 0);
    } while (r < 0 && errno == EINTR);
    // Locked only after waitpid returns; held during the wait, the mutex would keep kill from
    // ending the child.
    std::lock_guard lock(mu_);
    if (r < 0) return std::unexpected(posix::sysError("wait", std::to_string(pid_), errno));
    reaped_ = true;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // Death by a signal is reported as 128 plus its number, so a child ended by kill gives 137.
    return 128 + WTERMSIG(status);
  }

  Status kill() override {
    std::lock_guard lock(mu_);
    // Once reaped the number may belong to someone else.
    if (reaped_) return fail("kill " + std::to_string(pid_) + ": process already ended");
    if (::kill(pid_, SIGKILL) != 0) return std::unexpected(posix::sysError("kill", std::to_string(pid_), errno));
    return {};
  }

 private:
  pid_t pid_;
  std::mutex mu_;
  bool reaped_ = false;
};

class PosixLauncher final : public ProcessLauncher {
 public:
  std::expected<std::unique_ptr<ChildProcess>, StartFailure> start(const LaunchRequest& request) override {
    const std::string exe = posix::nativePath(request.executable);
    const std::string dir = posix::nativePath(request.workingDirectory);
    std::vector<std::string> args{exe};
    args.insert(args.end(), request.arguments.begin(), request.arguments.end());
    std::vector<char*> argv;
    // argv points into the strings of args, so args must be complete before this loop and stay
    // unchanged until the spawn.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Changes the folder in the child only; this process keeps its own.
    if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    pid_t pid = 0;
    const int err = ::posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number instead of setting errno.
    if (err != 0) return std::unexpected(StartFailure{posix::sysError("start", request.executable, err)});
    return std::make_unique<PosixChild>(pid);
  }
};

}  // namespace

ProcessLauncher& systemProcessLauncher() {
  static PosixLauncher launcher;
  return launcher;
}

}  // namespace kestrune
