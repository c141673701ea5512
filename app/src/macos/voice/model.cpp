#include "app/macos/voice/model.h"

#include "app/data_folder.h"
#include "app/fileio.h"
#include "app/macos/voice/state.h"
#include "app/net/curl.h"
#include "base/library.h"
#include "base/unicode.h"
#include "engine/i18n.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <fmt/format.h>
#include <ggml-backend.h>
#include <mutex>
#include <openssl/evp.h>
#include <pthread.h>
#include <sys/random.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <whisper.h>

template <>
app::macos::voice::model::Source& base::Installed<app::macos::voice::model::Source>::fallback() {
    static app::macos::voice::model::Source pinned;
    return pinned;
}

namespace app::macos::voice::model {

namespace {

constexpr std::string_view NO_CONTEXT = "Failed to create a new whisper context.";

// A file descriptor closed with its owner.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

std::string hex(const unsigned char* bytes, unsigned length) {
    std::string out;
    for (unsigned i = 0; i < length; ++i)
        out += fmt::format("{:02x}", bytes[i]);
    return out;
}

void drop_log(ggml_log_level, const char*, void*) {}

// The speech library is opened by the first use that needs it, so that a program that never
// transcribes does not load it; its log output goes nowhere from the start.
#define SPEECH_FUNCTIONS(F)                                                                        \
    F(whisper_log_set)                                                                             \
    F(ggml_log_set)                                                                                \
    F(ggml_backend_load_all_from_path)                                                             \
    F(ggml_backend_dev_by_type)                                                                    \
    F(whisper_context_default_params)                                                              \
    F(whisper_init_from_file_with_params_no_state)                                                 \
    F(whisper_free)                                                                                \
    F(whisper_full_default_params)                                                                 \
    F(whisper_init_state)                                                                          \
    F(whisper_free_state)                                                                          \
    F(whisper_full_with_state)                                                                     \
    F(whisper_full_n_segments_from_state)                                                          \
    F(whisper_full_get_segment_text_from_state)

struct Speech {
    SPEECH_FUNCTIONS(BASE_LIBRARY_FUNCTION)
};

base::Result<const Speech*> speech() {
    static const base::Result<Speech> opened = []() -> base::Result<Speech> {
        auto library = TRY(base::Library::open("the speech library", PAVONIX_SPEECH_LIBRARY));
        Speech table;
        SPEECH_FUNCTIONS(BASE_LIBRARY_BIND)
        table.whisper_log_set(drop_log, nullptr);
        table.ggml_log_set(drop_log, nullptr);
        return table;
    }();
    if (!opened) return base::err(opened.error());
    return &*opened;
}

} // namespace

std::filesystem::path path() {
    return data_folder::root() / "models" / "whisper" / FILE_NAME;
}

base::Result<> verify(const std::filesystem::path& file) {
    const Source& source = base::Installed<Source>::get();
    Fd in{::open(file.c_str(), O_RDONLY | O_CLOEXEC)};
    if (in.fd < 0) return base::err(fileio::os_text(errno));
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> sha(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!sha || EVP_DigestInit_ex(sha.get(), EVP_sha256(), nullptr) != 1)
        return base::err("SHA-256 is unavailable");
    std::uint64_t total = 0;
    char buffer[8192];
    // One byte past the limit is enough to tell a file that is too long.
    while (total < MODEL_READ_LIMIT) {
        std::size_t want = std::min<std::uint64_t>(sizeof buffer, MODEL_READ_LIMIT - total);
        ssize_t got = ::read(in.fd, buffer, want);
        if (got < 0) {
            if (errno == EINTR) continue;
            return base::err(fileio::os_text(errno));
        }
        if (got == 0) break;
        EVP_DigestUpdate(sha.get(), buffer, static_cast<std::size_t>(got));
        total += static_cast<std::uint64_t>(got);
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_DigestFinal_ex(sha.get(), digest, &length);
    if (total != source.size || hex(digest, length) != source.digest) return base::err(BAD_MODEL);
    return {};
}

void silence_logs() {
    // Opening the library is what silences it; a library that does not open says so to the
    // first call that needs it.
    base::ignore_error(speech());
}

std::filesystem::path backends_folder() {
    return PAVONIX_GGML_BACKENDS;
}

base::Result<> load_backends() {
    const Speech* s = TRY(speech());
    static const bool loaded = [s] {
        s->ggml_backend_load_all_from_path(PAVONIX_GGML_BACKENDS);
        return s->ggml_backend_dev_by_type(GGML_BACKEND_DEVICE_TYPE_CPU) != nullptr;
    }();
    if (!loaded)
        return base::errf("The speech library found no processor backend in {}",
                          PAVONIX_GGML_BACKENDS);
    return {};
}

base::Result<Context> load(const std::filesystem::path& file) {
    TRY(verify(file));
    std::string name = file.string();
    if (!base::valid_utf8(name)) return base::err("The model path must be UTF-8");
    TRY(load_backends());
    const Speech* s = TRY(speech());
    whisper_context_params params = s->whisper_context_default_params();
    params.use_gpu = false;
    params.flash_attn = false;
    params.dtw_token_timestamps = false;
    whisper_context* context = s->whisper_init_from_file_with_params_no_state(name.c_str(), params);
    if (!context) return base::err(NO_CONTEXT);
    return Context(context, s->whisper_free);
}

base::Result<std::string> transcribe(const Context& context, std::span<const float> samples,
                                     std::string_view language) {
    // The library takes the language as a C string.
    if (language.find('\0') != std::string_view::npos)
        return base::err("The speech language must not contain a NUL character");
    std::string lang = language.empty() ? "auto" : std::string(language);
    const Speech* s = TRY(speech());
    whisper_full_params params = s->whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    params.greedy.best_of = 1;
    long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    params.n_threads = online > 0 ? static_cast<int>(std::min<long>(online, 4)) : 2;
    params.language = lang.c_str();
    params.no_context = true;
    params.no_timestamps = true;
    params.print_special = false;
    params.print_progress = false;
    params.print_realtime = false;
    params.print_timestamps = false;

    std::unique_ptr<whisper_state, decltype(&whisper_free_state)> state(
        s->whisper_init_state(context.get()), s->whisper_free_state);
    if (!state) return base::err(NO_CONTEXT);
    if (samples.empty()) return base::err("Input sample buffer was empty.");
    int result = s->whisper_full_with_state(context.get(), state.get(), params, samples.data(),
                                            static_cast<int>(samples.size()));
    if (result != 0) return base::err(run_error(result));
    std::vector<std::string> texts;
    int segments = s->whisper_full_n_segments_from_state(state.get());
    for (int i = 0; i < segments; ++i) {
        const char* text = s->whisper_full_get_segment_text_from_state(state.get(), i);
        texts.push_back(base::utf8_lossy(text ? text : ""));
    }
    return join_segments(texts);
}

std::string run_error(int code) {
    switch (code) {
    case -1:
        return "Failed to calculate the spectrogram for some reason.";
    case 7:
        return "Failed to run the encoder.";
    case 8:
        return "Failed to run the decoder.";
    default:
        return fmt::format(
            "Generic whisper error. Varies depending on the function. Error code: {}", code);
    }
}

std::string join_segments(std::span<const std::string> segments) {
    std::string joined;
    for (const std::string& text : segments) {
        if (&text != segments.data()) joined += ' ';
        joined += text;
    }
    // Every run of white space becomes one space, and none is left at the ends.
    std::string out;
    bool gap = false;
    for (std::size_t pos = 0; pos < joined.size();) {
        std::size_t start = pos;
        char32_t c = base::next_char(joined, pos);
        if (base::is_space(c)) {
            gap = true;
            continue;
        }
        if (gap && !out.empty()) out += ' ';
        gap = false;
        out.append(joined, start, pos - start);
    }
    return out;
}

} // namespace app::macos::voice::model

namespace app::macos::voice {

namespace {

constexpr std::size_t PIECE = 65'536;
constexpr std::string_view INCOMPLETE_TEXT = "The Whisper download is incomplete";
constexpr long TIME_LIMIT_SECONDS = 300;

struct Transfer {
    int fd = -1;
    std::uint64_t size = 0;
    std::uint64_t total = 0;
    std::uint8_t progress = 0;
    std::optional<std::string> error;
};

std::size_t write_piece(char* data, std::size_t, std::size_t length, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    t.total += length;
    if (t.total > t.size) {
        t.error = "The Whisper download exceeds its expected size";
        return 0;
    }
    for (std::size_t written = 0; written < length;) {
        ssize_t n = ::write(t.fd, data + written, length - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            t.error = fileio::os_text(errno);
            return 0;
        }
        written += static_cast<std::size_t>(n);
    }
    auto percent = static_cast<std::uint8_t>(std::min<std::uint64_t>(t.total * 100 / t.size, 99));
    if (percent > t.progress) {
        t.progress = percent;
        MODEL_PROGRESS = percent;
    }
    return length;
}

// The GET into the open temporary file.
base::Result<> fetch(const model::Source& source, Transfer& transfer) {
    const net::Curl& lib = *TRY(net::curl_library());
    std::unique_ptr<CURL, decltype(&::curl_easy_cleanup)> curl(lib.curl_easy_init(),
                                                               lib.curl_easy_cleanup);
    if (!curl) return base::err("The HTTP client could not be created");
    char error[CURL_ERROR_SIZE] = {};
    lib.curl_easy_setopt(curl.get(), CURLOPT_URL, source.url.c_str());
    lib.curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "https,http");
    lib.curl_easy_setopt(curl.get(), CURLOPT_REDIR_PROTOCOLS_STR, "https,http");
    lib.curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
    lib.curl_easy_setopt(curl.get(), CURLOPT_MAXREDIRS, 10L);
    lib.curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, TIME_LIMIT_SECONDS);
    lib.curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    lib.curl_easy_setopt(curl.get(), CURLOPT_FAILONERROR, 1L);
    lib.curl_easy_setopt(curl.get(), CURLOPT_BUFFERSIZE, static_cast<long>(PIECE));
    lib.curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, error);
    lib.curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, write_piece);
    lib.curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &transfer);
    CURLcode code = lib.curl_easy_perform(curl.get());
    if (transfer.error) return base::err(*transfer.error);
    if (code == CURLE_HTTP_RETURNED_ERROR) {
        long status = 0;
        char* final_url = nullptr;
        long redirects = 0;
        lib.curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
        lib.curl_easy_getinfo(curl.get(), CURLINFO_EFFECTIVE_URL, &final_url);
        lib.curl_easy_getinfo(curl.get(), CURLINFO_REDIRECT_COUNT, &redirects);
        std::string url = final_url ? final_url : source.url;
        std::string text = fmt::format("{}: status code {}", url, status);
        if (redirects > 0) text += fmt::format(" (redirected from {})", source.url);
        return base::err(text);
    }
    // A body cut short of its announced length is the same as one cut short of the model's.
    if (code == CURLE_PARTIAL_FILE) return base::err(INCOMPLETE_TEXT);
    if (code != CURLE_OK)
        return base::err(error[0] ? std::string(error) : lib.curl_easy_strerror(code));
    if (transfer.total != transfer.size) return base::err(INCOMPLETE_TEXT);
    return {};
}

base::Result<> fetch_model() {
    model::Source source = base::Installed<model::Source>::get();
    auto target = model::path();
    if (model::verify(target)) return {};
    auto folder = target.parent_path();
    if (folder.empty()) return base::err("Model path has no parent");
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return base::err(fileio::os_text(ec.value()));

    std::uint64_t random = 0;
    if (::getrandom(&random, sizeof random, 0) != sizeof random)
        return base::err(fileio::os_text(errno));
    auto temp = folder / fmt::format(".whisper-{:016x}.part", random);
    Transfer transfer;
    transfer.size = source.size;
    transfer.fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (transfer.fd < 0) return base::err(fileio::os_text(errno));
    auto result = [&]() -> base::Result<> {
        TRY(fetch(source, transfer));
        TRY(model::verify(temp));
        if (::rename(temp.c_str(), target.c_str()) != 0) return base::err(fileio::os_text(errno));
        return {};
    }();
    // Nothing partial stays behind; after a rename the name is already gone.
    ::unlink(temp.c_str());
    ::close(transfer.fd);
    return result;
}

} // namespace

void download_thread() {
    auto result = fetch_model();
    if (result) {
        MODEL_MISSING = false;
        MODEL_DOWNLOADING = false;
        show(engine::i18n::tr(MODEL_DOWNLOADED_TEXT));
        return;
    }
    MODEL_DOWNLOADING = false;
    failed(result.error());
}

void download() {
    if (!MODEL_MISSING.load()) return;
    if (MODEL_DOWNLOADING.exchange(true)) return;
    MODEL_PROGRESS = 0;
    show({});
    try {
        std::thread thread(download_thread);
        pthread_setname_np(thread.native_handle(), "pavonix-voice-model");
        thread.detach();
    } catch (const std::system_error& e) {
        MODEL_DOWNLOADING = false;
        failed(fileio::os_text(e.code().value()));
    }
}

} // namespace app::macos::voice
