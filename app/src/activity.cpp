#include "app/activity.h"

#include "base/json_reader.h"
#include "base/text.h"
#include "base/unicode.h"
#include "engine/i18n.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <memory>
#include <new>

namespace app::activity {

constinit LogSlot ACTIVITY_LOG;

namespace {

std::uint64_t tokens_of(std::uint64_t ascii, std::uint64_t other) {
    double estimate = static_cast<double>(ascii) / 3.6 + static_cast<double>(other) / 2.6;
    return static_cast<std::uint64_t>(std::ceil(estimate));
}

std::string preview_of(std::string_view text) {
    std::string_view head = base::char_prefix(text, PREVIEW_CHARS);
    if (head.size() == text.size()) return std::string(text);
    std::string out(head);
    out += "…";
    return out;
}

// Takes the compact text of a call's arguments as the writer produces it: counts its
// characters for the token estimate and keeps the head that the entry shows, so the text is
// never held whole. The writer emits valid UTF-8 (invalid input reads as U+FFFD), so every
// byte that is not a continuation byte starts one character.
class ArgumentText final : public nlohmann::detail::output_adapter_protocol<char> {
  public:
    void write_character(char c) override { take(c); }
    void write_characters(const char* s, std::size_t length) override {
        for (std::size_t i = 0; i < length; ++i)
            take(s[i]);
    }

    std::uint64_t tokens() const { return ascii_ + other_ == 0 ? 0 : tokens_of(ascii_, other_); }
    // The head with "…" when characters were left out.
    std::string preview() && {
        if (cut_) head_ += "…";
        return std::move(head_);
    }

  private:
    void take(char c) {
        auto byte = static_cast<unsigned char>(c);
        if ((byte & 0xC0) != 0x80) ++(byte < 0x80 ? ascii_ : other_);
        if (ascii_ + other_ <= PREVIEW_CHARS)
            head_ += c;
        else
            cut_ = true;
    }

    std::uint64_t ascii_ = 0;
    std::uint64_t other_ = 0;
    std::string head_;
    bool cut_ = false;
};

// Writes `arguments` compactly without its members whose value is null ({} for a value that
// is not an object) into `out`.
void write_arguments(const nlohmann::ordered_json& arguments,
                     const std::shared_ptr<ArgumentText>& out) {
    using Json = nlohmann::ordered_json;
    nlohmann::detail::serializer<Json> writer(out, ' ', Json::error_handler_t::replace);
    out->write_character('{');
    bool first = true;
    if (arguments.is_object()) {
        for (const auto& [key, value] : arguments.items()) {
            if (value.is_null()) continue;
            if (!first) out->write_character(',');
            first = false;
            writer.dump(Json(key), false, false, 0);
            out->write_character(':');
            writer.dump(value, false, false, 0);
        }
    }
    out->write_character('}');
}

} // namespace

double unix_seconds(base::WallTime t) {
    auto since = t.time_since_epoch();
    if (since < base::WallTime::duration::zero()) return 0;
    return std::chrono::duration<double>(since).count();
}

std::uint64_t text_tokens(std::string_view text) {
    if (text.empty()) return 0;
    std::uint64_t ascii = 0, other = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (base::next_char(text, i) < 0x80)
            ++ascii;
        else
            ++other;
    }
    return tokens_of(ascii, other);
}

std::uint64_t image_tokens(std::uint32_t width, std::uint32_t height) {
    double w = width, h = height;
    double m = std::max(w, h);
    if (m <= 1) m = 1;
    double s = std::min(1568.0 / m, 1.0);
    double area = (s * w) * (s * h);
    if (area > 1150000.0) {
        double k = std::sqrt(1150000.0 / area);
        area = (s * h * k) * (s * w * k);
    }
    return static_cast<std::uint64_t>(std::ceil(area / 750.0));
}

void Call::settle_arguments() noexcept {
    if (argument_text) return;
    argument_text.emplace();
    try {
        auto written = std::make_shared<ArgumentText>();
        write_arguments(arguments, written);
        argument_tokens = written->tokens();
        *argument_text = std::move(*written).preview();
    } catch (const std::bad_alloc&) {
        // The text could not be made: the entry shows none, and its estimate counts the
        // result alone.
        argument_tokens = 0;
    }
    // Freed now, while this call's memory may be what others wait for.
    base::json::release(arguments);
}

void Call::end(bool ok, std::string_view text, std::span<const ImageSize> images) && noexcept {
    settle_arguments();
    std::uint64_t tokens = text_tokens(text) + 4 + argument_tokens;
    for (auto [w, h] : images)
        tokens += image_tokens(w, h);
    base::Duration elapsed = base::now() - started;

    Entry entry;
    entry.id = id;
    entry.started_at = started_at;
    entry.duration_ms = elapsed > base::Duration::zero() ? base::millis(elapsed) : 0.0;
    entry.ok = ok;
    entry.tool = std::move(tool);
    entry.arguments = std::move(*argument_text);
    try {
        entry.preview = preview_of(text);
    } catch (const std::bad_alloc&) {
        // The preview could not be made: the entry shows none.
    }
    entry.tokens = tokens;

    std::lock_guard lock(ACTIVITY_LOG.mutex);
    try {
        if (!ACTIVITY_LOG.log) ACTIVITY_LOG.log.emplace();
        Log& log = *ACTIVITY_LOG.log;
        log.entries.push_back(std::move(entry));
        log.calls += 1;
        log.tokens += log.entries.back().tokens;
        while (log.entries.size() > LOG_LIMIT)
            log.entries.pop_front();
    } catch (const std::bad_alloc&) {
        // No room for the entry: the call goes unrecorded rather than failing.
    }
}

std::string human(double count) {
    // The number is formatted here; the placeholder's own format spec is not applied again.
    auto translate = [](std::string_view source, std::string v0) {
        return engine::i18n::tr(source, {{"v0", std::move(v0)}});
    };
    auto decimal_comma = [](std::string text) {
        if (engine::i18n::language() != "en") std::replace(text.begin(), text.end(), '.', ',');
        return text;
    };
    if (count >= 1000000.0)
        return decimal_comma(translate("{v0:.1f} млн", base::fixed(count / 1000000.0, 1)));
    if (count >= 10000.0) return translate("{v0:.0f} тыс", base::fixed(count / 1000.0, 0));
    if (count >= 1000.0)
        return decimal_comma(translate("{v0:.1f} тыс", base::fixed(count / 1000.0, 1)));
    // Truncated toward zero; NaN and negatives read as 0.
    std::uint64_t whole = count > 0 ? static_cast<std::uint64_t>(count) : 0;
    return fmt::format("{}", whole);
}

std::vector<Entry> recent(std::size_t count) {
    std::lock_guard lock(ACTIVITY_LOG.mutex);
    if (!ACTIVITY_LOG.log) return {};
    const auto& entries = ACTIVITY_LOG.log->entries;
    std::size_t n = std::min(count, entries.size());
    return {entries.end() - static_cast<std::ptrdiff_t>(n), entries.end()};
}

void reset_for_tests() {
    std::lock_guard lock(ACTIVITY_LOG.mutex);
    ACTIVITY_LOG.log.reset();
}

} // namespace app::activity
