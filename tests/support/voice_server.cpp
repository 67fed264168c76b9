/*
 * Runs the voice server program for tests: the constructor makes a key, starts the server through
 * a shell and waits for the port file that tells where it listens. Any step that fails just
 * returns, leaving port_ at 0, so tests must check started() first. Operator commands and status()
 * run the program again on the same state folder.
 */
#include <cstdio>

#include "support/voice_server.h"

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/env.h"

namespace kestrune::testing {

namespace {

// Blocks until the program exits; the error is that of the launch or of the wait.
Result<int> runToEnd(const std::vector<std::string>& args) {
  auto child = systemProcessLauncher().start({.executable = voicedProgram(), .arguments = args});
  if (!child) return std::unexpected(child.error().error);
  return (*child)->wait();
}

}  // namespace

std::string voicedProgram() {
  if (auto set = env::getEnv("KESTRUNE_VOICED"); set && !set->empty()) return *set;
  // The native tree builds it beside the test programs.
  std::error_code ec;
  // /proc/self/exe is Linux's link to the running program; where it cannot be read the result is
  // empty, and the constructor then starts nothing.
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  const auto beside = self.parent_path() / "kestrune-voiced";
  return std::filesystem::exists(beside, ec) ? beside.string() : std::string();
}

VoiceServerProcess::VoiceServerProcess(std::vector<std::string> extra) {
  state_ = dir_ / "state";
  if (voicedProgram().empty()) return;
  // A launch that fails counts as exit status 1, so it ends the setup like a failed keygen.
  if (runToEnd({"keygen", "--out", dir_ / "key"}).value_or(1) != 0) return;
  const auto der = readTestFile(dir_ / "key/voice-public.der");
  if (!der) return;
  publicKey_ = toBytes(*der);
  // The server's standard error goes to a file beside its state.
  std::vector<std::string> args = {"-c", "exec \"$@\" </dev/null >/dev/null 2>>\"$0\"", dir_ / "server.log", voicedProgram(), "serve",
                                   "--key", dir_ / "key/voice-private.pem", "--state", state_,
                                   "--listen", "127.0.0.1:0", "--port-file", dir_ / "port"};
  args.insert(args.end(), extra.begin(), extra.end());
  // The first argument after the script becomes the shell's $0, here the log path, and the rest
  // become "$@". exec replaces the shell, so child_ is the server itself and kill() reaches it.
  auto child = systemProcessLauncher().start({.executable = "/bin/sh", .arguments = args});
  if (!child) return;
  child_ = std::move(*child);
  // Waits about 5 seconds at most (100 times 50 ms). The line break at the end shows that the
  // number is written in full, so "80" of "8080" is not taken for the port.
  for (int i = 0; i < 100; ++i) {
    if (auto text = readTestFile(dir_ / "port"); text && !text->empty() && text->back() == '\n') {
      port_ = std::stoi(*text);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

VoiceServerProcess::~VoiceServerProcess() { stop(); }

void VoiceServerProcess::stop() {
  if (!child_) return;
  (void)child_->kill();
  (void)child_->wait();
  // Makes a second stop() do nothing, as when the destructor follows an explicit call.
  child_.reset();
}

std::string VoiceServerProcess::log() const { return readTestFile(dir_ / "server.log").value_or(""); }

int VoiceServerProcess::command(const std::string& verb, const std::vector<std::string>& args) const {
  std::vector<std::string> all = {verb, "--state", state_};
  all.insert(all.end(), args.begin(), args.end());
  // -1 stands for a command that could not be run or waited for.
  return runToEnd(all).value_or(-1);
}

std::string VoiceServerProcess::status() const {
  const std::string cmd = "'" + voicedProgram() + "' status --state '" + state_ + "'";
  std::FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return {};
  std::string out;
  char buf[4096];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // Output of a run that did not exit with 0 is dropped, so callers don't parse half an answer.
  return ::pclose(p) == 0 ? out : std::string();
}

}  // namespace kestrune::testing
