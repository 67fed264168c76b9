// Voice frames between the audio devices and the session: what the
// microphone sends, what the speaker plays, and when each device is open.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "base/bytes.h"
#include "platform/input_focus.h"
#include "platform/tasks.h"
#include "platform/wave_audio.h"
#include "voice/agent/voice_state.h"

namespace kestrune {

inline constexpr double kVoiceActivationLevel = 300000;  // mean square; RMS about 548

inline constexpr std::int64_t kVoiceHoldSamples = 3200;   // 200 ms sent after the voice level last held

struct AudioServices {
  WaveApi* wave = &systemWaveApi();
  InputFocus* desktop = &systemInputFocus();
  // How the microphone and playback workers run their loops: none, each on
  // a std::thread of its own; a test's own runs them where it likes.
  TaskStarter startTask;
};

// Sum of squares over the count, in double precision (0 for no samples).
double meanSquare(const std::vector<std::int16_t>& samples);
// Gain in percent: truncated toward zero, clamped to 16 bits.
std::int16_t gainedSample(std::int16_t sample, std::int64_t gainPercent);

// A capture time as a voice frame carries it: milliseconds of the steady
// clock, wrapping.
std::uint32_t captureMillis(std::chrono::steady_clock::time_point t);
// One microphone frame (the microphone task): sent as voice up when the
// session, the switches, the focus and push-to-talk or the voice level allow.
void sendSound(voiceState& v, std::vector<std::int16_t>& samples, const AudioServices& audio);
// One voice down plaintext (the reader task): queued for its speaker's
// jitter buffer and shown.
void handleVoice(voiceState& v, ByteView plaintext);
// One block for the speaker (the playback task): the party mixed at the
// volume, or silence while the party is muted.
void playParty(voiceState& v, std::span<std::int16_t> block);
// Nobody of the party is being played: the speaker need not be fed.
bool partyQuiet(voiceState& v);
// Opens the speaker once a session starts (logged when it cannot) and starts
// the playback task, which the device's events drive.
void ensureAudio(voiceState& v, const AudioServices& audio);
// Stops the microphone and playback tasks and joins both.
void stopAudio(voiceState& v);
// Every second: the microphone open exactly while voice may be sent and the
// game has the focus.
void synchronizeMicFocus(voiceState& v, const AudioServices& audio);

// Whether this client's game owns the window in front now (the full check
// of its program only when the window in front changed).
bool gameInFront(voiceState& v, InputFocus& desktop);

}  // namespace kestrune
