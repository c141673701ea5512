#include "pulse_audio.h"

#include "base/library.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/simple.h>
#include <string>
#include <thread>
#include <vector>

namespace sim::detail {

namespace {

namespace audio = platform::audio;
using audio::SampleFormat;

// PulseAudio's client library, opened by the first question about devices rather than linked,
// so that a program that never records starts without it and the codecs and system libraries
// it brings. The simple API's library brings the full client library with it.
#define PULSE_FUNCTIONS(F)                                                                         \
    F(pa_mainloop_new)                                                                             \
    F(pa_mainloop_get_api)                                                                         \
    F(pa_mainloop_iterate)                                                                         \
    F(pa_mainloop_free)                                                                            \
    F(pa_context_new)                                                                              \
    F(pa_context_connect)                                                                          \
    F(pa_context_get_state)                                                                        \
    F(pa_context_disconnect)                                                                       \
    F(pa_context_unref)                                                                            \
    F(pa_context_errno)                                                                            \
    F(pa_context_get_source_info_list)                                                             \
    F(pa_context_get_server_info)                                                                  \
    F(pa_context_get_source_info_by_name)                                                          \
    F(pa_operation_get_state)                                                                      \
    F(pa_operation_unref)                                                                          \
    F(pa_strerror)                                                                                 \
    F(pa_sample_spec_valid)                                                                        \
    F(pa_usec_to_bytes)                                                                            \
    F(pa_simple_new)                                                                               \
    F(pa_simple_free)                                                                              \
    F(pa_simple_flush)                                                                             \
    F(pa_simple_read)

struct Pulse {
    PULSE_FUNCTIONS(BASE_LIBRARY_FUNCTION)
};

// The library, opened by the first call; when it cannot be, every call gives the device
// layer's error with the reason.
base::Result<const Pulse*> pulse() {
    static const base::Result<Pulse> opened = []() -> base::Result<Pulse> {
        auto library =
            TRY(base::Library::open("the PulseAudio client library", PAVONIX_PULSE_LIBRARY));
        Pulse table;
        PULSE_FUNCTIONS(BASE_LIBRARY_BIND)
        return table;
    }();
    if (!opened) return base::err(audio::backend_error(opened.error()));
    return &*opened;
}

// A connection to the server for questions about its sources, ended with the object.
class Session {
  public:
    explicit Session(const Pulse& lib) : lib_(lib), loop_(lib.pa_mainloop_new()) {
        if (!loop_) return;
        context_ = lib_.pa_context_new(lib_.pa_mainloop_get_api(loop_), "Pavonix");
        if (!context_) return;
        if (lib_.pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return;
        // The server answers at once or not at all; a bound keeps a wedged one from hanging us.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < deadline) {
            pa_context_state_t state = lib_.pa_context_get_state(context_);
            if (state == PA_CONTEXT_READY) {
                ready_ = true;
                return;
            }
            if (!PA_CONTEXT_IS_GOOD(state)) return;
            if (lib_.pa_mainloop_iterate(loop_, 1, nullptr) < 0) return;
        }
    }
    ~Session() {
        if (context_) {
            lib_.pa_context_disconnect(context_);
            lib_.pa_context_unref(context_);
        }
        if (loop_) lib_.pa_mainloop_free(loop_);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    bool ready() const { return ready_; }
    std::string error() const {
        return lib_.pa_strerror(context_ ? lib_.pa_context_errno(context_) : PA_ERR_INTERNAL);
    }
    pa_context* context() { return context_; }
    const Pulse& lib() const { return lib_; }

    // Runs the loop until the operation is done; false when it could not finish.
    bool wait(pa_operation* op) {
        if (!op) return false;
        bool ok = true;
        while (lib_.pa_operation_get_state(op) == PA_OPERATION_RUNNING)
            if (lib_.pa_mainloop_iterate(loop_, 1, nullptr) < 0) {
                ok = false;
                break;
            }
        lib_.pa_operation_unref(op);
        return ok;
    }

  private:
    const Pulse& lib_;
    pa_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    bool ready_ = false;
};

struct SourceInfo {
    std::string name;
    std::string description;
    pa_sample_spec spec{};
    bool monitor = false;
};

void collect(pa_context*, const pa_source_info* info, int eol, void* out) {
    if (eol || !info) return;
    auto* list = static_cast<std::vector<SourceInfo>*>(out);
    list->push_back({info->name ? info->name : "", info->description ? info->description : "",
                     info->sample_spec, info->monitor_of_sink != PA_INVALID_INDEX});
}

audio::Device device_of(const SourceInfo& s) {
    audio::Device d;
    d.id = s.name;
    if (!s.description.empty()) d.name = s.description;
    // A sink's monitor records what plays, not a microphone.
    d.input = !s.monitor;
    return d;
}

std::optional<pa_sample_format_t> pulse_format(SampleFormat f) {
    switch (f) {
    case SampleFormat::u8:
        return PA_SAMPLE_U8;
    case SampleFormat::i16:
        return PA_SAMPLE_S16NE;
    case SampleFormat::i32:
        return PA_SAMPLE_S32NE;
    case SampleFormat::f32:
        return PA_SAMPLE_FLOAT32NE;
    default:
        return std::nullopt;
    }
}

SampleFormat format_of(pa_sample_format_t f) {
    switch (f) {
    case PA_SAMPLE_U8:
        return SampleFormat::u8;
    case PA_SAMPLE_S16LE:
    case PA_SAMPLE_S16BE:
        return SampleFormat::i16;
    case PA_SAMPLE_S32LE:
    case PA_SAMPLE_S32BE:
    case PA_SAMPLE_S24LE:
    case PA_SAMPLE_S24BE:
    case PA_SAMPLE_S24_32LE:
    case PA_SAMPLE_S24_32BE:
        return SampleFormat::i32;
    default:
        return SampleFormat::f32; // the server converts anything else
    }
}

std::size_t sample_size(SampleFormat f) {
    switch (f) {
    case SampleFormat::u8:
        return 1;
    case SampleFormat::i16:
        return 2;
    default:
        return 4;
    }
}

// What the reader thread and the stream object share. The reader may outlive the object
// while a read is in flight; `stopped` keeps it from calling anyone after the drop.
struct Shared {
    std::mutex mutex;
    bool stopped = false;
    audio::DataCallback on_data;
    audio::ErrorCallback on_error;
};

class PulseStream final : public audio::InputStream {
  public:
    PulseStream(const Pulse& lib, pa_simple* simple, audio::Config config,
                std::shared_ptr<Shared> shared, bool watch)
        : lib_(lib), simple_(simple), config_(config), shared_(std::move(shared)), watch_(watch) {}
    ~PulseStream() override {
        {
            std::lock_guard lock(shared_->mutex);
            shared_->stopped = true;
        }
        if (!started_) lib_.pa_simple_free(simple_);
    }

    base::Result<> play() override {
        if (started_) return {};
        int error = 0;
        // What the server kept while the stream was paused is not part of the recording.
        lib_.pa_simple_flush(simple_, &error);
        started_ = true;
        try {
            std::thread(read_loop, std::cref(lib_), simple_, config_, shared_, watch_).detach();
        } catch (const std::system_error& e) {
            started_ = false;
            return base::err(audio::backend_error(e.what()));
        }
        return {};
    }

  private:
    static void read_loop(const Pulse& lib, pa_simple* simple, audio::Config config,
                          std::shared_ptr<Shared> shared, bool watch) {
        // Ten milliseconds a read, as a device callback would deliver them.
        std::size_t frames = std::max<std::uint32_t>(config.sample_rate / 100, 1);
        std::size_t samples = frames * config.channels;
        std::vector<unsigned char> buffer(samples * sample_size(config.format));
        for (;;) {
            int error = 0;
            bool ok = lib.pa_simple_read(simple, buffer.data(), buffer.size(), &error) >= 0;
            std::lock_guard lock(shared->mutex);
            if (shared->stopped) break;
            if (!ok) {
                shared->on_error(watch ? std::string(audio::DEVICE_GONE)
                                       : audio::backend_error(lib.pa_strerror(error)));
                shared->stopped = true;
                break;
            }
            shared->on_data({config.format, buffer.data(), samples});
        }
        lib.pa_simple_free(simple);
    }

    const Pulse& lib_;
    pa_simple* simple_;
    audio::Config config_;
    std::shared_ptr<Shared> shared_;
    bool watch_;
    bool started_ = false;
};

class PulseAudio final : public audio::Audio {
  public:
    base::Result<std::vector<audio::Device>> devices() override {
        Session session(*TRY(pulse()));
        if (!session.ready()) return base::err(audio::backend_error(session.error()));
        std::vector<SourceInfo> sources;
        if (!session.wait(session.lib().pa_context_get_source_info_list(session.context(), collect,
                                                                        &sources)))
            return base::err(audio::backend_error(session.error()));
        std::vector<audio::Device> out;
        for (const auto& s : sources)
            out.push_back(device_of(s));
        return out;
    }

    std::optional<audio::Device> default_input() override {
        auto lib = pulse();
        if (!lib) return std::nullopt;
        Session session(**lib);
        if (!session.ready()) return std::nullopt;
        std::string name;
        auto got_server = [](pa_context*, const pa_server_info* info, void* out) {
            if (info && info->default_source_name)
                *static_cast<std::string*>(out) = info->default_source_name;
        };
        if (!session.wait(
                session.lib().pa_context_get_server_info(session.context(), got_server, &name)) ||
            name.empty())
            return std::nullopt;
        auto source = find(session, name);
        if (!source || source->monitor) return std::nullopt;
        return device_of(*source);
    }

    base::Result<audio::Config> default_input_config(const audio::Device& device) override {
        Session session(*TRY(pulse()));
        if (!session.ready()) return base::err(audio::backend_error(session.error()));
        auto source = find(session, device.id);
        if (!source) return base::err(audio::DEVICE_GONE);
        return audio::Config{source->spec.channels, source->spec.rate,
                             format_of(source->spec.format)};
    }

    base::Result<std::unique_ptr<audio::InputStream>>
    build_input_stream(const audio::Device& device, const audio::Config& config,
                       audio::DataCallback on_data, audio::ErrorCallback on_error,
                       bool watch) override {
        const Pulse& lib = *TRY(pulse());
        auto format = pulse_format(config.format);
        if (!format || config.channels == 0 || config.channels > PA_CHANNELS_MAX)
            return base::err(
                audio::backend_error("The requested stream configuration is not supported"));
        pa_sample_spec spec{*format, config.sample_rate,
                            static_cast<std::uint8_t>(config.channels)};
        if (!lib.pa_sample_spec_valid(&spec))
            return base::err(
                audio::backend_error("The requested stream configuration is not supported"));
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.fragsize = static_cast<std::uint32_t>(lib.pa_usec_to_bytes(10'000, &spec));
        int error = 0;
        pa_simple* simple =
            lib.pa_simple_new(nullptr, "Pavonix", PA_STREAM_RECORD, device.id.c_str(), "Dictation",
                              &spec, nullptr, &attr, &error);
        if (!simple) return base::err(audio::backend_error(lib.pa_strerror(error)));
        auto shared = std::make_shared<Shared>();
        shared->on_data = std::move(on_data);
        shared->on_error = std::move(on_error);
        return std::make_unique<PulseStream>(lib, simple, config, std::move(shared), watch);
    }

  private:
    static std::optional<SourceInfo> find(Session& session, const std::string& name) {
        std::vector<SourceInfo> sources;
        if (!session.wait(session.lib().pa_context_get_source_info_by_name(
                session.context(), name.c_str(), collect, &sources)) ||
            sources.empty())
            return std::nullopt;
        return sources.front();
    }
};

} // namespace

std::unique_ptr<platform::audio::Audio> make_pulse_audio() {
    return std::make_unique<PulseAudio>();
}

} // namespace sim::detail
