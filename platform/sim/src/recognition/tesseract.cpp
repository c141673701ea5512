// Tesseract behind the simulated Mac's text recognition, built as a library of its own
// (recognition_library.h): it reads the pixels the compositor drew.
#include "recognition_library.h"
#include "sim/vision.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <malloc.h>
#include <map>
#include <memory>
#include <mutex>
#include <omp.h>
#include <optional>
#include <system_error>
#include <tesseract/baseapi.h>
#include <thread>
#include <utility>

namespace sim::detail {

namespace {

namespace vision = platform::vision;
using Clock = std::chrono::steady_clock;

// Engines unused for this long are let go, with the language data they share: the next
// recognition after a quiet spell loads them again, and one soon after another does not.
constexpr Clock::duration IDLE_LIFETIME = std::chrono::seconds(20);

// Loaded engines, kept between recognitions because loading the language data takes far
// longer than reading a screen. One engine serves one part of one recognition at a time.
class EnginePool;
EnginePool& pool();

class EnginePool {
  public:
    using Engine = std::unique_ptr<tesseract::TessBaseAPI>;

    // A ready engine for the folder and the "rus+eng" language list; none when it cannot start.
    Engine take(const std::filesystem::path& tessdata, const std::string& languages) {
        {
            std::lock_guard lock(mutex_);
            last_use_ = Clock::now();
            if (auto free = idle_.find({tessdata.string(), languages});
                free != idle_.end() && !free->second.empty()) {
                Engine e = std::move(free->second.back());
                free->second.pop_back();
                if (free->second.empty()) idle_.erase(free);
                return e;
            }
        }
        auto e = std::make_unique<tesseract::TessBaseAPI>();
        // The neural recogniser alone keeps no state from one image to the next.
        if (e->Init(tessdata.c_str(), languages.c_str(), tesseract::OEM_LSTM_ONLY) != 0)
            return nullptr;
        // Screens hold scattered labels rather than columns of prose.
        e->SetPageSegMode(tesseract::PSM_SPARSE_TEXT);
        // The engines, and the thread that lets them go, must end before Tesseract's own
        // caches, which the first Init made.
        static const bool ends_at_exit = [] {
            std::atexit([] { pool().end(); });
            return true;
        }();
        (void)ends_at_exit;
        return e;
    }

    void give_back(const std::filesystem::path& tessdata, const std::string& languages, Engine e) {
        e->Clear();
        std::lock_guard lock(mutex_);
        idle_[{tessdata.string(), languages}].push_back(std::move(e));
        last_use_ = Clock::now();
        if (!reaper_.joinable() && !ending_) start_reaper();
        quiet_.notify_one();
    }

    // Lets every idle engine go now.
    void release_idle() {
        std::unique_lock lock(mutex_);
        let_go(lock);
    }

  private:
    using Key = std::pair<std::string, std::string>;

    // The thread that lets idle engines go. When it cannot start, the pool keeps its engines,
    // as it always could, and tries again with the next engine given back.
    void start_reaper() {
        try {
            reaper_ = std::thread([this] { let_go_when_quiet(); });
        } catch (const std::system_error&) {
        }
    }

    // Lets the idle engines go, with the language data no engine holds any more, and hands
    // their memory back to the system. They end outside the lock: a recognition that starts
    // meanwhile loads an engine of its own rather than waiting.
    void let_go(std::unique_lock<std::mutex>& lock) {
        std::map<Key, std::vector<Engine>> gone;
        gone.swap(idle_);
        if (gone.empty()) return;
        lock.unlock();
        gone.clear();
        tesseract::TessBaseAPI::ClearPersistentCache();
        malloc_trim(0);
        lock.lock();
    }

    // Runs until the process ends: once no engine has been taken or given back for
    // IDLE_LIFETIME, the idle ones go. `idle_` holds no empty lists.
    void let_go_when_quiet() {
        std::unique_lock lock(mutex_);
        while (!ending_) {
            if (idle_.empty()) {
                quiet_.wait(lock);
                continue;
            }
            const Clock::time_point due = last_use_ + IDLE_LIFETIME;
            if (Clock::now() < due)
                quiet_.wait_until(lock, due);
            else
                let_go(lock);
        }
    }

    void end() {
        {
            std::lock_guard lock(mutex_);
            ending_ = true;
        }
        quiet_.notify_one();
        if (reaper_.joinable()) reaper_.join();
        std::lock_guard lock(mutex_);
        idle_.clear();
    }

    std::mutex mutex_;
    std::map<Key, std::vector<Engine>> idle_;
    Clock::time_point last_use_;
    std::condition_variable quiet_;
    std::thread reaper_;
    bool ending_ = false;
};

EnginePool& pool() {
    static EnginePool p;
    return p;
}

using Observations = std::vector<vision::Observation>;
using Outcome = std::expected<Observations, vision::Failure>;

// Reads one part of the grey picture with an engine of its own; the boxes are normalised to
// the whole picture.
Outcome read_part(const std::filesystem::path& tessdata, const std::string& languages,
                  const GreyPicture& grey, const TextPart& part) {
    // Tesseract runs parts of its line recogniser on OpenMP threads whose spinning starves
    // everything else on a busy machine: with no active parallel level (a setting of the
    // calling thread) every region runs here, and recognitions on several threads still
    // run side by side.
    omp_set_max_active_levels(0);
    auto engine = pool().take(tessdata, languages);
    if (!engine)
        return std::unexpected(
            vision::Failure{vision::Failure::Kind::request_not_created, std::nullopt});

    const std::uint8_t* first = grey.pixels + std::size_t{part.y} * grey.stride + part.x;
    engine->SetImage(first, static_cast<int>(part.width), static_cast<int>(part.height), 1,
                     static_cast<int>(grey.stride));
    // Screen points: the usual 72 per inch of a display at 1×.
    engine->SetSourceResolution(72);
    if (engine->Recognize(nullptr) != 0) {
        pool().give_back(tessdata, languages, std::move(engine));
        return std::unexpected(
            vision::Failure{vision::Failure::Kind::failed, "Tesseract could not read the image"});
    }

    const double w = grey.width, h = grey.height;
    Observations out;
    std::unique_ptr<tesseract::ResultIterator> it(engine->GetIterator());
    if (it) {
        do {
            if (it->Empty(tesseract::RIL_TEXTLINE)) continue;
            int left = 0, top = 0, right = 0, bottom = 0;
            if (!it->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom)) continue;
            left += static_cast<int>(part.x), right += static_cast<int>(part.x);
            top += static_cast<int>(part.y), bottom += static_cast<int>(part.y);
            vision::Observation o;
            if (std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_TEXTLINE)); text) {
                std::string s(text.get());
                // Tesseract ends each line with a line break; a recognised string has none.
                while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
                    s.pop_back();
                o.top_candidate = std::move(s);
            }
            o.box = {left / w, 1.0 - bottom / h, (right - left) / w, (bottom - top) / h};
            out.push_back(std::move(o));
        } while (it->Next(tesseract::RIL_TEXTLINE));
    }
    it.reset();
    pool().give_back(tessdata, languages, std::move(engine));
    return out;
}

Outcome recognize(const std::filesystem::path& tessdata, const std::string& languages,
                  const platform::Image& image) {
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
    const GreyPicture grey{gray.data(), w, h, w};

    // A screen full of text is read in parts side by side, each by an engine of its own, the
    // first on this thread (and any whose thread cannot start); their lines follow one another
    // in reading order of the parts.
    const std::vector<TextPart> parts = text_parts(grey);
    std::vector<Outcome> read(parts.size());
    {
        std::vector<std::jthread> others;
        std::vector<std::size_t> here{0};
        for (std::size_t i = 1; i < parts.size(); ++i) {
            try {
                others.emplace_back(
                    [&, i] { read[i] = read_part(tessdata, languages, grey, parts[i]); });
            } catch (const std::system_error&) {
                here.push_back(i);
            }
        }
        for (std::size_t i : here)
            read[i] = read_part(tessdata, languages, grey, parts[i]);
    }

    Observations out;
    for (Outcome& part : read) {
        if (!part) return std::unexpected(std::move(part.error()));
        out.insert(out.end(), std::make_move_iterator(part->begin()),
                   std::make_move_iterator(part->end()));
    }
    return out;
}

void release_idle() {
    pool().release_idle();
}

} // namespace

} // namespace sim::detail

// The library's entry.
extern "C" const sim::detail::RecognitionLibrary* pavonix_recognition() {
    static const sim::detail::RecognitionLibrary library{.recognize = sim::detail::recognize,
                                                         .release_idle = sim::detail::release_idle};
    return &library;
}
