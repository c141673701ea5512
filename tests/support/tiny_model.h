// A whisper.cpp model file without tensors: the header, the mel filters and an empty
// vocabulary. whisper.cpp loads such a file as its test model and runs the whole API path on
// it, producing no segments.
#pragma once

#include <cstdint>
#include <string>

namespace testing_support {

inline std::string tiny_whisper_model() {
    std::string out;
    auto put = [&](std::int32_t v) { out.append(reinterpret_cast<const char*>(&v), sizeof v); };
    put(0x67676d6c); // the ggml file magic
    // n_vocab (English only), n_audio_ctx, n_audio_state, n_audio_head, n_audio_layer,
    // n_text_ctx, n_text_state, n_text_head, n_text_layer, n_mels, ftype (f32).
    for (std::int32_t v : {51864, 1500, 64, 1, 1, 64, 64, 1, 1, 80, 0})
        put(v);
    constexpr std::int32_t n_mel = 80, n_fft = 201;
    put(n_mel);
    put(n_fft);
    out.append(std::size_t{n_mel} * n_fft * sizeof(float), '\0');
    put(0); // vocabulary entries; the library makes up the special tokens
    return out;
}

} // namespace testing_support
