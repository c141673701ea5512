#include "app/macos/core/parse.h"

#include "base/text.h"
#include "base/unicode.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

namespace app::macos {
namespace {

constexpr std::string_view REGION_TEXT = "Region must be l,t,r,b";

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool equals_ignoring_case(std::string_view text, std::string_view word) {
    if (text.size() != word.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != word[i]) return false;
    }
    return true;
}

// A decimal number as the usual float syntax writes it: optional sign, digits with an
// optional point (digits may stand on one side only), optional exponent; or inf,
// infinity or nan in any case. Nothing else, not even inner blanks.
std::optional<double> parse_number(std::string_view text) {
    bool negative = false;
    std::string_view body = text;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    if (equals_ignoring_case(body, "inf") || equals_ignoring_case(body, "infinity"))
        return negative ? -std::numeric_limits<double>::infinity()
                        : std::numeric_limits<double>::infinity();
    if (equals_ignoring_case(body, "nan")) return std::numeric_limits<double>::quiet_NaN();

    std::size_t i = 0;
    std::size_t int_digits = 0, frac_digits = 0;
    // Position of the first nonzero digit relative to the point, for the direction of an
    // out-of-range value.
    long long magnitude = 0;
    bool seen_nonzero = false;
    while (i < body.size() && is_digit(body[i])) {
        if (seen_nonzero)
            ++magnitude;
        else if (body[i] != '0')
            seen_nonzero = true, magnitude = 1;
        ++i, ++int_digits;
    }
    if (i < body.size() && body[i] == '.') {
        ++i;
        while (i < body.size() && is_digit(body[i])) {
            if (!seen_nonzero) {
                if (body[i] != '0')
                    seen_nonzero = true;
                else
                    --magnitude;
            }
            ++i, ++frac_digits;
        }
    }
    if (int_digits + frac_digits == 0) return std::nullopt;
    long long exponent = 0;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        bool exp_negative = false;
        if (i < body.size() && (body[i] == '+' || body[i] == '-')) {
            exp_negative = body[i] == '-';
            ++i;
        }
        std::size_t exp_digits = 0;
        while (i < body.size() && is_digit(body[i])) {
            if (exponent < 1'000'000'000) exponent = exponent * 10 + (body[i] - '0');
            ++i, ++exp_digits;
        }
        if (exp_digits == 0) return std::nullopt;
        if (exp_negative) exponent = -exponent;
    }
    if (i != body.size()) return std::nullopt;

    // from_chars takes a minus sign but no plus sign.
    std::string_view digits = negative ? text.substr(text.size() - body.size() - 1) : body;
    double value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec == std::errc::result_out_of_range) {
        // Too large rounds to infinity, too small to zero, as the nearest float would.
        bool overflow = seen_nonzero && magnitude + exponent > 0;
        value = overflow ? std::numeric_limits<double>::infinity() : 0.0;
        return negative ? -value : value;
    }
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

} // namespace

base::Result<std::optional<Region>> parse_region(const std::optional<std::string>& text) {
    if (!text) return std::optional<Region>{};
    std::vector<double> values;
    std::string_view rest = *text;
    while (true) {
        auto comma = rest.find(',');
        auto piece = base::trim(rest.substr(0, comma));
        auto value = parse_number(piece);
        if (!value) return base::err(REGION_TEXT);
        values.push_back(*value);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    if (values.size() != 4) return base::err(REGION_TEXT);
    return std::optional<Region>{Region{values[0], values[1], values[2], values[3]}};
}

std::chrono::nanoseconds Duration::chrono() const {
    return std::chrono::seconds(secs) + std::chrono::nanoseconds(nanos);
}

namespace {

constexpr std::string_view DURATION_RANGE_TEXT = "Duration must be between 0 and {} seconds";

// Seconds as a duration, nanoseconds rounded half to even; 0 for anything not above 0.
Duration exact_duration(double value) {
    if (!(value > 0)) return Duration{};
    if (!(value < 18446744073709551616.0)) return Duration{UINT64_MAX, 999'999'999};

    // Work on the exact binary value: value = mantissa * 2^exponent.
    int exp2 = 0;
    double fraction = std::frexp(value, &exp2); // value = fraction * 2^exp2, fraction in [0.5, 1)
    auto mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, 53));
    int shift = 53 - exp2; // value = mantissa / 2^shift
    if (shift <= 0) return Duration{mantissa << -shift, 0};

    std::uint64_t secs = shift < 64 ? mantissa >> shift : 0;
    unsigned __int128 frac_bits =
        shift < 64 ? mantissa & ((std::uint64_t{1} << shift) - 1) : mantissa;
    if (shift >= 120) return Duration{secs, 0}; // far below half a nanosecond
    unsigned __int128 product = frac_bits * 1'000'000'000u;
    auto nanos = static_cast<std::uint64_t>(product >> shift);
    unsigned __int128 remainder = product & ((static_cast<unsigned __int128>(1) << shift) - 1);
    unsigned __int128 half = static_cast<unsigned __int128>(1) << (shift - 1);
    if (remainder > half || (remainder == half && (nanos & 1))) ++nanos;
    if (nanos == 1'000'000'000) ++secs, nanos = 0;
    return Duration{secs, static_cast<std::uint32_t>(nanos)};
}

} // namespace

base::Result<Duration> duration(std::optional<double> seconds, double default_secs,
                                double max_secs) {
    // Only a given value is checked; the default is the caller's own constant.
    if (seconds && (std::isnan(*seconds) || *seconds < 0 || *seconds > max_secs))
        return base::errf(DURATION_RANGE_TEXT, base::shortest(max_secs));
    Duration made = exact_duration(seconds.value_or(default_secs));
    // A positive value that is not even one nanosecond cannot be the wait the caller asks for.
    if (seconds && *seconds > 0 && made.secs == 0 && made.nanos == 0)
        return base::errf(DURATION_RANGE_TEXT, base::shortest(max_secs));
    return made;
}

base::Result<engine::macos::UiTarget> query_target(const std::string& query,
                                                   const std::optional<std::string>& window,
                                                   std::optional<double> wait) {
    constexpr double QUERY_WAIT_DEFAULT = 3;
    constexpr double QUERY_WAIT_MAX = 10;
    Duration timeout = TRY(duration(wait, QUERY_WAIT_DEFAULT, QUERY_WAIT_MAX));
    return engine::macos::UiTarget{engine::macos::UiTarget::Query{
        window ? std::optional<std::string_view>(*window) : std::nullopt, query,
        std::chrono::duration_cast<base::Duration>(timeout.chrono())}};
}

} // namespace app::macos
