// A wave audio interface whose devices the test plays: it records what is
// prepared, queued and written, fills capture buffers on request, marks
// playback buffers done, and fails the calls it is told to.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/wave_audio.h"

namespace kestrune::testing {

class ScriptedWave final : public WaveApi {
 public:
  // Calls that fail: "inOpen", "inStart", "outOpen", "outWrite"; prepare and
  // add fail at the given 1-based call.
  std::set<std::string> failing;
  int failInPrepareAt = 0;
  int failInAddAt = 0;

  Result<Handle> inOpen() override {
    std::lock_guard lock(mu);
    if (failing.contains("inOpen")) return fail("waveInOpen: no device");
    ++opened;
    return Handle{1};
  }
  bool inPrepare(Handle, WaveHeader& h) override {
    std::lock_guard lock(mu);
    if (++inPrepares == failInPrepareAt) return false;
    prepared.insert(&h);
    return true;
  }
  void inUnprepare(Handle, WaveHeader& h) override {
    std::lock_guard lock(mu);
    prepared.erase(&h);
  }
  bool inAdd(Handle, WaveHeader& h) override {
    std::lock_guard lock(mu);
    if (++inAdds == failInAddAt) return false;
    queue.push_back(&h);
    return true;
  }
  bool inStart(Handle) override {
    std::lock_guard lock(mu);
    if (failing.contains("inStart")) return false;
    started = true;
    return true;
  }
  void inStop(Handle) override {}
  void inReset(Handle) override {
    std::lock_guard lock(mu);
    for (WaveHeader* h : queue) h->Flags |= kWaveDone;
    queue.clear();
  }
  void inClose(Handle) override {
    std::lock_guard lock(mu);
    ++closed;
  }
  // The device's event: raised by capture() and finishOne().
  bool inWait(Handle, std::chrono::milliseconds most) override { return waitSignal(inSignal, most); }
  bool outWait(Handle, std::chrono::milliseconds most) override { return waitSignal(outSignal, most); }
  void outWake(Handle) override {
    std::lock_guard lock(mu);
    ++wakes;
    outSignal = true;
    signal.notify_all();
  }
  // The device fills the oldest queued buffer with these samples (at most
  // its length) and marks it done; false when no buffer is queued.
  bool capture(const std::vector<std::int16_t>& samples) {
    std::lock_guard lock(mu);
    if (queue.empty()) return false;
    WaveHeader* h = queue.front();
    queue.pop_front();
    std::uint32_t bytes = 0;
    for (std::int16_t s : samples) {
      if (bytes + 2 > h->BufferLength) break;
      h->Data[bytes++] = static_cast<std::uint8_t>(s);
      h->Data[bytes++] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(s) >> 8);
    }
    h->BytesRecorded = bytes;
    h->Flags |= kWaveDone;
    inSignal = true;
    signal.notify_all();
    return true;
  }

  Result<Handle> outOpen() override {
    std::lock_guard lock(mu);
    if (failing.contains("outOpen")) return fail("waveOutOpen: no device");
    return Handle{2};
  }
  bool outPrepare(Handle, WaveHeader& h) override {
    std::lock_guard lock(mu);
    prepared.insert(&h);
    return true;
  }
  void outUnprepare(Handle, WaveHeader& h) override {
    std::lock_guard lock(mu);
    prepared.erase(&h);
  }
  bool outWrite(Handle, WaveHeader& h) override {
    std::lock_guard lock(mu);
    if (failing.contains("outWrite")) return false;
    std::vector<std::int16_t> samples;
    for (std::uint32_t i = 0; i + 1 < h.BufferLength; i += 2) {
      samples.push_back(static_cast<std::int16_t>(h.Data[i] | h.Data[i + 1] << 8));
    }
    played.push_back(std::move(samples));
    playing.push_back(&h);
    return true;
  }
  void outReset(Handle) override {
    std::lock_guard lock(mu);
    for (WaveHeader* h : playing) h->Flags |= kWaveDone;
    playing.clear();
  }
  void outClose(Handle) override {}
  // The oldest frame still playing has finished.
  void finishOne() {
    std::lock_guard lock(mu);
    if (playing.empty()) return;
    playing.front()->Flags |= kWaveDone;
    playing.pop_front();
    outSignal = true;
    signal.notify_all();
  }

  bool waitSignal(bool& raised, std::chrono::milliseconds most) {
    std::unique_lock lock(mu);
    const bool got = signal.wait_for(lock, most, [&raised] { return raised; });
    raised = false;
    return got;
  }

  std::mutex mu;
  std::condition_variable signal;
  bool inSignal = false, outSignal = false;
  int opened = 0, closed = 0, inPrepares = 0, inAdds = 0, wakes = 0;
  bool started = false;
  std::set<WaveHeader*> prepared;
  std::deque<WaveHeader*> queue;
  std::deque<WaveHeader*> playing;
  std::vector<std::vector<std::int16_t>> played;
};

}  // namespace kestrune::testing
