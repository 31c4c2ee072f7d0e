#include "Platform/ui/PopupMenu.h"

#include "Platform/ui/SymbolMap.h"

#include <QAction>
#include <QCursor>
#include <QFont>
#include <QGuiApplication>
#include <QKeySequence>
#include <QMenu>
#include <QPainter>
#include <QPixmap>

#include <optional>

namespace tavelo::ui {

namespace {

QIcon symbolIcon(const std::string& name, const std::string& tint, bool dark) {
    const QString glyph = SymbolMap::glyph(name);
    if (glyph.isEmpty()) return {};
    SymbolMap::loadFont();
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    QFont font(QString::fromUtf8(SymbolMap::kFontFamily));
    font.setPixelSize(28);
    p.setFont(font);
    p.setPen(tint == "orange" ? QColor(255, 149, 0) : dark ? Qt::white : Qt::black);
    p.drawText(pixmap.rect(), Qt::AlignCenter, glyph);
    return QIcon(pixmap);
}

void fill(QMenu* menu, const MenuTree& tree, bool dark) {
    for (const MenuNode& node : tree) {
        const QString title = QString::fromStdString(node.title);
        switch (node.kind) {
            case MenuNode::Kind::separator: menu->addSeparator(); break;
            case MenuNode::Kind::header: {
                QAction* a = menu->addAction(title);
                QFont f = a->font();
                f.setBold(true);
                f.setPointSizeF(f.pointSizeF() * 0.85);
                a->setFont(f);
                a->setEnabled(false);
                break;
            }
            case MenuNode::Kind::note: {
                QAction* a = menu->addAction(title);
                a->setEnabled(false);
                break;
            }
            case MenuNode::Kind::submenu: {
                QMenu* sub = menu->addMenu(title);
                if (!node.icon.empty()) sub->setIcon(symbolIcon(node.icon, node.iconTint, dark));
                // A submenu whose value is chosen inside it shows a check on its row.
                if (node.checked) sub->menuAction()->setCheckable(true), sub->menuAction()->setChecked(true);
                fill(sub, node.children, dark);
                break;
            }
            case MenuNode::Kind::action: {
                QAction* a = menu->addAction(title);
                a->setCheckable(node.checked);
                a->setChecked(node.checked);
                a->setEnabled(node.enabled);
                if (!node.icon.empty()) a->setIcon(symbolIcon(node.icon, node.iconTint, dark));
                if (!node.shortcut.empty()) {
                    a->setShortcut(QKeySequence(QString::fromStdString(node.shortcut)));
                    a->setShortcutVisibleInContextMenu(true);
                }
                auto action = node.action;
                QObject::connect(a, &QAction::triggered, [action] {
                    if (action) action();
                });
                break;
            }
        }
    }
}

}  // namespace

std::unique_ptr<QMenu> PopupMenu::build(const MenuTree& tree, bool dark) {
    auto menu = std::make_unique<QMenu>();
    fill(menu.get(), tree, dark);
    return menu;
}

QPoint PopupMenu::anchorBelowPointer() { return QCursor::pos() + QPoint(0, 22); }

QMenu* PopupMenu::show(const MenuTree& tree, bool dark, std::optional<QPoint> below, std::function<void()> closed) {
    QMenu* menu = build(tree, dark).release();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    if (closed) QObject::connect(menu, &QMenu::aboutToHide, [closed] { closed(); });
    const bool wayland = QGuiApplication::platformName().startsWith(QStringLiteral("wayland"));
    const QPoint at = wayland && below ? *below : anchorBelowPointer();
    menu->popup(at);
    return menu;
}

}  // namespace tavelo::ui
