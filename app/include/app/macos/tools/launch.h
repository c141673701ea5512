// Opening apps, files and web addresses: the pieces of the open tool that talk to the
// workspace (paths, app lookup, bundle checks, file URLs) and the one-slot channel on which the
// workspace's completion reports the opened process.
#pragma once

#include "base/result.h"
#include "engine/macos/windows.h"
#include "platform/ids.h"
#include "platform/workspace.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace app::macos::launch {

inline constexpr std::string_view NO_HOME_TEXT = "Home directory is unavailable";
inline constexpr std::string_view UNIDENTIFIED_TEXT =
    "macOS did not identify the app that opened the item";

// `~` is HOME, `~/rest` is HOME joined with rest; any other text is the path as given.
base::Result<std::filesystem::path> expand_path(std::string_view text);

// An app by .app path, bundle identifier or name: the bundle's path.
base::Result<std::filesystem::path> resolve_app(platform::Workspace& workspace,
                                                std::string_view text);

// The bundle is an app with an identifier, and not one the user blocked.
base::Result<> check_application(platform::Workspace& workspace,
                                 const std::filesystem::path& bundle);

// file:// and the path, percent-encoded where a URL needs it.
std::string file_url(const std::filesystem::path& path);

// What the workspace's completion reports: the opened process, or why nothing opened.
using OpenMessage = std::variant<platform::Pid, std::string>;

// Room for one message between the workspace's completion and the open call waiting for it.
// The completion may run after the call gave up; its message is then dropped.
class OpenChannel {
  public:
    struct State;

    OpenChannel();
    // The completion to hand to the workspace; it holds the channel's sending end until every
    // copy of it is gone.
    platform::OpenCompletion completion();
    // The message, once it arrived; it is taken.
    std::optional<OpenMessage> take();
    // No message came and none can come any more: the completion is gone without sending.
    bool abandoned() const;

  private:
    std::shared_ptr<State> state_;
};

// The workspace's completion: an error wins over the app; neither is an error of its own. The
// message is offered without waiting and dropped when the slot is taken.
void open_completion(OpenChannel::State& channel, std::optional<platform::RunningApplication> app,
                     std::optional<std::string> error);

// The windows of the process, front to back.
std::vector<engine::macos::windows::Window>
windows_of_pid(std::vector<engine::macos::windows::Window> list, platform::Pid pid);

// The one window whose number is not among `before`; none when there is no such window or
// more than one.
std::optional<engine::macos::windows::Window>
first_new_window(const std::vector<engine::macos::windows::Window>& windows,
                 const std::set<platform::WindowNumber>& before);

} // namespace app::macos::launch
