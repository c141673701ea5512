// Text recognition runs Tesseract from a library of its own (src/recognition/), opened by the
// first recognition, so that a program that never reads text does not load Tesseract and what
// it depends on.
#pragma once

#include "base/result.h"
#include "platform/vision.h"
#include "sim/vision.h"

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

namespace sim::detail {

// What one recognition asks of Tesseract.
struct TextRequest {
    // Where the language data is.
    std::filesystem::path tessdata;
    // Tesseract's names of the languages, joined by '+'.
    std::string languages;
    // The image's pixels per point of the screen, each way.
    double pixels_per_point = 1;
    // The most parts a tall picture is read in side by side.
    std::size_t parts = 1;
    // Stopped once nobody waits for the reading any more.
    std::stop_token stop = {};
    // The part of the image, in its pixels, whose lines are wanted; none wants all.
    std::optional<TextPart> lines_within = {};
    // Where the image lies in a larger picture it was cut from, as the platform says it.
    std::optional<platform::vision::Options::Cut> cut_from = {};
};

// One of the pictures read together.
struct TextPicture {
    TextRequest request;
    platform::Image image;
};

// What the library gives the program.
struct RecognitionLibrary {
    // Reads each picture as asked, side by side; the outcomes in the pictures' order.
    std::vector<platform::vision::Outcome> (*recognize)(std::span<const TextPicture> pictures) =
        nullptr;
    // Lets the engines it keeps between recognitions go now, if no recognition holds them.
    void (*release_idle)() = nullptr;
};

inline constexpr const char* RECOGNITION_LIBRARY_ENTRY = "pavonix_recognition";

// Opened on the first call, once per process; the sentence of why it did not load otherwise.
base::Result<const RecognitionLibrary*> recognition_library();

} // namespace sim::detail

// The library's one exported entry.
extern "C" const sim::detail::RecognitionLibrary* pavonix_recognition();
