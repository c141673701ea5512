#include "app/macos/process/run.h"

#include "app/access.h"
#include "app/bridge.h"
#include "app/clients/cli.h"
#include "app/data_folder.h"
#include "app/fileio.h"
#include "app/macos/core/feedback.h"
#include "app/macos/core/flags.h"
#include "app/macos/core/notes.h"
#include "app/macos/process/commands.h"
#include "app/macos/process/hotkey.h"
#include "app/macos/process/panel.h"
#include "app/macos/server/server.h"
#include "app/macos/shell_ui/preferences.h"
#include "app/macos/voice/voice.h"
#include "app/net/runtime.h"
#include "app/upgrade.h"
#include "engine/blocklist.h"
#include "engine/macos/ax.h"
#include "engine/macos/icons.h"
#include "platform/backend.h"
#include "platform/system.h"

#include <boost/asio/ip/tcp.hpp>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace app::macos {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

std::vector<std::string> run_args(std::vector<std::string> args) {
    std::erase_if(args, [](const std::string& a) { return a.starts_with("-psn_"); });
    return args;
}

void redirect_stderr_to_log() {
    struct stat err {};
    struct stat null {};
    if (fstat(STDERR_FILENO, &err) != 0 || !S_ISCHR(err.st_mode)) return;
    if (stat("/dev/null", &null) != 0 || err.st_rdev != null.st_rdev) return;
    auto folder = data_folder::root();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return;
    auto log = folder / "pavonix-macos.log";
    struct stat st {};
    if (stat(log.c_str(), &st) == 0 && st.st_size > 2'000'000)
        std::filesystem::rename(log, folder / "pavonix-macos.old.log", ec);
    int fd = open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    dup2(fd, STDERR_FILENO);
    close(fd);
}

void configure_detector(bool enabled, const base::Result<std::filesystem::path>& executable) {
    namespace icons = engine::macos::icons;
    if (!enabled || !executable) return;
    auto contents = icons::bundle_contents(*executable);
    if (!contents) return;
    icons::configure(*contents / icons::DETECTOR_MODEL, *contents / icons::DETECTOR_RUNTIME);
}

namespace {

base::Result<int> start_app(const upgrade::Settings& settings, bool show_window) {
    // Before anything asks another app: a hung app must never hold a call for long.
    engine::macos::ax::limit_messaging_timeout();
    redirect_stderr_to_log();
    auto port = TRY(data_folder::port());

    auto runtime = TRY(net::Runtime::create());
    tcp::acceptor listener(runtime->io());
    boost::system::error_code ec;
    tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
    listener.open(endpoint.protocol(), ec);
    if (!ec) listener.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) listener.bind(endpoint, ec);
    if (!ec) listener.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return base::err(fileio::os_text(ec.value()));
    auto bound = listener.local_endpoint(ec);
    if (ec) return base::err(fileio::os_text(ec.value()));

    if (auto key = app::access::init_macos(); !key) return base::err(key.error().text());
    // What writers killed before this start left behind.
    app::access::remove_leftovers(data_folder::root());
    notes::remove_leftovers();
    engine::blocklist::set_blocked(settings.block);

    set_allow_takeover(settings.allow_takeover);
    set_emergency_hotkey(settings.hotkey);
    set_ocr_mode(settings.ocr);
    set_share_overlays(settings.share_overlays);
    configure_detector(settings.detector, platform::backend().system().executable_path());

    auto packed = shell_ui::Preferences::load();
    shell_ui::apply_flags(shell_ui::Preferences::unpack(packed));

    auto [feedback, requests] = feedback::Feedback::channel(settings.answer_panel);
    auto [exit_sender, server_exit] = channel::make<ExitReport>();

    auto start = [&]() -> base::Result<> {
        try {
            std::thread server(serve_thread, std::move(runtime), std::move(listener),
                               std::move(feedback), std::move(exit_sender));
            pthread_setname_np(server.native_handle(), "pavonix-mcp");
            server.detach();
        } catch (const std::system_error& e) {
            return base::err(fileio::os_text(e.code().value()));
        }
        voice::start(settings.dictation);
        hotkey::start();
        return {};
    };
    TRY(panel::run(std::move(server_exit), bound, show_window, packed, std::move(requests), start));
    return 0;
}

} // namespace

base::Result<int> run(std::vector<std::string> raw) {
    auto args = run_args(std::move(raw));
    if (args.size() == 2 && args[0] == "icon") {
        TRY(commands::icon(args[1]));
        return 0;
    }

    if (const char* home = std::getenv("PAVONIX_CLIENT_HOME"); home && home[0] != '/')
        return base::err("PAVONIX_CLIENT_HOME must be an absolute path");
    if (auto imported = upgrade::import_former_folder(); !imported)
        return base::err(imported.error().text());
    auto settings = upgrade::settings(data_folder::root());
    // Still a single thread: the environment may change.
    if (!std::getenv("PAVONIX_LANG") && (settings.language == "ru" || settings.language == "en"))
        setenv("PAVONIX_LANG", settings.language.c_str(), 1);

    auto is = [&](std::initializer_list<std::string_view> words) {
        return std::ranges::equal(args, words);
    };
    if (args.empty()) return start_app(settings, !settings.start_hidden);
    if (is({"app"})) return start_app(settings, true);
    if (is({"app", "--hidden"}) || is({"serve"}) || is({"--hidden"}))
        return start_app(settings, false);

    if (args[0] == "perf") {
        if (args.size() == 1) {
            TRY(commands::perf(std::nullopt));
            return 0;
        }
        if (args.size() == 3 && args[1] == "--last") {
            TRY(commands::perf(args[2]));
            return 0;
        }
        return base::err(PERF_USAGE);
    }
    if (args[0] == "migrate" && args.size() == 2) {
        TRY(commands::migrate(args[1]));
        return 0;
    }
    if (args[0] == "clients") {
        // The client setup reads the port again and counts on it being valid.
        TRY(data_folder::port());
        if (auto key = app::access::init_macos(); !key) return base::err(key.error().text());
        return clients::cli(std::vector<std::string>(args.begin() + 1, args.end()));
    }
    if (is({"bridge"})) {
        auto port = TRY(data_folder::port());
        if (port == 0) return base::err("The bridge requires a fixed MCP port");
        if (auto key = app::access::init_macos(); !key) return base::err(key.error().text());
        return bridge::run();
    }
    return base::err(USAGE);
}

} // namespace app::macos
