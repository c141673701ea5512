#include "registry.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace platform::appkit::registry {

namespace {

struct Registry {
    std::recursive_mutex mutex;
    std::map<WindowNumber, Window*> windows;
    std::vector<std::weak_ptr<StatusItem>> status_items;
    Popover* popover = nullptr;
    Menu* menu = nullptr;
    // Held, as AppKit holds a menu it tracks and the button it belongs to: the window's views
    // may be rebuilt while the menu is open, and the choice still reaches the button's target.
    // The window it was opened in closes it.
    std::shared_ptr<PopUpButton> popup;
    WindowNumber popup_window = 0;
    std::unique_ptr<Menu> popup_menu;
};

Registry& registry() {
    static Registry r;
    return r;
}

using Lock = std::lock_guard<std::recursive_mutex>;

} // namespace

void add_window(Window& window) {
    Lock lock(registry().mutex);
    registry().windows[window.number()] = &window;
}

void remove_window(const Window& window) {
    Lock lock(registry().mutex);
    registry().windows.erase(window.number());
    if (registry().popup_window == window.number()) popup_closed();
}

Window* window(WindowNumber number) {
    Lock lock(registry().mutex);
    auto it = registry().windows.find(number);
    return it == registry().windows.end() ? nullptr : it->second;
}

void each_window(const std::function<void(Window&)>& visit) {
    Lock lock(registry().mutex);
    for (auto& [number, window] : registry().windows)
        visit(*window);
}

void add_status_item(const std::shared_ptr<StatusItem>& item) {
    Lock lock(registry().mutex);
    auto& items = registry().status_items;
    std::erase_if(items, [](const auto& weak) { return weak.expired(); });
    items.push_back(item);
}

std::shared_ptr<StatusItem> status_item() {
    Lock lock(registry().mutex);
    auto& items = registry().status_items;
    for (auto it = items.rbegin(); it != items.rend(); ++it)
        if (auto item = it->lock()) return item;
    return nullptr;
}

double status_items_length() {
    Lock lock(registry().mutex);
    double length = 0;
    for (const auto& weak : registry().status_items)
        if (auto item = weak.lock()) length += item->length;
    return length;
}

void popover_shown(Popover& popover) {
    Lock lock(registry().mutex);
    registry().popover = &popover;
}

void popover_gone(const Popover& popover) {
    Lock lock(registry().mutex);
    if (registry().popover == &popover) registry().popover = nullptr;
}

Popover* shown_popover() {
    Lock lock(registry().mutex);
    return registry().popover;
}

void menu_opened(Menu& menu) {
    Lock lock(registry().mutex);
    registry().menu = &menu;
}

void menu_closed(const Menu& menu) {
    Lock lock(registry().mutex);
    if (registry().menu == &menu) registry().menu = nullptr;
}

Menu* open_menu() {
    Lock lock(registry().mutex);
    return registry().menu;
}

void popup_opened(const std::shared_ptr<PopUpButton>& popup, WindowNumber window) {
    Lock lock(registry().mutex);
    registry().popup = popup;
    registry().popup_window = window;
}

std::shared_ptr<PopUpButton> open_popup() {
    Lock lock(registry().mutex);
    return registry().popup;
}

void popup_closed() {
    Lock lock(registry().mutex);
    registry().popup.reset();
    // Taken out first: closing the menu comes back here.
    if (auto menu = std::move(registry().popup_menu)) menu->dismiss();
}

void show_popup_menu(std::unique_ptr<Menu> menu) {
    Lock lock(registry().mutex);
    if (auto before = std::exchange(registry().popup_menu, std::move(menu))) before->dismiss();
}

} // namespace platform::appkit::registry
