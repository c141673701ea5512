/*
 * Follows the local speech model from download to transcription: the size and SHA-256 check, the
 * fetch over HTTP, loading, and the processor backend underneath. The Model fixture installs a
 * model::Source describing small made-up bytes, so verify, load and download_thread judge files by
 * that. A loopback Server plays the download host, and outcomes are read back from state shared
 * with the voice code: the message text and the MODEL_ flags. That state is global, so the
 * download tests set the flags before each run. Only the last test needs a real model, and it
 * skips itself without one.
 */
#include "app/macos/voice/audio.h"
#include "app/macos/voice/model.h"
#include "app/macos/voice/voice.h"
#include "temp_home.h"
#include "tiny_model.h"

#include <arpa/inet.h>
#include <atomic>
#include <cctype>
#include <cstring>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <ggml-backend.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/sha.h>
#include <set>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

namespace voice = app::macos::voice;
namespace model = voice::model;
using testing_support::read_file;
using testing_support::TempHome;
using testing_support::write_file;

// Two lowercase hex digits per byte, 64 in all, the form in which model::Source takes its digest.
// The zero padding matters: byte 0x0a must give "0a", not "a".
std::string sha256(const std::string& bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    std::string out;
    for (unsigned char b : digest)
        out += fmt::format("{:02x}", b);
    return out;
}

// The text is copied while the lock is held, because a download thread may be replacing it.
std::string message() {
    std::lock_guard lock(voice::MESSAGE.mutex);
    return voice::MESSAGE.text;
}

// A loopback HTTP server with one answer per path.
class Server {
  public:
    // The socket is bound and listening before the constructor returns, so a client may connect at
    // once: the kernel queues the connection until serve accepts it.
    explicit Server(std::string body) : body_(std::move(body)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        // The port stays zero, which lets the kernel pick a free one; getsockname then reads it
        // back. A fixed port could clash with another test running at the same time.
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd_, 8);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        // Started last, since serve uses the socket and the body from its first step.
        thread_ = std::thread([this] { serve(); });
    }
    // serve usually sits blocked in accept. The shutdown makes that call fail on Linux, so serve
    // returns and the join can finish; joining first would wait for a client that never comes.
    ~Server() {
        stopping_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    // The path comes without its slash: "good" gives ".../good", which answer sees as "/good". The
    // tests also build the URLs in the expected error texts with this.
    std::string url(std::string_view path) const {
        return fmt::format("http://127.0.0.1:{}/{}", port_, path);
    }

  private:
    // Handles one connection at a time and closes it after one answer, as the "Connection: close"
    // header announces. A followed redirect therefore arrives as a second connection.
    void serve() {
        while (!stopping_) {
            int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            std::string request;
            char buf[4096];
            // A request may arrive in pieces, so reading goes on until the blank line that ends
            // the headers.
            while (request.find("\r\n\r\n") == std::string::npos) {
                ssize_t n = ::read(c, buf, sizeof buf);
                if (n <= 0) break;
                request.append(buf, static_cast<std::size_t>(n));
            }
            // Assumes a GET. In "GET /good HTTP/1.1" the path starts at 4 and the next space is at
            // 9, so 5 characters are taken: "/good".
            std::string path = request.substr(4, request.find(' ', 4) - 4);
            answer(c, path);
            ::close(c);
        }
    }
    // send may accept only part of the bytes, hence the loop. MSG_NOSIGNAL turns a client that
    // hung up early into an error return; otherwise SIGPIPE would end the whole test process.
    void send_all(int c, std::string_view bytes) {
        while (!bytes.empty()) {
            ssize_t n = ::send(c, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }
    void answer(int c, const std::string& path) {
        // The declared length is separate from the body so that an answer can promise more than it
        // sends.
        auto ok = [&](std::string_view body, std::size_t declared) {
            send_all(c, fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\nConnection: "
                                    "close\r\n\r\n",
                                    declared));
            send_all(c, body);
        };
        if (path == "/good") return ok(body_, body_.size());
        // Declares 200,003 bytes but sends 199,993 before the connection closes. That is 99.995
        // percent, which matches the progress of 99 expected in Downloads.
        if (path == "/short")
            return ok(std::string_view(body_).substr(0, body_.size() - 10), body_.size());
        // The header is honest about the ten extra bytes, so only a comparison with the size in
        // model::Source can reveal them.
        if (path == "/big") {
            std::string more = body_ + "xxxxxxxxxx";
            return ok(more, more.size());
        }
        // Flipping the lowest bit turns the first 'm' into 'l'. The size stays right, so only the
        // digest can tell.
        if (path == "/wrong") {
            std::string other = body_;
            other[0] ^= 1;
            return ok(other, other.size());
        }
        // The Location is relative, so the client has to resolve it against this server's address.
        if (path == "/moved")
            return send_all(c, "HTTP/1.1 302 Found\r\nLocation: /good\r\nContent-Length: "
                               "0\r\nConnection: close\r\n\r\n");
        // "/gone" has no answer of its own and ends in the 404 below, which gives an error that
        // happens after a redirect.
        if (path == "/moved-away")
            return send_all(c, "HTTP/1.1 302 Found\r\nLocation: /gone\r\nContent-Length: "
                               "0\r\nConnection: close\r\n\r\n");
        send_all(c, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    }

    std::string body_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_ = false;
    std::thread thread_;
};

// Stands in for the model's bytes: 200 KB with a different tail.
std::string model_body() {
    // The last valid index is 200'002, so the body ends in "emd".
    std::string body(200'003, 'm');
    body[200'000] = 'e';
    body[200'002] = 'd';
    return body;
}

// The order of the members matters: source is computed from body, and scoped installs source.
// Tests change source afterwards and the code under test sees the change, so source has to outlive
// scoped, which is destroyed first.
struct Model : testing::Test {
    TempHome home;
    std::string body = model_body();
    model::Source source{"", body.size(), sha256(body)};
    base::Scoped<model::Source> scoped{source};

    // The root moves model::path() into the temporary home, away from a real installation. The
    // language is fixed because the tests compare English messages.
    void SetUp() override {
        ::setenv("PAVONIX_ROOT", (home.dir() / "root").c_str(), 1);
        ::setenv("PAVONIX_LANG", "en", 1);
    }
};

TEST_F(Model, VerifyWantsTheExactSizeAndDigest) {
    auto file = home.dir() / "m.bin";
    write_file(file, body);
    EXPECT_TRUE(model::verify(file));
    // One byte too few and one too many fail with the same message as a wrong digest.
    for (std::string other : {body.substr(0, body.size() - 1), body + "x"}) {
        write_file(file, other);
        auto r = model::verify(file);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "The local Whisper model is incomplete or has the wrong checksum");
    }
    // A file that can't be opened reports the system's error instead of the checksum message.
    auto missing = model::verify(home.dir() / "none.bin");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
    EXPECT_EQ(model::path(), home.dir() / "root/models/whisper/ggml-base-q5_1.bin");
}

// Calls download_thread directly on the test's own thread, so everything it did can be checked as
// soon as it returns.
TEST_F(Model, Downloads) {
    Server server(body);
    const std::string old_model = "the old model";
    struct Case {
        const char* path;
        std::string error; // empty: success
        // Puts a model in place beforehand, which a failed download must leave untouched.
        bool old_file = false;
        // The progress expected after a failure; -1 leaves it unchecked.
        int progress = -1;
    } cases[] = {
        {"good", ""},
        {"moved", ""},
        {"short", "The Whisper download is incomplete", false, 99},
        {"big", "The Whisper download exceeds its expected size"},
        {"wrong", "The local Whisper model is incomplete or has the wrong checksum", true},
        {"missing", server.url("missing") + ": status code 404"},
        {"moved-away", server.url("gone") + ": status code 404 (redirected from " +
                           server.url("moved-away") + ")"},
    };
    auto folder = model::path().parent_path();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Without this, the file from an earlier successful case would still be there and hide a
        // failure.
        std::filesystem::remove_all(home.dir() / "root");
        if (c.old_file) write_file(model::path(), old_model);
        source.url = server.url(c.path);
        voice::MODEL_MISSING = true;
        voice::MODEL_DOWNLOADING = true;
        voice::MODEL_PROGRESS = 0;
        voice::download_thread();
        // The flag has to be cleared after failures too, because download() does nothing while it
        // is set.
        EXPECT_FALSE(voice::MODEL_DOWNLOADING.load());
        if (c.error.empty()) {
            EXPECT_EQ(read_file(model::path()), body);
            EXPECT_FALSE(voice::MODEL_MISSING.load());
            EXPECT_EQ(message(), "The Whisper model has been downloaded.");
            // Even a finished download leaves the progress at 99, not 100.
            EXPECT_EQ(voice::MODEL_PROGRESS.load(), 99);
        } else {
            EXPECT_EQ(message(), "Voice: failed. " + c.error);
            EXPECT_TRUE(voice::MODEL_MISSING.load());
            // nullopt means that there is no file at all: rejected bytes must not end up under the
            // model's name.
            EXPECT_EQ(read_file(model::path()),
                      c.old_file ? std::optional(old_model) : std::nullopt);
            if (c.progress >= 0) {
                EXPECT_EQ(voice::MODEL_PROGRESS.load(), c.progress);
            }
        }
        // No temporary file is left behind.
        if (std::filesystem::exists(folder)) {
            // A failed case may never have created the folder, and directory_iterator throws on a
            // missing one, hence the check before it.
            for (const auto& entry : std::filesystem::directory_iterator(folder))
                EXPECT_EQ(entry.path().filename(), "ggml-base-q5_1.bin");
        }
    }
}

TEST_F(Model, DownloadStartsOnlyWhenMissingAndIdle) {
    Server server(body);
    source.url = server.url("good");
    // A marker: if either of the next two calls started a download, its message could replace this
    // text.
    voice::show("kept");
    voice::MODEL_MISSING = false;
    voice::download();
    voice::MODEL_MISSING = true;
    voice::MODEL_DOWNLOADING = true;
    voice::download();
    EXPECT_EQ(message(), "kept");
    voice::MODEL_DOWNLOADING = false;
    voice::download();
    // The thread ends by clearing the flag; the file is there by then.
    for (int i = 0; i < 2000 && voice::MODEL_DOWNLOADING.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The loop above gives up after 2000 waits of 5 ms, about 10 seconds, and a download still
    // running then fails here.
    EXPECT_FALSE(voice::MODEL_DOWNLOADING.load());
    EXPECT_FALSE(voice::MODEL_MISSING.load());
    EXPECT_EQ(read_file(model::path()), body);
}

// The library's whole path on a model without tensors, which whisper.cpp accepts for tests.
TEST_F(Model, TranscribesWithTheTestModel) {
    auto file = home.dir() / "tiny.bin";
    std::string bytes = testing_support::tiny_whisper_model();
    write_file(file, bytes);
    // load verifies the file first, so the expected size and digest must become those of the tiny
    // model.
    source = {"", bytes.size(), sha256(bytes)};
    auto context = model::load(file);
    ASSERT_TRUE(context) << context.error();
    // One second of silence at 16 kHz.
    std::vector<float> second(16'000, 0.0f);
    for (const char* language : {"", "ru"}) {
        auto text = model::transcribe(*context, second, language);
        ASSERT_TRUE(text) << text.error();
        EXPECT_EQ(*text, "");
    }
    // No samples at all is an error, unlike silence, which gives an empty text.
    auto empty = model::transcribe(*context, {}, "");
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), "Input sample buffer was empty.");
    // A file that fails verification is never handed to the library.
    source.size += 1;
    auto refused = model::load(file);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "The local Whisper model is incomplete or has the wrong checksum");
}

// The segments' texts become one line with single spaces.
TEST(Segments, JoinedWithOneSpaceAndTrimmed) {
    // Whitespace is meant in the Unicode sense: tabs, newlines, U+00A0, U+2003 and U+3000 all
    // collapse or get trimmed. Blank segments add nothing, so "a", "", "b" gives "a b" with one
    // space. U+FFFD is kept as ordinary text.
    struct Case {
        std::vector<std::string> segments;
        std::string text;
    } cases[] = {
        {{}, ""},
        {{" Hello", "world.  "}, "Hello world."},
        {{" Open\tthe\n\nsettings "}, "Open the settings"},
        {{"", "  ", "one"}, "one"},
        {{"a", "", "b"}, "a b"},
        {{"\u00A0no\u2003break\u3000"}, "no break"},
        {{"\uFFFD", "x"}, "\uFFFD x"},
        {{"ё ", " ж"}, "ё ж"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(model::join_segments(c.segments), c.text) << fmt::format("{}", c.segments);
}

TEST(Segments, FailedRunsHaveTheirSentences) {
    // Codes -1, 7 and 8 have sentences of their own; the other codes here share a generic one that
    // ends with the number.
    struct Case {
        int code;
        std::string text;
    } cases[] = {
        {-1, "Failed to calculate the spectrogram for some reason."},
        {7, "Failed to run the encoder."},
        {8, "Failed to run the decoder."},
        {-6, "Generic whisper error. Varies depending on the function. Error code: -6"},
        {2, "Generic whisper error. Varies depending on the function. Error code: 2"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(model::run_error(c.code), c.text) << c.code;
}

// The processor features of the speech library's loaded processor backend.
std::set<std::string> backend_features() {
    std::set<std::string> on;
    ggml_backend_dev_t cpu = ggml_backend_dev_by_type(GGML_BACKEND_DEVICE_TYPE_CPU);
    // Without a loaded processor backend the set is empty, so load_backends has to run first.
    if (!cpu) return on;
    ggml_backend_reg_t reg = ggml_backend_dev_backend_reg(cpu);
    // The function is looked up by name at run time and may be absent, in which case the loop
    // below has nothing to walk. The list ends at an entry without a name.
    auto features = reinterpret_cast<ggml_backend_get_features_t>(
        ggml_backend_reg_get_proc_address(reg, "ggml_backend_get_features"));
    for (auto* f = features ? features(reg) : nullptr; f && f->name; ++f)
        on.insert(f->name);
    return on;
}

// The speech arithmetic runs on any x86-64 processor and uses what this one offers: of the
// builds for each instruction-set level the one loaded is the best this processor runs.
TEST(SpeechBackend, TheBestBuildThisProcessorRunsIsLoaded) {
    ASSERT_TRUE(model::load_backends());
    EXPECT_TRUE(std::filesystem::exists(model::backends_folder() / "libggml-cpu-x64.so"));
    __builtin_cpu_init();
    // A processor with AVX2 but without FMA or BMI2 is expected to get a build that doesn't report
    // AVX2.
    const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") &&
                      __builtin_cpu_supports("bmi2");
    auto on = backend_features();
    // Equality checks both directions: a build too weak for this processor fails, and so does one
    // that is too strong.
    EXPECT_EQ(on.contains("AVX"), bool(__builtin_cpu_supports("avx"))) << fmt::format("{}", on);
    EXPECT_EQ(on.contains("AVX2"), avx2) << fmt::format("{}", on);
}

// The build for plain x86-64, as a processor without AVX gets it, transcribes on its own.
TEST(SpeechBackendDeathTest, ThePlainX8664BuildTranscribes) {
    TempHome home;
    auto file = home.dir() / "tiny.bin";
    std::string bytes = testing_support::tiny_whisper_model();
    write_file(file, bytes);
    model::Source source{"", bytes.size(), sha256(bytes)};
    base::Scoped<model::Source> scoped{source};
    // The block runs in a child process, so the backend loaded there doesn't affect this one. The
    // exit code names the failed step: 2 backend not loaded, 3 AVX reported, 4 model not loaded, 5
    // transcription failed or not empty.
    EXPECT_EXIT(
        {
            auto plain = model::backends_folder() / "libggml-cpu-x64.so";
            if (!ggml_backend_load(plain.c_str())) std::_Exit(2);
            if (backend_features().contains("AVX")) std::_Exit(3);
            auto context = model::load(file);
            if (!context) std::_Exit(4);
            auto text = model::transcribe(*context, std::vector<float>(16'000, 0.1f), "en");
            std::_Exit(text && text->empty() ? 0 : 5);
        },
        testing::ExitedWithCode(0), "");
}

// A phrase spoken by espeak-ng, as 16 kHz mono samples. It writes a WAV file of 16-bit
// samples at a rate of its own.
std::vector<float> spoken(const std::string& text, const std::filesystem::path& folder) {
    const auto wav = folder / "spoken.wav";
    const std::string command =
        fmt::format("espeak-ng -v en -s 140 -w '{}' '{}'", wav.string(), text);
    if (std::system(command.c_str()) != 0) {
        ADD_FAILURE() << "espeak-ng did not run";
        return {};
    }
    const std::string bytes = read_file(wav).value_or("");
    // Copies the bytes because the offset need not be aligned for a 32-bit read. WAV numbers are
    // little-endian, as on x86-64.
    auto u32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        std::memcpy(&v, bytes.data() + at, 4);
        return v;
    };
    std::uint32_t rate = 0;
    std::vector<float> samples;
    // Chunks start after the 12-byte RIFF header, each with a 4-byte id and a 4-byte size. The
    // condition guarantees a whole chunk header, so the subtraction below can't wrap around.
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        const std::string id = bytes.substr(at, 4);
        // A size that reaches past the end of the file is cut to the bytes that are there.
        const std::size_t size = std::min<std::size_t>(u32(at + 4), bytes.size() - at - 8);
        // The chunk's content starts at 8; the format tag and channel count take 4 bytes, so the
        // rate is at 12.
        if (id == "fmt ") rate = u32(at + 12);
        if (id == "data")
            for (std::size_t i = 0; i + 1 < size; i += 2) {
                std::int16_t v = 0;
                std::memcpy(&v, bytes.data() + at + 8 + i, 2);
                // Maps the 16-bit range to -1 up to just below 1: 16,384 becomes 0.5.
                samples.push_back(static_cast<float>(v) / 32768.0f);
            }
        // Chunks are padded to an even length: a size of 5 moves on by 8 + 5 + 1 = 14.
        at += 8 + size + (size & 1);
    }
    EXPECT_GT(rate, 0u);
    return voice::audio::resample(samples, rate);
}

// The real model only where someone put it in place: it hears the words of a spoken phrase.
TEST(RealModel, TranscribesASpokenPhraseWhenPresent) {
    const char* path = std::getenv("PAVONIX_WHISPER_MODEL");
    if (!path || !std::filesystem::exists(path))
        GTEST_SKIP() << "PAVONIX_WHISPER_MODEL does not name a model file";
    TempHome home;
    // No other model::Source is installed here, so the file must match the size and digest that
    // the program itself expects.
    auto context = model::load(path);
    ASSERT_TRUE(context) << context.error();
    auto text =
        model::transcribe(*context, spoken("Please open the settings window.", home.dir()), "en");
    ASSERT_TRUE(text) << text.error();
    std::string words;
    // Case and punctuation are dropped before the comparison. The casts matter because isalpha and
    // tolower are undefined for negative char values.
    for (char c : *text)
        if (std::isalpha(static_cast<unsigned char>(c)) || c == ' ')
            words += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(words, "please open the settings window") << *text;
    // Only success is required for silence, not a particular text.
    EXPECT_TRUE(model::transcribe(*context, std::vector<float>(16'000, 0.0f), "en"));
}

} // namespace
