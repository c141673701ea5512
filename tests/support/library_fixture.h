// The library's tools on a simulated Mac with a data folder of their own: Notes and Mail
// running, Notes in front, a manual clock, and a permit of a call that started at generation 4.
#pragma once

#include "app/macos/core/library.h"
#include "app/macos/core/notes.h"
#include "app/macos/steps/recipes.h"
#include "app/macos/tools/library.h"
#include "base/clock.h"
#include "engine/macos/emergency.h"
#include "platform/backend.h"
#include "sim/mac.h"
#include "temp_home.h"

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

inline constexpr std::string_view TODAY = "2024-10-04"; // the manual clock's wall time in UTC

class LibraryTools : public testing::Test {
  protected:
    LibraryTools() : clock_scope_(clock_), backend_(mac_) {
        ::setenv("PAVONIX_ROOT", (home_.dir() / "data").c_str(), 1);
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
    ~LibraryTools() override {
        ::unsetenv("TZ");
        ::tzset();
    }

    static sim::Scene scene() {
        sim::Scene scene;
        scene.app("Notes", "com.apple.Notes").window("Shopping", {0, 30, 600, 400});
        scene.app("Mail", "com.apple.mail").window("Inbox", {100, 100, 600, 400});
        scene.frontmost = "Notes";
        return scene;
    }

    using Json = app::macos::Json;

    static std::vector<Json> steps(std::string_view text) {
        return Json::parse(text).get<std::vector<Json>>();
    }

    base::Result<std::string>
    save_recipe(app::macos::recipes::SaveRecipeArgs args,
                std::optional<app::macos::library::Draft> kept = std::nullopt) {
        return args.save(std::move(kept), permit_);
    }

    base::Result<std::string> save_notes(std::string text, std::optional<std::string> app,
                                         bool append) {
        return app::macos::library::SaveNotesArgs{std::move(text), std::move(app), append}.save(
            permit_);
    }

    static base::Result<app::macos::recipes::Replay> load(std::string name,
                                                          std::optional<std::string> app) {
        return app::macos::recipes::RecipeArgs{std::move(name), std::move(app), true}.load();
    }

    std::vector<std::string> names(std::string_view app) {
        std::vector<std::string> out;
        for (const auto& r : app::macos::notes::recipes(app))
            out.push_back(r.name);
        return out;
    }

    TempHome home_;
    base::ManualClock clock_;
    base::Scoped<base::Clock> clock_scope_;
    sim::Mac mac_{scene()};
    base::Scoped<platform::Backend> backend_;
    std::atomic<std::uint64_t> generation_{4};
    engine::macos::emergency::Permit permit_{generation_, 4};
};

} // namespace testing_support
