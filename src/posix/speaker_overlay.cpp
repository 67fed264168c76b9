#include "voice/speaker_overlay.h"

namespace kestrune {

// The panel exists only on Windows.
void runSpeakerOverlay(voiceState&, std::stop_token) {}

}  // namespace kestrune
