// The microphone and the speaker on the wave audio interface: six rotating
// capture buffers polled every 5 ms, and a playback queue of at most 25
// frames.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/input_focus.h"
#include "platform/ticker.h"
#include "platform/wave_audio.h"
#include "voice/voice_state.h"

namespace kestrune {

inline constexpr int kCaptureBuffers = 6;
inline constexpr std::uint32_t kCaptureBufferBytes = 640;  // 320 samples, 20 ms
inline constexpr std::size_t kMinFrameSamples = 80;
inline constexpr std::size_t kMaxFrameSamples = 320;
inline constexpr std::size_t kMaxPendingPlayback = 24;  // a frame is dropped above this
inline constexpr std::chrono::milliseconds kMicPollPeriod{5};

using FrameHandler = std::function<void(std::vector<std::int16_t>& samples)>;

// A buffer and its header at fixed addresses for as long as the object
// lives, which is until the header is unprepared.
struct waveBuffer {
  WaveHeader head;
  std::vector<std::uint8_t> data;
};

class micInput {
 public:
  micInput(WaveApi& api, WaveApi::Handle handle) : api_(api), handle_(handle) {}
  ~micInput() { close(); }
  micInput(const micInput&) = delete;
  micInput& operator=(const micInput&) = delete;

  // Hands every finished capture buffer of 80 samples or more to the
  // handler (at most 320 samples) and gives every finished buffer back.
  void read(const FrameHandler& handler);
  // Stops and releases the device and its buffers; safe to repeat.
  void close();
  bool open() const { return handle_ != 0; }

 private:
  friend Result<std::unique_ptr<micInput>> openMic(WaveApi& api);
  WaveApi& api_;
  WaveApi::Handle handle_;
  std::vector<std::unique_ptr<waveBuffer>> buffers_;
};

// The default capture device, started with six buffers.
Result<std::unique_ptr<micInput>> openMic(WaveApi& api);

// Reads the microphone every 5 ms until `stop` is raised.
void micLoop(micInput& mic, const FrameHandler& handler, OneShot& stop,
             const std::function<std::unique_ptr<Ticker>(std::chrono::milliseconds)>& startTicker);

class speakerOutput {
 public:
  speakerOutput(WaveApi& api, WaveApi::Handle handle) : api_(api), handle_(handle) {}
  ~speakerOutput();
  speakerOutput(const speakerOutput&) = delete;
  speakerOutput& operator=(const speakerOutput&) = delete;

  // Queues one frame scaled by `scale` (halves rounded away from zero,
  // clamped to 16 bits); dropped while more than 24 frames are pending.
  void play(const std::vector<std::int16_t>& samples, double scale);
  // Releases the buffers the device has finished with.
  void cleanup();
  std::size_t pending() const { return pending_.size(); }

 private:
  WaveApi& api_;
  WaveApi::Handle handle_;
  std::deque<std::unique_ptr<waveBuffer>> pending_;
};

Result<std::unique_ptr<speakerOutput>> openSpeaker(WaveApi& api);

// One sample of playback: sample × scale, halves away from zero, clamped.
std::int16_t scaledSample(std::int16_t sample, double scale);

// Whether the push-to-talk key or mouse button named is held.
bool isTalkKeyDown(std::string_view keyName, InputFocus& desktop = systemInputFocus());

}  // namespace kestrune
