// The bodies of the window's pages, drawn by layout::build after the sidebar and the header.
#pragma once

#include "app/activity.h"
#include "app/macos/shell_ui/layout.h"
#include "platform/appkit/image.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace app::macos::shell_ui {

struct UiState;

void overview_page(const Layout& l, const UiState& state, std::uint64_t calls, std::uint64_t tokens,
                   const std::vector<app::activity::Entry>& entries);
void activity_page(const Layout& l, UiState& state,
                   const std::vector<app::activity::Entry>& entries);
void map_page(const Layout& l, const UiState& state);
void connection_page(const Layout& l, UiState& state);

// The sidebar's logo; none leaves it out.
std::optional<platform::appkit::Picture> logo_image();

} // namespace app::macos::shell_ui
