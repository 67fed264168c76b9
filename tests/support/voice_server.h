// kestrune-voiced as a child process on 127.0.0.1 with its own key and state
// folder, for tests that talk to the real server.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "platform/process_launcher.h"
#include "support/temp_dir.h"

namespace kestrune::testing {

class VoiceServerProcess {
 public:
  // Makes a key with `kestrune-voiced keygen` and starts `serve` on a free
  // port; `extra` are further serve options (--allow-all, ...).
  explicit VoiceServerProcess(std::vector<std::string> extra = {});
  ~VoiceServerProcess();

  bool started() const { return port_ != 0; }
  int port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  const std::string& stateDir() const { return state_; }
  // The server's public key (DER), to pin.
  const Bytes& publicKey() const { return publicKey_; }
  // What the server wrote to its standard error.
  std::string log() const;
  // Runs an operator command (`kestrune-voiced VERB --state DIR ARGS...`);
  // its exit status.
  int command(const std::string& verb, const std::vector<std::string>& args) const;
  // What `kestrune-voiced status` prints (one JSON object), or nothing.
  std::string status() const;
  void stop();

 private:
  TempDir dir_;
  std::string state_;
  std::unique_ptr<ChildProcess> child_;
  int port_ = 0;
  Bytes publicKey_;
};

// The kestrune-voiced program of this build.
std::string voicedProgram();

}  // namespace kestrune::testing
