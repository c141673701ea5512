// A scripted audio device layer: devices and configurations as the test sets them, and
// streams whose buffers the test delivers by hand, as the device's callback thread would.
#pragma once

#include "platform/audio.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

class FakeAudio : public platform::audio::Audio {
  public:
    struct Stream {
        platform::audio::Config config;
        platform::audio::DataCallback on_data;
        platform::audio::ErrorCallback on_error;
        bool watched = false;
        bool playing = false;
        bool dropped = false;
    };

    std::optional<std::string> list_error;
    std::vector<platform::audio::Device> devices_list;
    std::optional<platform::audio::Device> default_device;
    std::map<std::string, platform::audio::Config> configs; // by device id
    std::optional<std::string> build_error;

    base::Result<std::vector<platform::audio::Device>> devices() override {
        if (list_error) return base::err(platform::audio::backend_error(*list_error));
        return devices_list;
    }
    std::optional<platform::audio::Device> default_input() override { return default_device; }
    base::Result<platform::audio::Config>
    default_input_config(const platform::audio::Device& device) override {
        auto it = configs.find(device.id);
        if (it == configs.end()) return base::err(std::string(platform::audio::DEVICE_GONE));
        return it->second;
    }
    base::Result<std::unique_ptr<platform::audio::InputStream>>
    build_input_stream(const platform::audio::Device&, const platform::audio::Config& config,
                       platform::audio::DataCallback on_data,
                       platform::audio::ErrorCallback on_error, bool watch) override {
        if (build_error) return base::err(*build_error);
        auto stream = std::make_shared<Stream>(
            Stream{config, std::move(on_data), std::move(on_error), watch, false, false});
        last = stream;
        return std::make_unique<Handle>(stream);
    }

    // The newest stream built.
    std::shared_ptr<Stream> last;

    // Delivers one buffer to the newest stream while it plays.
    template <class T> void deliver(const std::vector<T>& samples) {
        if (!last || !last->playing || last->dropped) return;
        last->on_data({last->config.format, samples.data(), samples.size()});
    }

  private:
    struct Handle : platform::audio::InputStream {
        explicit Handle(std::shared_ptr<Stream> s) : stream(std::move(s)) {}
        ~Handle() override { stream->dropped = true; }
        base::Result<> play() override {
            stream->playing = true;
            return {};
        }
        std::shared_ptr<Stream> stream;
    };
};

} // namespace testing_support
