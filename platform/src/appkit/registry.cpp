#include "registry.h"

#include <map>
#include <mutex>

namespace platform::appkit::registry {

namespace {

struct Registry {
    std::recursive_mutex mutex;
    std::map<WindowNumber, Window*> windows;
    void (*window_gone)(WindowNumber) = nullptr;
    std::vector<std::weak_ptr<StatusItem>> status_items;
    Popover* popover = nullptr;
    Menu* menu = nullptr;
};

Registry& registry() {
    static Registry r;
    return r;
}

using Lock = std::lock_guard<std::recursive_mutex>;

} // namespace

void add_window(WindowNumber number, Window& window) {
    Lock lock(registry().mutex);
    registry().windows[number] = &window;
}

void remove_window(WindowNumber number) {
    Lock lock(registry().mutex);
    registry().windows.erase(number);
    if (auto gone = registry().window_gone) gone(number);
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

void set_window_gone(void (*gone)(WindowNumber)) {
    Lock lock(registry().mutex);
    registry().window_gone = gone;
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

std::vector<std::shared_ptr<StatusItem>> status_items() {
    Lock lock(registry().mutex);
    std::vector<std::shared_ptr<StatusItem>> live;
    for (const auto& weak : registry().status_items)
        if (auto item = weak.lock()) live.push_back(std::move(item));
    return live;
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

} // namespace platform::appkit::registry
