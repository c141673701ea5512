/*
 * Builds a bundle folder on disk that lets a harness reach the local MCP server. dsh_write_bundle
 * drives the work: it creates the subfolders first, then writes the manifest, the patch, the icon,
 * the detail page and two locale files, and it stops at the first failure with the earlier files
 * left in place. The builder functions return only text or Json, while the file helpers report
 * through fileio::Result, which is turned into base::Result on the way out. A second run
 * overwrites the same file names, so a changed URL or key reaches the bundle by writing it again.
 */
#include "app/clients/harness_bundle.h"

#include "app/access.h"
#include "app/clients/config_json.h"
#include "app/clients/table.h"
#include "app/fileio.h"

#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

namespace app::clients {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view ICON =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="36" height="36" viewBox="0 0 36 36">)"
    R"(<path d="M4 18c4-6 9-9 14-9s10 3 14 9c-4 6-9 9-14 9s-10-3-14-9Z" fill="none" )"
    R"(stroke="#247bbf" stroke-width="2.2" stroke-linejoin="round"/>)"
    R"(<circle cx="18" cy="18" r="3.6" fill="#247bbf"/></svg>)"
    "\n";

// Creates the folder and its missing parents. A parent that is a file fails with the
// system's own error ("Not a directory"), not a made-up one.
fileio::Result<> make_folders(const fs::path& folder) {
    // An empty path counts as success, which ends the recursion for relative paths: "a/b" asks for
    // "a", whose own parent is empty.
    if (folder.empty() || ::mkdir(folder.c_str(), 0777) == 0) return {};
    // Saved at once, because the later calls may overwrite errno.
    int error = errno;
    // Only ENOENT points to a missing parent. The other two tests stop the recursion at a root,
    // which has no parent other than itself.
    if (error == ENOENT && folder.has_relative_path() && folder.parent_path() != folder) {
        TRY_FILE(make_folders(folder.parent_path()));
        if (::mkdir(folder.c_str(), 0777) == 0) return {};
        error = errno;
    }
    // mkdir also fails when the folder already exists. stat follows links, so a link to a folder
    // is accepted; for anything else the saved mkdir error is reported, not the one from stat.
    struct stat info;
    if (::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return {};
    return fileio::error(std::error_code(error, std::system_category()));
}

// Created or truncated in place: these files hold nothing secret and nothing of the user's.
fileio::Result<> write_plain(const fs::path& path, std::string_view bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return fileio::last_error();
    // write may take fewer bytes than offered, so the accepted part is cut off the front and the
    // rest goes out in the next round.
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Captured before close, which could replace errno.
            auto failure = fileio::last_error();
            ::close(fd);
            return failure;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    // A delayed write error can first show up at close, so its result counts as well.
    if (::close(fd) != 0) return fileio::last_error();
    return {};
}

// The paths named here must match the file names that dsh_write_bundle writes; rename one and the
// other has to follow.
Json manifest() {
    Json exports = Json::object();
    exports["./locale/*.json"] = "./locale/*.json";
    exports["./icon"] = "./icon.svg";
    Json bundle = Json::object();
    bundle["patch"] = "./cordis.patch.yml";
    Json dsh = Json::object();
    dsh["bundle"] = std::move(bundle);

    Json out = Json::object();
    out["name"] = "@local/pavonix-mcp";
    out["version"] = "1.0.0";
    out["private"] = true;
    out["type"] = "module";
    out["exports"] = std::move(exports);
    out["files"] = Json::array({"cordis.patch.yml", "locale/*.json", "docs", "icon.svg"});
    out["dsh"] = std::move(dsh);
    return out;
}

std::string detail(std::string_view url) {
    return fmt::format(
        "# pavonix\n"
        "\n"
        "Локальный MCP-сервер Pavonix: агент получает текстовую карту экрана macOS и "
        "инструменты\n"
        "`screen`, `click`, `type_text`, `press`, `scroll`, `drag`, `highlight`, `notify_user` "
        "как `mcp__pavonix__*`.\n"
        "\n"
        "Сервер должен быть запущен (приложение Pavonix). Адрес: `{}`.\n"
        "Пока бандл включён, инструменты доступны; при отключении они исчезают.\n",
        url);
}

Json locale(std::string_view title, std::string_view description) {
    Json meta = Json::object();
    meta["title"] = title;
    meta["description"] = description;
    // Both languages point to the same detail page, relative to the bundle folder.
    meta["detail"] = "docs/DETAIL.md";
    Json out = Json::object();
    out["meta"] = std::move(meta);
    return out;
}

} // namespace

fs::path dsh_bundle_dir() {
    return app_support() / "pavonix" / "dsh-bundle";
}

std::string dsh_patch(std::string_view url, std::string_view key) {
    std::string text = fmt::format("- insert:\n"
                                   "    - id: {}-mcp\n"
                                   "      name: '@deepseek-ai/dsh-mcp-client'\n"
                                   "      config:\n"
                                   "        serverName: {}\n"
                                   "        transport: streamable-http\n"
                                   "        url: {}\n"
                                   "        failOnStartupError: true\n",
                                   "pavonix", "pavonix", url);
    // The indentation is part of the YAML: eight spaces make `headers` a member of `config`, next
    // to `url`.
    text += fmt::format("        headers:\n"
                        "          Authorization: Bearer {}\n",
                        key);
    return text;
}

base::Result<> dsh_write_bundle(std::string_view url) {
    fs::path folder = dsh_bundle_dir();
    // Changes the error type so that TRY can pass a file error out of this function.
    auto check = [](fileio::Result<> result) -> base::Result<> {
        if (!result) return base::err(result.error().text());
        return {};
    };
    // Creating docs also creates the bundle folder itself, which the files written directly into
    // it rely on.
    TRY(check(make_folders(folder / "docs")));
    TRY(check(make_folders(folder / "locale")));
    TRY(check(write_plain(folder / "package.json", dumps(manifest()))));
    // The patch carries the access key: private mode, and never seen half-written.
    TRY(check(app::access::publish_macos(folder / "cordis.patch.yml",
                                         dsh_patch(url, app::access::key()), true)));
    TRY(check(write_plain(folder / "icon.svg", ICON)));
    TRY(check(write_plain(folder / "docs" / "DETAIL.md", detail(url))));
    TRY(check(write_plain(folder / "locale" / "ru.json",
                          dumps(locale("Управление экраном Pavonix",
                                       "Подключает локальный MCP-сервер Pavonix (зрение и "
                                       "управление экраном) и отдаёт агенту его инструменты "
                                       "как mcp__pavonix__*.")))));
    TRY(check(write_plain(folder / "locale" / "en.json",
                          dumps(locale("pavonix screen control",
                                       "Connects the local pavonix MCP server (screen reading "
                                       "and control) and exposes its tools to the agent as "
                                       "mcp__pavonix__*.")))));
    return {};
}

} // namespace app::clients
