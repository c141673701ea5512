#include "engine/macos/ocr_needle.h"

#include <gtest/gtest.h>
#include <string_view>

namespace {

using engine::macos::ocr::Needle;

struct Case {
    std::string_view needle;
    std::string_view line;
};

bool found(const Case& c) {
    auto needle = Needle::of(c.needle);
    EXPECT_TRUE(needle) << needle.error();
    return needle && needle->in(c.line);
}

TEST(OcrNeedle, FindsAWordWhicheverAlphabetItsTwinLettersWereReadIn) {
    const Case cases[] = {
        // Latin words read in Cyrillic letters.
        {"TOP", "ТОР"},
        {"MAX 5", "МАХ 5"},
        {"ABC-123", "АВС-123"},
        {"ATM", "АТМ"},
        {"TCP", "ТСР"},
        {"Cape", "Саре"},
        // Cyrillic ones read in Latin letters, in either case.
        {"Тариф MAX", "Тариф МАХ"},
        {"Модель X7", "Модель Х7"},
        {"ТОК", "TOK"},
        {"СТО", "cto"},
        {"Сом", "Com"},
        {"кг", "kr"},
        {"Вес", "bec"},
        // Digits and the Cyrillic letters drawn as them; Cyrillic "О" is both "O" and "0".
        {"A3", "АЗ"},
        {"Зал", "3ал"},
        {"Офис", "0фис"},
        {"Офис", "Oфис"},
        {"10", "1О"},
        {"Сбор", "C6op"},
        // Greek.
        {"TAXI", "ΤΑΧΙ"},
        {"Ρ", "p"},
        // Spaces the reader dropped, kept or doubled; a word inside a line.
        {"3 PM", "3PM"},
        {"3 PM", "3 PM"},
        {"3 PM", "at 3\u00a0 РМ today"},
        {"Вес 3 кг", "Bec3kr"},
        {"  ТОР ", "STOP"},
        // An empty needle is in every line.
        {"", "anything"},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(found(c)) << c.needle << " in " << c.line;
}

TEST(OcrNeedle, ShapesOfOneAlphabetAndLettersIcuDoesNotPairStayApart) {
    const Case cases[] = {
        // Shapes within the Latin alphabet, digits included.
        {"Modern", "Modem"},
        {"Modem", "Modern"},
        {"clock", "dock"},
        {"Room 101", "Room lOl"},
        {"OK", "0K"},
        {"v1", "vl"},
        {"ill", "iii"},
        // Two Cyrillic letters that are each a twin of Latin "b" are no twins of each other.
        {"вес", "ьес"},
        // Letters some fonts draw alike that ICU does not pair.
        {"пол", "nол"},
        {"и", "u"},
        // White space in the line where the needle has none: no match across words.
        {"OK", "Do you want to keep it?"},
        {"3PM", "3 PM"},
        // A word that is not there.
        {"Printer", "Pointer"},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(found(c)) << c.needle << " in " << c.line;
}

// How a query holds an element's text: the whole of it beats a part, and as typed beats folded.
TEST(OcrNeedle, TellsAWholeTextFromAPartAndTypedFromFolded) {
    using Held = Needle::Held;
    const struct {
        std::string_view needle;
        std::string_view text;
        Held held;
    } cases[] = {
        {"  OK ", "ok", Held::whole},
        {"ОК", "ОК", Held::whole},
        // Cyrillic "ОК" for Latin "OK" and back; Cyrillic "О" is also the digit's twin.
        {"OK", "ОК", Held::whole_folded},
        {"ОК", "Ok", Held::whole_folded},
        {"0K", "ОК", Held::whole_folded},
        {"save as", "Save\u00a0As", Held::whole_folded},
        {"save as", "SaveAs", Held::whole_folded},
        {"OK", "Bookmarks", Held::inside},
        // A text is not trimmed: a space after it is more than the needle.
        {"Save", "Save ", Held::inside},
        {"OK", "Нажмите ОК", Held::inside_folded},
        {"co", "Сом", Held::inside_folded},
        // Never within one alphabet, and white space in the text only where the needle has some.
        {"0K", "OK", Held::no},
        {"Modern", "Modem", Held::no},
        {"rn", "m", Held::no},
        {"saveas", "Save As", Held::no},
    };
    for (const auto& c : cases) {
        auto needle = Needle::of(c.needle);
        ASSERT_TRUE(needle) << needle.error();
        EXPECT_EQ(needle->held(c.text), c.held) << c.needle << " in " << c.text;
        EXPECT_EQ(needle->in(c.text), c.held != Held::no) << c.needle << " in " << c.text;
    }
}

} // namespace
