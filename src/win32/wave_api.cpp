/*
 * Records and plays 16-bit mono PCM through winmm behind the portable WaveApi. Opening a device
 * creates an event that winmm signals, and events_ maps the device handle to it so that inWait and
 * outWait can block on it. Buffers are the caller's WaveHeader objects, passed to winmm in place.
 * They must be prepared before they are queued, and stay valid and unmoved until the device has
 * given them back and they are unprepared.
 */
#include "platform/wave_audio.h"
#include "platform/tasks.h"

#include <windows.h>
#include <mmsystem.h>

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <mutex>

#include "win32/handle.h"
#include "win32/system_error.h"

namespace kestrune {

// The portable header is the system's, field for field.
static_assert(sizeof(WaveHeader) == sizeof(WAVEHDR));
// hdr() casts a WaveHeader straight to WAVEHDR, so a field at another offset would make winmm read
// and write the wrong memory.
static_assert(offsetof(WaveHeader, BufferLength) == offsetof(WAVEHDR, dwBufferLength));
static_assert(offsetof(WaveHeader, BytesRecorded) == offsetof(WAVEHDR, dwBytesRecorded));
static_assert(offsetof(WaveHeader, Flags) == offsetof(WAVEHDR, dwFlags));
static_assert(offsetof(WaveHeader, Reserved) == offsetof(WAVEHDR, reserved));
static_assert(kWaveDone == WHDR_DONE);

namespace {

WAVEFORMATEX voiceFormat() {
  WAVEFORMATEX f{};
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = 1;
  f.nSamplesPerSec = kWaveSampleRate;
  // One channel of 16 bits is 2 bytes per sample frame, which gives both this rate and the block
  // alignment. PCM needs the three values to agree.
  f.nAvgBytesPerSec = kWaveSampleRate * 2;
  f.nBlockAlign = 2;
  f.wBitsPerSample = 16;
  f.cbSize = 0;
  return f;
}

WAVEHDR* hdr(WaveHeader& h) { return reinterpret_cast<WAVEHDR*>(&h); }
HWAVEIN in(WaveApi::Handle h) { return reinterpret_cast<HWAVEIN>(h); }
HWAVEOUT out(WaveApi::Handle h) { return reinterpret_cast<HWAVEOUT>(h); }

// The buffer starts zeroed, so if winmm has no text for the code it stays empty and the result is
// "error N".
std::string mmText(MMRESULT r, bool input) {
  wchar_t buf[MAXERRORLENGTH] = {};
  if (input) {
    ::waveInGetErrorTextW(r, buf, MAXERRORLENGTH);
  } else {
    ::waveOutGetErrorTextW(r, buf, MAXERRORLENGTH);
  }
  std::string s;
  // Keeps ASCII and turns each other UTF-16 unit into '?', so a localised message loses its
  // accents but stays valid single-byte text.
  for (const wchar_t* p = buf; *p != 0; ++p) s += static_cast<char>(*p < 128 ? *p : '?');
  return s.empty() ? "error " + std::to_string(r) : s;
}

// "what: <winmm's text>", with the kind the code means and the code.
Error mmError(const char* what, MMRESULT r, bool input) {
  const ErrorKind kind = r == MMSYSERR_ALLOCATED                               ? ErrorKind::Busy
                         : r == MMSYSERR_BADDEVICEID || r == MMSYSERR_NODRIVER ? ErrorKind::NotFound
                                                                               : ErrorKind::Other;
  return Error(kind, std::string(what) + ": " + mmText(r, input), {ErrorDomain::MmResult, static_cast<std::int64_t>(r)});
}

// "what: no event: N" for the event a device signals.
Error noEvent(const char* what) {
  // Read first, before the string work below can make a call that changes it.
  const DWORD err = ::GetLastError();
  return Error(win32::kindOfCode(err), std::string(what) + ": no event: " + std::to_string(err),
               {ErrorDomain::Win32, static_cast<std::int64_t>(err)});
}

class Winmm final : public WaveApi {
 public:
  Result<Handle> inOpen() override {
    HWAVEIN h = nullptr;
    WAVEFORMATEX f = voiceFormat();
    // Auto-reset and unsignalled at first: each successful wait clears it. Several buffers
    // finishing close together may leave one signal, so a caller should check the headers' done
    // flags after waking and not count wakes.
    win32::UniqueHandle event(::CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (!event) return std::unexpected(noEvent("waveInOpen"));
    const MMRESULT r = ::waveInOpen(&h, WAVE_MAPPER, &f, reinterpret_cast<DWORD_PTR>(event.get()), 0, CALLBACK_EVENT);
    if (r != MMSYSERR_NOERROR) return std::unexpected(mmError("waveInOpen", r, true));
    // Only an opened device's event is kept; on the failure paths above the UniqueHandle closes
    // it.
    keep(reinterpret_cast<Handle>(h), std::move(event));
    return reinterpret_cast<Handle>(h);
  }
  bool inPrepare(Handle h, WaveHeader& w) override {
    return ::waveInPrepareHeader(in(h), hdr(w), sizeof(WAVEHDR)) == MMSYSERR_NOERROR;
  }
  void inUnprepare(Handle h, WaveHeader& w) override { ::waveInUnprepareHeader(in(h), hdr(w), sizeof(WAVEHDR)); }
  bool inAdd(Handle h, WaveHeader& w) override {
    return ::waveInAddBuffer(in(h), hdr(w), sizeof(WAVEHDR)) == MMSYSERR_NOERROR;
  }
  bool inStart(Handle h) override { return ::waveInStart(in(h)) == MMSYSERR_NOERROR; }
  void inStop(Handle h) override { ::waveInStop(in(h)); }
  // Unlike waveInStop, which leaves the empty buffers queued, this gives all pending buffers back
  // as done, so they can then be unprepared.
  void inReset(Handle h) override { ::waveInReset(in(h)); }
  void inClose(Handle h) override {
    ::waveInClose(in(h));
    // Comes after the close because winmm may signal the event until then.
    forget(h);
  }
  bool inWait(Handle h, std::chrono::milliseconds most) override { return wait(h, most); }

  Result<Handle> outOpen() override {
    HWAVEOUT h = nullptr;
    WAVEFORMATEX f = voiceFormat();
    win32::UniqueHandle event(::CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (!event) return std::unexpected(noEvent("waveOutOpen"));
    const MMRESULT r = ::waveOutOpen(&h, WAVE_MAPPER, &f, reinterpret_cast<DWORD_PTR>(event.get()), 0, CALLBACK_EVENT);
    if (r != MMSYSERR_NOERROR) return std::unexpected(mmError("waveOutOpen", r, false));
    keep(reinterpret_cast<Handle>(h), std::move(event));
    return reinterpret_cast<Handle>(h);
  }
  bool outPrepare(Handle h, WaveHeader& w) override {
    return ::waveOutPrepareHeader(out(h), hdr(w), sizeof(WAVEHDR)) == MMSYSERR_NOERROR;
  }
  void outUnprepare(Handle h, WaveHeader& w) override { ::waveOutUnprepareHeader(out(h), hdr(w), sizeof(WAVEHDR)); }
  bool outWrite(Handle h, WaveHeader& w) override {
    return ::waveOutWrite(out(h), hdr(w), sizeof(WAVEHDR)) == MMSYSERR_NOERROR;
  }
  // Stops playback and marks all queued buffers done, including those not yet played.
  void outReset(Handle h) override { ::waveOutReset(out(h)); }
  void outClose(Handle h) override {
    ::waveOutClose(out(h));
    forget(h);
  }
  bool outWait(Handle h, std::chrono::milliseconds most) override { return wait(h, most); }
  // Ends an outWait early, though no buffer has finished. With nobody waiting, the signal stays
  // set and the next outWait returns at once. An unknown handle is ignored.
  void outWake(Handle h) override {
    std::lock_guard lock(mu_);
    if (const auto it = events_.find(h); it != events_.end()) ::SetEvent(it->second->get());
  }

 private:
  // Each open device's event, signalled by the device itself.
  void keep(Handle h, win32::UniqueHandle event) {
    std::lock_guard lock(mu_);
    events_[h] = std::make_shared<win32::UniqueHandle>(std::move(event));
  }
  void forget(Handle h) {
    std::lock_guard lock(mu_);
    events_.erase(h);
  }
  // Copies the shared pointer under the lock, then waits without it. outWake and forget can thus
  // take the lock during a long wait, and the event stays open even if forget drops its map entry
  // meanwhile. The result is true for a signal and false for a timeout.
  bool wait(Handle h, std::chrono::milliseconds most) {
    std::shared_ptr<win32::UniqueHandle> event;
    {
      std::lock_guard lock(mu_);
      const auto it = events_.find(h);
      if (it != events_.end()) event = it->second;
    }
    // An unknown or closed device returns false at once, without waiting.
    if (!event) return false;
    return ::WaitForSingleObject(event->get(), static_cast<DWORD>(most.count())) == WAIT_OBJECT_0;
  }

  // Guards events_; it is not held while waiting or during winmm calls.
  std::mutex mu_;
  std::map<Handle, std::shared_ptr<win32::UniqueHandle>> events_;
};

}  // namespace



WaveApi& systemWaveApi() {
  static Winmm api;
  return api;
}

}  // namespace kestrune
