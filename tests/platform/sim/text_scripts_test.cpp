/*
 * Checks, from tables of words, how a line of text whose letters look alike in Latin and Cyrillic
 * gets its script word by word. The functions under test pass plain values along: one spells a
 * word in the other script, one marks the words worth that doubt, and one weighs two parallel
 * lists of readings and answers with a choice for each word. Two more turn the same two lists into
 * the scripts already certain and reduce such a list to one script, the kind of value the choice
 * accepts as the picture's. The tests share no state.
 */
#include "sim/vision.h"

#include <gtest/gtest.h>

namespace {

using sim::Script;
using sim::ScriptChoice;
using sim::WordReading;

// The swap works on the whole word or not at all: "Привет" gets nothing although its "е" has a
// twin, because other letters in it have none. It is not its own inverse, as two letters can share
// a twin: "МБ" becomes "MB", but "MB" goes back to "МВ", so swapping twice can't be relied on to
// restore a word.
TEST(TwinSpelling, SwapsEveryLetterOfTheWordsScriptForItsTwin) {
    struct Case {
        std::string word;
        std::optional<std::string> twin;
    };
    // Many of these literals look identical on screen but hold different code points, such as "МВ"
    // in Cyrillic and "MB" in Latin. Retyping one on the wrong keyboard layout changes the case
    // without any visible difference.
    const Case cases[] = {
        {"Срок", "Cpok"},
        {"Cpok", "Срок"},
        {"Вес", "Bec"},
        {"кг", "kr"},
        {"Тот", "Tom"},
        {"Аппа!", "Anna!"},
        {"МБ", "MB"},
        {"Poct", "Рост"},
        {"MB", "МВ"},
        {"Сахар", "Caxap"},
        {"[х]", "[x]"},
        // Digits: a Cyrillic б or з is spelt as one, a Latin word's 0, 3 and 6 as letters, capitals
        // where it has no small letter, and digits alone as capitals.
        {"Обзор", "O63op"},
        {"0630p", "обзор"},
        {"py6.", "руб."},
        {"A3", "АЗ"},
        {"3A", "ЗА"},
        {"06", "ОБ"},
        {"300,", "ЗОО,"},
        {"г7", "r7"},
        {"r7", "г7"},
        // A Cyrillic word read with a Latin letter in it keeps that letter.
        {"fох", "fox"},
        // A letter without a twin, or no letter at all: no twin.
        {"Привет", std::nullopt},
        {"fox", std::nullopt},
        {"10:30", std::nullopt},
        {"42", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(sim::twin_spelling(c.word), c.twin);
    }
}

// Builds one reading for the tables below. The default of 95 suits rows where the recogniser's
// certainty plays no part. An explicit std::nullopt means something else, a spelling worked out
// but not yet read from the picture, and can change the choice from other to read_other.
WordReading word(std::string text, bool in_dictionary, std::optional<float> confidence = 95) {
    return {std::move(text), in_dictionary, confidence};
}

// Every word flagged here has a twin spelling; for such words the dictionary flag and the
// neighbours decide. In "Total: 42 руб." the number tells nothing, so the nearest telling word is
// "Total:", which is Latin, and "руб." is asked about although its dictionary holds it. In "Bec
// 300 kr" all three have twins, none settles the script for the rest, and all three are flagged.
TEST(InQuestion, WordsOfTwinLettersButDictionaryWordsAmongTheirOwnScript) {
    struct Case {
        std::vector<WordReading> line;
        // One flag per word of the line, at the same index; an empty line must give an empty list,
        // not a single false.
        std::vector<bool> asked;
    };
    const Case cases[] = {
        // Among words of its own script, a dictionary word stays; one it lacks is weighed.
        {{word("The", true), word("branch", true), word("on", true), word("Monday;", true)},
         {false, false, false, false}},
        {{word("Привет,", true), word("Аппа!", false)}, {false, true}},
        {{word("Ветка", true), word("создана", true), word("в", true)}, {false, false, false}},
        // Among words of the other script, or none that tell.
        {{word("cut", true), word("оп", true), word("Monday", true)}, {false, true, false}},
        {{word("Total:", true), word("42", false), word("руб.", true)}, {false, false, true}},
        {{word("Bec", true), word("300", false), word("kr", true)}, {true, true, true}},
        {{word("Срок", true)}, {true}},
        // ... but one that may be a code, letters and then capitals drawn as digits; a word that
        // begins with such a capital, or whose letters all may be digits, is none, and small
        // letters are no digits.
        {{word("Формат", true), word("АЗ", true)}, {false, true}},
        {{word("Голосуйте", true), word("ЗА", true)}, {false, false}},
        {{word("Код", true), word("ОЗ", true)}, {false, false}},
        {{word("Отчёт", true), word("за", true), word("март", true)}, {false, false, false}},
        // Digits alone that letters are drawn like.
        {{word("Код", true), word("03", false), word("10:30", false)}, {false, true, false}},
        // Nearest words that tell disagree.
        {{word("Сохранить", true), word("Kak", true), word("PDF", true)}, {false, true, false}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        std::string words;
        for (const WordReading& w : c.line)
            words += w.text + " ";
        SCOPED_TRACE(words);
        EXPECT_EQ(sim::in_question(c.line), c.asked);
    }
}

// Each kind of evidence counts when the ones before it leave the word open, with exceptions, such
// as for codes and digits, in rows of their own. "Cpok" at 90, in no dictionary, loses to "Срок"
// at 96.7, which is in one. In "room 4B / встреча" no dictionary holds "4B" or "4В", so the
// neighbours count: "room" is one step away, "встреча" two, as "/" tells nothing, and the Latin
// reading stays.
TEST(ChooseScripts, DictionariesThenTheLineThenThePictureThenConfidenceThenTheFirstLanguage) {
    using enum ScriptChoice;
    struct Case {
        // Printed when the row fails. A title that begins with dots carries on from the rows above
        // it, so moving or inserting rows can leave it without its meaning.
        const char* why;
        // The readings as first made, in either script: first and other in the answers refer to
        // the two lists, not to Latin or Cyrillic.
        std::vector<WordReading> line;
        // Runs parallel to line, with an entry for every word even where there is no second
        // reading. An entry without confidence is a spelling the recogniser hasn't confirmed.
        std::vector<std::optional<WordReading>> other;
        // read_other says the other spelling is preferred but must be read from the picture before
        // it is accepted. "Сапсе!" against the unread "Cance!" gives read_other; once that word is
        // read as "Cancel" at 96.9, the answer becomes other. A first reading as weak as "15{ххх"
        // at 25.1 is an exception and gives way to an unread spelling at once.
        std::vector<ScriptChoice> chosen;
        // The script that prevails among the words of the picture the line is in.
        std::optional<Script> picture = std::nullopt;
    };
    // Means no second reading at all, unlike word(..., std::nullopt), which has a spelling; a word
    // with this entry keeps its first reading.
    const std::optional<WordReading> none;
    // The figures sit on either side of the margins without fixing them. A dictionary word at 80
    // loses to an unknown one at 96; "MP3" at 79.8 still beats "МРЗ" at 92, yet "3aKpb" at 47
    // loses to "закрь" at 90.9. Neighbours can outrank confidence altogether: "г7" at 88.7 gives
    // way to "r7" at 7.4 beside "fox".
    const Case cases[] = {
        {"a word of three letters or more that only one dictionary holds",
         {word("Cpok", false, 90)},
         {word("Срок", true, 96.7f)},
         {other}},
        {"... even beside words of the other script",
         {word("Total:", true), word("42", false), word("руб.", true, 96.7f)},
         {none, none, word("py6.", false, 89.8f)},
         {first, first, first}},
        {"... when only spelt, to be read",
         {word("Привет,", true), word("Аппа!", false, 90.8f)},
         {none, word("Anna!", true, std::nullopt)},
         {first, read_other}},
        {"... unless it reads clearly worse",
         {word("Cpok", false, 96)},
         {word("Срок", true, 80)},
         {first}},
        {"a word without digits that only one dictionary holds",
         {word("[х]", false, 92.4f), word("Собрать", true)},
         {word("[x]", true, 93.3f), none},
         {other, first}},
        {"short dictionary words and words with digits: the words beside",
         {word("гб", true, 92.2f), word("fox", true), word("42", false), word("dog", true)},
         {word("r6", false, 85.3f), none, none, none},
         {other, first, first, first}},
        {"... even when the recogniser is far surer of the other script",
         {word("г7", false, 88.7f), word("fox", true)},
         {word("r7", false, 7.4f), none},
         {other, first}},
        {"... the nearer of two that disagree",
         {word("room", true), word("4B", false, 92.3f), word("/", false), word("встреча", true)},
         {none, word("4В", false, 89.9f), none, none},
         {first, first, first, first}},
        {"a neighbour the dictionaries tell tells too",
         {word("Тот", true), word("Baker", true)},
         {word("Tom", true), word("Вакег", false)},
         {other, first}},
        {"nothing beside tells: the first language's unless clearly worse",
         {word("Bec", true, 96.2f), word("300", false), word("kr", true, 95.6f)},
         {word("Вес", true, 96.3f), none, word("кг", true, 95.6f)},
         {other, first, other}},
        {"... neighbours that disagree tell nothing",
         {word("Сохранить", true), word("Kak", true, 96.5f), word("PDF", true)},
         {none, word("как", true, 92.8f), none},
         {first, other, first}},
        {"... a reading clearly surer wins",
         {word("OK", true, 96.5f)},
         {word("ОК", true, 42.3f)},
         {first}},
        {"a spelling its dictionary lacks, of a word the first one lacks too: to be read",
         {word("Отмена", true), word("/", false), word("Сапсе!", false, 89.1f)},
         {none, none, word("Cance!", false, std::nullopt)},
         {first, first, read_other}},
        {"... and once read, as read",
         {word("Отмена", true), word("/", false), word("Сапсе!", false, 89.1f)},
         {none, none, word("Cancel", true, 96.9f)},
         {first, first, other}},
        {"... the other's confidence unknown: to be read",
         {word("Bec", true, 96.2f)},
         {word("Вес", true, std::nullopt)},
         {read_other}},
        {"a word the recogniser hardly read takes its spelling as read",
         {word("Shopping", true), word("15{ххх", false, 25.1f)},
         {none, word("15{xxx", false, std::nullopt)},
         {first, other}},
        {"a word read the same in both, or only once, stays",
         {word("Срок", true), word("Cpok", false)},
         {word("Срок", true), none},
         {first, first}},
        {"the picture's script where the line tells nothing",
         {word("OK", true, 96.5f)},
         {word("ОК", true, std::nullopt)},
         {first},
         Script::latin},
        {"... to be read where it wants the other",
         {word("OK", true, 96.5f)},
         {word("ОК", true, std::nullopt)},
         {read_other},
         Script::cyrillic},
        {"... over the recogniser's surer reading and the first language",
         {word("Bec", true, 96.2f), word("300", false), word("kr", true, 80.6f)},
         {word("Вес", true, 86.3f), none, word("кг", true, 95.6f)},
         {other, first, other},
         Script::cyrillic},
        {"... over the first language",
         {word("Вох", true, 97), word("Мах,", true, 96), word("Тот", true, 95)},
         {word("Box", true, 96), word("Max,", true, 94), word("Tom", true, 93)},
         {other, other, other},
         Script::latin},
        {"the line before the picture",
         {word("Привет,", true), word("Tom", true, 95.7f)},
         {none, word("Тот", true, 93.8f)},
         {first, other},
         Script::latin},
        {"the same letters in another case: the recogniser tells them by their size alone",
         {word("ок", true, 90)},
         {word("OK", true, 96)},
         {other},
         Script::latin},
        {"other letters read again, and read clearly worse, are no reading of the word: it stays",
         {word("Файл", true), word("MP3", false, 90.5f), word("готов", true)},
         {none, word("МР3З", false, 41.5f), none},
         {first, first, first}},
        {"... read as well, another reading of it (\"We\" for \"Ме\")",
         {word("-", false), word("Ме", true, 92.8f), word("shipped", true)},
         {none, word("We", true, 96.9f), none},
         {first, other, first}},
        {"the same letters with other marks around them",
         {word("То:", true, 92.5f), word("Operations", true)},
         {word("‘To:", true, 78.5f), none},
         {other, first}},
        {"letters read for digits that no dictionary holds: the digits, whatever is around",
         {word("Скачать", true), word("МРЗ", false, 91.9f)},
         {none, word("MP3", false, std::nullopt)},
         {first, read_other}},
        {"... and so they stay",
         {word("Файл", true), word("MP3", false, 90.5f), word("готов", true)},
         {none, word("МРЗ", false, std::nullopt), none},
         {first, first, first},
         Script::cyrillic},
        {"... but letters their dictionary holds: the words around",
         {word("Размер", true), word("12", false), word("Кб", true, 93)},
         {none, none, word("K6", false, std::nullopt)},
         {first, first, first},
         Script::latin},
        {"... and so are letters in a code, too short for the dictionary to tell",
         {word("Формат", true), word("АЗ", true, 96.7f)},
         {none, word("A3", false, 90.4f)},
         {first, other}},
        {"... to be read where only spelt",
         {word("Формат", true), word("АЗ", true, 96.2f)},
         {none, word("A3", false, std::nullopt)},
         {first, read_other}},
        {"... and a digit read first stays",
         {word("Формат", true), word("A3", false, 90.4f)},
         {none, word("АЗ", true, 96.7f)},
         {first, first}},
        {"... but a word of its language whose first mark may be a digit is no code",
         {word("Голосуйте", true), word("ЗА", true, 96.8f)},
         {none, word("3A", false, 95.1f)},
         {first, first}},
        {"... nor one whose marks all may be digits",
         {word("Код", true), word("ОЗ", true, 68.9f)},
         {none, word("O3", false, 73.6f)},
         {first, first}},
        {"... whatever the recogniser is surer of, in the picture's script",
         {word("ЗА", true, 95.5f)},
         {word("3A", false, 99)},
         {first},
         Script::cyrillic},
        {"... but letters too short to tell, amid words of the other script, are digits",
         {word("Vote", true), word("ЗА", true, 95.5f)},
         {none, word("3A", false, 96)},
         {first, other},
         Script::cyrillic},
        {"... small letters make no code",
         {word("Отчёт", true), word("за", true, 96), word("март", true)},
         {none, word("3a", false, 80), none},
         {first, first, first}},
        {"letters no dictionary holds stay where the digits are barely read",
         {word("Садовой", true), word("закрь", false, 90.9f)},
         {none, word("3aKpb", false, 47)},
         {first, first}},
        {"... but not where they read only less sure",
         {word("МРЗ", false, 92)},
         {word("MP3", false, 79.8f)},
         {other},
         Script::latin},
        {"... and other letters with digits are another reading, of the word's script",
         {word("Садовой", true), word("закрь", false, 65.7f)},
         {none, word("3aKpe", false, 71.7f)},
         {first, first}},
        {"a letter its dictionary lacks, read where the other reading has a digit: the digit",
         {word("З", false, 91.5f), word("дня", true)},
         {word("3", false, std::nullopt), none},
         {read_other, first}},
        {"... and so it stays",
         {word("Доставка:", true), word("3", false, 96.6f), word("дня", true)},
         {none, word("З", false, std::nullopt), none},
         {first, first, first}},
        {"digits read first whose letters are a word: to be read in that language alone",
         {word("06", false, 58)},
         {word("ОБ", true, std::nullopt)},
         {read_other},
         Script::cyrillic},
        {"... and once read so, the letters",
         {word("06", false, 58)},
         {word("ОБ", true, 68.3f)},
         {other},
         Script::cyrillic},
        {"... but not letters too short to tell among words of the other script",
         {word("Total", true), word("30", false, 96)},
         {none, word("ЗО", true, std::nullopt)},
         {first, first}},
        {"... and once read again as digits, the digits",
         {word("Цена", true), word("300", false, 96)},
         {none, word("300", false, 95)},
         {first, first}},
        {"... the same for a word of letters and digits",
         {word("3A", false, 88)},
         {word("ЗА", true, std::nullopt)},
         {read_other},
         Script::cyrillic},
        {"... but a code's digits stay, read or not",
         {word("Формат", true), word("A3", false, 90.4f)},
         {none, word("АЗ", true, std::nullopt)},
         {first, first}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Cyrillic is the first language for all rows, and those that fall back on it rely on
        // that. c.picture is empty unless a row names a script, so the other rows get no help from
        // the picture.
        EXPECT_EQ(sim::choose_scripts(c.line, c.other, c.picture, Script::cyrillic), c.chosen);
    }
}

// A script needs at least twice the other's count, and words with no known script count for
// neither. Two Latin to one Cyrillic is exactly enough; three to two isn't, since it would take
// four. A single known word is enough against none. With nothing known both counts are zero, which
// would satisfy the ratio too, so that case has to be told apart and give no script.
TEST(PrevailingScript, TheScriptOfTwiceAsManyWordsKnownInThePicture) {
    using enum Script;
    struct Case {
        std::vector<std::optional<Script>> known;
        std::optional<Script> prevails;
    };
    const Case cases[] = {
        {{latin, latin, cyrillic, std::nullopt}, latin},
        {{cyrillic, cyrillic, cyrillic, latin}, cyrillic},
        {{latin, latin, latin, cyrillic, cyrillic}, std::nullopt},
        {{latin}, latin},
        {{std::nullopt, std::nullopt}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sim::prevailing_script(c.known), c.prevails);
}

// The answer names the script the word should be read in, not that of the letters first read:
// "Cpok" counts as Cyrillic because only "Срок" is in a dictionary. Counted up, the expected list
// has three Latin and two Cyrillic words, which the rule of twice as many would leave undecided.
TEST(KnownScripts, ByLettersByOneReadingOrByTheDictionaries) {
    using enum Script;
    const std::optional<WordReading> none;
    // The letters tell "Привет," and "PDF"; "42" has none; only one reading of "Total:"; the
    // dictionaries tell "Cpok" and "Anna", not "Bec" (both hold it); "MP3" read again is other
    // letters, and tells nothing.
    const std::vector<WordReading> line{
        word("Привет,", true), word("PDF", true),   word("42", false), word("Total:", true),
        word("Cpok", false),   word("Аппа", false), word("Bec", true), word("MP3", false)};
    // Matched to line by position, so both lists must grow together; one entry out of step would
    // weigh "Cpok" against "Anna".
    const std::vector<std::optional<WordReading>> other{none,
                                                        none,
                                                        none,
                                                        none,
                                                        word("Срок", true),
                                                        word("Anna", true),
                                                        word("Вес", true),
                                                        word("МР3З", false, 41.5f)};
    const std::vector<std::optional<Script>> known{cyrillic, latin, std::nullopt, latin,
                                                   cyrillic, latin, std::nullopt, std::nullopt};
    EXPECT_EQ(sim::known_scripts(line, other), known);
}

// Both readings are dictionary words at the same confidence, alone on the line, and no picture
// script is given, so nothing but the last argument can tip the choice. The two calls differ in it
// alone.
TEST(ChooseScripts, TiesGoToTheFirstLanguage) {
    const std::vector<WordReading> line{word("Bec", true, 96)};
    const std::vector<std::optional<WordReading>> other{word("Вес", true, 96)};
    // The line holds the Latin reading, so preferring Cyrillic means taking the other one; with
    // Latin first, the reading already in the line stays.
    EXPECT_EQ(sim::choose_scripts(line, other, std::nullopt, Script::cyrillic),
              std::vector{ScriptChoice::other});
    EXPECT_EQ(sim::choose_scripts(line, other, std::nullopt, Script::latin),
              std::vector{ScriptChoice::first});
}

} // namespace
