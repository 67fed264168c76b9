// The microphone and the speaker on the wave audio interface, both driven by
// the device's own events: six capture buffers read in the order the device
// filled them, and three 20 ms playback buffers, each filled again with the
// next block of the party's voices as soon as the device gives it back.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/input_focus.h"
#include "platform/wave_audio.h"
#include "voice/audio/one_shot.h"

namespace kestrune {

inline constexpr int kCaptureBuffers = 6;
inline constexpr std::uint32_t kCaptureBufferBytes = 640;  // 320 samples, 20 ms
inline constexpr std::size_t kMinFrameSamples = 80;
inline constexpr std::size_t kMaxFrameSamples = 320;
inline constexpr int kPlaybackBuffers = 3;
inline constexpr std::uint32_t kPlaybackBufferBytes = 640;  // 320 samples, 20 ms
// The longest wait for a device's event; a device that stops signalling is
// still read this often, and a stop is seen within it.
inline constexpr std::chrono::milliseconds kDeviceWait{100};

using FrameHandler = std::function<void(std::vector<std::int16_t>& samples)>;
// Fills one playback block (320 samples).
using BlockSource = std::function<void(std::span<std::int16_t> block)>;
// Whether there is nothing to play (the device is then left to run out).
using QuietTest = std::function<bool()>;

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
  // handler (at most 320 samples), in the order the device filled them,
  // and gives each back to the device.
  void read(const FrameHandler& handler);
  // Until the device has filled a buffer, or `most` has passed.
  bool wait(std::chrono::milliseconds most) { return handle_ != 0 && api_.inWait(handle_, most); }
  // Stops and releases the device and its buffers; safe to repeat.
  void close();
  bool open() const { return handle_ != 0; }

 private:
  friend Result<std::unique_ptr<micInput>> openMic(WaveApi& api);
  WaveApi& api_;
  WaveApi::Handle handle_;
  std::vector<std::unique_ptr<waveBuffer>> buffers_;
  std::deque<waveBuffer*> inDevice_;  // in the order they were given to it
};

// The default capture device, started with six buffers.
Result<std::unique_ptr<micInput>> openMic(WaveApi& api);

// Reads the microphone each time the device has filled a buffer, until
// `stop` is raised.
void micLoop(micInput& mic, const FrameHandler& handler, OneShot& stop);

class speakerOutput {
 public:
  speakerOutput(WaveApi& api, WaveApi::Handle handle) : api_(api), handle_(handle) {}
  ~speakerOutput();
  speakerOutput(const speakerOutput&) = delete;
  speakerOutput& operator=(const speakerOutput&) = delete;

  // Fills every buffer the device has finished playing, oldest first, with
  // the next block and queues it again; returns how many were queued. While
  // `quiet` says there is nothing to play, buffers are left with the
  // program instead, and the device runs out and stops.
  int refill(const BlockSource& next, const QuietTest& quiet = {});
  // Ends a wait for the device early (from any thread): there is something
  // to play again.
  void wake() { api_.outWake(handle_); }
  // Until the device has finished a buffer, or `most` has passed.
  bool wait(std::chrono::milliseconds most) { return api_.outWait(handle_, most); }
  // Buffers the device holds.
  std::size_t pending() const { return inDevice_.size(); }

 private:
  friend Result<std::unique_ptr<speakerOutput>> openSpeaker(WaveApi& api);
  bool queue(waveBuffer& b, const BlockSource& next);

  WaveApi& api_;
  WaveApi::Handle handle_;
  std::vector<std::unique_ptr<waveBuffer>> buffers_;
  std::deque<waveBuffer*> inDevice_;  // in the order they were queued
  std::deque<waveBuffer*> idle_;      // a write failed: tried again at the next refill
};

// The default playback device, playing three blocks of silence.
Result<std::unique_ptr<speakerOutput>> openSpeaker(WaveApi& api);

// Until `stop` is raised: each block the device gives back is filled by
// `next` and queued again, unless `quiet` says there is nothing to play;
// a wake() starts the device again.
void playbackLoop(speakerOutput& speaker, const BlockSource& next, OneShot& stop, const QuietTest& quiet = {});

// One sample of playback: sample × scale, halves away from zero, clamped.
std::int16_t scaledSample(std::int16_t sample, double scale);

// Whether the push-to-talk key or mouse button named is held.
bool isTalkKeyDown(std::string_view keyName, InputFocus& desktop = systemInputFocus());

}  // namespace kestrune
