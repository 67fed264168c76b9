// The floor of the voice agent's audio under Wine: the same wave devices
// (default capture and playback, 16 kHz mono 16-bit), the same buffers (six
// 20 ms capture buffers, three 20 ms playback buffers) and a wait on their
// events, doing nothing else, for SECONDS (default 60).
//   wine wave_floor.exe [SECONDS]
#include <windows.h>
#include <mmsystem.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
  // Text that does not start with a number gives 0; the loop then never runs and both counts print
  // as 0.
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  WAVEFORMATEX f{};
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = 1;
  f.nSamplesPerSec = 16000;
  // The rate must agree with the fields around it: 16000 samples of 2 bytes on 1 channel make
  // 32000.
  f.nAvgBytesPerSec = 32000;
  f.nBlockAlign = 2;
  f.wBitsPerSample = 16;
  HANDLE inEvent = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE outEvent = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HWAVEIN in = nullptr;
  HWAVEOUT out = nullptr;
  if (::waveInOpen(&in, WAVE_MAPPER, &f, reinterpret_cast<DWORD_PTR>(inEvent), 0, CALLBACK_EVENT) != MMSYSERR_NOERROR ||
      ::waveOutOpen(&out, WAVE_MAPPER, &f, reinterpret_cast<DWORD_PTR>(outEvent), 0, CALLBACK_EVENT) != MMSYSERR_NOERROR) {
    std::fprintf(stderr, "wave_floor: the devices did not open\n");
    return 1;
  }
  // 640 bytes hold 320 samples, 20 ms at 16 kHz, and start as zeros, which play as silence. The
  // headers point into these vectors, so none may be resized while a device holds a buffer.
  std::vector<std::vector<char>> inData(6, std::vector<char>(640)), outData(3, std::vector<char>(640));
  std::vector<WAVEHDR> inHead(6), outHead(3);
  for (int i = 0; i < 6; ++i) {
    inHead[i].lpData = inData[i].data();
    inHead[i].dwBufferLength = 640;
    ::waveInPrepareHeader(in, &inHead[i], sizeof(WAVEHDR));
    ::waveInAddBuffer(in, &inHead[i], sizeof(WAVEHDR));
  }
  ::waveInStart(in);
  for (int i = 0; i < 3; ++i) {
    outHead[i].lpData = outData[i].data();
    outHead[i].dwBufferLength = 640;
    ::waveOutPrepareHeader(out, &outHead[i], sizeof(WAVEHDR));
    ::waveOutWrite(out, &outHead[i], sizeof(WAVEHDR));
  }
  const HANDLE events[] = {inEvent, outEvent};
  // The 100 ms limit on the wait lets the loop notice this deadline even when neither device
  // signals.
  const ULONGLONG end = ::GetTickCount64() + static_cast<ULONGLONG>(seconds) * 1000;
  long captured = 0, played = 0;
  while (::GetTickCount64() < end) {
    ::WaitForMultipleObjects(2, events, FALSE, 100);
    // One wake-up can stand for several finished buffers, and opening a device signals its event
    // too, so the flags decide and every header is looked at.
    for (auto& h : inHead) {
      if (h.dwFlags & WHDR_DONE) {
        h.dwFlags &= ~WHDR_DONE;
        h.dwBytesRecorded = 0;
        ::waveInAddBuffer(in, &h, sizeof(WAVEHDR));
        ++captured;
      }
    }
    for (auto& h : outHead) {
      if (h.dwFlags & WHDR_DONE) {
        ::waveOutWrite(out, &h, sizeof(WAVEHDR));
        ++played;
      }
    }
  }
  ::waveInStop(in);
  ::waveInReset(in);
  ::waveOutReset(out);
  // The resets above must come first: they hand back the queued buffers, and a header still queued
  // cannot be unprepared.
  for (auto& h : inHead) ::waveInUnprepareHeader(in, &h, sizeof(WAVEHDR));
  for (auto& h : outHead) ::waveOutUnprepareHeader(out, &h, sizeof(WAVEHDR));
  ::waveInClose(in);
  ::waveOutClose(out);
  // At 50 buffers a second, 60 s come to about 3000 each way.
  std::printf("wave_floor: %ld buffers captured, %ld played in %d s\n", captured, played, seconds);
  return 0;
}
