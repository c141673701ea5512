// The speech engine behind dictation: a model loaded once and kept between dictations, which
// turns a recording into text. The process-wide engine is whisper with the speech model file;
// tests install a scripted one (base::Scoped<Engine>).
#pragma once

#include "base/installed.h"
#include "base/result.h"

#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace app::macos::voice::speech {

// A loaded model.
class Recogniser {
  public:
    virtual ~Recogniser() = default;
    // Mono 16 kHz samples to text; an empty `language` detects it.
    virtual base::Result<std::string> transcribe(std::span<const float> samples,
                                                 std::string_view language) = 0;
};

class Engine {
  public:
    virtual ~Engine() = default;
    // The model file, verified and loaded.
    virtual base::Result<std::shared_ptr<Recogniser>> load(const std::filesystem::path& path) = 0;
};

} // namespace app::macos::voice::speech

template <>
app::macos::voice::speech::Engine& base::Installed<app::macos::voice::speech::Engine>::fallback();
