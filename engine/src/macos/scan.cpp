/*
 * Walks an accessibility tree depth first and gives one Node per call to Scan::next. Scan::begin
 * puts the root on a stack; each step pops an element, pushes its children and reads its
 * attributes, within limits on nodes, depth and time. A node's path lists the child indexes from
 * the root, and element_at follows such a path later to get the live element back.
 */
#include "engine/macos/scan.h"

#include "base/unicode.h"

#include <array>

namespace engine::macos {

namespace {

constexpr std::array<std::string_view, 14> INTERACTIVE_ROLES = {
    "AXButton",   "AXCheckBox",    "AXComboBox",    "AXLink",        "AXMenuButton",
    "AXMenuItem", "AXPopUpButton", "AXRadioButton", "AXSearchField", "AXSlider",
    "AXSwitch",   "AXTab",         "AXTextArea",    "AXTextField",
};

bool blank(std::string_view text) {
    return base::trim(text).empty();
}

} // namespace

Identity Identity::read(const ax::Element& element) {
    Identity id;
    id.role = element.string("AXRole");
    id.title = element.string("AXTitle");
    id.description = element.string("AXDescription");
    id.identifier = element.string("AXIdentifier");
    id.secure = element.string("AXSubrole") == "AXSecureTextField";
    return id;
}

bool Identity::interactive(std::string_view role) {
    for (std::string_view r : INTERACTIVE_ROLES)
        if (r == role) return true;
    return false;
}

bool Node::has_content(std::string_view ignored) const {
    if (path.empty() || identity.secure) return false;
    // A title of white space only still wins over the description.
    const std::string& label = !blank(value)             ? value
                               : !identity.title.empty() ? identity.title
                                                         : identity.description;
    if (blank(label)) return false;
    const std::string& role = identity.role;
    // The label of a container or an image only names it, so it does not count as content.
    if (role == "AXScrollArea" || role == "AXWebArea" || role == "AXImage" || role == "AXGroup")
        return false;
    if (role == "AXStaticText") return label != ignored;
    return true;
}

Scan Scan::begin(ax::Element root) {
    Scan scan;
    scan.stack.emplace_back(std::move(root), Path{});
    scan.deadline = base::now() + TIME_LIMIT;
    return scan;
}

std::optional<Node> Scan::next() {
    // An empty result means that the walk is finished or out of nodes or time; callers ask cut()
    // to tell a truncated one.
    if (visited >= MAX_NODES) return std::nullopt;
    if (base::now() >= deadline) return std::nullopt;
    if (stack.empty()) return std::nullopt;
    auto [element, path] = std::move(stack.back());
    stack.pop_back();
    ++visited;

    if (path.size() < MAX_DEPTH) {
        // Never ask for more children than the walk can still yield.
        ax::Children children = element.elements("AXChildren", 0, MAX_NODES - visited);
        // Pushed last to first, so that the first child is popped next: A, B, C go on as C, B, A
        // and come out in the tree's order.
        for (auto it = children.rbegin(); it != children.rend(); ++it) {
            Path child = path;
            child.push_back(it->first);
            stack.emplace_back(std::move(it->second), std::move(child));
        }
    }

    Node node;
    node.identity = Identity::read(element);
    // A secure field's value is not even requested.
    if (!path.empty() && !node.identity.secure) node.value = element.string("AXValue");
    node.bounds = element.bounds();
    node.path = std::move(path);
    return node;
}

std::optional<ax::Element> element_at(ax::Element root, const Path& path) {
    ax::Element current = std::move(root);
    for (std::size_t index : path) {
        ax::Children slice = current.elements("AXChildren", index, 1);
        // The child that comes back must carry the index asked for; otherwise the path no longer
        // holds.
        if (slice.empty() || slice.front().first != index) return std::nullopt;
        current = std::move(slice.front().second);
    }
    return current;
}

} // namespace engine::macos
