#include "voice/audio/voice_frames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "base/byte_reader.h"
#include "base/byte_writer.h"
#include "base/win_path.h"
#include "support/fake_clock.h"
#include "support/scripted_wave.h"
#include "support/temp_dir.h"
#include "voice/audio/adpcm.h"
#include "voice/agent/agent_log.h"
#include "voice/audio/audio_devices.h"
#include "voice/audio/audio_worker.h"
#include "voice/link/protocol.h"

namespace kestrune {
namespace {

// The window in front is named by its program's path; its handle is a
// number that changes with every window brought to the front.
class FakeDesktop final : public InputFocus {
 public:
  std::optional<std::string> foregroundImagePath() override {
    ++imageQueries;
    return foreground;
  }
  std::optional<ScreenRect> foregroundRootRect() override { return ScreenRect{0, 0, 1024, 768}; }
  bool keyDown(int vk) override { return held.contains(vk); }
  std::uintptr_t foregroundWindow() override { return foreground ? window : 0; }
  void bringToFront(std::optional<std::string> program) {
    foreground = std::move(program);
    ++window;
  }
  std::optional<std::string> foreground;
  std::uintptr_t window = 100;
  std::set<int> held;
  int imageQueries = 0;
};

class Sent final : public DatagramSocket {
 public:
  Status send(ByteView d) override {
    packets.emplace_back(d.begin(), d.end());
    return {};
  }
  std::vector<Bytes> packets;
};

// n samples: a of value x, then b of value y.
std::vector<std::int16_t> frame(int a, std::int16_t x, int b, std::int16_t y) {
  std::vector<std::int16_t> s(static_cast<std::size_t>(a), x);
  s.insert(s.end(), static_cast<std::size_t>(b), y);
  return s;
}

class VoiceFramesTest : public ::testing::Test {
 public:
  VoiceFramesTest() {
    v.sysDir = sys.path();
    v.conn = sent;
    v.session.connected = v.session.enabled = v.session.inParty = true;
    v.session.sessionId = 9;
    v.session.sessionKey = Bytes(32, 3);
    v.session.name = "Aria";
    v.opts.PTT = false;
    v.capture.gameFocused = true;
    desktop.foreground = winpath::join(sys.path(), "l2.EXE");
    audio.wave = &wave;
    audio.desktop = &desktop;
    audio.startTask = [this](std::function<void()> t) {
      tasks.push_back(std::move(t));
      return Status{};
    };
  }
  // The voice up plaintexts sent so far.
  std::vector<Bytes> voiceUp() {
    std::vector<Bytes> out;
    for (const Bytes& p : sent->packets) {
      auto opened = decryptPacket(p, 9, Bytes(32, 3));
      if (opened && opened->type == kMsgVoiceUp) out.push_back(opened->plaintext);
    }
    return out;
  }
  bool sends(std::vector<std::int16_t> x) {
    const std::size_t before = voiceUp().size();
    sendSound(v, x, audio);
    return voiceUp().size() == before + 1;
  }
  // The last voice up carries nothing but silence (a talk's closing frame).
  bool lastSentSilent() {
    const auto up = voiceUp();
    if (up.empty()) return false;
    ByteReader r(up.back());
    (void)r.u8();
    const auto count = r.u16();
    const auto length = r.u16();
    const auto pcm = decodeIMA(*r.bytes(*length), *count);
    return pcm && std::all_of(pcm->begin(), pcm->end(), [](std::int16_t x) { return x == 0; });
  }
  Bytes voiceDown(std::uint16_t samples, std::uint8_t codec = 1, int lengthDelta = 0, std::uint64_t eight = 0) {
    const std::vector<std::int16_t> pcm(samples, 4000);
    const Bytes block = encodeIMA(pcm);
    Bytes p;
    putU32(p, 42);
    putShortString(p, "Borin");
    putU64(p, eight);
    putU8(p, codec);
    putU16(p, samples);
    putU16(p, static_cast<std::uint16_t>(static_cast<int>(block.size()) + lengthDelta));
    p.insert(p.end(), block.begin(), block.end());
    return p;
  }

  testing::TempDir sys, local;
  testing::FakeClock clock;
  AgentLog log{clock, local / "agent.log"};
  // The devices outlive the state that holds them open.
  testing::ScriptedWave wave;
  FakeDesktop desktop;
  voiceState v{clock, &log};
  std::shared_ptr<Sent> sent = std::make_shared<Sent>();
  AudioServices audio;
  std::vector<std::function<void()>> tasks;
};

TEST_F(VoiceFramesTest, GainTruncatesTowardZeroAndClamps) {
  const struct {
    std::int16_t in;
    std::int64_t gain;
    std::int16_t out;
  } cases[] = {{1234, 100, 1234}, {1234, 0, 0}, {1234, 200, 2468}, {-3, 50, -1}, {3, 50, 1},
               {20000, 200, 32767}, {-20000, 200, -32768}, {-32768, 100, -32768}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.in) + " at " + std::to_string(c.gain));
    EXPECT_EQ(gainedSample(c.in, c.gain), c.out);
  }
}

TEST_F(VoiceFramesTest, VoiceActivationSendsFromAMeanSquareOf300000) {
  // 81 samples each: mean squares 299999 and 300000 exactly.
  EXPECT_FALSE(sends(frame(71, 123, 10, 1524)));
  EXPECT_TRUE(sends(frame(18, 300, 63, 600)));
}

TEST_F(VoiceFramesTest, PushToTalkSendsWhileTheKeyIsHeldWhateverTheLevel) {
  v.opts.PTT = true;
  v.opts.Key = "XBUTTON1";
  EXPECT_FALSE(sends(frame(80, 9000, 0, 0)));
  desktop.held.insert(0x05);
  EXPECT_TRUE(sends(frame(80, 0, 0, 0)));
}

TEST_F(VoiceFramesTest, SwitchesSessionAndFocusStopTheFrame) {
  const auto loud = frame(80, 9000, 0, 0);
  const struct {
    const char* name;
    std::function<void(VoiceFramesTest&)> arrange;
  } cases[] = {
      {"not connected", [](VoiceFramesTest& t) { t.v.session.connected = false; }},
      {"voice off for the character", [](VoiceFramesTest& t) { t.v.session.enabled = false; }},
      {"not in a party", [](VoiceFramesTest& t) { t.v.session.inParty = false; }},
      {"voice switched off", [](VoiceFramesTest& t) { t.v.opts.Enabled = false; }},
      {"microphone muted", [](VoiceFramesTest& t) { t.v.opts.MuteMic = true; }},
      {"another program in front", [](VoiceFramesTest& t) { t.desktop.bringToFront("C:\\Windows\\notepad.exe"); }},
      {"another client's game in front",
       [](VoiceFramesTest& t) { t.desktop.bringToFront("C:\\Other\\system\\L2.exe"); }},
      {"no window in front", [](VoiceFramesTest& t) { t.desktop.bringToFront(std::nullopt); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VoiceFramesTest& t = *this;
    const auto keep =
        std::make_tuple(v.session.connected, v.session.enabled, v.session.inParty, v.opts, desktop.foreground);
    ASSERT_TRUE(sends(loud));
    c.arrange(t);  // no options tick in between: the very next frame stops
    EXPECT_FALSE(sends(loud));
    std::tie(v.session.connected, v.session.enabled, v.session.inParty, v.opts, desktop.foreground) = keep;
    ++desktop.window;
  }
  EXPECT_TRUE(sends(loud)) << "and with everything in place it is sent";
}

// The foreground changes between two frames, with voice activation and with
// push-to-talk (the key held throughout, as when the player types it in
// another program): no frame captured after the game lost the front is
// sent, and frames go out again from the first one after it is back. The
// program behind a window is looked up only when the window in front
// changes, not for every frame.
TEST_F(VoiceFramesTest, FocusChangesBetweenFramesStopTheVeryNextFrame) {
  const auto loud = frame(320, 9000, 0, 0);
  const std::string game = winpath::join(sys.path(), "l2.EXE");
  const struct {
    const char* step;
    std::optional<std::string> front;
    bool sent;
  } steps[] = {
      {"game in front", game, true},
      {"a browser in front", std::string("C:\\Program Files\\Browser\\browser.exe"), false},
      {"still the browser", std::nullopt, false},  // the same window: no new look-up
      {"the desktop (no window)", std::string(), false},
      {"the game again", game, true},
      {"still the game", std::nullopt, true},
  };
  for (const bool ptt : {false, true}) {
    SCOPED_TRACE(ptt ? "push-to-talk" : "voice activation");
    v.opts.PTT = ptt;
    v.opts.Key = "V";
    desktop.held = {0x56};
    desktop.bringToFront(game);
    for (const auto& s : steps) {
      SCOPED_TRACE(s.step);
      if (s.front) {
        if (s.front->empty()) {
          desktop.bringToFront(std::nullopt);
        } else {
          desktop.bringToFront(*s.front);
        }
      }
      const int queries = desktop.imageQueries;
      EXPECT_EQ(sends(loud), s.sent);
      if (!s.front && desktop.foreground) {
        EXPECT_EQ(desktop.imageQueries, queries) << "the same window in front is not looked up again";
      }
    }
  }
}

// The system makes no thread for the microphone or the speaker: the device
// is closed again and the failure logged, never read or fed on the caller's
// (the session's) thread; the next tick tries again.
TEST_F(VoiceFramesTest, ADeviceLoopThatGetsNoThreadClosesTheDeviceAndIsLogged) {
  audio.startTask = [](std::function<void()>) -> Status { return fail("start a thread: Not enough memory."); };
  synchronizeMicFocus(v, audio);
  ensureAudio(v, audio);
  EXPECT_EQ(v.capture.mic, nullptr);
  EXPECT_EQ(v.playback.speaker, nullptr);
  const std::string log = testing::readTestFile(local / "agent.log").value_or("");
  EXPECT_NE(log.find("Microphone: start a thread: Not enough memory."), std::string::npos) << log;
  EXPECT_NE(log.find("Speaker: start a thread: Not enough memory."), std::string::npos) << log;
  audio.startTask = [this](std::function<void()> task) {
    tasks.push_back(std::move(task));
    return Status{};
  };
  synchronizeMicFocus(v, audio);
  EXPECT_NE(v.capture.mic, nullptr) << "opened again at the next tick";
}

// A talk the player ends (the voice level fell for 200 ms, the key let go)
// is closed by one frame of silence, so that listeners fade into silence;
// then nothing is sent until the next talk.
TEST_F(VoiceFramesTest, VoiceActivationStaysOpenFor200MillisecondsAfterTheLevelDrops) {
  const auto loud = frame(320, 9000, 0, 0);
  const auto quiet = frame(320, 20, 0, 0);
  EXPECT_FALSE(sends(quiet)) << "nothing before the voice";
  EXPECT_TRUE(sends(loud));
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(sends(quiet)) << "quiet frame " << i << " inside the hold";
  EXPECT_FALSE(lastSentSilent()) << "frames inside the hold carry what was captured";
  EXPECT_TRUE(sends(quiet)) << "after 200 ms of quiet: the closing frame";
  EXPECT_TRUE(lastSentSilent());
  EXPECT_FALSE(sends(quiet)) << "then nothing";
  EXPECT_TRUE(sends(loud));
  EXPECT_TRUE(sends(frame(160, 20, 0, 0))) << "a new word opens it again";
  v.opts.PTT = true;
  v.opts.Key = "V";
  EXPECT_TRUE(sends(loud)) << "the talk ends with the key up: its closing frame";
  EXPECT_TRUE(lastSentSilent());
  EXPECT_FALSE(sends(loud)) << "push-to-talk has no hold";
  desktop.held.insert(0x56);
  EXPECT_TRUE(sends(loud));
  desktop.bringToFront("C:\\Windows\\notepad.exe");
  EXPECT_FALSE(sends(loud)) << "a talk cut by the focus has no closing frame: nothing is sent after the change";
}

TEST_F(VoiceFramesTest, TheSentFrameCarriesTheGainedSamplesAndMarksALoudLocalSpeaker) {
  v.opts.Gain = 200;
  ASSERT_TRUE(sends(frame(80, 1500, 0, 0)));
  const Bytes p = voiceUp().back();
  ByteReader r(p);
  EXPECT_EQ(r.u8(), 1);
  EXPECT_EQ(r.u16(), 80);
  EXPECT_EQ(r.u16(), 44);
  const Bytes block(p.begin() + 5, p.begin() + 5 + 44);
  EXPECT_EQ(block, encodeIMA(frame(80, 3000, 0, 0)));
  EXPECT_EQ(p.size(), 5u + 44) << "nothing after the block for a first-revision server";
  // A server that speaks revision 2: then the frame's number in the
  // session and its capture time.
  v.session.serverRevision2 = true;
  ASSERT_TRUE(sends(frame(80, 1500, 0, 0)));
  const Bytes p2 = voiceUp().back();
  r = ByteReader(p2, 5 + 44);
  EXPECT_EQ(r.u32(), 2u);
  EXPECT_EQ(r.u32(), captureMillis(clock.now()));
  EXPECT_EQ(r.remaining(), 0u);
  ASSERT_TRUE(v.activeSpeakers.contains(0));
  EXPECT_TRUE(v.activeSpeakers[0].local);
  EXPECT_EQ(v.activeSpeakers[0].name, "Aria");

  // Just under the speaking level: sent, nobody marked.
  v.activeSpeakers.clear();
  v.opts.Gain = 100;
  v.opts.PTT = true;
  desktop.held.insert(0x56);  // V
  EXPECT_TRUE(sends(frame(46, 417, 34, 217)));
  EXPECT_TRUE(v.activeSpeakers.empty());
  EXPECT_TRUE(sends(frame(65, 300, 15, 500)));
  EXPECT_TRUE(v.activeSpeakers.contains(0));
}

// A first-revision server may put anything in the eight bytes after the
// speaker's name: without a session that grants frame stamps they are never
// read, and every frame is played whatever they hold. With the grant, they
// order the frames (a repeated frame number is a duplicate).
TEST_F(VoiceFramesTest, TheEightBytesOfVoiceDownOrderFramesOnlyWhenTheSessionGrantsIt) {
  const struct {
    const char* name;
    std::function<std::uint64_t(int)> eight;  // for frame i
    std::uint32_t capabilities;
    std::int64_t late;                       // samples taken as late or repeated
  } cases[] = {
      {"random", [](int i) { return 0x9E3779B97F4A7C15ull * static_cast<std::uint64_t>(i + 1); }, 0, 0},
      {"constant, upper word set", [](int) { return 0x0000000700000000ull; }, 0, 0},
      {"a millisecond time", [](int i) { return 1797359700000ull + 20ull * static_cast<std::uint64_t>(i); }, 0, 0},
      {"granted: numbered frames", [](int i) { return (static_cast<std::uint64_t>(i + 1) << 32) | 5u; },
       kCapabilityFrameStamps, 0},
      {"granted: one number repeated", [](int) { return std::uint64_t{1} << 32; }, kCapabilityFrameStamps,
       19 * 320},
  };
  ensureAudio(v, audio);
  std::uint8_t speaker = 100;  // one speaker of its own per case
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ++speaker;
    v.session.serverCapabilities = c.capabilities;
    for (int i = 0; i < 20; ++i) {
      Bytes d = voiceDown(320, 1, 0, c.eight(i));
      d[3] = speaker;
      handleVoice(v, d);
      clock.advance(std::chrono::milliseconds(20));
    }
    const SpeakerCounters n = v.mixer->counters()[speaker];
    EXPECT_EQ(n.received, 20 * 320);
    EXPECT_EQ(n.late + n.dropped, c.late);
  }
}

TEST_F(VoiceFramesTest, ReceivedFramesArePlayedAtTheVolumeAndMarkTheirSpeaker) {
  const struct {
    const char* name;
    Bytes plaintext;
    std::int64_t samples;  // queued for the speaker; 0: dropped
  } cases[] = {
      {"79 samples", voiceDown(79), 0},    {"961 samples", voiceDown(961), 0},
      {"codec 2", voiceDown(320, 2), 0},   {"block one byte too long", voiceDown(320, 1, 1), 0},
      {"80 samples", voiceDown(80), 80},   {"960 samples", voiceDown(960), 960},
  };
  ensureAudio(v, audio);
  ASSERT_TRUE(v.playback.speaker);
  ASSERT_EQ(tasks.size(), 1u) << "the playback task";
  v.opts.Volume = 50;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::int64_t before = v.mixer->counters()[42].received;
    handleVoice(v, c.plaintext);
    EXPECT_EQ(v.mixer->counters()[42].received, before + c.samples);
  }
  EXPECT_TRUE(v.activeSpeakers.empty()) << "a speaker is shown when heard, not when a frame arrives";

  // Once the jitter buffer holds its delay, the device's next block is the
  // frame at half volume, and its speaker is shown.
  clock.advance(std::chrono::milliseconds(100));
  const auto decoded = *decodeIMA(ByteView(voiceDown(80)).subspan(4 + 6 + 8 + 5), 80);
  wave.finishOne();
  ASSERT_EQ(v.playback.speaker->refill([this](std::span<std::int16_t> b) { playParty(v, b); }), 1);
  EXPECT_EQ(wave.played.back().at(10), scaledSample(decoded.at(10), 0.5));
  ASSERT_TRUE(v.activeSpeakers.contains(42));
  EXPECT_EQ(v.activeSpeakers[42].name, "Borin");
  EXPECT_FALSE(v.activeSpeakers[42].local);

  v.activeSpeakers.clear();
  v.opts.MuteParty = true;
  const std::int64_t before = v.mixer->counters()[42].received;
  handleVoice(v, voiceDown(320));
  EXPECT_EQ(v.mixer->counters()[42].received, before) << "a muted party is neither played";
  EXPECT_TRUE(v.activeSpeakers.empty()) << "nor shown";
  wave.finishOne();
  ASSERT_EQ(v.playback.speaker->refill([this](std::span<std::int16_t> b) { playParty(v, b); }), 1);
  EXPECT_EQ(wave.played.back(), std::vector<std::int16_t>(320, 0)) << "and what was queued is dropped";
}

// Nobody talking, nothing is played: the speaker's buffers stay with the
// program and the device runs out; the first frame of a talk wakes the
// playback task, which feeds the device again (silence while the delay
// builds up, then the voice), until the talk has ended.
TEST_F(VoiceFramesTest, TheSpeakerIsFedOnlyWhileSomeoneTalks) {
  ensureAudio(v, audio);
  ASSERT_TRUE(v.playback.speaker);
  const auto feed = [this] {
    return v.playback.speaker->refill([this](std::span<std::int16_t> b) { playParty(v, b); },
                                      [this] { return partyQuiet(v); });
  };
  for (int i = 0; i < kPlaybackBuffers; ++i) wave.finishOne();
  EXPECT_EQ(feed(), 0) << "nobody talks";
  EXPECT_EQ(v.playback.speaker->pending(), 0u);

  handleVoice(v, voiceDown(320));
  EXPECT_EQ(wave.wakes, 1) << "the first frame wakes the playback task";
  EXPECT_EQ(feed(), kPlaybackBuffers);
  bool heard = false;
  for (int block = 1; block < 40; ++block) {
    clock.advance(std::chrono::milliseconds(20));
    if (block < 5) handleVoice(v, voiceDown(320));
    wave.finishOne();
    (void)feed();
    heard = heard || wave.played.back() != std::vector<std::int16_t>(320, 0);
  }
  EXPECT_TRUE(heard);
  EXPECT_EQ(wave.wakes, 1) << "frames inside a talk wake nobody";
  for (int i = 0; i < kPlaybackBuffers; ++i) wave.finishOne();
  EXPECT_EQ(feed(), 0) << "the talk has ended";
  EXPECT_EQ(v.playback.speaker->pending(), 0u);
}

TEST_F(VoiceFramesTest, ASpeakerThatCannotOpenIsLoggedAndTriedAgainLater) {
  wave.failing.insert("outOpen");
  ensureAudio(v, audio);
  EXPECT_FALSE(v.playback.speaker);
  EXPECT_NE(testing::readTestFile(local / "agent.log").value_or("").find(" waveOutOpen failed\n"), std::string::npos);
  handleVoice(v, voiceDown(320));  // no speaker: dropped
  wave.failing.clear();
  ensureAudio(v, audio);
  EXPECT_TRUE(v.playback.speaker);
}

TEST_F(VoiceFramesTest, TheMicrophoneFollowsTheFocus) {
  synchronizeMicFocus(v, audio);
  ASSERT_TRUE(v.capture.mic);
  EXPECT_EQ(wave.opened, 1);
  ASSERT_EQ(tasks.size(), 1u);
  synchronizeMicFocus(v, audio);
  EXPECT_EQ(wave.opened, 1) << "open while the game has the focus";

  desktop.foreground = "C:\\Windows\\explorer.exe";
  const auto worker = v.capture.micWorker;
  synchronizeMicFocus(v, audio);
  EXPECT_FALSE(v.capture.mic);
  EXPECT_TRUE(worker->stopRequested());

  desktop.foreground = winpath::join(sys.path(), "L2.exe");
  synchronizeMicFocus(v, audio);
  EXPECT_EQ(wave.opened, 1) << "not before the old microphone has closed";
  tasks[0]();  // the microphone task sees the stop, closes the device
  EXPECT_EQ(wave.closed, 1);
  synchronizeMicFocus(v, audio);
  EXPECT_EQ(wave.opened, 2);

  // Push-to-talk and party mute leave the microphone open; muting it closes it.
  v.opts.PTT = true;
  v.opts.MuteParty = true;
  synchronizeMicFocus(v, audio);
  EXPECT_TRUE(v.capture.mic);
  v.opts.MuteMic = true;
  synchronizeMicFocus(v, audio);
  EXPECT_FALSE(v.capture.mic);
}

TEST_F(VoiceFramesTest, TheMicrophoneTaskSendsWhatItCaptures) {
  auto mic = openMic(wave);
  ASSERT_TRUE(mic.has_value());
  OneShot stop;
  // The device has filled three buffers (and signalled): the task reads all
  // three at its next wake-up; the third stops it.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(wave.capture(frame(320, 9000, 0, 0)));
  int frames = 0;
  micLoop(
      **mic,
      [&](std::vector<std::int16_t>& s) {
        sendSound(v, s, audio);
        if (++frames == 3) stop.raise();
      },
      stop);
  EXPECT_EQ(voiceUp().size(), 3u);
}

}  // namespace
}  // namespace kestrune
