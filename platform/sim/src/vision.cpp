// Text recognition of the simulated Mac: Tesseract reads the pixels the compositor drew.
#include "sim/vision.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>
#include <omp.h>
#include <string_view>
#include <system_error>
#include <tesseract/baseapi.h>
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

// Loaded engines, kept between recognitions because loading the language data takes far
// longer than reading a screen. One engine serves one recognition at a time.
class EnginePool;
EnginePool& pool();

class EnginePool {
  public:
    using Engine = std::unique_ptr<tesseract::TessBaseAPI>;

    // A ready engine for the folder and the "rus+eng" language list; none when it cannot start.
    Engine take(const std::filesystem::path& tessdata, const std::string& languages) {
        {
            std::lock_guard lock(mutex_);
            auto& free = idle_[{tessdata.string(), languages}];
            if (!free.empty()) {
                Engine e = std::move(free.back());
                free.pop_back();
                return e;
            }
        }
        auto e = std::make_unique<tesseract::TessBaseAPI>();
        // The neural recogniser alone keeps no state from one image to the next.
        if (e->Init(tessdata.c_str(), languages.c_str(), tesseract::OEM_LSTM_ONLY) != 0)
            return nullptr;
        // Screens hold scattered labels rather than columns of prose.
        e->SetPageSegMode(tesseract::PSM_SPARSE_TEXT);
        // The engines must end before Tesseract's own caches, which the first Init made.
        static const bool ends_at_exit = [] {
            std::atexit([] { pool().clear(); });
            return true;
        }();
        (void)ends_at_exit;
        return e;
    }

    void clear() {
        std::lock_guard lock(mutex_);
        idle_.clear();
    }

    void give_back(const std::filesystem::path& tessdata, const std::string& languages, Engine e) {
        e->Clear();
        std::lock_guard lock(mutex_);
        idle_[{tessdata.string(), languages}].push_back(std::move(e));
    }

  private:
    std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, std::vector<Engine>> idle_;
};

EnginePool& pool() {
    static EnginePool p;
    return p;
}

std::string_view tesseract_name(std::string_view tag) {
    for (auto [system, own] : LANGUAGES)
        if (system == tag) return own;
    return {};
}

class Tesseract final : public vision::TextRecognition {
  public:
    explicit Tesseract(std::filesystem::path tessdata) : tessdata_(std::move(tessdata)) {}

    bool available() override { return !installed().empty(); }
    bool image_handling_available() override { return true; }

    std::optional<std::vector<std::string>> supported_languages() override {
        std::vector<std::string> out;
        for (std::string_view own : installed())
            for (auto [system, name] : LANGUAGES)
                if (name == own) out.emplace_back(system);
        return out;
    }

    std::expected<std::vector<vision::Observation>, vision::Failure>
    recognize(const platform::Image& image, const vision::Options& options) override {
        std::string languages;
        for (const std::string& tag : options.languages) {
            std::string_view own = tesseract_name(tag);
            if (own.empty()) continue;
            if (!languages.empty()) languages += '+';
            languages += own;
        }
        // The system's default language, as the real recogniser has one.
        if (languages.empty()) languages = "eng";

        // Tesseract runs parts of its line recogniser on OpenMP threads whose spinning starves
        // everything else on a busy machine: with no active parallel level (a setting of the
        // calling thread) every region runs here, and recognitions on several threads still
        // run side by side.
        omp_set_max_active_levels(0);
        auto engine = pool().take(tessdata_, languages);
        if (!engine)
            return std::unexpected(
                vision::Failure{vision::Failure::Kind::request_not_created, std::nullopt});

        const std::uint32_t w = image.width(), h = image.height();
        std::vector<std::uint8_t> gray(std::size_t{w} * h);
        for (std::uint32_t y = 0; y < h; ++y) {
            auto row = image.row(y);
            std::uint8_t* out = gray.data() + std::size_t{w} * y;
            for (std::uint32_t x = 0; x < w; ++x) {
                const std::uint8_t* p = row.data() + std::size_t{x} * 4;
                out[x] = static_cast<std::uint8_t>((p[2] * 77 + p[1] * 150 + p[0] * 29) >> 8);
            }
        }
        engine->SetImage(gray.data(), static_cast<int>(w), static_cast<int>(h), 1,
                         static_cast<int>(w));
        // Screen points: the usual 72 per inch of a display at 1×.
        engine->SetSourceResolution(72);
        if (engine->Recognize(nullptr) != 0) {
            pool().give_back(tessdata_, languages, std::move(engine));
            return std::unexpected(vision::Failure{vision::Failure::Kind::failed,
                                                   "Tesseract could not read the image"});
        }

        std::vector<vision::Observation> out;
        std::unique_ptr<tesseract::ResultIterator> it(engine->GetIterator());
        if (it) {
            do {
                if (it->Empty(tesseract::RIL_TEXTLINE)) continue;
                int left = 0, top = 0, right = 0, bottom = 0;
                if (!it->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom))
                    continue;
                vision::Observation o;
                if (std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_TEXTLINE)); text) {
                    std::string s(text.get());
                    // Tesseract ends each line with a line break; a recognised string has none.
                    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
                        s.pop_back();
                    o.top_candidate = std::move(s);
                }
                o.box = {double(left) / w, 1.0 - double(bottom) / h, double(right - left) / w,
                         double(bottom - top) / h};
                out.push_back(std::move(o));
            } while (it->Next(tesseract::RIL_TEXTLINE));
        }
        it.reset();
        pool().give_back(tessdata_, languages, std::move(engine));
        return out;
    }

  private:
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
};

} // namespace

std::shared_ptr<vision::TextRecognition>
tesseract_recognition(std::optional<std::filesystem::path> tessdata) {
    return std::make_shared<Tesseract>(tessdata.value_or(default_tessdata()));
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
