/*
 * Joins boxes that overlap into their common bounding box until no two of those left overlap.
 */
#include "engine/ocrtext.h"

#include <algorithm>

namespace engine::ocrtext {

namespace {

// Boxes that only touch stay apart: for {0,0,2,2} and {2,0,4,2} the test 2 < 2 fails.
bool overlap(const Box& a, const Box& b) {
    return a[0] < b[2] && b[0] < a[2] && a[1] < b[3] && b[1] < a[3];
}

} // namespace

std::vector<Box> merge(std::vector<Box> boxes) {
    // A union can reach a box already kept in out, so passes repeat until one joins nothing. Each
    // joining pass shortens the list, so this ends.
    for (bool united = true; united;) {
        united = false;
        std::vector<Box> out;
        out.reserve(boxes.size());
        for (auto box = boxes.rbegin(); box != boxes.rend(); ++box) {
            auto hit = std::find_if(out.begin(), out.end(),
                                    [&](const Box& other) { return overlap(*box, other); });
            if (hit == out.end()) {
                out.push_back(*box);
                continue;
            }
            *hit = {std::min((*hit)[0], (*box)[0]), std::min((*hit)[1], (*box)[1]),
                    std::max((*hit)[2], (*box)[2]), std::max((*hit)[3], (*box)[3])};
            united = true;
        }
        boxes = std::move(out);
    }
    return boxes;
}

} // namespace engine::ocrtext
