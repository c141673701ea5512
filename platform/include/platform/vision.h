// Text recognition on an image: observations of lines of text, each with its best reading and
// a box normalised to the image.
#pragma once

#include "base/geometry.h"
#include "platform/image.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

namespace platform::vision {

// One recognised line.
struct Observation {
    // The recogniser's best reading, exactly as it gave it; none when it offered no candidate.
    std::optional<std::string> top_candidate;
    // Normalised to the image (0 to 1), with the origin at the bottom-left corner.
    base::Rect box;
};

// What one recognition asks for.
struct Options {
    // Recognition languages as BCP 47 tags ("en-US"), most important first; empty leaves the
    // recogniser's own default.
    std::vector<std::string> languages;
    // How many of the image's pixels make one point of the screen, each way: 2 for a capture
    // of a Retina display. A recogniser that judges marks by their size in print (a rule, a
    // speck) judges them by this.
    double pixels_per_point = 1;
    // Stopped once nobody waits for the observations any more: the recogniser then ends as soon
    // as it can, with the failure `cancelled` rather than what it had read so far.
    std::stop_token stop = {};
    // The part of the image whose lines are wanted, normalised to it as boxes are: only the
    // lines that reach into it are read, each whole, by what else of the image they are read
    // with; none reads all of it. A part of a window read again as it was read lately answers
    // from that reading.
    std::optional<base::Rect> lines_within = {};
    // Where the image lies, in pixels, in a larger picture it was cut from, such as a window's
    // whole own pixels: a reading of that picture kept lately answers where the image shows the
    // same pixels, and lines wanted that need more of it to read as they read in it (their words
    // go on beyond the image, or the words around them settle their script) fail with
    // `needs_whole`.
    struct Cut {
        std::uint32_t x = 0, y = 0;
        std::uint32_t width = 0, height = 0;
    };
    std::optional<Cut> cut_from = {};
};

// Why a recognition gave no observations.
struct Failure {
    enum class Kind {
        // The request could not be made: the recogniser cannot start here.
        request_not_created,
        // The image could not be handed to the recogniser.
        handler_not_created,
        // The recogniser ran and reported failure.
        failed,
        // The recognition was stopped (Options::stop) before it had read the whole image.
        cancelled,
        // The lines wanted need more of the picture the image was cut from (Options::cut_from)
        // than the image shows: read them in the whole picture.
        needs_whole,
    };
    Kind kind = Kind::failed;
    // The recogniser's own description of a failure, when it gave one.
    std::optional<std::string> description;
};

// An image and what its recognition asks for.
struct Request {
    Image image;
    Options options;
};

using Outcome = std::expected<std::vector<Observation>, Failure>;

class TextRecognition {
  public:
    virtual ~TextRecognition() = default;
    // Text recognition exists on this system.
    virtual bool available() = 0;
    // Images can be handed to it.
    virtual bool image_handling_available() = 0;
    // The languages it can recognise; none when it cannot tell.
    virtual std::optional<std::vector<std::string>> supported_languages() = 0;
    // The observations in the recogniser's own order.
    virtual Outcome recognize(const Image& image, const Options& options) = 0;
    // Each image read as `recognize` reads it alone, their outcomes in the same order; side by
    // side where the recogniser can, so that reading several pictures keeps it as busy as one
    // large picture does.
    virtual std::vector<Outcome> recognize_each(std::span<const Request> requests) {
        std::vector<Outcome> out;
        for (const Request& r : requests)
            out.push_back(recognize(r.image, r.options));
        return out;
    }
};

} // namespace platform::vision
