/*
 * Carries 16-bit samples to and from the wave devices. Capture is polled: at each tick the loop
 * reads the buffers marked done, passes their samples on and queues them again. Playback copies
 * each block into a buffer of its own, released by a later play or on destruction. The driver
 * works on these buffers in place, so each is unprepared before its memory is freed.
 */
#include "voice/audio_devices.h"

#include <algorithm>
#include <cmath>

#include "voice/ptt_key.h"

namespace kestrune {

Result<std::unique_ptr<micInput>> openMic(WaveApi& api) {
  auto handle = api.inOpen();
  if (!handle) return fail("waveInOpen: microphone unavailable");
  auto mic = std::make_unique<micInput>(api, *handle);
  for (int i = 0; i < kCaptureBuffers; ++i) {
    auto b = std::make_unique<waveBuffer>();
    b->data.assign(kCaptureBufferBytes, 0);
    b->head.Data = b->data.data();
    b->head.BufferLength = kCaptureBufferBytes;
    if (!api.inPrepare(*handle, b->head)) return fail("waveInPrepareHeader failed");  // close releases the rest
    if (!api.inAdd(*handle, b->head)) {
      // Not in buffers_ yet, so close would miss it: it is unprepared here, before b frees the
      // memory.
      api.inUnprepare(*handle, b->head);
      return fail("waveInAddBuffer failed");
    }
    mic->buffers_.push_back(std::move(b));
  }
  if (!api.inStart(*handle)) return fail("waveInStart failed");
  return mic;
}

void micInput::read(const FrameHandler& handler) {
  if (handle_ == 0) return;
  for (auto& b : buffers_) {
    if (!waveDone(b->head)) continue;
    const std::size_t n = std::min<std::size_t>(b->head.BytesRecorded / 2, kMaxFrameSamples);
    // A recording that is too short is not passed on, but its buffer is still queued again below.
    if (n >= kMinFrameSamples) {
      std::vector<std::int16_t> samples(n);
      for (std::size_t i = 0; i < n; ++i) {
        samples[i] = static_cast<std::int16_t>(b->data[2 * i] | b->data[2 * i + 1] << 8);
      }
      handler(samples);
    }
    // Cleared before the buffer is queued again: left set, the next poll would read it twice;
    // cleared afterwards, it could wipe a mark the driver had just made.
    std::atomic_ref<std::uint32_t>(b->head.Flags).fetch_and(~kWaveDone, std::memory_order_acq_rel);
    b->head.BytesRecorded = 0;
    (void)api_.inAdd(handle_, b->head);
  }
}

void micInput::close() {
  if (handle_ == 0) return;
  api_.inStop(handle_);
  api_.inReset(handle_);  // every buffer comes back marked done
  for (auto& b : buffers_) api_.inUnprepare(handle_, b->head);
  buffers_.clear();
  api_.inClose(handle_);
  handle_ = 0;
}

void micLoop(micInput& mic, const FrameHandler& handler, OneShot& stop,
             const std::function<std::unique_ptr<Ticker>(std::chrono::milliseconds)>& startTicker) {
  std::unique_ptr<Ticker> ticker = startTicker(kMicPollPeriod);
  while (!stop.raised()) {
    // stop may be raised during the wait, so it is checked again before any sample reaches the
    // handler.
    if (ticker->wait() && !stop.raised()) mic.read(handler);
  }
}

Result<std::unique_ptr<speakerOutput>> openSpeaker(WaveApi& api) {
  auto handle = api.outOpen();
  if (!handle) return fail("waveOutOpen failed");
  return std::make_unique<speakerOutput>(api, *handle);
}

std::int16_t scaledSample(std::int16_t sample, double scale) {
  const double v = std::round(static_cast<double>(sample) * scale);  // halves away from zero
  // Clamped before the cast, as the product may not fit 16 bits: 30000 * 1.5 = 45000 becomes
  // 32767.
  return static_cast<std::int16_t>(std::clamp(v, -32768.0, 32767.0));
}

void speakerOutput::cleanup() {
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (waveDone((*it)->head)) {
      api_.outUnprepare(handle_, (*it)->head);
      it = pending_.erase(it);
    } else {
      ++it;
    }
  }
}

void speakerOutput::play(const std::vector<std::int16_t>& samples, double scale) {
  cleanup();
  // Counted after cleanup, so only blocks the device still holds can keep a new one out; the new
  // block is dropped rather than adding to the delay.
  if (pending_.size() > kMaxPendingPlayback) return;
  auto b = std::make_unique<waveBuffer>();
  b->data.resize(samples.size() * 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const auto v = static_cast<std::uint16_t>(scaledSample(samples[i], scale));
    b->data[2 * i] = static_cast<std::uint8_t>(v);
    b->data[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
  }
  b->head.Data = b->data.data();
  b->head.BufferLength = static_cast<std::uint32_t>(b->data.size());
  if (!api_.outPrepare(handle_, b->head)) return;
  // Only the pointer moves; the header stays at the address outPrepare was given.
  pending_.push_back(std::move(b));
  if (!api_.outWrite(handle_, pending_.back()->head)) {
    api_.outUnprepare(handle_, pending_.back()->head);
    pending_.pop_back();
  }
}

speakerOutput::~speakerOutput() {
  // Played out or not, the device gives every buffer back before it closes.
  api_.outReset(handle_);
  for (auto& b : pending_) api_.outUnprepare(handle_, b->head);
  pending_.clear();
  api_.outClose(handle_);
}

bool isTalkKeyDown(std::string_view keyName, InputFocus& desktop) { return desktop.keyDown(parseTalkVK(keyName)); }

}  // namespace kestrune
