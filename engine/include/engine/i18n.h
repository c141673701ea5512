// UI texts are written as their Russian source and shown in English when the UI language
// is English. Texts for agents are English and never pass through here.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace engine::i18n {

using Args = std::vector<std::pair<std::string, std::string>>;

// The English text for `source` in English mode (else `source`); with arguments, the
// {name} placeholders are filled from them ("{{" and "}}" stand for single braces).
std::string tr(std::string_view source, const Args& args = {});

// "ru" or "en", decided once per process: PAVONIX_LANG, then the settings' "language",
// then the system's first preferred language.
const std::string& language();
// Tests only: the next use decides the language again.
void reset_for_tests();

// The built-in table from Russian source texts to English texts.
const std::unordered_map<std::string, std::string>& table();

// Filling placeholders alone, without translating.
std::string fill(std::string_view text, const Args& args);

} // namespace engine::i18n
