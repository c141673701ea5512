// The audio device layer: input devices, their default configuration, and input streams
// that hand interleaved sample buffers to a callback on the layer's own thread.
#pragma once

#include "base/result.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::audio {

enum class SampleFormat : std::uint8_t { i8, i16, i32, i64, u8, u16, u32, u64, f32, f64 };

// "i16", "f32", ...
std::string_view short_name(SampleFormat format);

// The layer's own texts.
inline constexpr std::string_view BACKEND_ERROR = "A backend-specific error has occurred: {}";
inline constexpr std::string_view DEVICE_GONE =
    "The requested device is no longer available. For example, it has been unplugged.";
std::string backend_error(std::string_view detail);

struct Device {
    // The layer's handle on the device.
    std::string id;
    // None when the name cannot be read.
    std::optional<std::string> name;
    bool input = false;
};

struct Config {
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;
    SampleFormat format = SampleFormat::f32;
};

// One buffer of interleaved frames in the stream's sample format.
struct Buffer {
    SampleFormat format = SampleFormat::f32;
    const void* data = nullptr;
    std::size_t samples = 0;

    template <class T> std::span<const T> as() const {
        return {static_cast<const T*>(data), samples};
    }
};

using DataCallback = std::function<void(const Buffer&)>;
using ErrorCallback = std::function<void(std::string text)>;

// Paused when built. Dropping it stops the capture; no callback runs after the destructor.
class InputStream {
  public:
    virtual ~InputStream() = default;
    // Starts the capture; nothing when it runs already.
    virtual base::Result<> play() = 0;
};

class Audio {
  public:
    virtual ~Audio() = default;
    // Every device; an error text when the list cannot be read.
    virtual base::Result<std::vector<Device>> devices() = 0;
    virtual std::optional<Device> default_input() = 0;
    virtual base::Result<Config> default_input_config(const Device& device) = 0;
    // A stream in the configuration's format with the layer's default buffer size. With
    // `watch` the layer reports the device's disappearance through `on_error` (DEVICE_GONE).
    virtual base::Result<std::unique_ptr<InputStream>>
    build_input_stream(const Device& device, const Config& config, DataCallback on_data,
                       ErrorCallback on_error, bool watch) = 0;
};

} // namespace platform::audio
