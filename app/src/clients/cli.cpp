/*
 * Prints the state of the known clients as JSON lines on stdout, or installs or uninstalls one of
 * them and prints the outcome the same way. The port is needed first in every case, because the
 * server URL built from it goes into each status and install call. Usage and port errors go to
 * stderr, so stdout carries only JSON objects.
 */
#include "app/clients/cli.h"

#include "app/clients/setup.h"
#include "app/clients/table.h"
#include "app/data_folder.h"
#include "engine/i18n.h"

#include <cstdio>

namespace app::clients {

namespace {

void print_line(const Json& object) {
    // Invalid UTF-8 in a string is replaced here; by default dump would throw on it.
    std::string line = object.dump(-1, ' ', false, Json::error_handler_t::replace);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

void print_result(std::string_view key, const base::Result<>& result, const Client& row,
                  std::string_view url) {
    Json out = Json::object();
    out["key"] = key;
    // The status is computed after the action has run, not assumed from its success.
    if (result)
        out["status"] = status(row, url);
    else
        out["error"] = result.error();
    print_line(out);
}

} // namespace

int cli(const std::vector<std::string>& args) {
    auto port = data_folder::port();
    if (!port) {
        std::fprintf(stderr, "Pavonix: %s\n", port.error().c_str());
        return 1;
    }
    std::string url = server_url(*port);
    std::vector<Client> rows = clients();

    if (!args.empty() && (args[0] == "install" || args[0] == "uninstall")) {
        const Client* row = nullptr;
        if (args.size() > 1)
            for (const Client& candidate : rows)
                if (candidate.key == args[1]) row = &candidate;
        // Reached with no key or an unmatched one: exit code 2, while a failed action gives 1.
        if (!row) {
            std::fputs("unknown client\n", stderr);
            return 2;
        }
        base::Result<> result;
        if (args[0] == "uninstall") {
            result = uninstall(*row);
        } else if (*port == 0) {
            // Port 0 means a new port on every start, which no client entry can follow.
            result = base::err(engine::i18n::tr(
                "Нужен постоянный порт: сейчас порт 0, задайте порт в настройках"));
        } else {
            result = install(*row, url);
        }
        print_result(row->key, result, *row, url);
        return result ? 0 : 1;
    }

    for (const Client& row : rows) {
        Json out = Json::object();
        out["key"] = row.key;
        out["name"] = row.name;
        out["status"] = status(row, url);
        print_line(out);
    }
    return 0;
}

} // namespace app::clients
