// The do tool's argument records: what a batch is made from, below the batch and the recipes
// that build one.
#pragma once

#include "app/macos/core/record.h"
#include "base/result.h"

#include <optional>
#include <string>
#include <vector>

namespace app::macos::steps {

// The confirmation text of a do batch (its `wait_for`); keys that name no field are
// refused.
struct Confirmation {
    std::string text;
    std::optional<std::string> window;
    bool gone = false;
    std::optional<double> timeout;
    bool ocr = false;
    std::optional<std::string> region;

    static const record::Record<Confirmation>& record();
    static base::Result<Confirmation> deserialize(const Json& value) {
        return record::decode(record(), value);
    }
};

// Arguments of do; keys that name no field are refused. The steps stay raw JSON values
// until the batch is parsed.
struct DoArgs {
    // The raw steps become the session's draft.
    static constexpr bool KEEPS_JSON = true;
    std::vector<Json> steps;
    bool stop_on_error = true;
    bool observe = true;
    std::optional<std::string> window;
    std::optional<Confirmation> wait_for;

    static const record::Record<DoArgs>& record();
    static base::Result<DoArgs> deserialize(const Json& value) {
        return record::decode(record(), value);
    }
};

} // namespace app::macos::steps
