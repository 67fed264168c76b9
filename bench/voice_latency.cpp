// From a capture buffer finished by the device to its voice packet leaving
// the agent: the microphone task's wake-up on the device's event, the level
// and focus checks, the IMA ADPCM encoding and the sealing, against the 20 ms
// frame itself. A device thread finishes one 20 ms buffer every 20 ms, as
// winmm does, and signals the event.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "voice/audio/audio_devices.h"
#include "voice/audio/voice_frames.h"

using namespace kestrune;
using Steady = std::chrono::steady_clock;

namespace {

// Capture device whose buffers a thread finishes on a 20 ms beat; it notes
// when each one was finished.
class BeatDevice final : public WaveApi {
 public:
  Result<Handle> inOpen() override { return Handle{1}; }
  bool inPrepare(Handle, WaveHeader&) override { return true; }
  void inUnprepare(Handle, WaveHeader&) override {}
  bool inAdd(Handle, WaveHeader& h) override {
    std::lock_guard lock(mu);
    queue.push_back(&h);
    return true;
  }
  bool inStart(Handle) override { return true; }
  void inStop(Handle) override {}
  void inReset(Handle) override {}
  void inClose(Handle) override {}
  bool inWait(Handle, std::chrono::milliseconds most) override {
    std::unique_lock lock(mu);
    const bool got = cv.wait_for(lock, most, [this] { return signalled; });
    signalled = false;
    return got;
  }
  bool outWait(Handle, std::chrono::milliseconds) override { return false; }
  void outWake(Handle) override {}
  Result<Handle> outOpen() override { return fail("none"); }
  bool outPrepare(Handle, WaveHeader&) override { return false; }
  void outUnprepare(Handle, WaveHeader&) override {}
  bool outWrite(Handle, WaveHeader&) override { return false; }
  void outReset(Handle) override {}
  void outClose(Handle) override {}

  // Finishes the oldest queued buffer with a loud frame.
  void finishOne() {
    std::lock_guard lock(mu);
    if (queue.empty()) return;
    WaveHeader* h = queue.front();
    queue.erase(queue.begin());
    for (std::uint32_t i = 0; i < h->BufferLength; i += 2) {
      h->Data[i] = 0x28;  // 9000
      h->Data[i + 1] = 0x23;
    }
    h->BytesRecorded = h->BufferLength;
    finished.push_back(Steady::now());
    std::atomic_ref<std::uint32_t>(h->Flags).fetch_or(kWaveDone, std::memory_order_release);
    signalled = true;
    cv.notify_all();
  }
  std::mutex mu;
  std::condition_variable cv;
  bool signalled = false;
  std::vector<WaveHeader*> queue;
  std::vector<Steady::time_point> finished;
};

class Stamped final : public DatagramSocket {
 public:
  Status send(ByteView) override {
    std::lock_guard lock(mu);
    sent.push_back(Steady::now());
    return {};
  }
  std::mutex mu;
  std::vector<Steady::time_point> sent;
};

class GameInFront final : public InputFocus {
 public:
  std::optional<std::string> foregroundImagePath() override { return "C:\\Games\\L2\\system\\L2.exe"; }
  std::optional<ScreenRect> foregroundRootRect() override { return ScreenRect{0, 0, 1024, 768}; }
  bool keyDown(int) override { return false; }
};

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::atoi(argv[1]) : 500;
  BeatDevice device;
  GameInFront desktop;
  auto socket = std::make_shared<Stamped>();
  voiceState v(systemClock());
  v.sysDir = "C:\\Games\\L2\\system";
  v.conn = socket;
  v.session.connected = v.session.enabled = v.session.inParty = true;
  v.capture.gameFocused = true;
  v.session.sessionId = 1;
  v.session.sessionKey = Bytes(32, 1);
  v.opts.PTT = false;
  AudioServices audio;
  audio.wave = &device;
  audio.desktop = &desktop;

  auto mic = openMic(device);
  OneShot stop;
  std::thread task([&] {
    micLoop(**mic, [&](std::vector<std::int16_t>& s) { sendSound(v, s, audio); }, stop);
  });
  // The device's beat wanders: a new phase every frame.
  auto next = Steady::now();
  for (int i = 0; i < frames; ++i) {
    next += std::chrono::microseconds(20000 + (i * 1700) % 5000);
    std::this_thread::sleep_until(next);
    device.finishOne();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  stop.raise();
  task.join();

  std::vector<double> ms;
  {
    std::lock_guard a(device.mu), b(socket->mu);
    for (std::size_t i = 0; i < std::min(device.finished.size(), socket->sent.size()); ++i) {
      ms.push_back(std::chrono::duration<double, std::milli>(socket->sent[i] - device.finished[i]).count());
    }
  }
  std::sort(ms.begin(), ms.end());
  if (ms.empty()) {
    std::fprintf(stderr, "no frame was sent\n");
    return 1;
  }
  std::printf("frames: %zu captured, %zu sent\n", device.finished.size(), ms.size());
  std::printf("baseline: the 20 ms frame itself\n");
  std::printf("buffer finished -> packet sent: median %.2f ms, 99th percentile %.2f ms, worst %.2f ms (goal: under 5 ms)\n",
              ms[ms.size() / 2], ms[ms.size() * 99 / 100], ms.back());
  return 0;
}
