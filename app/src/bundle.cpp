/*
 * Finds the macOS .app folder around an executable from the path's text alone, checking the folder
 * names from the innermost outwards without asking the file system.
 */
#include "app/bundle.h"

#include <string>

namespace app {
namespace {

bool has_app_extension(const std::string& name) {
    // A leading dot does not count: "X.app" passes, a folder named just ".app" does not.
    std::size_t dot = name.rfind('.');
    return dot != std::string::npos && dot != 0 &&
           name.compare(dot + 1, std::string::npos, "app") == 0;
}

} // namespace

std::optional<std::filesystem::path> bundle_for(const std::filesystem::path& executable) {
    std::filesystem::path folder = executable.parent_path();
    if (folder.filename() != "MacOS") return std::nullopt;
    std::filesystem::path contents = folder.parent_path();
    if (contents.filename() != "Contents") return std::nullopt;
    std::filesystem::path bundle = contents.parent_path();
    if (!has_app_extension(bundle.filename().native())) return std::nullopt;
    return bundle;
}

} // namespace app
