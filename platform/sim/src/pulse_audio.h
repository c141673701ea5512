// The audio device layer on this machine: PulseAudio's sources as input devices, read
// through its simple API.
#pragma once

#include "platform/audio.h"

#include <memory>

namespace sim::detail {

std::unique_ptr<platform::audio::Audio> make_pulse_audio();

} // namespace sim::detail
