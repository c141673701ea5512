// The observe tools: the window list, the screen map, text, screenshots and the server's state.
// Their argument records are declared here; the entries, the methods and the routes are in
// tools/observe.cpp.
#pragma once

#include "app/macos/core/record.h"
#include "base/result.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace app::macos {

class ToolRouter;

// Arguments of screen.
struct ScreenArgs {
    std::optional<std::uint64_t> since;
    std::optional<std::string> window;
    std::optional<std::string> scope;
    std::optional<std::string> filter;
    std::optional<std::string> query;
    std::optional<std::string> region;
    std::optional<std::size_t> limit;
    std::optional<bool> ocr;
    std::optional<bool> icons;

    static const record::Record<ScreenArgs>& record();
    static base::Result<ScreenArgs> deserialize(const Json& value) {
        return record::decode(record(), value);
    }
};

// Arguments of read_text.
struct TargetArgs {
    std::optional<std::string> target;
    std::optional<std::string> window;
    std::optional<std::string> region;
    std::optional<bool> ocr;
    bool full = false;

    static const record::Record<TargetArgs>& record();
    static base::Result<TargetArgs> deserialize(const Json& value) {
        return record::decode(record(), value);
    }
};

// Arguments of screenshot.
struct ScreenshotArgs {
    std::optional<std::string> target;
    std::optional<std::string> window;
    std::optional<std::string> region;
    std::optional<std::uint32_t> max_side;
    std::optional<std::uint8_t> quality;
    bool annotate = false;

    static const record::Record<ScreenshotArgs>& record();
    static base::Result<ScreenshotArgs> deserialize(const Json& value) {
        return record::decode(record(), value);
    }
};

// Arguments of status.
struct StatusArgs {
    bool threads = false;

    static const record::Record<StatusArgs>& record();
    static base::Result<StatusArgs> deserialize(const Json& value) {
        return record::decode(record(), value);
    }
};

namespace observe {

// Adds the routes of this family's tools.
void add_routes(ToolRouter& router);

} // namespace observe

} // namespace app::macos
