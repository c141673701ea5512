// A whisper.cpp model file without tensors: the header, the mel filters and a vocabulary of
// two tokens. whisper.cpp loads such a file as its test model and runs the whole API path on
// it, producing no segments.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace testing_support {

inline std::string tiny_whisper_model() {
    std::string out;
    auto put = [&](std::int32_t v) { out.append(reinterpret_cast<const char*>(&v), sizeof v); };
    put(0x67676d6c); // the ggml file magic
    // n_vocab (English only), n_audio_ctx, n_audio_state, n_audio_head, n_audio_layer,
    // n_text_ctx, n_text_state, n_text_head, n_text_layer, n_mels, ftype (f16, which the
    // convolutions need).
    for (std::int32_t v : {51864, 1500, 64, 1, 1, 64, 64, 1, 1, 80, 1})
        put(v);
    constexpr std::int32_t n_mel = 80, n_fft = 201;
    put(n_mel);
    put(n_fft);
    out.append(std::size_t{n_mel} * n_fft * sizeof(float), '\0');
    // Two ordinary tokens (the decoder looks up the blank one); the library makes up the rest.
    put(2);
    for (std::string_view token : {" ", "a"}) {
        put(static_cast<std::int32_t>(token.size()));
        out.append(token);
    }
    return out;
}

} // namespace testing_support
