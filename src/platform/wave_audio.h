// The wave audio interface: the default capture and playback devices, 16 kHz
// mono 16-bit PCM, buffers the device fills or plays and marks done, and an
// event per device that it signals each time it is done with one. One call
// per system function; the logic of buffers lives above it
// (voice/audio_devices).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "base/error.h"

namespace kestrune {

// The platform's buffer header, field for field (WAVEHDR on Windows: 48
// bytes on 64-bit). The device writes BytesRecorded and Flags while it owns
// the buffer.
struct WaveHeader {
  std::uint8_t* Data = nullptr;
  std::uint32_t BufferLength = 0;
  std::uint32_t BytesRecorded = 0;
  std::uintptr_t User = 0;
  std::uint32_t Flags = 0;
  std::uint32_t Loops = 0;
  WaveHeader* Next = nullptr;
  std::uintptr_t Reserved = 0;
};
inline constexpr std::uint32_t kWaveDone = 1;

// The done bit, read while the device may be writing it.
inline bool waveDone(WaveHeader& h) {
  return (std::atomic_ref<std::uint32_t>(h.Flags).load(std::memory_order_acquire) & kWaveDone) != 0;
}

inline constexpr std::uint32_t kWaveSampleRate = 16000;

// Each open device is used by one task at a time.
class WaveApi {
 public:
  using Handle = std::uintptr_t;
  virtual ~WaveApi() = default;

  // Capture. Open failures carry the system's text.
  virtual Result<Handle> inOpen() = 0;
  virtual bool inPrepare(Handle h, WaveHeader& head) = 0;
  virtual void inUnprepare(Handle h, WaveHeader& head) = 0;
  virtual bool inAdd(Handle h, WaveHeader& head) = 0;
  virtual bool inStart(Handle h) = 0;
  virtual void inStop(Handle h) = 0;
  virtual void inReset(Handle h) = 0;
  virtual void inClose(Handle h) = 0;
  // Waits until the device has finished a buffer since the last wait (true)
  // or the time is up (false).
  virtual bool inWait(Handle h, std::chrono::milliseconds most) = 0;

  // Playback.
  virtual Result<Handle> outOpen() = 0;
  virtual bool outPrepare(Handle h, WaveHeader& head) = 0;
  virtual void outUnprepare(Handle h, WaveHeader& head) = 0;
  virtual bool outWrite(Handle h, WaveHeader& head) = 0;
  virtual void outReset(Handle h) = 0;
  virtual void outClose(Handle h) = 0;
  virtual bool outWait(Handle h, std::chrono::milliseconds most) = 0;
  // Ends a wait on the playback device's event early.
  virtual void outWake(Handle h) = 0;
};

// winmm on Windows; natively there is no device (every open fails).
WaveApi& systemWaveApi();

}  // namespace kestrune
