#include "engine/macos/icon_labels.h"

#include "base/base64.h"
#include "base/file.h"
#include "base/json_reader.h"
#include "base/picture_header.h"
#include "base/text.h"
#include "base/unicode.h"
#include "engine/app_data.h"
#include "engine/cv/match.h"
#include "engine/cv/png.h"
#include "engine/macos/desktop.h"

#include <algorithm>
#include <cmath>
#include <fcntl.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

namespace engine::macos::icons {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view TOO_BIG = "Icon file exceeds the size limit";
// The colour distance below which a template is worth correlating, how many are, and the
// correlation that names an icon.
constexpr double MAX_COLOUR_DISTANCE = 75.0;
constexpr std::size_t MAX_CORRELATIONS = 6;
constexpr double MIN_SCORE = 0.88;

std::array<double, 3> averages(const Bitmap& b) {
    double sum[3] = {0, 0, 0};
    for (std::size_t i = 0; i + 2 < b.data.size(); i += 3)
        for (int c = 0; c < 3; ++c)
            sum[c] += b.data[i + c];
    const double n = static_cast<double>(b.width * b.height);
    if (n == 0) return {0, 0, 0};
    return {sum[0] / n, sum[1] / n, sum[2] / n};
}

using Json = nlohmann::json;

// Reads an array of records, each an object with "label" and "png" strings (other members
// ignored) or an array of those two strings.
class RecordReader final : public base::json::StrictSax<Json> {
  public:
    std::vector<Record> records;

    bool null() override { return scalar("null"); }
    bool boolean(bool v) override { return scalar(fmt::format("boolean `{}`", v)); }
    bool number_integer(number_integer_t v) override {
        return scalar(fmt::format("integer `{}`", v));
    }
    bool number_unsigned(number_unsigned_t v) override {
        return scalar(fmt::format("integer `{}`", v));
    }
    bool number_float(number_float_t v, const string_t&) override {
        return scalar(fmt::format("floating point `{}`", v));
    }
    bool binary(binary_t&) override { return scalar("bytes"); }
    bool string(string_t& v) override {
        if (skip_) return true;
        if (state_ == State::member) {
            state_ = State::object;
            std::optional<std::string>& slot = member_ == 0 ? label_ : png_;
            slot = std::move(v);
            return true;
        }
        if (state_ == State::pair) {
            if (pair_count_ < 2) (pair_count_ == 0 ? label_ : png_) = std::move(v);
            ++pair_count_;
            return true;
        }
        return scalar("string " + base::debug(v));
    }

    bool start_object(std::size_t) override {
        if (skip_) return ++skip_, true;
        switch (state_) {
        case State::top:
            return fail(base::json::invalid_type("map", "a sequence"));
        case State::list:
            state_ = State::object;
            label_.reset(), png_.reset();
            return true;
        case State::skip_member:
            state_ = State::object;
            skip_ = 1;
            return true;
        case State::member:
        case State::pair:
            return fail(base::json::invalid_type("map", "a string"));
        default:
            return fail(base::json::invalid_type("map", "struct Record"));
        }
    }
    bool key(string_t& name) override {
        if (skip_) return true;
        if (name == "label" || name == "png") {
            member_ = name == "label" ? 0 : 1;
            if ((member_ == 0 ? label_ : png_).has_value())
                return fail(base::json::duplicate_field(name));
            state_ = State::member;
        } else {
            state_ = State::skip_member;
        }
        return true;
    }
    bool end_object() override {
        if (skip_) return --skip_, true;
        if (!label_) return fail(base::json::missing_field("label"));
        if (!png_) return fail(base::json::missing_field("png"));
        records.push_back({std::move(*label_), std::move(*png_)});
        state_ = State::list;
        return true;
    }
    bool start_array(std::size_t) override {
        if (skip_) return ++skip_, true;
        switch (state_) {
        case State::top:
            state_ = State::list;
            return true;
        case State::list:
            state_ = State::pair;
            pair_count_ = 0;
            label_.reset(), png_.reset();
            return true;
        case State::skip_member:
            state_ = State::object;
            skip_ = 1;
            return true;
        case State::member:
        case State::pair:
            return fail(base::json::invalid_type("sequence", "a string"));
        default:
            return fail(base::json::invalid_type("sequence", "struct Record"));
        }
    }
    bool end_array() override {
        if (skip_) return --skip_, true;
        if (state_ == State::pair) {
            if (pair_count_ < 2)
                return fail(fmt::format("invalid length {}, expected struct Record with 2 elements",
                                        pair_count_));
            if (pair_count_ > 2) return fail("trailing characters");
            records.push_back({std::move(*label_), std::move(*png_)});
            state_ = State::list;
            return true;
        }
        state_ = State::done;
        return true;
    }

  private:
    enum class State { top, list, object, member, skip_member, pair, done };

    bool scalar(const std::string& found) {
        if (skip_) return true;
        switch (state_) {
        case State::top:
            return fail(base::json::invalid_type(found, "a sequence"));
        case State::list:
            return fail(base::json::invalid_type(found, "struct Record"));
        case State::skip_member:
            state_ = State::object;
            return true;
        default:
            return fail(base::json::invalid_type(found, "a string"));
        }
    }
    State state_ = State::top;
    // Nesting depth inside an ignored member's value.
    int skip_ = 0;
    int member_ = 0;
    std::size_t pair_count_ = 0;
    std::optional<std::string> label_, png_;
};

base::Result<std::vector<Record>> parse_records(std::string_view text) {
    RecordReader reader;
    if (auto read = base::json::read_strict<Json>(text, reader); !read)
        return base::errf("Cannot read the icon file: {}", read.error());
    return std::move(reader.records);
}

std::string system_text(std::error_code ec) {
    return base::FileError{ec, {}}.text();
}

} // namespace

std::array<double, 3> Bitmap::mean() const {
    return averages(*this);
}

double Bitmap::score(const Bitmap& other) const {
    return cv::match_max(data, width, height, other.data, other.width, other.height);
}

std::optional<Template> Template::from(Record record, Bitmap bitmap) {
    const std::size_t n = bitmap.data.size() / 3;
    bool varied = false;
    for (std::size_t i = 1; i < n && !varied; ++i)
        varied = !std::equal(bitmap.data.begin() + i * 3, bitmap.data.begin() + i * 3 + 3,
                             bitmap.data.begin());
    if (!varied) return std::nullopt;
    Template t{std::move(record.label), std::move(record.png), std::move(bitmap), {}};
    t.mean = averages(t.bitmap);
    return t;
}

fs::path path(const fs::path& folder, std::string_view app_name) {
    return folder / (app_data::app_key(app_name) + ".icons.json");
}

base::Result<std::vector<Record>> records(const fs::path& file) {
    struct stat st {};
    if (stat(file.c_str(), &st) != 0) {
        const std::error_code ec(errno, std::generic_category());
        if (ec == std::errc::no_such_file_or_directory) return std::vector<Record>{};
        return base::err(system_text(ec));
    }
    if (!S_ISREG(st.st_mode) || static_cast<std::uintmax_t>(st.st_size) > MAX_FILE_BYTES)
        return base::err(TOO_BIG);

    // Opened without waiting and checked again on the descriptor, in case the path was
    // swapped for something else meanwhile.
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return base::err(system_text({errno, std::generic_category()}));
    std::string text;
    std::error_code failure;
    if (fstat(fd, &st) != 0)
        failure = {errno, std::generic_category()};
    else if (!S_ISREG(st.st_mode) || static_cast<std::uintmax_t>(st.st_size) > MAX_FILE_BYTES) {
        close(fd);
        return base::err(TOO_BIG);
    }
    char buffer[65536];
    while (!failure) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            failure = {errno, std::generic_category()};
        } else if (got == 0) {
            break;
        } else {
            text.append(buffer, static_cast<std::size_t>(got));
            if (text.size() > MAX_FILE_BYTES) {
                close(fd);
                return base::err(TOO_BIG);
            }
        }
    }
    close(fd);
    if (failure) return base::err(system_text(failure));
    if (!base::valid_utf8(text)) return base::err(base::NOT_UTF8);

    return parse_records(base::skip_byte_order_marks(text));
}

std::optional<Template> decode(Record record) {
    if (record.png.size() > MAX_PNG_TEXT) return std::nullopt;
    auto bytes = base::base64_decode(record.png);
    if (!bytes || base::picture::format_of(*bytes) != base::picture::Format::png)
        return std::nullopt;
    auto size = base::picture::declared_size(*bytes);
    if (!size || size->width < 1 || size->width > MAX_TEMPLATE_SIDE || size->height < 1 ||
        size->height > MAX_TEMPLATE_SIDE)
        return std::nullopt;
    auto bitmap = cv::png_decode(*bytes);
    if (!bitmap) return std::nullopt;
    return Template::from(std::move(record), std::move(*bitmap));
}

std::optional<std::size_t> Labels::best(const Icon& icon) const {
    if (templates.empty()) return std::nullopt;
    const std::array<double, 3> m = icon.patch.mean();
    struct Near {
        std::size_t index;
        double distance;
    };
    std::vector<Near> near;
    for (std::size_t i = 0; i < templates.size(); ++i) {
        const Template& t = templates[i];
        if (t.bitmap.width > icon.surround.width || t.bitmap.height > icon.surround.height)
            continue;
        const double d = std::sqrt((m[0] - t.mean[0]) * (m[0] - t.mean[0]) +
                                   (m[1] - t.mean[1]) * (m[1] - t.mean[1]) +
                                   (m[2] - t.mean[2]) * (m[2] - t.mean[2]));
        if (d < MAX_COLOUR_DISTANCE) near.push_back({i, d});
    }
    std::stable_sort(near.begin(), near.end(),
                     [](const Near& a, const Near& b) { return a.distance < b.distance; });
    if (near.size() > MAX_CORRELATIONS) near.resize(MAX_CORRELATIONS);
    std::optional<std::size_t> best;
    double best_score = 0;
    for (const Near& n : near) {
        const double s = icon.surround.score(templates[n.index].bitmap);
        // A later (more distant) candidate wins a tie.
        if (s >= MIN_SCORE && (!best || s >= best_score)) {
            best = n.index;
            best_score = s;
        }
    }
    return best;
}

std::optional<std::string> Labels::name(const Icon& icon) const {
    auto found = best(icon);
    if (!found) return std::nullopt;
    return templates[*found].label;
}

void load_templates(LabelTemplates& cache, const fs::path& folder, std::string_view app_name) {
    const fs::path file = path(folder, app_name);
    std::optional<TemplatesStamp> stamp;
    std::error_code ec;
    const auto status = fs::status(file, ec);
    if (!ec && fs::exists(status)) {
        const auto modified = fs::last_write_time(file, ec);
        std::error_code size_ec;
        const auto size = fs::is_regular_file(status) ? fs::file_size(file, size_ec) : 0;
        if (!ec && !size_ec) stamp = TemplatesStamp{modified, size};
    }
    if (cache.path == file && cache.stamp == stamp) return;

    std::vector<Template> templates;
    std::vector<Record> list = records(file).value_or(std::vector<Record>{});
    if (list.size() > MAX_RECORDS) list.resize(MAX_RECORDS);
    for (Record& r : list)
        if (auto t = decode(std::move(r))) templates.push_back(std::move(*t));
    cache.templates = std::move(templates);
    cache.path = file;
    cache.stamp = stamp;
}

} // namespace engine::macos::icons
