// The engine side of reading text: which source answers (the accessibility tree or text
// recognition) and what part of the screen it reads.
#include "engine/macos/read_text.h"

#include "base/unicode.h"
#include "engine/macos/desktop.h"
#include "engine/macos/refusals.h"
#include "engine/macos/scan.h"

#include <array>

namespace engine::macos {

namespace {

// Roles whose own label says little about what they hold: their subtree is read instead.
constexpr std::array<std::string_view, 4> CONTAINER_ROLES = {"AXGroup", "AXWindow", "AXWebArea",
                                                             "AXScrollArea"};

bool blank(std::string_view text) {
    return base::trim(text).empty();
}

bool container(std::string_view role) {
    for (std::string_view r : CONTAINER_ROLES)
        if (r == role) return true;
    return false;
}

// Without a window the area is read from the screen itself.
base::Result<std::string> recognise(const std::optional<windows::Window>& window,
                                    const base::Rect& area) {
    if (window) return ocr_text(TRY(perception().read_text(*window, area)));
    return ocr_text(TRY(perception().read_screen_text(area)));
}

base::Result<std::string> recognise_element(const windows::Window& window,
                                            const ax::Element& element) {
    auto bounds = element.bounds();
    if (!bounds) return base::err("Element has no visible bounds for OCR");
    return recognise(window, *bounds);
}

// A web page's main landmark, where the page has one: menus, banners and footers around it
// are left out.
std::optional<ax::Element> main_landmark(const ax::Element& web_area) {
    // The walk gives records, not live elements, so a candidate is fetched again by its path to
    // read its subrole. The role is tested first because that costs no further call. The first
    // landmark in walk order wins; a walk that hits its limits before finding one counts as none.
    Scan scan = Scan::begin(web_area);
    while (auto node = scan.next()) {
        const std::string& role = node->identity.role;
        if (role != "AXGroup" && role != "AXLandmarkMain") continue;
        auto live = element_at(web_area, node->path);
        if (live && live->string("AXSubrole") == "AXLandmarkMain") return live;
    }
    return std::nullopt;
}

} // namespace

std::string limit_text(std::string text) {
    // The notice comes on top of the limit: a cut text is at most MAX_TEXT_BYTES long, plus the
    // notice.
    if (text.size() <= MAX_TEXT_BYTES) return text;
    text.resize(base::byte_prefix(text, MAX_TEXT_BYTES).size());
    text += TEXT_TRUNCATED;
    return text;
}

// Joins the texts of the tree in walk order, one per line, and notes apart whether any of them was
// real content. That lets a caller drop a text made of nothing but group names or the window's
// title.
CollectedText collect_text(const ax::Element& root, std::string_view window_title,
                           const std::optional<base::Rect>& region) {
    CollectedText out;
    Scan scan = Scan::begin(root);
    while (auto node = scan.next()) {
        const Identity& identity = node->identity;
        if (identity.secure) continue;
        // With a region, a node of unknown bounds is left out, as it cannot be placed.
        if (region && (!node->bounds || !base::intersection(*node->bounds, *region))) continue;
        // Same order of preference as in Node::has_content, so the text added is the one judged
        // there.
        const std::string& text = !blank(node->value)       ? node->value
                                  : !identity.title.empty() ? identity.title
                                                            : identity.description;
        if (node->has_content(window_title)) out.has_content = true;
        if (text.empty()) continue;
        out.text += text;
        if (out.text.size() >= MAX_TEXT_BYTES) {
            out.text.resize(base::byte_prefix(out.text, MAX_TEXT_BYTES).size());
            out.text += TEXT_TRUNCATED;
            return out;
        }
        out.text += '\n';
    }
    // Reached only when the byte limit did not end the walk first, so the text gets one notice at
    // most.
    if (scan.cut()) out.text += READ_TRUNCATED;
    return out;
}

std::string ocr_text(const std::vector<ocr::Line>& lines) {
    if (lines.empty()) return "[Vision OCR found no text]";
    std::string text;
    for (const ocr::Line& line : lines) {
        if (!text.empty()) text += '\n';
        text += line.display();
    }
    return limit_text(std::move(text));
}

base::Result<std::string> Desktop::read_text(const ReadTarget& target, OcrMode mode,
                                             bool full) const {
    const auto* id = std::get_if<ReadTarget::Id>(&target.value);
    // A trust check may lag behind a grant that just happened: the reads that cannot do
    // without the tree ask twice. Everything else goes by the first answer.
    const bool trust = accessibility_trusted();
    if (!trust && (id || mode == OcrMode::off)) TRY(require_accessibility());

    if (id) {
        auto [target_window, element] = TRY(resolve(id->text));
        // Refused before the mode is looked at, so recognition cannot read the field off the
        // screen either.
        if (element.string("AXSubrole") == "AXSecureTextField")
            return base::err("Secure text is unavailable");
        if (mode == OcrMode::on) return recognise_element(target_window, element);

        std::string value = element.string("AXValue");
        if (!blank(value)) return limit_text(std::move(value));

        const Identity identity = Identity::read(element);
        const std::string& label = !identity.title.empty() ? identity.title : identity.description;
        // A label answers at once unless the element is a container or, in automatic mode, an
        // image. An image goes on to the walk below, and since image labels do not count as
        // content, it ends in recognition unless something inside it has text.
        if (!blank(label) && !container(identity.role) &&
            !(mode == OcrMode::automatic && identity.role == "AXImage"))
            return label;

        ax::Element subject = element;
        // Only the tree walk starts at the landmark; recognition further down still covers the
        // whole element.
        if (!full && identity.role == "AXWebArea")
            if (auto landmark = main_landmark(element)) subject = std::move(*landmark);
        CollectedText collected = collect_text(subject, target_window.title, std::nullopt);
        if (mode == OcrMode::automatic && !collected.has_content) {
            // The walk took time, so the ID is resolved afresh: an element that changed or moved
            // gives an error instead of text from the wrong place.
            auto [again_window, again] = TRY(resolve(id->text));
            return recognise_element(again_window, again);
        }
        return std::move(collected.text);
    }

    const auto& [window, region] = std::get<ReadTarget::Area>(target.value);
    // No window is selected here, since the region alone says what to recognise.
    if (region && (mode == OcrMode::on || !trust)) return recognise(std::nullopt, *region);
    auto selected = windows::select(TRY(windows::windows()), window);
    if (!selected) {
        // In automatic mode a region can still be read when no window could be selected.
        if (region && mode == OcrMode::automatic) return recognise(std::nullopt, *region);
        return std::unexpected(std::move(selected).error());
    }
    if (mode == OcrMode::off)
        return collect_text(TRY(selected->element()), selected->title, region).text;
    // A window whose element cannot be had, or whose tree yields no content, falls through to
    // recognition instead of failing.
    if (mode == OcrMode::automatic && trust)
        if (auto element = selected->element()) {
            CollectedText collected = collect_text(*element, selected->title, region);
            if (collected.has_content) return std::move(collected.text);
        }
    if (region) return recognise(std::nullopt, *region);
    return recognise(*selected, selected->bounds);
}

} // namespace engine::macos
