// The peer of bench/run-table's text-recognition row: Tesseract called directly, as a program
// of its own would, on the pixels a `screen` call with text recognition reads on the demo
// desktop (the frontmost window's own pixels, captured once and made grey once). Same
// settings as the server's recogniser: Russian and English, the neural recogniser alone,
// sparse text, 72 points per inch, no parallel regions. Reads one line per recognition from
// standard input and answers "ok LINES" once it is done.
#include "engine/macos/capture.h"
#include "engine/macos/windows.h"
#include "platform/backend.h"
#include "sim/mac.h"
#include "sim/scene.h"

#include <iostream>
#include <memory>
#include <omp.h>
#include <string>
#include <tesseract/baseapi.h>

int main() {
    auto scene = sim::load_scene(sim::demo_scene_path());
    if (!scene) {
        std::cout << "error " << scene.error() << std::endl;
        return 1;
    }
    sim::Mac mac(std::move(*scene));
    base::Scoped<platform::Backend> installed(mac);
    auto list = engine::macos::windows::windows();
    if (!list || list->empty()) {
        std::cout << "error no window" << std::endl;
        return 1;
    }
    const engine::macos::windows::Window window = list->front();
    auto image = engine::macos::capture::with_pixels<platform::Image>(
        window, window.bounds,
        [](const platform::Image& i, const base::Rect&) -> base::Result<platform::Image> {
            return i;
        });
    if (!image) {
        std::cout << "error " << image.error() << std::endl;
        return 1;
    }
    const std::uint32_t w = image->width(), h = image->height();
    std::vector<std::uint8_t> gray(std::size_t{w} * h);
    for (std::uint32_t y = 0; y < h; ++y) {
        auto row = image->row(y);
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::uint8_t* p = row.data() + std::size_t{x} * 4;
            gray[std::size_t{w} * y + x] =
                static_cast<std::uint8_t>((p[2] * 77 + p[1] * 150 + p[0] * 29) >> 8);
        }
    }

    omp_set_max_active_levels(0);
    tesseract::TessBaseAPI api;
    if (api.Init("/usr/share/tesseract-ocr/5/tessdata", "rus+eng", tesseract::OEM_LSTM_ONLY) != 0) {
        std::cout << "error Tesseract did not start" << std::endl;
        return 1;
    }
    api.SetPageSegMode(tesseract::PSM_SPARSE_TEXT);
    std::cout << "ready" << std::endl;
    for (std::string request; std::getline(std::cin, request);) {
        api.SetImage(gray.data(), int(w), int(h), 1, int(w));
        api.SetSourceResolution(72);
        if (api.Recognize(nullptr) != 0) {
            std::cout << "error Tesseract could not read the image" << std::endl;
            continue;
        }
        int lines = 0;
        std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
        if (it) do {
                if (it->Empty(tesseract::RIL_TEXTLINE)) continue;
                std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
                if (text) ++lines;
            } while (it->Next(tesseract::RIL_TEXTLINE));
        it.reset();
        api.Clear();
        std::cout << "ok " << lines << std::endl;
    }
    api.End();
}
