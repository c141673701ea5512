// Text recognition on the simulated Mac: Tesseract on the pixels by default, or a recogniser
// that answers exactly what a test scripted.
#pragma once

#include "platform/vision.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sim {

// Tesseract with the language data of `tessdata` (TESSDATA_PREFIX, else the system's folder,
// when none): "en-US" and "ru-RU" are read with `eng` and `rus`. Without any of that data it
// is unavailable; a folder whose data does not load fails to start each request.
std::shared_ptr<platform::vision::TextRecognition>
tesseract_recognition(std::optional<std::filesystem::path> tessdata = std::nullopt);

// Answers every recognition with `answer` and remembers what was asked.
class ScriptedRecognition final : public platform::vision::TextRecognition {
  public:
    bool exists = true;
    bool handles_images = true;
    std::optional<std::vector<std::string>> languages = std::vector<std::string>{"en-US", "ru-RU"};
    std::expected<std::vector<platform::vision::Observation>, platform::vision::Failure> answer;

    bool available() override { return exists; }
    bool image_handling_available() override { return handles_images; }
    std::optional<std::vector<std::string>> supported_languages() override { return languages; }
    std::expected<std::vector<platform::vision::Observation>, platform::vision::Failure>
    recognize(const platform::Image& image, const platform::vision::Options& options) override;

    // The options of every recognition so far, and the size of its image.
    struct Asked {
        platform::vision::Options options;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
    };
    std::vector<Asked> asked() const;

  private:
    mutable std::mutex mutex_;
    std::vector<Asked> asked_;
};

} // namespace sim
