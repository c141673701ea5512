// The speech model: where its one file lives, how it is proven whole before use, how a
// whisper context is made from it and a recording turned into text, and its download.
#pragma once

#include "base/installed.h"
#include "base/result.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

struct whisper_context;

namespace app::macos::voice::model {

inline constexpr std::string_view FILE_NAME = "ggml-base-q5_1.bin";
inline constexpr std::uint64_t MODEL_READ_LIMIT = 67'108'865;
inline constexpr std::string_view BAD_MODEL =
    "The local Whisper model is incomplete or has the wrong checksum";

// Where the model comes from and what a good file is. The process-wide value is the pinned
// file of the public hub; tests point it elsewhere (base::Scoped<Source>).
struct Source {
    std::string url = "https://huggingface.co/ggerganov/whisper.cpp/resolve/"
                      "5359861c739e955e79d9a303bcbc70fb988958b1/ggml-base-q5_1.bin";
    std::uint64_t size = 59'707'625;
    // SHA-256 as 64 lower-case hex digits.
    std::string digest = "422f1ae452ade6f30a004d7e5c6a43195e4433bc370bf23fac9cc591f01a8898";
};

// A loaded model, shared between dictations.
using Context = std::shared_ptr<whisper_context>;

// The data root, then models/whisper, then the file name.
std::filesystem::path path();
// Nothing when the file has the source's size and digest.
base::Result<> verify(const std::filesystem::path& path);
// Loads, once per process, the speech library's processor backend: of its builds for each
// instruction-set level (one for plain x86-64), the best that this processor runs.
base::Result<> load_backends();
// The folder of those builds, one module each.
std::filesystem::path backends_folder();
// Verifies, then creates a context (CPU only).
base::Result<Context> load(const std::filesystem::path& path);
// Mono 16 kHz samples to text; an empty `language` detects it.
base::Result<std::string> transcribe(const Context& context, std::span<const float> samples,
                                     std::string_view language);
// The segments' texts joined by one space, every run of white space made one space and none
// left at the ends.
std::string join_segments(std::span<const std::string> segments);
// The sentence for a failed full run's result code.
std::string run_error(int code);
// Opens the speech library, which points its log output at nothing; nothing when it cannot.
void silence_logs();

} // namespace app::macos::voice::model

template <>
app::macos::voice::model::Source& base::Installed<app::macos::voice::model::Source>::fallback();

namespace app::macos::voice {

// What the status message says once the download is done, as its Russian source.
inline constexpr std::string_view MODEL_DOWNLOADED_TEXT = "Модель Whisper скачана.";

// Starts the download thread unless one runs or the model is there. Returns at once.
void download();
// The download thread's body.
void download_thread();

} // namespace app::macos::voice
