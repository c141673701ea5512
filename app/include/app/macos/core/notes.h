// The per-app library files in the data folder's "apps" folder, each named by the app key: an
// app's recipes (named, saved do batches) and its Markdown notes. Every change of these files
// (and of the icon-label files) happens under LIBRARY_LOCK and is published atomically, so
// plain readers see the old file or the new one.
#pragma once

#include "app/macos/core/record.h"
#include "base/result.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app::macos::notes {

// Held from before a library file is read until after it is written back. Taken after a
// session's desktop lock, INPUT_LOCK and its draft lock.
inline std::mutex LIBRARY_LOCK;

// A save adds a recipe only while the app has fewer.
inline constexpr std::size_t MAX_RECIPES = 50;
// The most characters of notes one app keeps.
inline constexpr std::size_t MAX_NOTES_CHARS = 6000;

// One stored recipe: its name as last saved and its record (about, steps, saved, runs,
// last_run), which may be any JSON value in a hand-edited file.
struct Recipe {
    std::string name;
    Json record;
};
// An app's recipes in file order.
using Recipes = std::vector<Recipe>;

// The data folder's "apps" folder, worked out anew on every call.
std::filesystem::path apps_dir();
// "{app key}.recipes.json" in the apps folder.
std::filesystem::path recipes_path(std::string_view app);
// "{app key}.md" in the apps folder.
std::filesystem::path path(std::string_view app);

// What the app's notes or recipes file, there but unreadable for `why`, tells the agent: that
// it cannot be read, why, which file, and that the tool that saves it will not write over it.
std::string unreadable_notes(std::string_view app, std::string_view why);
std::string unreadable_recipes(std::string_view app, std::string_view why);

// Removes what writers killed before this start left in the apps folder, and beside the files
// its notes and recipes links lead to.
void remove_leftovers();

// Today's local calendar date as 2025-03-05; empty when local time cannot be worked out.
std::string local_date();

// The file's UTF-8 text without one leading byte-order mark; none when it cannot be read as
// UTF-8 text for any reason.
std::optional<std::string> read_text(const std::filesystem::path& path);
// What of a file may be read: its size up to the most that is read of one; 0 when it is not
// there.
std::size_t readable_size(const std::filesystem::path& file);

// The app's notes as read_text gives them; none when the app has no notes file. A file that is
// there but cannot be read (not UTF-8, too large, no permission) is the reason, never "no notes":
// a caller that took it for none would offer to write over the person's notes.
base::Result<std::optional<std::string>> read_notes(std::string_view app);

// The app's recipes; a missing, unreadable or damaged file reads as none. Never fails.
Recipes recipes(std::string_view app);

// What the list of an app's recipes shows of one: its name as stored; its description when the
// record is an object whose `about` is text, else empty; the number of its `steps` when that is
// an array, else 0.
struct RecipeLine {
    std::string_view name;
    std::string_view about;
    std::size_t steps = 0;
};

// The app's recipes as recipes() reads them, shown to `each` one at a time in file order
// without holding their records: a file of many small recipes takes many times its size once
// parsed. Gives how many there are; a missing file has none. A file that is there but cannot be
// read, or is no recipes file (damaged, cut short, no object at its top), is unreadable_recipes'
// sentence, and then what `each` was shown before that came to light is no recipe.
base::Result<std::size_t> list_recipes(std::string_view app,
                                       const std::function<void(const RecipeLine&)>& each);

// What a look through an app's recipes found: the first recipe that was asked for, with its
// record as recipes() reads it, and how many recipes there are.
struct Found {
    std::optional<Recipe> recipe;
    std::size_t count = 0;
};

// The app's recipes as recipes() reads them, their names shown to `wanted` one at a time in file
// order without holding their records; gives the first recipe `wanted` says yes to, with its
// record, and how many there are. A missing file has none: no recipe and 0. A file that cannot
// be read, or is no recipes file, is unreadable_recipes' sentence, as for list_recipes.
base::Result<Found> find_recipe(std::string_view app,
                                const std::function<bool(std::string_view name)>& wanted);

// The app's recipes for a caller that writes them back: a missing file is none; a file that
// cannot be read, or is no recipes file, is unreadable_recipes' sentence, so that it is never
// overwritten.
base::Result<Recipes> recipes_for_write(std::string_view app);

// Publishes the recipes as the app's recipes file and gives its path; no recipes removes the
// file (already missing counts as removed). A recipes file that is a symbolic link stays one:
// the file it leads to is written or removed. The file is pretty JSON indented by one blank per
// level, without a final line feed, or on one line where pretty JSON would be more than its
// readers read; more than that even on one line is refused, and the file stays as it is.
base::Result<std::string> write_recipes(std::string_view app, const Recipes& recipes);

// How recipe names are matched: runs of white space as one blank, without regard to case. A
// save, a deletion and a lookup all match by it, so a name finds what a save of it stored.
std::string recipe_key(std::string_view name);

// Inserts or replaces one recipe, keeping a replaced recipe's run count; gives the recipes
// file's path. A file on one line (as most programs other than this one write JSON) stays on
// one line.
base::Result<std::string> save_recipe(std::string_view app, std::string_view name,
                                      std::vector<Json> steps, std::string_view about);

// Removes the first recipe whose name matches by recipe_key; gives whether one was.
base::Result<bool> delete_recipe(std::string_view app, std::string_view name);

// Counts one successful replay in the recipe stored under exactly `name`, when it still holds
// the replayed steps; otherwise changes nothing and says nothing. The file keeps its layout, as
// write_recipes would write it.
base::Result<> record_run(std::string_view app, std::string_view name, const Json& steps);

// Replaces the app's notes, or appends to them, under a fresh header line; gives the notes
// file's path. A notes file that is there but cannot be read is never replaced; one that is a
// symbolic link stays one, and the file it leads to gets the notes.
base::Result<std::string> save_notes(std::string_view app, std::string_view text, bool append);

} // namespace app::macos::notes
