#pragma once
// A pop-up menu described without Qt, so the logic that decides every row,
// checkmark and command can be tested on its own; PopupMenu turns it into a QMenu.

#include <functional>
#include <string>
#include <vector>

namespace tavelo::ui {

struct MenuNode {
    enum class Kind { action, separator, header, submenu, note };

    Kind kind = Kind::action;
    std::string title;
    bool checked = false;
    bool enabled = true;
    bool destructive = false;
    std::string icon;      // a symbol name for SymbolMap; empty for none
    std::string iconTint;  // "orange", … ; empty for the text colour
    std::string iconDescription;  // what the icon means, for help and screen readers; empty for none
    std::string shortcut;  // e.g. "Ctrl+Q"; empty for none
    std::function<void()> action;
    std::vector<MenuNode> children;  // submenu rows

    static MenuNode item(std::string title, std::function<void()> action, bool checked = false) {
        MenuNode n;
        n.title = std::move(title);
        n.action = std::move(action);
        n.checked = checked;
        return n;
    }
    static MenuNode separator() {
        MenuNode n;
        n.kind = Kind::separator;
        return n;
    }
    static MenuNode header(std::string title) {
        MenuNode n;
        n.kind = Kind::header;
        n.title = std::move(title);
        n.enabled = false;
        return n;
    }
    static MenuNode note(std::string title) {
        MenuNode n;
        n.kind = Kind::note;
        n.title = std::move(title);
        n.enabled = false;
        return n;
    }
    static MenuNode submenu(std::string title, std::vector<MenuNode> children) {
        MenuNode n;
        n.kind = Kind::submenu;
        n.title = std::move(title);
        n.children = std::move(children);
        return n;
    }
};

using MenuTree = std::vector<MenuNode>;

}  // namespace tavelo::ui
