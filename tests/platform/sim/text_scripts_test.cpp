#include "sim/vision.h"

#include <gtest/gtest.h>

namespace {

TEST(ReadInLatin, WordsOfCyrillicTwinsGoLatinUnlessARussianWordIsBeside) {
    struct Case {
        std::vector<std::string> words;
        std::vector<bool> latin;
    };
    const Case cases[] = {
        // Latin words read in Cyrillic letters of the same shapes, digits and all.
        {{"г2", "fox", "14", "dog"}, {true, false, false, false}},
        {{"гб", "fox", "42", "dog"}, {true, false, false, false}},
        {{"The", "branch", "was", "cut", "оп", "Monday;"},
         {false, false, false, false, true, false}},
        {{"-", "Ах", "the", "crash"}, {false, true, false, false}},
        // A Latin word with one Cyrillic twin in it.
        {{"fох", "jumps"}, {true, false}},
        // Nothing beside tells the script: Latin.
        {{"го"}, {true}},
        {{"го", "12:00"}, {true, false}},
        // Russian words stay: twins beside a Russian word, and words with a letter only
        // Cyrillic has.
        {{"успешно", "1832,", "с", "ошибками", "6"}, {false, false, false, false, false}},
        {{"[х]", "Собрать", "сборку"}, {false, false, false}},
        {{"Заявка", "Ha", "отпуск"}, {false, false, false}},
        {{"Ответ", "от", "Mark"}, {false, false, false}},
        {{"Olga", "Smirnova", "(сервер),"}, {false, false, false}},
        // Latin on one side, Russian on the other: as read.
        {{"Отчёт", "к", "Q3"}, {false, false, false}},
        // Digits and signs alone are no word to read again.
        {{"1840,", "-", "12:00"}, {false, false, false}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.words));
        EXPECT_EQ(sim::read_in_latin(c.words), c.latin);
    }
}

} // namespace
