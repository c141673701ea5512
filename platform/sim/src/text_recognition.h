// Text recognition as the program reaches it: every call goes to the recogniser installed at
// the time, so a test can swap it while the program holds on to the facility.
#pragma once

#include "platform/vision.h"

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sim::detail {

class SwitchableRecognition final : public platform::vision::TextRecognition {
  public:
    // None goes back to Tesseract.
    void set(std::shared_ptr<platform::vision::TextRecognition> r);
    bool available() override { return current()->available(); }
    bool image_handling_available() override { return current()->image_handling_available(); }
    std::optional<std::vector<std::string>> supported_languages() override {
        return current()->supported_languages();
    }
    platform::vision::Outcome recognize(const platform::Image& image,
                                        const platform::vision::Options& options) override {
        return current()->recognize(image, options);
    }
    std::vector<platform::vision::Outcome>
    recognize_each(std::span<const platform::vision::Request> requests) override {
        return current()->recognize_each(requests);
    }

  private:
    std::shared_ptr<platform::vision::TextRecognition> current();
    std::mutex mutex_;
    std::shared_ptr<platform::vision::TextRecognition> current_;
};

} // namespace sim::detail
