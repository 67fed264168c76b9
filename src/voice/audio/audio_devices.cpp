/*
 * Moves samples between the wave devices and the program through small sets of reused buffers.
 * Each direction keeps the buffers the device holds in a queue, oldest first, and looks only at
 * the front one for the done flag. A loop waits for the device, then handles what is finished and
 * hands the buffers back: captured frames go to a handler, playback blocks come from a source. The
 * open functions return a device already running, and its destructor gives back the headers and
 * the handle, also when opening fails halfway.
 */
#include "voice/audio/audio_devices.h"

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
      // The buffer is not yet in buffers_, so close would miss it; it must be unprepared before
      // its memory goes.
      api.inUnprepare(*handle, b->head);
      return fail("waveInAddBuffer failed");
    }
    mic->inDevice_.push_back(b.get());
    mic->buffers_.push_back(std::move(b));
  }
  if (!api.inStart(*handle)) return fail("waveInStart failed");
  return mic;
}

void micInput::read(const FrameHandler& handler) {
  if (handle_ == 0) return;
  // The device fills its buffers in the order it was given them: the first
  // one not done yet ends what there is to read.
  while (!inDevice_.empty() && waveDone(inDevice_.front()->head)) {
    waveBuffer* b = inDevice_.front();
    inDevice_.pop_front();
    // A full buffer of 640 bytes gives 320 samples. Fewer than 80 are dropped, but the buffer
    // still goes back to the device.
    const std::size_t n = std::min<std::size_t>(b->head.BytesRecorded / 2, kMaxFrameSamples);
    if (n >= kMinFrameSamples) {
      std::vector<std::int16_t> samples(n);
      for (std::size_t i = 0; i < n; ++i) {
        samples[i] = static_cast<std::int16_t>(b->data[2 * i] | b->data[2 * i + 1] << 8);
      }
      handler(samples);
    }
    // Cleared before the buffer is handed over: a flag left from the last round would make it look
    // filled at once. The other header flags stay.
    std::atomic_ref<std::uint32_t>(b->head.Flags).fetch_and(~kWaveDone, std::memory_order_acq_rel);
    b->head.BytesRecorded = 0;
    // A buffer the device does not take back stays out of use.
    if (api_.inAdd(handle_, b->head)) inDevice_.push_back(b);
  }
}

void micInput::close() {
  if (handle_ == 0) return;
  api_.inStop(handle_);
  api_.inReset(handle_);  // every buffer comes back marked done
  // Headers are unprepared while their memory still exists, and the handle closes last because
  // both steps need it.
  for (auto& b : buffers_) api_.inUnprepare(handle_, b->head);
  inDevice_.clear();
  buffers_.clear();
  api_.inClose(handle_);
  handle_ = 0;
}

void micLoop(micInput& mic, const FrameHandler& handler, OneShot& stop) {
  while (!stop.raised()) {
    (void)mic.wait(kDeviceWait);
    // A stop raised during the wait keeps further frames from the handler.
    if (!stop.raised()) mic.read(handler);
  }
}

Result<std::unique_ptr<speakerOutput>> openSpeaker(WaveApi& api) {
  auto handle = api.outOpen();
  if (!handle) return fail("waveOutOpen failed");
  auto speaker = std::make_unique<speakerOutput>(api, *handle);
  const BlockSource silence = [](std::span<std::int16_t> block) { std::fill(block.begin(), block.end(), 0); };
  for (int i = 0; i < kPlaybackBuffers; ++i) {
    auto b = std::make_unique<waveBuffer>();
    b->data.assign(kPlaybackBufferBytes, 0);
    b->head.Data = b->data.data();
    b->head.BufferLength = kPlaybackBufferBytes;
    if (!api.outPrepare(*handle, b->head)) return fail("waveOutOpen failed: no buffer");
    speaker->buffers_.push_back(std::move(b));
    // A failed write does not fail the opening: the buffer waits in idle_ for the next refill.
    if (!speaker->queue(*speaker->buffers_.back(), silence)) speaker->idle_.push_back(speaker->buffers_.back().get());
  }
  return speaker;
}

std::int16_t scaledSample(std::int16_t sample, double scale) {
  const double v = std::round(static_cast<double>(sample) * scale);  // halves away from zero
  return static_cast<std::int16_t>(std::clamp(v, -32768.0, 32767.0));
}

bool speakerOutput::queue(waveBuffer& b, const BlockSource& next) {
  // Zeroed, so whatever the source leaves unwritten plays as silence.
  std::int16_t block[kPlaybackBufferBytes / 2] = {};
  next(block);
  for (std::size_t i = 0; i < std::size(block); ++i) {
    const auto v = static_cast<std::uint16_t>(block[i]);
    b.data[2 * i] = static_cast<std::uint8_t>(v);
    b.data[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
  }
  std::atomic_ref<std::uint32_t>(b.head.Flags).fetch_and(~kWaveDone, std::memory_order_acq_rel);
  if (!api_.outWrite(handle_, b.head)) return false;
  inDevice_.push_back(&b);
  return true;
}

int speakerOutput::refill(const BlockSource& next, const QuietTest& quiet) {
  int queued = 0;
  // The device plays its buffers in the order it was given them.
  while (!inDevice_.empty() && waveDone(inDevice_.front()->head)) {
    idle_.push_back(inDevice_.front());
    inDevice_.pop_front();
  }
  // The count is taken once, so a buffer whose write fails and returns to idle_ is not tried again
  // in this call: three failures end it after three tries.
  for (std::size_t n = idle_.size(); n > 0; --n) {
    // Asked before each buffer, since filling the one before may have used up what there was to
    // play.
    if (quiet && quiet()) break;
    waveBuffer* b = idle_.front();
    idle_.pop_front();
    if (queue(*b, next)) {
      ++queued;
    } else {
      idle_.push_back(b);
    }
  }
  return queued;
}

speakerOutput::~speakerOutput() {
  // Played out or not, the device gives every buffer back before it closes.
  api_.outReset(handle_);
  for (auto& b : buffers_) api_.outUnprepare(handle_, b->head);
  buffers_.clear();
  api_.outClose(handle_);
}

void playbackLoop(speakerOutput& speaker, const BlockSource& next, OneShot& stop, const QuietTest& quiet) {
  while (!stop.raised()) {
    (void)speaker.wait(kDeviceWait);
    // Runs after a timeout too, so buffers left idle get another try without a device event.
    if (!stop.raised()) (void)speaker.refill(next, quiet);
  }
}

bool isTalkKeyDown(std::string_view keyName, InputFocus& desktop) { return desktop.keyDown(parseTalkVK(keyName)); }

}  // namespace kestrune
