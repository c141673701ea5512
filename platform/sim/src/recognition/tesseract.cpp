// Tesseract behind the simulated Mac's text recognition, built as a library of its own
// (recognition_library.h): it reads the pixels the compositor drew.
#include "base/unicode.h"
#include "recognition_library.h"
#include "sim/usable_cores.h"
#include "sim/vision.h"
#include "stop_monitor.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <leptonica/allheaders.h>
#include <limits>
#include <malloc.h>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <omp.h>
#include <optional>
#include <span>
#include <stop_token>
#include <system_error>
#include <tesseract/baseapi.h>
#include <thread>
#include <tuple>
#include <utility>

namespace sim::detail {

namespace {

namespace vision = platform::vision;
using Clock = std::chrono::steady_clock;

using Observations = std::vector<vision::Observation>;

// Engines unused for this long are let go, with the language data they share and the last
// picture read: the next recognition after a quiet spell loads them again, and one soon after
// another does not.
constexpr Clock::duration IDLE_LIFETIME = std::chrono::seconds(20);

// How many of the last pictures read are kept with what they read, and how many bytes their
// packed pixels may take: a read of the screen reads each window it shows (up to sixteen or so)
// and what else each display shows, each a picture of its own, and an agent reads them again and
// again, mostly unchanged; regions of a window are kept besides.
constexpr std::size_t KEPT_PICTURES = 64;
constexpr std::size_t KEPT_BYTES = std::size_t{24} << 20;

// How much text a part holds (text_parts) that reads in about the time an engine takes to load:
// a quarter second at a Retina display's density. A part with less waits for an engine of the
// recognition's own rather than loading another.
constexpr std::uint64_t ENGINE_WORTH_TEXT = 4000;

// Loaded engines, kept between recognitions because loading the language data takes far
// longer than reading a screen. One engine serves one part of one recognition at a time.
// With them the last pictures read and what they read: an agent waiting for a window to show a
// text reads it again and again, mostly unchanged, and a picture read as it was read before
// reads the same.
// What a reading depends on besides the picture: the language data, the languages, the
// resolution and the most parts.
using Asked = std::tuple<std::string, std::string, double, std::size_t>;
Asked asked(const TextRequest& r) {
    return {r.tessdata.string(), r.languages, r.pixels_per_point, r.parts};
}

// A picture read, kept with what was read in it.
struct Kept {
    Asked request;
    // The whole picture's size in pixels, and which image's pixels it was.
    std::uint32_t width = 0, height = 0;
    platform::Image::Identity image;
    // The part read: the whole picture, or a part whose lines were wanted.
    TextPart part;
    // The part's grey pixels as they were read.
    PackedGrey grey;
    // Every line read in the part, its box normalised to the whole picture.
    Observations read;

    bool whole() const { return part == TextPart{0, 0, width, height}; }
    std::size_t bytes() const {
        std::size_t n = sizeof(Kept) + grey.bytes();
        for (const vision::Observation& o : read)
            n += sizeof o + (o.top_candidate ? o.top_candidate->size() : 0);
        return n;
    }
};

class EnginePool;
EnginePool& pool();

// Tesseract, with its layout step reachable on its own: the lines are found before the grey
// pixels they are read from are handed over, which spares holding those while the layout's
// own maps of the picture are.
struct TessEngine : tesseract::TessBaseAPI {
    using tesseract::TessBaseAPI::FindLines;
};

class EnginePool {
  public:
    using Engine = std::unique_ptr<TessEngine>;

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
        auto e = std::make_unique<TessEngine>();
        // The neural recogniser alone keeps no state from one image to the next.
        if (e->Init(tessdata.c_str(), languages.c_str(), tesseract::OEM_LSTM_ONLY) != 0)
            return nullptr;
        // The engines, and the thread that lets them go, must end before Tesseract's own
        // caches, which the first Init made.
        static const bool ends_at_exit = [] {
            std::atexit([] { pool().end(); });
            return true;
        }();
        (void)ends_at_exit;
        return e;
    }

    // Whether an engine for the folder and languages waits to be taken.
    bool idle(const std::filesystem::path& tessdata, const std::string& languages) {
        std::lock_guard lock(mutex_);
        return idle_.contains({tessdata.string(), languages});
    }

    void give_back(const std::filesystem::path& tessdata, const std::string& languages, Engine e) {
        e->Clear();
        std::lock_guard lock(mutex_);
        idle_[{tessdata.string(), languages}].push_back(std::move(e));
        last_use_ = Clock::now();
        if (!reaper_.joinable() && !ending_) start_reaper();
        quiet_.notify_one();
    }

    // What `asked` read in one of the last pictures read: in a `width` × `height` picture, the
    // lines of a part that holds `part`, where it had exactly the grey pixels `grey` shows of
    // it, or, when `grey` has none, where it was this very image. A reading of the whole picture
    // first, which read them with all the words around.
    std::optional<Observations> read_before(const Asked& asked, std::uint32_t width,
                                            std::uint32_t height,
                                            const platform::Image::Identity& image,
                                            const TextPart& part, const GreyPicture& grey) {
        std::lock_guard lock(mutex_);
        const auto holds = [&](const Kept& k) {
            return k.request == asked && k.width == width && k.height == height &&
                   part.x >= k.part.x && part.y >= k.part.y && part.right() <= k.part.right() &&
                   part.bottom() <= k.part.bottom() &&
                   (!grey.pixels ? k.image == image
                                 : k.grey.same_at(grey, part.x - k.part.x, part.y - k.part.y));
        };
        auto same = std::find_if(last_.rbegin(), last_.rend(),
                                 [&](const Kept& k) { return k.whole() && holds(k); });
        if (same == last_.rend())
            same = std::find_if(last_.rbegin(), last_.rend(),
                                [&](const Kept& k) { return !k.whole() && holds(k); });
        if (same == last_.rend()) return std::nullopt;
        last_use_ = Clock::now();
        // The latest kept last: a picture read again and again stays.
        const auto at = std::prev(same.base());
        std::rotate(at, std::next(at), last_.end());
        return last_.back().read;
    }

    // Keeps what was read as the latest picture read, letting the earliest go beyond
    // KEPT_PICTURES or KEPT_BYTES.
    void keep(Kept kept) {
        std::lock_guard lock(mutex_);
        last_.push_back(std::move(kept));
        kept_bytes_ += last_.back().bytes();
        while (last_.size() > KEPT_PICTURES || (last_.size() > 1 && kept_bytes_ > KEPT_BYTES)) {
            kept_bytes_ -= last_.front().bytes();
            last_.pop_front();
        }
        last_use_ = Clock::now();
        if (!reaper_.joinable() && !ending_) start_reaper();
        quiet_.notify_one();
    }

    // Lets every idle engine, and the last pictures, go now.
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

    // Lets the idle engines go, with the language data no engine holds any more, and the
    // last pictures, and hands their memory back to the system. They end outside the lock: a
    // recognition that starts meanwhile loads an engine of its own rather than waiting.
    void let_go(std::unique_lock<std::mutex>& lock) {
        std::map<Key, std::vector<Engine>> gone;
        gone.swap(idle_);
        std::deque<Kept> forgotten;
        forgotten.swap(last_);
        kept_bytes_ = 0;
        if (gone.empty() && forgotten.empty()) return;
        lock.unlock();
        gone.clear();
        forgotten.clear();
        tesseract::TessBaseAPI::ClearPersistentCache();
        malloc_trim(0);
        lock.lock();
    }

    // Runs until the process ends: once no engine has been taken or given back, and no picture
    // read or kept, for IDLE_LIFETIME, the idle engines and the last pictures go. `idle_` holds
    // no empty lists.
    void let_go_when_quiet() {
        std::unique_lock lock(mutex_);
        while (!ending_) {
            if (idle_.empty() && last_.empty()) {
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
        last_.clear();
        kept_bytes_ = 0;
    }

    std::mutex mutex_;
    std::map<Key, std::vector<Engine>> idle_;
    // Earliest first.
    std::deque<Kept> last_;
    std::size_t kept_bytes_ = 0;
    Clock::time_point last_use_;
    std::condition_variable quiet_;
    std::thread reaper_;
    bool ending_ = false;
};

EnginePool& pool() {
    static EnginePool p;
    return p;
}

using Outcome = std::expected<Observations, vision::Failure>;

// A reading nobody waits for any more, ended before it was whole.
vision::Failure stopped_failure() {
    return {vision::Failure::Kind::cancelled, "Recognition was stopped before it read the image"};
}

struct PixFree {
    void operator()(Pix* p) const { pixDestroy(&p); }
};
using PixPtr = std::unique_ptr<Pix, PixFree>;

// How far past its part the grey pixels a part is read from reach. The line recogniser reads
// each line from the grey pixels with room around its words (for the ascenders and descenders
// its row may have, and a few pixels more); near a cut that room may reach across it, into the
// band of no text it was made through, and finds the grey there as the whole picture has it.
// The ink stays the part's own.
constexpr std::uint32_t MARGIN = 32;

// `part` with MARGIN around it, within a picture `width` × `height`.
TextPart framed(const TextPart& part, std::uint32_t width, std::uint32_t height) {
    const std::uint32_t x = part.x - std::min(part.x, MARGIN);
    const std::uint32_t y = part.y - std::min(part.y, MARGIN);
    const std::uint32_t right = std::min(part.x + part.width + MARGIN, width);
    const std::uint32_t bottom = std::min(part.y + part.height + MARGIN, height);
    return {x, y, right - x, bottom - y};
}

// The grey pixels a picture is read from, a frame of its image with its solid marks of ink
// painted over (clear_solid_marks): made again from the image, a rectangle at a time, where they
// are wanted, rather than held while the picture is read, as the recogniser's own maps of a
// window-sized part take several times as much.
class FrameGrey {
  public:
    FrameGrey() = default;
    FrameGrey(platform::Image image, const TextPart& frame, std::vector<PaintedOver> painted)
        : image_(std::move(image)), frame_(frame), painted_(std::move(painted)) {}

    std::uint32_t width() const { return frame_.width; }
    std::uint32_t height() const { return frame_.height; }

    // The grey pixels of `rect`, in the frame's pixels, row after row without a gap.
    std::vector<std::uint8_t> of(const TextPart& rect) const {
        std::vector<std::uint8_t> grey =
            grey_levels(image_, {frame_.x + rect.x, frame_.y + rect.y, rect.width, rect.height});
        for (const PaintedOver& p : painted_)
            p.paint(grey.data(), rect.width, rect);
        return grey;
    }

  private:
    platform::Image image_;
    TextPart frame_;
    std::vector<PaintedOver> painted_;
};

// The grey pixels of `frame`, as Leptonica keeps them.
PixPtr grey_pix(const FrameGrey& grey, const TextPart& frame) {
    PixPtr pix(pixCreate(static_cast<int>(frame.width), static_cast<int>(frame.height), 8));
    if (!pix) return pix;
    const std::vector<std::uint8_t> levels = grey.of(frame);
    const int words = pixGetWpl(pix.get());
    l_uint32* line = pixGetData(pix.get());
    for (std::uint32_t y = 0; y < frame.height; ++y, line += words) {
        const std::uint8_t* row = levels.data() + std::size_t{y} * frame.width;
        for (std::uint32_t x = 0; x < frame.width; ++x)
            SET_DATA_BYTE(line, x, row[x]);
    }
    return pix;
}

// The ink of `part` at its place in `frame`, a set bit for each pixel of ink, as Leptonica keeps
// them; nothing of the frame around the part.
PixPtr ink_pix(const FrameGrey& grey, const TextInk& ink, const TextPart& part,
               const TextPart& frame) {
    PixPtr pix(pixCreate(static_cast<int>(frame.width), static_cast<int>(frame.height), 1));
    if (!pix) return pix;
    const std::vector<std::uint8_t> levels = grey.of(part);
    std::array<bool, 256> is_ink{};
    for (int level = 0; level < 256; ++level)
        is_ink[level] = ink(static_cast<std::uint8_t>(level));
    const int words = pixGetWpl(pix.get());
    const std::uint32_t left = part.x - frame.x;
    l_uint32* line = pixGetData(pix.get()) + std::size_t{part.y - frame.y} * words;
    for (std::uint32_t y = 0; y < part.height; ++y, line += words) {
        const std::uint8_t* row = levels.data() + std::size_t{y} * part.width;
        for (std::uint32_t x = 0; x < part.width; ++x)
            if (is_ink[row[x]]) SET_DATA_BIT(line, left + x);
    }
    return pix;
}

// Screen points are 1/72 inch, as printers' points are: a capture of a Retina display holds 144
// pixels to the inch. Tesseract judges marks by their size in print: a thin mark taller than a
// quarter inch is a rule it takes out of the text, which the stems of letters at twice their
// size (the f of a 13-point "fox") would be at 72.
int resolution(double pixels_per_point) {
    return static_cast<int>(std::lround(72 * std::clamp(pixels_per_point, 1.0, 32.0)));
}

// A rectangle of the picture in its pixels, by its edges.
struct Box {
    int left = 0, top = 0, right = 0, bottom = 0;
};

struct Word {
    std::string text;
    Box box;
    // How sure the recogniser is of it, 0 to 100.
    float confidence = 0;
    // Whether the dictionary of the language that read it holds it.
    bool in_dictionary = false;
};

// One line as Tesseract read it, with its words.
struct Line {
    std::optional<std::string> text;
    Box box;
    std::vector<Word> words;
};
using PartOutcome = std::expected<std::vector<Line>, vision::Failure>;

std::string utf8_text(std::unique_ptr<char[]> text) {
    std::string s = text ? text.get() : "";
    // Tesseract ends each line with a line break; a recognised string has none.
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
        s.pop_back();
    return s;
}

// The lines and words of the engine's last reading, their boxes moved by (left, top).
std::vector<Line> lines_read(tesseract::TessBaseAPI& engine, int left, int top) {
    std::vector<Line> lines;
    std::unique_ptr<tesseract::ResultIterator> it(engine.GetIterator());
    if (!it) return lines;
    const auto box_at = [&](tesseract::PageIteratorLevel level) -> std::optional<Box> {
        Box b;
        if (!it->BoundingBox(level, &b.left, &b.top, &b.right, &b.bottom)) return std::nullopt;
        return Box{b.left + left, b.top + top, b.right + left, b.bottom + top};
    };
    bool in_line = false;
    do {
        if (it->IsAtBeginningOf(tesseract::RIL_TEXTLINE)) {
            in_line = false;
            if (it->Empty(tesseract::RIL_TEXTLINE)) continue;
            auto box = box_at(tesseract::RIL_TEXTLINE);
            if (!box) continue;
            Line line{std::nullopt, *box, {}};
            if (std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_TEXTLINE)); text)
                line.text = utf8_text(std::move(text));
            lines.push_back(std::move(line));
            in_line = true;
        }
        if (!in_line || it->Empty(tesseract::RIL_WORD)) continue;
        if (auto box = box_at(tesseract::RIL_WORD))
            lines.back().words.push_back(
                {utf8_text(std::unique_ptr<char[]>(it->GetUTF8Text(tesseract::RIL_WORD))), *box,
                 it->Confidence(tesseract::RIL_WORD), it->WordIsFromDictionary()});
    } while (it->Next(tesseract::RIL_WORD));
    return lines;
}

// The language each script is read in.
constexpr std::array<std::pair<Script, std::string_view>, 2> SCRIPT_LANGUAGES = {{
    {Script::cyrillic, "rus"},
    {Script::latin, "eng"},
}};

std::string_view language_of(Script script) {
    for (auto [s, language] : SCRIPT_LANGUAGES)
        if (s == script) return language;
    return {};
}

// The script of the first of `languages` ("rus+eng") when both scripts' languages are among
// them; none otherwise, as no word then has a reading in the other script.
std::optional<Script> first_of_both_scripts(std::string_view languages) {
    std::optional<Script> first;
    std::size_t found = 0;
    for (std::size_t at = 0; at <= languages.size();) {
        const std::size_t end = std::min(languages.find('+', at), languages.size());
        for (auto [script, language] : SCRIPT_LANGUAGES)
            if (languages.substr(at, end - at) == language) {
                if (!first) first = script;
                ++found;
            }
        at = end + 1;
    }
    return found == SCRIPT_LANGUAGES.size() ? first : std::nullopt;
}

// What the weighing of a picture's words asks of each script's language: whether its dictionary
// holds a word, and a line read in it alone. An engine of both languages answers for the
// dictionary of the first (its main language); engines of one language each read lines alone.
// Each is taken from the pool when first needed and given back at the end.
class ScriptLanguages {
  public:
    ScriptLanguages(const TextRequest& request, Script first) : request_(request), first_(first) {}
    ~ScriptLanguages() {
        if (both_) pool().give_back(request_.tessdata, request_.languages, std::move(both_));
        for (auto [script, language] : SCRIPT_LANGUAGES)
            if (EnginePool::Engine& engine = alone_[slot(script)])
                pool().give_back(request_.tessdata, std::string(language), std::move(engine));
    }
    ScriptLanguages(const ScriptLanguages&) = delete;
    ScriptLanguages& operator=(const ScriptLanguages&) = delete;

    // None when the dictionary cannot be reached. No dictionary holds a word with a digit.
    std::optional<bool> holds(Script script, const std::string& word) {
        if (std::any_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return false;
        if (script == first_ && !both_) both_ = pool().take(request_.tessdata, request_.languages);
        tesseract::TessBaseAPI* engine = script == first_ ? both_.get() : alone(script);
        if (!engine) return std::nullopt;
        return engine->IsValidWord(word.c_str()) != 0;
    }

    // None when it cannot start.
    tesseract::TessBaseAPI* alone(Script script) {
        EnginePool::Engine& engine = alone_[slot(script)];
        if (!engine) engine = pool().take(request_.tessdata, std::string(language_of(script)));
        return engine.get();
    }

  private:
    static std::size_t slot(Script script) { return script == Script::cyrillic ? 0 : 1; }

    const TextRequest& request_;
    Script first_;
    EnginePool::Engine both_;
    std::array<EnginePool::Engine, 2> alone_;
};

// A line read again: its words, and each letter with the word it is in.
struct LineReadAgain {
    struct Letter {
        std::string text;
        int middle = 0; // the column halfway across it
        float confidence = 0;
        std::size_t word = 0;
    };
    std::vector<Word> words;
    std::vector<Letter> letters;
};

// The line `line` read again by `engine`, as one line: the line with half its height of the
// picture around it, its ink and grey as the whole picture has them; none when it cannot be read.
// The recogniser reads a line's words together, each among the others (a word alone, such as
// "r2", it reads otherwise), so the whole line is read, as the first reading read it.
std::optional<LineReadAgain> read_again(tesseract::TessBaseAPI& engine, const FrameGrey& grey,
                                        const TextInk& ink, int ppi, const Box& line) {
    const int room = (line.bottom - line.top) / 2;
    const int left = std::max(line.left - room, 0), top = std::max(line.top - room, 0);
    const int right = std::min(line.right + room, static_cast<int>(grey.width()));
    const int bottom = std::min(line.bottom + room, static_cast<int>(grey.height()));
    if (right <= left || bottom <= top) return std::nullopt;
    const TextPart crop{static_cast<std::uint32_t>(left), static_cast<std::uint32_t>(top),
                        static_cast<std::uint32_t>(right - left),
                        static_cast<std::uint32_t>(bottom - top)};
    PixPtr inked = ink_pix(grey, ink, crop, crop);
    PixPtr original = grey_pix(grey, crop);
    if (!inked || !original) return std::nullopt;
    engine.SetPageSegMode(tesseract::PSM_SINGLE_LINE);
    engine.SetImage(inked.get());
    engine.SetInputImage(original.release());
    engine.SetSourceResolution(ppi);
    if (engine.Recognize(nullptr) != 0) return std::nullopt;
    LineReadAgain read;
    std::unique_ptr<tesseract::ResultIterator> it(engine.GetIterator());
    if (!it) return read;
    const auto text_at = [&](tesseract::PageIteratorLevel level) {
        return utf8_text(std::unique_ptr<char[]>(it->GetUTF8Text(level)));
    };
    Box b;
    do {
        if (it->Empty(tesseract::RIL_SYMBOL)) continue;
        if (it->IsAtBeginningOf(tesseract::RIL_WORD) &&
            it->BoundingBox(tesseract::RIL_WORD, &b.left, &b.top, &b.right, &b.bottom))
            read.words.push_back({text_at(tesseract::RIL_WORD),
                                  {b.left + left, b.top + top, b.right + left, b.bottom + top},
                                  it->Confidence(tesseract::RIL_WORD),
                                  it->WordIsFromDictionary()});
        if (read.words.empty() ||
            !it->BoundingBox(tesseract::RIL_SYMBOL, &b.left, &b.top, &b.right, &b.bottom))
            continue;
        read.letters.push_back({text_at(tesseract::RIL_SYMBOL), left + (b.left + b.right) / 2,
                                it->Confidence(tesseract::RIL_SYMBOL), read.words.size() - 1});
    } while (it->Next(tesseract::RIL_SYMBOL));
    return read;
}

// What the line read again holds where its first reading read `line[i]`: the words read again
// whose middles are nearer its middle than that of any other word of the line, and lie in its
// columns or half a letter from them; each whole where it lies in them (all but a little), else
// its letters that lie there so (a word read again with its neighbour, "2TB" for "2 ТВ"). As sure
// as the least sure of them, and in `script`'s dictionary or not. None where nothing lies there.
std::optional<WordReading> read_at(const LineReadAgain& read, const std::vector<Word>& line,
                                   std::size_t i, Script script, ScriptLanguages& languages) {
    const auto middle = [](const Box& b) { return (b.left + b.right) / 2; };
    // Whether the column `x` goes to line[i].
    const auto goes_here = [&](int x) {
        const Box& b = line[i].box;
        const int slack = (b.bottom - b.top) / 4;
        if (x < b.left - slack || x >= b.right + slack) return false;
        for (const Word& w : line)
            if (std::abs(x - middle(w.box)) < std::abs(x - middle(b))) return false;
        return true;
    };
    const Box& box = line[i].box;
    std::vector<std::size_t> whole;
    std::string text;
    float confidence = 100;
    for (std::size_t k = 0; k < read.words.size(); ++k) {
        const Box& w = read.words[k].box;
        if (!goes_here(middle(w))) continue;
        const int width = std::max(w.right - w.left, 1);
        const int within = std::min(w.right, box.right) - std::max(w.left, box.left);
        if (within * 5 >= width * 4) {
            whole.push_back(k);
            text += read.words[k].text;
            confidence = std::min(confidence, read.words[k].confidence);
            continue;
        }
        for (const LineReadAgain::Letter& l : read.letters)
            if (l.word == k && goes_here(l.middle)) {
                text += l.text;
                confidence = std::min(confidence, l.confidence);
            }
    }
    if (text.empty()) return std::nullopt;
    if (whole.size() == 1 && text == read.words[whole.front()].text) {
        const Word& w = read.words[whole.front()];
        return WordReading{w.text, w.in_dictionary, w.confidence};
    }
    return WordReading{text, languages.holds(script, text).value_or(false), confidence};
}

// A line's words as first read, and the reading in the other script of those worth weighing
// against it: at first their spelling there, looked up in its dictionary.
struct Weighing {
    std::vector<WordReading> first;
    std::vector<std::optional<WordReading>> other;
};

Weighing spelt(const Line& line, ScriptLanguages& languages) {
    Weighing w;
    for (const Word& word : line.words)
        w.first.push_back({word.text, word.in_dictionary, word.confidence});
    const std::vector<bool> asked = in_question(w.first);
    w.other.resize(w.first.size());
    for (std::size_t i = 0; i < w.first.size(); ++i) {
        if (!asked[i]) continue;
        // A word whose other script cannot be reached stays as read.
        const std::optional<std::string> twin = twin_spelling(w.first[i].text);
        if (!twin) continue;
        if (const std::optional<bool> held = languages.holds(*script_of(*twin), *twin))
            w.other[i] = WordReading{*twin, *held, {}};
    }
    return w;
}

// The line's words whose letters either script could write, each in the script the recogniser
// knows best for it (choose_scripts), in a `picture` where that script prevails or none does:
// those that want the other script, or its reading to be chosen, read again in its language
// alone.
// Whether the script of a word of the line rests on what lies beyond it.
bool weigh_line(Line& line, Weighing& w, std::optional<Script> picture, Script ties,
                ScriptLanguages& languages, const FrameGrey& grey, const TextInk& ink, int ppi) {
    std::vector<ScriptChoice> chosen = choose_scripts(w.first, w.other, picture, ties);
    // The language a word's other reading is read in: its script's, or, for digits alone, that of
    // the script other than the first reading's.
    const auto read_in = [&](std::size_t i) -> std::optional<Script> {
        if (const std::optional<Script> script = script_of(w.other[i]->text)) return script;
        const std::optional<Script> first = script_of(w.first[i].text);
        if (!first) return std::nullopt;
        return *first == Script::cyrillic ? Script::latin : Script::cyrillic;
    };
    for (const Script script : {Script::cyrillic, Script::latin}) {
        std::vector<std::size_t> wanted;
        for (std::size_t i = 0; i < w.first.size(); ++i)
            if (chosen[i] == ScriptChoice::read_other && read_in(i) == script) wanted.push_back(i);
        // Words whose line cannot be read again stay as read.
        tesseract::TessBaseAPI* engine = wanted.empty() ? nullptr : languages.alone(script);
        const std::optional<LineReadAgain> read =
            engine ? read_again(*engine, grey, ink, ppi, line.box) : std::nullopt;
        if (!read) continue;
        // Where the recogniser reads no word of that script (the r of "r7" lost), the spelling
        // stands for its reading, as sure as the first; but a word read in digits alone takes
        // letters only where they are read, and otherwise what is read there, if anything.
        for (std::size_t i : wanted) {
            std::optional<WordReading> again = read_at(*read, line.words, i, script, languages);
            if ((again && script_of(again->text) == script) || !script_of(w.first[i].text))
                w.other[i] = std::move(again);
            else
                w.other[i]->confidence = w.first[i].confidence;
        }
    }
    chosen = choose_scripts(w.first, w.other, picture, ties);
    const std::vector<bool> unsettled = unsettled_by_line(w.first, w.other);
    const bool beyond = std::find(unsettled.begin(), unsettled.end(), true) != unsettled.end();

    bool changed = false;
    for (std::size_t i = 0; i < w.first.size(); ++i)
        if (chosen[i] == ScriptChoice::other) {
            line.words[i].text = w.other[i]->text;
            changed = true;
        }
    if (!changed) return beyond;
    std::string text;
    for (const Word& word : line.words) {
        if (!text.empty()) text += ' ';
        text += word.text;
    }
    line.text = std::move(text);
    return beyond;
}

// Reads one part of the grey picture with an engine of its own; the boxes are in the whole
// picture's pixels. Tesseract finds the lines and words in the ink it is given, the whole
// picture's, and reads them from the grey pixels.
PartOutcome read_part(const TextRequest& request, const FrameGrey& grey, const TextInk& ink,
                      const TextPart& part) {
    // Tesseract runs parts of its line recogniser on OpenMP threads whose spinning starves
    // everything else on a busy machine: with no active parallel level (a setting of the
    // calling thread) every region runs here, and recognitions on several threads still
    // run side by side.
    omp_set_max_active_levels(0);
    auto engine = pool().take(request.tessdata, request.languages);
    if (!engine)
        return std::unexpected(
            vision::Failure{vision::Failure::Kind::request_not_created, std::nullopt});

    const auto failed = [&] {
        pool().give_back(request.tessdata, request.languages, std::move(engine));
        return std::unexpected(
            vision::Failure{vision::Failure::Kind::failed, "Tesseract could not read the image"});
    };
    const auto stopped = [&] {
        pool().give_back(request.tessdata, request.languages, std::move(engine));
        return std::unexpected(stopped_failure());
    };
    const TextPart frame = framed(part, grey.width(), grey.height());
    PixPtr inked = ink_pix(grey, ink, part, frame);
    if (!inked) return failed();
    // Screens hold scattered labels rather than columns of prose.
    engine->SetPageSegMode(tesseract::PSM_SPARSE_TEXT);
    engine->SetImage(inked.get());
    inked.reset();
    engine->SetSourceResolution(resolution(request.pixels_per_point));
    if (engine->FindLines() != 0) return failed();
    PixPtr original = grey_pix(grey, frame);
    if (!original) return failed();
    engine->SetInputImage(original.release());
    // What it read before a stop is only part of the text: never an answer.
    StopMonitor monitor(request.stop);
    const bool read = engine->Recognize(monitor.get()) == 0;
    if (request.stop.stop_requested()) return stopped();
    if (!read) return failed();
    std::vector<Line> lines =
        lines_read(*engine, static_cast<int>(frame.x), static_cast<int>(frame.y));
    pool().give_back(request.tessdata, request.languages, std::move(engine));
    return lines;
}

// Words that either script could write, when both are read, go to the script the recogniser
// knows best for them, among the words of the whole picture: their line's, then those of the
// others. For each line, whether the script of a word of it rests on what lies beyond the line.
std::expected<std::vector<bool>, vision::Failure> weigh_scripts(std::vector<Line>& lines,
                                                                const TextRequest& request,
                                                                const FrameGrey& grey,
                                                                const TextInk& ink) {
    std::vector<bool> beyond(lines.size(), false);
    const std::optional<Script> ties = first_of_both_scripts(request.languages);
    if (!ties) return beyond;
    ScriptLanguages languages(request, *ties);
    std::vector<Weighing> weighings;
    std::vector<std::optional<Script>> known;
    for (const Line& line : lines) {
        if (request.stop.stop_requested()) return std::unexpected(stopped_failure());
        weighings.push_back(spelt(line, languages));
        for (const std::optional<Script> script :
             known_scripts(weighings.back().first, weighings.back().other))
            known.push_back(script);
    }
    const std::optional<Script> picture = prevailing_script(known);
    const int ppi = resolution(request.pixels_per_point);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (request.stop.stop_requested()) return std::unexpected(stopped_failure());
        beyond[i] = weigh_line(lines[i], weighings[i], picture, *ties, languages, grey, ink, ppi);
    }
    return beyond;
}

// Whether a box and a part, in the pixels of one picture, overlap.
bool reaches(const Box& box, const TextPart& part) {
    return box.left < int(part.right()) && box.right > int(part.x) &&
           box.top < int(part.bottom()) && box.bottom > int(part.y);
}

// An observation's box in the pixels of its w × h picture.
Box box_of(const vision::Observation& o, std::uint32_t w, std::uint32_t h) {
    return {int(std::lround(o.box.x * w)), int(std::lround((1 - o.box.y - o.box.height) * h)),
            int(std::lround((o.box.x + o.box.width) * w)), int(std::lround((1 - o.box.y) * h))};
}

// Where a picture lies in the one it was cut from, in that one's pixels: its size, and the
// picture's place in it; the picture itself where it was not cut from another.
struct Place {
    std::uint32_t x = 0, y = 0, width = 0, height = 0;

    static Place of(const TextPicture& p) {
        if (const auto& cut = p.request.cut_from) return {cut->x, cut->y, cut->width, cut->height};
        return {0, 0, p.image.width(), p.image.height()};
    }
    TextPart in_whole(const TextPart& part) const {
        return {part.x + x, part.y + y, part.width, part.height};
    }
    Box in_picture(const Box& b) const {
        return {b.left - int(x), b.top - int(y), b.right - int(x), b.bottom - int(y)};
    }
    // A box in the picture's pixels, in the whole's, normalised to it.
    base::Rect normalised(const Box& b) const {
        const double left = b.left + double(x), top = b.top + double(y);
        const double right = b.right + double(x), bottom = b.bottom + double(y);
        return {left / width, 1.0 - bottom / height, (right - left) / width,
                (bottom - top) / height};
    }
};

// The grounds a grey picture shows: its levels that cover a tenth of it or more, apart by more than
// MARK_EDGE from one another.
std::size_t grounds(const GreyPicture& picture) {
    std::array<std::uint64_t, 256> counts{};
    for (std::uint32_t y = 0; y < picture.height; ++y) {
        const std::uint8_t* row = picture.pixels + std::size_t{y} * picture.stride;
        for (std::uint32_t x = 0; x < picture.width; ++x)
            ++counts[row[x]];
    }
    const std::uint64_t tenth = std::uint64_t{picture.width} * picture.height / 10;
    std::vector<int> found;
    for (int level = 0; level < 256; ++level)
        if (counts[level] >= tenth && counts[level] > 0 &&
            std::none_of(found.begin(), found.end(),
                         [&](int f) { return std::abs(f - level) <= MARK_EDGE; }))
            found.push_back(level);
    return found.size();
}

// Lines wanted of a picture cut from a larger one that need more of that one than it shows.
vision::Failure needs_whole_failure() {
    return {vision::Failure::Kind::needs_whole,
            "The lines asked for go on beyond the picture they were cut from"};
}

// The pictures of one recognition, read together by a reader for each core this process may run
// on (sim/usable_cores.h), up to the most parts read side by side (`TextRequest::parts`), the
// first on the calling thread (and any whose thread cannot start in its place). A picture's
// columns are read apart, and a large picture full of text in parts side by side (text_parts),
// each part with an engine of its own; each reader takes the part with the most text that no
// reader has taken yet, of whichever picture, so that several small pictures keep the readers as
// busy as one large one does, and a part that reads slower than its text promised is made up for
// by the others. The parts are cut between lines or between columns, so each line is read whole
// by one engine; every part takes its picture's ink, and so finds its lines and words where one
// engine reading its column finds them, and reads them from the same grey pixels. A line may
// still read otherwise, rarely: an engine tells specks (a full stop) from noise by the sizes of
// all the marks it is given, and an engine of two languages tries each line first in the
// language it last read in. The reader that reads a picture's last part weighs its words'
// scripts.
//
// Where only the lines within a part of a picture are wanted, the part is widened to hold the
// marks it cuts whole (whole_marks_around) and read as a part of the picture is read; where the
// script of a word of those lines rests on words beyond its line, which the part may not show, the
// whole picture is read and those lines taken from it. A picture cut from a larger one (a window's
// pixels around a region) cannot be read whole: where its part's marks go on beyond it, or its
// words' script rests on more, it fails with `needs_whole`. A picture, or a part of one, read
// again with the same pixels answers as it read before, also a part of a larger picture read
// whole lately.
class Reading {
  public:
    explicit Reading(std::span<const TextPicture> pictures)
        : asked_(pictures), pictures_(pictures.size()) {
        for (const TextPicture& p : pictures)
            most_readers_ = std::max(most_readers_, p.request.parts);
        most_readers_ = std::max<std::size_t>(std::min(most_readers_, usable_cores()), 1);
    }

    std::vector<Outcome> run() {
        {
            std::lock_guard lock(mutex_);
            for (std::size_t i = 0; i < pictures_.size(); ++i)
                push(lock, {i, std::nullopt, STARTS_FIRST});
        }
        take_turns();
        readers_.clear(); // joins them
        std::vector<Outcome> out;
        for (Picture& p : pictures_)
            out.push_back(std::move(*p.outcome));
        return out;
    }

  private:
    // A picture's start (no part) or one of its parts, and how much text it holds: the fullest
    // first, and every start before any part, as starting a picture finds its parts.
    struct Task {
        std::size_t picture = 0;
        std::optional<std::size_t> part;
        std::uint64_t text = 0;
    };
    static constexpr std::uint64_t STARTS_FIRST = std::numeric_limits<std::uint64_t>::max();

    struct Picture {
        // What is read: the part around the lines wanted, or the whole picture; and the part with
        // the pixels around it that its lines are read from, MARGIN wide, as a part of the whole
        // picture is read (framed).
        TextPart part, frame;
        // The frame's grey pixels, the marks that are no letters cleared; the part's as they
        // were.
        FrameGrey grey;
        PackedGrey as_read;
        TextInk ink;
        std::vector<TextPart> marks;
        std::vector<TextPart> parts;
        std::vector<PartOutcome> read;
        // Parts not read yet.
        std::size_t left = 0;
        std::optional<Outcome> outcome;

        // The part, within the frame's pixels.
        TextPart in_frame() const {
            return {part.x - frame.x, part.y - frame.y, part.width, part.height};
        }
    };

    void push(const std::lock_guard<std::mutex>&, Task task) {
        tasks_.push_back(task);
        // Another reader while there is more to read than readers waiting for it.
        if (waiting_ > 0 || readers_.size() + 1 >= most_readers_) return changed_.notify_one();
        try {
            readers_.emplace_back([this] { take_turns(); });
        } catch (const std::system_error&) {
        }
    }

    void take_turns() {
        std::unique_lock lock(mutex_);
        for (;;) {
            // The fullest, the earliest of equals, but for parts that wait for an engine.
            auto next = tasks_.end();
            for (auto t = tasks_.begin(); t != tasks_.end(); ++t)
                if ((next == tasks_.end() || t->text > next->text) && !waits(*t)) next = t;
            if (next != tasks_.end()) {
                const Task task = *next;
                tasks_.erase(next);
                ++busy_;
                lock.unlock();
                run(task);
                lock.lock();
                --busy_;
                changed_.notify_all();
                continue;
            }
            if (busy_ == 0) return;
            ++waiting_;
            changed_.wait(lock);
            --waiting_;
        }
    }

    // Whether the task is a part with too little text to load an engine for, while another
    // reader of this recognition is busy, and so reads with an engine soon given back or finds
    // it needs none, and no engine is idle. Under `mutex_`.
    bool waits(const Task& task) const {
        if (!task.part || task.text >= ENGINE_WORTH_TEXT || busy_ == 0) return false;
        const TextRequest& request = asked_[task.picture].request;
        return !pool().idle(request.tessdata, request.languages);
    }

    void run(const Task& task) {
        if (!task.part) return start(task.picture);
        Picture& p = pictures_[task.picture];
        const TextRequest& request = asked_[task.picture].request;
        const std::size_t i = *task.part;
        if (request.stop.stop_requested())
            p.read[i] = std::unexpected(stopped_failure());
        else
            p.read[i] = read_part(request, p.grey, p.ink, p.parts[i]);
        bool last = false;
        {
            std::lock_guard lock(mutex_);
            last = --p.left == 0;
        }
        if (last) finish(task.picture);
    }

    void start(std::size_t index) {
        Picture& p = pictures_[index];
        const TextPicture& asked = asked_[index];
        if (asked.request.stop.stop_requested()) {
            p.outcome = std::unexpected(stopped_failure());
            return;
        }
        const TextPart whole{0, 0, asked.image.width(), asked.image.height()};
        if (!asked.request.lines_within) return begin(index, whole, false);
        const MarksAround around = whole_marks_around(asked.image, *asked.request.lines_within,
                                                      asked.request.pixels_per_point);
        if (around.part.width == 0 || around.part.height == 0) {
            p.outcome = Observations{};
            return;
        }
        // Marks it holds may go on beyond the picture, in the one it was cut from.
        const Place place = Place::of(asked);
        const bool cut_short = (around.left && place.x > 0) || (around.top && place.y > 0) ||
                               (around.right && place.x + whole.width < place.width) ||
                               (around.bottom && place.y + whole.height < place.height);
        begin(index, around.part, cut_short);
    }

    // Reads `part` of the picture, unless it was read lately; fails with `needs_whole` for a part
    // `cut_short` where the picture was cut from a larger one.
    void begin(std::size_t index, const TextPart& part, bool cut_short) {
        Picture& p = pictures_[index];
        const TextPicture& asked = asked_[index];
        const TextRequest& request = asked.request;
        const Place place = Place::of(asked);
        const platform::Image::Identity image = asked.image.identity();
        // The very image read lately needs no look at its pixels, which take a while to compare.
        const auto before = [&](const GreyPicture& grey) {
            return pool().read_before(detail::asked(request), place.width, place.height, image,
                                      place.in_whole(part), grey);
        };
        if (std::optional<Observations> read = before({})) {
            p.outcome = wanted(asked, std::move(*read));
            return;
        }
        p.part = part;
        p.frame = framed(part, asked.image.width(), asked.image.height());
        // The frame's grey pixels, and the part's among them.
        std::vector<std::uint8_t> levels = grey_levels(asked.image, p.frame);
        const GreyPicture framed_grey{levels.data(), p.frame.width, p.frame.height, p.frame.width};
        const TextPart at = p.in_frame();
        const GreyPicture grey{levels.data() + std::size_t{at.y} * p.frame.width + at.x, part.width,
                               part.height, p.frame.width};
        if (std::optional<Observations> read = before(grey)) {
            p.outcome = wanted(asked, std::move(*read));
            return;
        }
        // What ink a part on grounds of two shades holds (a selection in a field, a pane's
        // fill) the whole picture's levels tell, which a cut from it does not show.
        if (cut_short || (request.cut_from && grounds(grey) > 1))
            return fail(p, needs_whole_failure());
        p.as_read = PackedGrey(grey);
        // The ink as the whole picture has it, as a part of it is read when the whole is, or as
        // near as a picture cut from it tells.
        const TextPart all{0, 0, asked.image.width(), asked.image.height()};
        if (part == all && !request.cut_from) {
            p.ink = text_ink(grey);
        } else {
            const std::vector<std::uint8_t> all_levels = grey_levels(asked.image, all);
            const GreyPicture whole{all_levels.data(), all.width, all.height, all.width};
            p.ink = request.cut_from ? cut_ink(whole, std::uint64_t{place.width} * place.height)
                                     : text_ink(whole);
        }
        // Marks that are no letters are no text, whatever Tesseract would make of them.
        std::vector<PaintedOver> painted;
        p.marks = clear_solid_marks(levels, framed_grey, p.ink, request.pixels_per_point, &painted);
        p.grey = FrameGrey(asked.image, p.frame, std::move(painted));
        // One reader reads each column whole: more parts would only cost it more.
        std::vector<std::uint64_t> text;
        p.parts = text_parts(grey, usable_cores() == 1 ? 1 : request.parts, &text);
        for (TextPart& part_of : p.parts) {
            part_of.x += at.x;
            part_of.y += at.y;
        }
        p.read.assign(p.parts.size(), std::unexpected(stopped_failure()));
        std::lock_guard lock(mutex_);
        p.left = p.parts.size();
        for (std::size_t i = 0; i < p.parts.size(); ++i)
            push(lock, {index, i, text[i]});
    }

    // The parts read: their lines put together and weighed, and the answer; or the whole
    // picture read, where the lines wanted rest on words beyond them.
    void finish(std::size_t index) {
        Picture& p = pictures_[index];
        const TextPicture& asked = asked_[index];
        const TextRequest& request = asked.request;
        // The parts' lines follow one another top to bottom and left to right.
        std::vector<std::size_t> in_place(p.parts.size());
        std::iota(in_place.begin(), in_place.end(), std::size_t{0});
        std::sort(in_place.begin(), in_place.end(), [&](std::size_t a, std::size_t b) {
            return std::tie(p.parts[a].y, p.parts[a].x) < std::tie(p.parts[b].y, p.parts[b].x);
        });
        std::vector<Line> lines;
        for (const std::size_t i : in_place) {
            PartOutcome& part = p.read[i];
            if (!part) return fail(p, std::move(part.error()));
            lines.insert(lines.end(), std::make_move_iterator(part->begin()),
                         std::make_move_iterator(part->end()));
        }
        // A line read from the marks left in the picture is none.
        std::erase_if(lines, [&](const Line& line) {
            return !line.words.empty() && std::ranges::all_of(line.words, [&](const Word& word) {
                const Box& b = word.box;
                const auto at = [](int v) { return static_cast<std::uint32_t>(std::max(v, 0)); };
                return on_marks(
                    {at(b.left), at(b.top), at(b.right) - at(b.left), at(b.bottom) - at(b.top)},
                    p.marks, request.pixels_per_point);
            });
        });
        auto beyond = weigh_scripts(lines, request, p.grey, p.ink);
        if (!beyond) return fail(p, std::move(beyond.error()));

        // Boxes in the pixels of the picture this one was cut from, normalised to it.
        const Place place = Place::of(asked);
        const TextPart whole{0, 0, asked.image.width(), asked.image.height()};
        Observations out;
        bool wants_more = false;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const Box& in_part = lines[i].box;
            const Box b{in_part.left + int(p.frame.x), in_part.top + int(p.frame.y),
                        in_part.right + int(p.frame.x), in_part.bottom + int(p.frame.y)};
            wants_more = wants_more || (request.lines_within && (*beyond)[i] &&
                                        reaches(b, *request.lines_within));
            out.push_back({lines[i].text, place.normalised(b)});
        }
        if (wants_more && request.cut_from) return fail(p, needs_whole_failure());
        if (wants_more && p.part != whole) {
            p = {};
            return begin(index, whole, false);
        }
        pool().keep({detail::asked(request), place.width, place.height, asked.image.identity(),
                     place.in_whole(p.part), std::move(p.as_read), out});
        p.outcome = wanted(asked, std::move(out));
        p.grey = {};
    }

    static void fail(Picture& p, vision::Failure failure) {
        p.outcome = std::unexpected(std::move(failure));
        p.grey = {};
    }

    // The lines of a reading (its boxes normalised to the picture the picture was cut from)
    // that the picture's request wants, their boxes normalised to the picture.
    static Observations wanted(const TextPicture& asked, Observations read) {
        const Place place = Place::of(asked);
        const std::uint32_t w = asked.image.width(), h = asked.image.height();
        Observations out;
        for (vision::Observation& o : read) {
            const Box b = place.in_picture(box_of(o, place.width, place.height));
            if (asked.request.lines_within && !reaches(b, *asked.request.lines_within)) continue;
            o.box = {b.left / double(w), 1.0 - b.bottom / double(h), (b.right - b.left) / double(w),
                     (b.bottom - b.top) / double(h)};
            out.push_back(std::move(o));
        }
        return out;
    }

    std::span<const TextPicture> asked_;
    std::vector<Picture> pictures_;
    std::size_t most_readers_ = 1;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Task> tasks_;
    // Readers running a task, and waiting for one.
    std::size_t busy_ = 0, waiting_ = 0;
    // The readers besides the calling thread; last, so that they end before what they use.
    std::vector<std::jthread> readers_;
};

std::vector<Outcome> recognize(std::span<const TextPicture> pictures) {
    return Reading(pictures).run();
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
