/*
 * Puts model::load and model::transcribe behind the Engine and Recogniser interfaces: loading
 * yields a shared recogniser that owns its context, so the context lives until the last holder
 * lets go.
 */
#include "app/macos/voice/speech.h"

#include "app/macos/voice/model.h"

namespace app::macos::voice::speech {

namespace {

class Whisper final : public Recogniser {
  public:
    explicit Whisper(model::Context context) : context_(std::move(context)) {}
    base::Result<std::string> transcribe(std::span<const float> samples,
                                         std::string_view language) override {
        return model::transcribe(context_, samples, language);
    }

  private:
    model::Context context_;
};

class WhisperEngine final : public Engine {
  public:
    base::Result<std::shared_ptr<Recogniser>> load(const std::filesystem::path& path) override {
        model::Context context = TRY(model::load(path));
        return std::make_shared<Whisper>(std::move(context));
    }
};

} // namespace

} // namespace app::macos::voice::speech

template <>
app::macos::voice::speech::Engine& base::Installed<app::macos::voice::speech::Engine>::fallback() {
    // Built on the first call and kept from then on, so the returned reference stays valid between
    // calls.
    static app::macos::voice::speech::WhisperEngine whisper;
    return whisper;
}
