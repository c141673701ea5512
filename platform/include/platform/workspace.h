// Running applications and the workspace: the frontmost app, activation, opening apps,
// files and web addresses, and revealing files in the file viewer.
#pragma once

#include "platform/ax.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Option bits of RunningApplication::activate.
namespace activation {
inline constexpr std::uint32_t all_windows = 1;
inline constexpr std::uint32_t ignoring_other_apps = 2;
} // namespace activation

// The backend's side of one running-application object. Its answers are live: asking
// twice may give two answers.
class RunningApplicationObject {
  public:
    virtual ~RunningApplicationObject() = default;
    virtual Pid pid() const = 0;
    virtual std::optional<std::string> localized_name() const = 0;
    virtual std::optional<std::string> bundle_identifier() const = 0;
    // The application bundle (the bundle URL's path).
    virtual std::optional<std::filesystem::path> bundle_path() const = 0;
    virtual bool is_active() const = 0;
    virtual bool is_terminated() const = 0;
    // True when the request was made; the app becomes active in its own time, or never.
    virtual bool activate(std::uint32_t options) = 0;
};

class RunningApplication {
  public:
    explicit RunningApplication(std::shared_ptr<RunningApplicationObject> object)
        : object_(std::move(object)) {}
    Pid pid() const { return object_->pid(); }
    std::optional<std::string> localized_name() const { return object_->localized_name(); }
    std::optional<std::string> bundle_identifier() const { return object_->bundle_identifier(); }
    std::optional<std::filesystem::path> bundle_path() const { return object_->bundle_path(); }
    bool is_active() const { return object_->is_active(); }
    bool is_terminated() const { return object_->is_terminated(); }
    bool activate(std::uint32_t options) const { return object_->activate(options); }

  private:
    std::shared_ptr<RunningApplicationObject> object_;
};

struct OpenConfiguration {
    bool activates = true;
    bool allows_running_application_substitution = true;
    bool prompts_user_if_needed = true;
};

// Called once at most, on a thread of the workspace's choosing, with the opened app or an
// error text (either, both or neither may be present).
using OpenCompletion =
    std::function<void(std::optional<RunningApplication> app, std::optional<std::string> error)>;

// An application bundle as the bundle loader sees it.
struct BundleInfo {
    std::optional<std::string> identifier;
};

class Workspace {
  public:
    virtual ~Workspace() = default;

    virtual std::optional<RunningApplication> frontmost_application() = 0;
    virtual std::optional<RunningApplication> running_application(Pid pid) = 0;
    virtual std::vector<RunningApplication> running_applications() = 0;
    virtual std::vector<RunningApplication>
    running_applications_with_bundle_identifier(std::string_view bundle_id) = 0;

    // Where an app is installed: by bundle identifier, by name, or the default app for an
    // item (a URL text: file:// or http(s)://).
    virtual std::optional<std::filesystem::path>
    application_for_bundle_identifier(std::string_view bundle_id) = 0;
    virtual std::optional<std::filesystem::path>
    full_path_for_application(std::string_view name) = 0;
    virtual std::optional<std::filesystem::path> application_to_open_url(std::string_view url) = 0;
    // None when the path is not a bundle.
    virtual std::optional<BundleInfo> bundle_at(const std::filesystem::path& path) = 0;

    // Launches or reopens the app at a bundle path. An empty completion is allowed.
    virtual void open_application(const std::filesystem::path& app, const OpenConfiguration& config,
                                  OpenCompletion completion) = 0;
    // Opens items (URL texts) with the app at a bundle path.
    virtual void open_urls(const std::vector<std::string>& urls, const std::filesystem::path& app,
                           const OpenConfiguration& config, OpenCompletion completion) = 0;
    // Opens one item with its default app; false when nothing could open it.
    virtual bool open_url(std::string_view url) = 0;
    // Shows the items selected in the file viewer.
    virtual void activate_file_viewer_selecting(const std::vector<std::string>& urls) = 0;
};

} // namespace platform
