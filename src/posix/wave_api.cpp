/*
 * Provides the system's WaveApi where there is no audio: both open calls fail with a message, the
 * calls that answer with a bool return false, and the rest do nothing. No Handle comes from here,
 * so a caller has to stop at the failed open. The waits return at once, without using up their
 * timeout.
 */
#include "platform/wave_audio.h"
#include "platform/tasks.h"

namespace kestrune {

namespace {

// The agent's audio only exists on Windows: natively no device opens.
class NoWaveDevices final : public WaveApi {
 public:
  Result<Handle> inOpen() override { return fail("waveInOpen: no audio device in this build"); }
  bool inPrepare(Handle, WaveHeader&) override { return false; }
  void inUnprepare(Handle, WaveHeader&) override {}
  bool inAdd(Handle, WaveHeader&) override { return false; }
  bool inStart(Handle) override { return false; }
  void inStop(Handle) override {}
  void inReset(Handle) override {}
  void inClose(Handle) override {}
  bool inWait(Handle, std::chrono::milliseconds) override { return false; }
  Result<Handle> outOpen() override { return fail("waveOutOpen: no audio device in this build"); }
  bool outPrepare(Handle, WaveHeader&) override { return false; }
  void outUnprepare(Handle, WaveHeader&) override {}
  bool outWrite(Handle, WaveHeader&) override { return false; }
  void outReset(Handle) override {}
  void outClose(Handle) override {}
  bool outWait(Handle, std::chrono::milliseconds) override { return false; }
  void outWake(Handle) override {}
};

}  // namespace



// The object is made on the first call and lasts until the program ends, so callers may keep the
// reference. It has no state to share.
WaveApi& systemWaveApi() {
  static NoWaveDevices api;
  return api;
}

}  // namespace kestrune
