#include "platform/appkit/render.h"

#include "platform/backend.h"
#include "platform/drawing.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace platform::appkit {

namespace {

base::Result<> save_png(const Image& image, const std::filesystem::path& path) {
    auto png = backend().drawing().encode_png(image);
    if (!png)
        return base::errf("Could not write {}: the picture does not encode as PNG", path.string());
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wb"),
                                                         &std::fclose);
    bool written = file && std::fwrite(png->data(), 1, png->size(), file.get()) == png->size();
    if (written) written = std::fclose(file.release()) == 0;
    if (!written) return base::errf("Could not write {}: {}", path.string(), std::strerror(errno));
    return {};
}

} // namespace

Image render(const Window& window, double scale) {
    return backend().drawing().window(window, scale, effective_appearance());
}

Image render(const View& view, double scale) {
    return backend().drawing().view(view, scale, effective_appearance());
}

Image render(const Menu& menu, double scale) {
    return backend().drawing().menu(menu, scale, effective_appearance());
}

std::optional<Image> render(const Popover& popover, double scale) {
    const auto& controller = popover.content_view_controller;
    if (!controller || !controller->view) return std::nullopt;
    return backend().drawing().view(*controller->view, scale,
                                    popover.appearance.value_or(effective_appearance()));
}

base::Result<> write_png(const Window& window, const std::filesystem::path& path, double scale) {
    return save_png(render(window, scale), path);
}

base::Result<> write_png(const View& view, const std::filesystem::path& path, double scale) {
    return save_png(render(view, scale), path);
}

base::Result<> write_png(const Menu& menu, const std::filesystem::path& path, double scale) {
    return save_png(render(menu, scale), path);
}

base::Result<> write_png(const Popover& popover, const std::filesystem::path& path, double scale) {
    auto image = render(popover, scale);
    if (!image) return base::errf("Could not write {}: the popover has no content", path.string());
    return save_png(*image, path);
}

} // namespace platform::appkit
