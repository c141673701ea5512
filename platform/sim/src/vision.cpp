// Text recognition of the simulated Mac: Tesseract reads the pixels the compositor drew, from
// the library that recognition_library.h opens.
#include "sim/vision.h"

#include "recognition_library.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <utility>

namespace sim {

namespace {

namespace vision = platform::vision;

// The languages the simulated Mac knows, as the system names them and as Tesseract does.
constexpr std::array<std::pair<std::string_view, std::string_view>, 2> LANGUAGES = {{
    {"en-US", "eng"},
    {"ru-RU", "rus"},
}};

std::filesystem::path default_tessdata() {
    if (const char* prefix = std::getenv("TESSDATA_PREFIX"); prefix && *prefix) return prefix;
    return "/usr/share/tesseract-ocr/5/tessdata";
}

std::string_view tesseract_name(std::string_view tag) {
    for (auto [system, own] : LANGUAGES)
        if (system == tag) return own;
    return {};
}

// A box normalised to a picture of width × height pixels (origin at the bottom-left), as the
// whole pixels it reaches, within the picture.
TextPart in_pixels(const base::Rect& box, std::uint32_t width, std::uint32_t height) {
    const auto at = [](double v, std::uint32_t side) {
        return static_cast<std::uint32_t>(std::clamp(v, 0.0, double(side)));
    };
    const std::uint32_t left = at(std::floor(box.x * width), width);
    const std::uint32_t right = std::max(at(std::ceil((box.x + box.width) * width), width), left);
    const std::uint32_t top = at(std::floor((1 - box.y - box.height) * height), height);
    const std::uint32_t bottom = std::max(at(std::ceil((1 - box.y) * height), height), top);
    return {left, top, right - left, bottom - top};
}

class Tesseract final : public vision::TextRecognition {
  public:
    Tesseract(std::filesystem::path tessdata, std::size_t parts)
        : tessdata_(std::move(tessdata)), parts_(parts) {}

    bool available() override { return !installed().empty(); }
    bool image_handling_available() override { return true; }

    std::optional<std::vector<std::string>> supported_languages() override {
        std::vector<std::string> out;
        for (std::string_view own : installed())
            for (auto [system, name] : LANGUAGES)
                if (name == own) out.emplace_back(system);
        return out;
    }

    vision::Outcome recognize(const platform::Image& image,
                              const vision::Options& options) override {
        const vision::Request one[] = {{image, options}};
        return std::move(recognize_each(one).front());
    }

    std::vector<vision::Outcome>
    recognize_each(std::span<const vision::Request> requests) override {
        auto library = detail::recognition_library();
        if (!library)
            return std::vector<vision::Outcome>(
                requests.size(),
                std::unexpected(vision::Failure{vision::Failure::Kind::failed, library.error()}));
        std::vector<detail::TextPicture> pictures;
        for (const vision::Request& r : requests)
            pictures.push_back({text_request(r.image, r.options), r.image});
        return (*library)->recognize(pictures);
    }

  private:
    detail::TextRequest text_request(const platform::Image& image,
                                     const vision::Options& options) const {
        std::string languages;
        for (const std::string& tag : options.languages) {
            std::string_view own = tesseract_name(tag);
            if (own.empty()) continue;
            if (!languages.empty()) languages += '+';
            languages += own;
        }
        // The system's default language, as the real recogniser has one.
        if (languages.empty()) languages = "eng";
        detail::TextRequest request{tessdata_, languages, options.pixels_per_point, parts_,
                                    options.stop};
        if (options.lines_within)
            request.lines_within = in_pixels(*options.lines_within, image.width(), image.height());
        request.cut_from = options.cut_from;
        return request;
    }

    // Tesseract's names of the known languages whose data is in the folder.
    std::vector<std::string_view> installed() const {
        std::vector<std::string_view> out;
        for (auto [system, own] : LANGUAGES) {
            std::error_code ec;
            auto file = tessdata_ / (std::string(own) + ".traineddata");
            if (std::filesystem::is_regular_file(file, ec)) out.push_back(own);
        }
        return out;
    }

    std::filesystem::path tessdata_;
    std::size_t parts_;
};

} // namespace

std::shared_ptr<vision::TextRecognition>
tesseract_recognition(std::optional<std::filesystem::path> tessdata, std::size_t parts) {
    return std::make_shared<Tesseract>(tessdata.value_or(default_tessdata()), parts);
}

void release_idle_text_engines() {
    if (auto library = detail::recognition_library()) (*library)->release_idle();
}

std::expected<std::vector<vision::Observation>, vision::Failure>
ScriptedRecognition::recognize(const platform::Image& image, const vision::Options& options) {
    std::lock_guard lock(mutex_);
    asked_.push_back({options, image.width(), image.height()});
    return answer;
}

std::vector<ScriptedRecognition::Asked> ScriptedRecognition::asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
}

} // namespace sim
