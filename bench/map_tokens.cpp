// The activity log's token estimate of a text on standard input, and of a picture of the given
// size: `map_tokens WIDTH HEIGHT < text` prints "TEXT_TOKENS IMAGE_TOKENS_BY_AREA".
#include "app/activity.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: map_tokens WIDTH HEIGHT < text\n");
        return 2;
    }
    std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    double width = std::atof(argv[1]);
    double height = std::atof(argv[2]);
    std::printf("%llu %.1f\n", static_cast<unsigned long long>(app::activity::text_tokens(text)),
                width * height / 750.0);
    return 0;
}
