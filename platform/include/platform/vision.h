// Text recognition on an image: observations of lines of text, each with its best reading and
// a box normalised to the image.
#pragma once

#include "base/geometry.h"
#include "platform/image.h"

#include <expected>
#include <optional>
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
    };
    Kind kind = Kind::failed;
    // The recogniser's own description of a failure, when it gave one.
    std::optional<std::string> description;
};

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
    virtual std::expected<std::vector<Observation>, Failure> recognize(const Image& image,
                                                                       const Options& options) = 0;
};

} // namespace platform::vision
