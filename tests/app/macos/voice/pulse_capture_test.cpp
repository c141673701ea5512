// A capture through PulseAudio, the device layer of this machine: a private server without a
// sound card whose only source is a pipe that the test feeds with a tone.
#include "app/macos/voice/audio.h"
#include "app/macos/voice/model.h"
#include "app/macos/voice/voice.h"
#include "platform/audio.h"
#include "platform/backend.h"
#include "temp_home.h"
#include "tiny_model.h"

#include <cmath>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <numbers>
#include <openssl/sha.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

namespace voice = app::macos::voice;
using namespace std::chrono_literals;

// Waits in short real-time slices for a condition that another process brings about. The
// limit only bounds a failure: the server is a process of its own, and on a machine busy with
// the other suites (their speech and text recognition keep every core spinning) it may get
// little time for many seconds.
template <class F> bool eventually(F ready, std::chrono::milliseconds limit = 120s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!ready()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

class PulseServer {
  public:
    explicit PulseServer(const std::filesystem::path& dir) : dir_(dir) {
        std::string socket =
            "module-native-protocol-unix auth-anonymous=1 socket=" + (dir / "native").string();
        std::string pipe = "module-pipe-source source_name=pipe format=s16le rate=16000 "
                           "channels=1 file=" +
                           fifo().string();
        std::vector<std::string> args = {"pulseaudio",
                                         "-n",
                                         "--daemonize=no",
                                         "--exit-idle-time=-1",
                                         "--disable-shm=yes",
                                         "--use-pid-file=no",
                                         "-L",
                                         socket,
                                         "-L",
                                         pipe};
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (const char* name :
             {"HOME", "XDG_RUNTIME_DIR", "PULSE_RUNTIME_PATH", "PULSE_STATE_PATH"})
            ::setenv(name, dir.c_str(), 1);
        // The server's warnings (running as root, no D-Bus) are no concern of the test.
        posix_spawn_file_actions_t quiet;
        posix_spawn_file_actions_init(&quiet);
        posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
        if (::posix_spawnp(&pid_, "pulseaudio", &quiet, nullptr, argv.data(), environ) != 0)
            pid_ = 0;
        posix_spawn_file_actions_destroy(&quiet);
        ::setenv("PULSE_SERVER", ("unix:" + (dir / "native").string()).c_str(), 1);
    }
    ~PulseServer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool started() {
        return pid_ > 0 && eventually([&] {
                   return std::filesystem::exists(fifo()) &&
                          std::filesystem::exists(dir_ / "native") && alive();
               });
    }
    std::filesystem::path fifo() const { return dir_ / "fifo"; }

  private:
    bool alive() { return ::waitpid(pid_, nullptr, WNOHANG) == 0; }
    std::filesystem::path dir_;
    pid_t pid_ = 0;
};

TEST(PulseCapture, AToneThroughAPipeSourceEndsInATranscription) {
    testing_support::TempHome home;
    ::setenv("PAVONIX_ROOT", (home.dir() / "root").c_str(), 1);
    PulseServer server(home.dir());
    if (!server.started())
        GTEST_SKIP()
            << "a private PulseAudio server could not start here (is pulseaudio installed?)";

    // The pipe's file and the socket appear before the server has made the pipe its source:
    // recording waits for the source.
    ASSERT_TRUE(eventually([] { return platform::backend().audio().default_input().has_value(); }))
        << "the pipe never became the server's default source";

    voice::KEY_HELD = true;
    auto recording = voice::audio::Recording::open("");
    ASSERT_TRUE(recording) << recording.error();
    EXPECT_EQ(recording->sample_rate(), 16'000u);
    ASSERT_TRUE(recording->begin());

    // One second of a 440 Hz tone at half scale.
    std::vector<std::int16_t> tone(16'000);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = static_cast<std::int16_t>(
            16'384 * std::sin(2 * std::numbers::pi * 440 * static_cast<double>(i) / 16'000));
    int fd = ::open(server.fifo().c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const char* bytes = reinterpret_cast<const char*>(tone.data());
    std::size_t left = tone.size() * sizeof(std::int16_t);
    while (left > 0) {
        ssize_t n = ::write(fd, bytes, left);
        ASSERT_GT(n, 0);
        bytes += n;
        left -= static_cast<std::size_t>(n);
    }
    ::close(fd);
    ASSERT_TRUE(eventually([&] { return recording->recorded() >= tone.size(); }));
    auto samples = std::move(*recording).finish();
    ASSERT_TRUE(samples) << samples.error();

    // The tone came through: its loudest stretch has the power of a half-scale sine.
    double best = 0;
    for (std::size_t start = 0; start + 1'600 <= samples->size(); start += 1'600) {
        double power = 0;
        for (std::size_t i = start; i < start + 1'600; ++i)
            power += double((*samples)[i]) * (*samples)[i];
        best = std::max(best, power / 1'600);
    }
    EXPECT_NEAR(best, 0.125, 0.01);

    std::string model = testing_support::tiny_whisper_model();
    auto file = home.dir() / "tiny.bin";
    testing_support::write_file(file, model);
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(model.data()), model.size(), digest);
    std::string hex;
    for (unsigned char b : digest)
        hex += fmt::format("{:02x}", b);
    voice::model::Source source{"", model.size(), hex};
    base::Scoped<voice::model::Source> scoped(source);
    auto context = voice::model::load(file);
    ASSERT_TRUE(context) << context.error();
    auto text = voice::model::transcribe(*context, *samples, "en");
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, "");
}

} // namespace
