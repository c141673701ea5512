// Text recognition on the simulated Mac: Tesseract on the pixels by default, or a recogniser
// that answers exactly what a test scripted.
#pragma once

#include "platform/image.h"
#include "platform/vision.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

// The most parts a picture of text is read in side by side.
inline constexpr std::size_t MOST_TEXT_PARTS = 4;

// Tesseract with the language data of `tessdata` (TESSDATA_PREFIX, else the system's folder,
// when none): "en-US" and "ru-RU" are read with `eng` and `rus`. Without any of that data it
// is unavailable; a folder whose data does not load fails to start each request. A picture's
// columns are read apart, and a tall picture in parts (text_parts below), up to `parts` of them
// side by side, no more than the cores this process may run on (sim/usable_cores.h); 1 reads
// every column whole.
std::shared_ptr<platform::vision::TextRecognition>
tesseract_recognition(std::optional<std::filesystem::path> tessdata = std::nullopt,
                      std::size_t parts = MOST_TEXT_PARTS);

// A grey picture: one byte per pixel, rows `stride` bytes apart.
struct GreyPicture {
    const std::uint8_t* pixels = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t stride = 0;
};

// A rectangle of a picture, in its pixels.
struct TextPart {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const TextPart&) const = default;
    std::uint32_t right() const { return x + width; }
    std::uint32_t bottom() const { return y + height; }
};

// Neighbouring pixels this far apart in grey are on the edge of a mark.
inline constexpr int MARK_EDGE = 24;
// A run of marks at least this many pixels long is a straight line (a border, a rule), not text.
inline constexpr std::uint32_t STRAIGHT_LINE = 64;
// A band of paper at least this many pixels wide between words parts columns (of a pane), not
// the words of a line, which are read as one line even where a tab leaves a wide space.
inline constexpr std::uint32_t COLUMN_GAP = 64;
// A band of paper at least this many points wide parts what stands side by side on a screen (a
// list beside a list, a label beside its field); the words of a line stand closer.
inline constexpr double SIDE_BY_SIDE_GAP = 16;

// The grey level the recogniser reads a pixel of an image as (blue, green, red, alpha).
inline std::uint8_t grey_level(const std::uint8_t* pixel) {
    return static_cast<std::uint8_t>((pixel[2] * 77 + pixel[1] * 150 + pixel[0] * 29) >> 8);
}

// The grey levels of `part` of the image, row after row without a gap.
std::vector<std::uint8_t> grey_levels(const platform::Image& image, const TextPart& part);

// A grey picture kept small, for telling later whether a picture shows the same pixels: runs of
// one level packed, each row on its own. A picture of text on a screen is mostly such runs.
class PackedGrey {
  public:
    PackedGrey() = default;
    explicit PackedGrey(const GreyPicture& picture);
    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }
    std::size_t bytes() const { return packed_.size() + rows_.size() * sizeof(std::uint32_t); }
    // Whether `picture` shows exactly this one's pixels at (x, y) of this one.
    bool same_at(const GreyPicture& picture, std::uint32_t x, std::uint32_t y) const;

  private:
    std::uint32_t width_ = 0, height_ = 0;
    // Where each row's packets start in `packed_`.
    std::vector<std::uint32_t> rows_;
    std::vector<std::uint8_t> packed_;
};

// The part of the image around `wanted` that holds whole the lines and the controls that
// `wanted` reaches into: its left and right edges move out past every column that holds a mark
// until SIDE_BY_SIDE_GAP of paper follows (at `pixels_per_point`), its top and bottom past every
// row that holds one until a row of paper follows, and none past a pane's end. A mark is a pixel
// off the paper of its row or column (by more than MARK_EDGE) that is no part of a straight line (a
// pane's border, which would take in the pane beyond it). At most the image: then the edges that
// met the image's own before their paper may leave marks of what they hold beyond it.
struct MarksAround {
    TextPart part;
    // Each edge that met the image's edge before the paper that ends what it holds.
    bool left = false, top = false, right = false, bottom = false;
};
MarksAround whole_marks_around(const platform::Image& image, const TextPart& wanted,
                               double pixels_per_point);

// The parts Tesseract reads a picture in, apart and side by side: rectangles that together cover
// the picture, the one with the most text first, each cut from another through a band that no
// text crosses anywhere in it (straight lines such as borders and rules do not count): across it
// between lines, at least 16 pixels high, or down it between columns, at least 64 pixels wide.
// First its columns: lines one below another beside others, at least three on each side of a
// cut that splits no field's or button's border (a line that does not run from side to side).
// Then, while the parts are fewer than `most` (and MOST_TEXT_PARTS), cuts that leave a fair
// share of the picture's text on either side and no part under 256 pixels high or wide. Then,
// for `most` over 1, when two readers that take the parts the fullest first, each the next when
// done with its own, would not finish together (one with over a quarter more text than the
// other), one more cut that makes them even, if there is one: across rather than down, through
// the widest band. The whole picture when no such cut exists.
// `text`, when given, gets how much text each part holds, counted as the cuts count it.
std::vector<TextPart> text_parts(const GreyPicture& picture, std::size_t most,
                                 std::vector<std::uint64_t>* text = nullptr);

// Which grey levels of a picture are ink, as Tesseract tells them when it reads the picture
// whole: Otsu's threshold over all its pixels, the ink on the side of it with fewer pixels (the
// lighter side when they are even). But where that side is mostly fills (a light sheet over a
// window dimmed behind it), it is a paper: the ink is then the text on the other side, parted
// from that side's paper by Otsu's threshold over its levels alone, where that takes most of the
// text the first paper holds and is no paper itself. Parts read side by side all get these, so
// that each finds its lines and words in exactly the pixels a reading of the whole picture finds
// them in.
struct TextInk {
    int threshold = -1; // none when the picture holds one grey level only: then nothing is ink
    bool dark = true;   // ink at or below the threshold, else above it
    bool operator()(std::uint8_t grey) const {
        return threshold >= 0 && (dark ? grey <= threshold : grey > threshold);
    }
};
TextInk text_ink(const GreyPicture& picture);

// A straight line (a border) is at most this many pixels thick; a wider run is a fill.
inline constexpr std::uint32_t LINE_THICKNESS = 8;

// The ink of a picture cut from a larger one of `whole_pixels`, as near as it tells that one's:
// Otsu's threshold over its grey levels, those of thin straight lines off its paper (its
// commonest level) left out (STRAIGHT_LINE long, at most LINE_THICKNESS thick, across or down),
// and the rest of the whole taken as its paper. A window is mostly paper; a small cut of it holds
// a larger share of borders, fields and selections, which would otherwise move the threshold (a
// button's border read as a letter, a selected field's digits misread).
TextInk cut_ink(const GreyPicture& picture, std::uint64_t whole_pixels);

// How wide, in points, a mark of ink filled solid must be to be no letter: wider than the dot or
// the stroke of any text a screen shows, narrower than a title bar's buttons (12 points).
inline constexpr double SOLID_MARK = 10;

// Marks that no letter is made of, which Tesseract would read as letters (a title bar's buttons
// as "ФоФ"): shapes filled solid, with no hole, at least SOLID_MARK points wide and high (at
// `pixels_per_point`), round or square rather than long; of ink, or of paper on a field of ink
// (the light title bar of a window on a dark desktop). Their boxes, in the picture's pixels.
std::vector<TextPart> solid_marks(const GreyPicture& picture, const TextInk& ink,
                                  double pixels_per_point);

// A rectangle of a grey picture painted over with one level.
struct PaintedOver {
    TextPart box;
    std::uint8_t level = 0;
    bool operator==(const PaintedOver&) const = default;
    // Paints what of it lies in `shown`, the rectangle of the picture whose pixels `grey` holds,
    // rows `stride` bytes apart.
    void paint(std::uint8_t* grey, std::uint32_t stride, const TextPart& shown) const;
};

// Paints each of the picture's solid_marks of ink over with the paper around it, in `grey`, the
// pixels `picture` shows, and gives back those of paper, left as they are: a light window on a
// dark desktop is read as white text on black, and with the holes of its buttons filled the
// recogniser no longer finds the text in it. Its words on them are left out instead (on_marks).
// `painted`, when given, gets what was painted, in order: painting it again on the picture's
// grey levels as they were gives `grey` as it is now.
std::vector<TextPart> clear_solid_marks(std::vector<std::uint8_t>& grey, const GreyPicture& picture,
                                        const TextInk& ink, double pixels_per_point,
                                        std::vector<PaintedOver>* painted = nullptr);

// Whether the recogniser's word in `box` is made of `marks`: it overlaps one of them and reaches
// no further than SOLID_MARK beyond those it overlaps on either side.
bool on_marks(const TextPart& box, const std::vector<TextPart>& marks, double pixels_per_point);

// Reading Russian and English together, the recogniser reads a word of letters the two scripts
// draw alike in either script, by the language it tried first ("r2" as "г2", "Срок" as
// "Cpok"). Each such word is weighed against its reading in the other script.

enum class Script { cyrillic, latin };

// A word as the recogniser read it.
struct WordReading {
    std::string text;
    // Whether the dictionary of its script's language holds it.
    bool in_dictionary = false;
    // How sure the recogniser is of it, 0 to 100; none for a spelling it did not read.
    std::optional<float> confidence;
};

// Cyrillic for a word with a Cyrillic letter, else Latin for one with a Latin letter, else none.
std::optional<Script> script_of(std::string_view word);

// `word` spelt in the other script, each letter of its script swapped for the one the other
// draws alike or the recogniser takes for it ("Срок" as "Cpok", "г2" as "r2", "0630p" as
// "обзор"), digits as capitals in a word without small letters ("A3" as "АЗ"), and a word of
// digits alone, as Latin, in capitals ("06" as "ОБ"); none when one of those letters, or of the
// digits of a word without letters, has no such twin, or the word has neither.
std::optional<std::string> twin_spelling(std::string_view word);

// For the words of one recognised line, in their order: which are worth weighing against their
// reading in the other script. Those whose letters all have twins there, but a word its
// dictionary holds whose nearest word that only one script could write is in its own script
// ("on" among English words stays), unless it may be a code (choose_scripts: "АЗ" for "A3"); and
// digits alone that letters are drawn like ("06" for "ОБ").
std::vector<bool> in_question(const std::vector<WordReading>& line);

enum class ScriptChoice {
    first,
    other,
    // The other reading, which wins or whose confidence decides, was only spelt: read it.
    read_other,
};

// For the words of one recognised line, each with its reading in the other script where it has
// one: which to keep. A word takes the reading whose dictionary holds it, among words of three
// letters or more ("Срок" over "Cpok", "Anna" over "Аппа"), or among words without digits
// ("[x]" over "[х]"), unless it reads clearly worse. A reading of other letters than the word's
// twins (the recogniser saw other shapes: "МР3З" for "MP3") tells nothing of its script: the
// word stays as first read. Whether marks are letters or digits (З or 3, О or 0, Б or 6) is no
// question of script: a word read in letters where the other reading has the same marks with
// digits keeps the letters where they are a word of its language: one its dictionary holds and,
// in a word too short for the dictionary to tell, among words of its script (the nearest word
// known on its line, else the picture's) and no code, which is letters that no digit is drawn
// like and then capitals whose twins are digits ("АЗ" for "A3"; "ЗА", "ОЗ" and "Кб" are none).
// Else the digits ("МРЗ" for "MP3"), unless the recogniser barely read them, as no word it knows
// ("3aKpb" for "закр", a word cut short by a window over it). Digits read first stay digits
// unless their letters are such a word and the recogniser, reading the line in that language
// alone, reads them there ("06" for "ОБ"; "300" stays, though "ЗОО" is a word). Else the script
// of the nearest word whose script is known, the nearer of the two sides when they disagree ("r6"
// in "r6 fox", "Tom" in "Tom Baker"); else the script that prevails in the `picture` the line is
// in ("OK" in a window of English); else the reading the recogniser is clearly surer of; else the
// one in `ties` ("Вес 300 кг"). A spelling stands for a reading of a word the recogniser hardly
// read at all.
std::vector<ScriptChoice> choose_scripts(const std::vector<WordReading>& line,
                                         const std::vector<std::optional<WordReading>>& other,
                                         std::optional<Script> picture, Script ties);

// For the words of one recognised line, as choose_scripts takes them: the script of each that is
// known for sure, by its letters, by having been read one way only, or by the dictionaries.
std::vector<std::optional<Script>>
known_scripts(const std::vector<WordReading>& line,
              const std::vector<std::optional<WordReading>>& other);

// For the words of one recognised line, as choose_scripts takes them: those whose script nothing
// of the line settles, and which the words beyond it (the picture's script) or the recogniser's
// sureness settle.
std::vector<bool> unsettled_by_line(const std::vector<WordReading>& line,
                                    const std::vector<std::optional<WordReading>>& other);

// The script of a picture's words (known_scripts of all its lines) where at least twice as many
// are known in it as in the other; none otherwise.
std::optional<Script> prevailing_script(const std::vector<std::optional<Script>>& known);

// Tesseract keeps its loaded engines between recognitions and lets them go once none has been
// used for a while; this lets the idle ones go now, as that while having passed does.
void release_idle_text_engines();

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
