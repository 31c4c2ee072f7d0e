#include "Platform/ui/PopupMenu.h"

#include "Platform/ui/SchemeColours.h"
#include "Platform/ui/SymbolMap.h"

#include <QAction>
#include <QWheelEvent>
#include <QCursor>
#include <QFont>
#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QWidgetAction>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QProxyStyle>
#include <QScreen>
#include <QStyleFactory>
#include <QStyleOption>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include <optional>

// Qt 6.4 scrolls a menu only to centre a row (setActiveAction), and its wheel
// scrolled a few pixels once the menu had padding: the wheel sets the scroll
// offset itself, through the menu's private part of this Qt version.
#if QT_VERSION >= QT_VERSION_CHECK(6, 4, 0) && QT_VERSION < QT_VERSION_CHECK(6, 5, 0)
#include <QtWidgets/private/qmenu_p.h>
#define TAVELO_MENU_SCROLL_OFFSET 1
#endif

namespace tavelo::ui {

namespace {

#ifdef TAVELO_MENU_SCROLL_OFFSET
// The scroll offset of a menu that scrolls, in Qt's private part. Left out of
// the sanitizer's checks of dynamic types: they need the type's information,
// which Qt does not export for its private part.
class MenuScroll {
public:
    __attribute__((no_sanitize("undefined"))) static bool scrolls(QMenu* menu) { return QMenuPrivate::get(menu)->scroll; }
    __attribute__((no_sanitize("undefined"))) static int offset(QMenu* menu) {
        return QMenuPrivate::get(menu)->scroll->scrollOffset;
    }
    // As Qt's own scrolling does: the rows' places and the widgets' geometries
    // move along, and the arrows show where the menu scrolls on.
    __attribute__((no_sanitize("undefined"))) static void set(QMenu* menu, int offset, bool up, bool down) {
        QMenuPrivate* d = QMenuPrivate::get(menu);
        const int delta = offset - d->scroll->scrollOffset;
        const QList<QAction*> all = menu->actions();
        for (qsizetype i = 0; i < d->actionRects.size(); ++i) {
            QRect& place = d->actionRects[i];
            place.translate(0, delta);
            if (QWidget* widget = d->widgetItems.value(all.at(i))) widget->setGeometry(place);
        }
        d->scroll->scrollOffset = offset;
        d->scroll->scrollFlags = (up ? QMenuPrivate::QMenuScroller::ScrollUp : 0) |
                                 (down ? QMenuPrivate::QMenuScroller::ScrollDown : 0);
    }
};
#endif

// A checked row shows the tick alone, in the row's text colour, light or dark
// alike (the style's own check box has a light frame and fill the dark palette
// does not show). A menu taller than the screen scrolls in one column, as
// desktop menus do, rather than spreading into columns over what opened it.
class MenuStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returned) const override {
        // Space chooses the selected row, as in the desktop's own menus.
        if (hint == SH_Menu_Scrollable || hint == SH_Menu_SpaceActivatesItem) return 1;
        return QProxyStyle::styleHint(hint, option, widget, returned);
    }
    // A submenu opens beside its row's menu, not over that menu's padding.
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
        const int base = QProxyStyle::pixelMetric(metric, option, widget);
        if (metric == PM_SubMenuOverlap && qobject_cast<const QMenu*>(widget)) return base + widget->contentsMargins().right();
        return base;
    }
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        if (element != PE_IndicatorCheckBox || !qobject_cast<const QMenu*>(widget)) {
            QProxyStyle::drawPrimitive(element, option, painter, widget);
            return;
        }
        if (!(option->state & State_On)) return;
        const QPalette::ColorGroup group = option->state & State_Enabled ? QPalette::Normal : QPalette::Disabled;
        const QPalette::ColorRole role = option->state & State_Selected ? QPalette::HighlightedText : QPalette::Text;
        QFont font(QString::fromLatin1(SymbolMap::kFontFamily));
        font.setPixelSize(option->rect.height());
        painter->save();
        painter->setFont(font);
        painter->setPen(option->palette.color(group, role));
        painter->drawText(option->rect, Qt::AlignCenter, SymbolMap::glyph("checkmark"));
        painter->restore();
    }
};

// A destructive row's colour (its action's property): the desktop's red of the
// scheme, the one the panel's own views draw "Delete" in.
constexpr char kDestructiveColour[] = "tavelo.destructiveColour";

// The shortcuts a menu shows work while it is open: a popup of its own is no
// window that Qt's shortcut map looks for them in.
class ShortcutMenu : public QMenu {
public:
    using QMenu::QMenu;

protected:
    // A destructive row ("Delete") in red, white on the selection as any row.
    void initStyleOption(QStyleOptionMenuItem* option, const QAction* action) const override {
        QMenu::initStyleOption(option, action);
        const QVariant red = action ? action->property(kDestructiveColour) : QVariant();
        if (!red.isValid() || !action->isEnabled()) return;
        for (const auto role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText})
            for (const auto group : {QPalette::Active, QPalette::Inactive}) option->palette.setColor(group, role, red.value<QColor>());
    }
    // A submenu opens beside its menu, never over it: on the side its menu
    // opened on from its own (a cascade keeps going one way), else on the side
    // Qt chose. Qt looks at the screen's edge alone, so a submenu of one that
    // opened leftwards came back to the right, over the first menu.
    void showEvent(QShowEvent* event) override {
        if (auto* menu = qobject_cast<QMenu*>(parentWidget())) {
            const auto* above = qobject_cast<QMenu*>(menu->parentWidget());
            const bool cascadesLeft = above && above->isVisible() && menu->geometry().center().x() < above->geometry().center().x();
            const QScreen* screen = this->screen();
            const QRect area = screen ? screen->availableGeometry() : QRect(geometry().united(menu->geometry()));
            move(PopupMenu::submenuLeft(geometry(), menu->geometry(), cascadesLeft, area), y());
        }
        QMenu::showEvent(event);
    }
    // A notch of the wheel scrolls a menu taller than the screen by a row (Qt's
    // own scrolled it a few pixels once the menu had padding).
    void wheelEvent(QWheelEvent* event) override {
#ifdef TAVELO_MENU_SCROLL_OFFSET
        if (MenuScroll::scrolls(this)) {
            // A wheel that turns in parts of a notch scrolls once a whole one is turned.
            wheelTurned += event->angleDelta().y();
            const int notches = wheelTurned / QWheelEvent::DefaultDeltasPerStep;
            wheelTurned -= notches * QWheelEvent::DefaultDeltasPerStep;
            for (int i = 0; i < std::abs(notches); ++i) scrollRow(notches < 0);
            event->accept();
            return;
        }
#endif
        QMenu::wheelEvent(event);
    }
    void keyPressEvent(QKeyEvent* event) override {
        const QKeySequence pressed(event->keyCombination());
        if (QAction* action = find(this, pressed)) {
            QMenu* top = this;
            while (auto* up = qobject_cast<QMenu*>(top->parentWidget())) top = up;
            top->close();
            action->trigger();
            return;
        }
        // With nothing selected, Qt's Up selects the last row and Down the first,
        // but out of sight in a menu that scrolls: it is scrolled into sight. Not
        // a submenu's row, which would open its submenu with no row selected.
        const bool upOrDown = event->key() == Qt::Key_Up || event->key() == Qt::Key_Down;
        const bool fromNothing = upOrDown && event->modifiers() == Qt::NoModifier && !activeAction();
        QMenu::keyPressEvent(event);
        if (QAction* picked = fromNothing ? activeAction() : nullptr;
            picked && !picked->menu() && !rect().contains(actionGeometry(picked)))
            setActiveAction(picked);
    }

private:
#ifdef TAVELO_MENU_SCROLL_OFFSET
    // The next row (or the one before) comes to the top of the rows in sight,
    // where Qt's own scrolling puts a row: below the top arrow and the padding.
    // At the ends the menu stops where Qt's own stops. A separator goes with
    // the row above it (a notch that moved a separator's line alone looked like
    // none); rows that take no room are skipped.
    void scrollRow(bool down) {
        std::vector<QAction*> rows;
        for (QAction* action : actions())
            if (action->isVisible() && !action->isSeparator() && actionGeometry(action).height() > 0) rows.push_back(action);
        if (rows.empty()) return;
        const int frame = style()->pixelMetric(QStyle::PM_MenuPanelWidth, nullptr, this);
        const int arrow = style()->pixelMetric(QStyle::PM_MenuScrollerHeight, nullptr, this);
        const int vmargin = style()->pixelMetric(QStyle::PM_MenuVMargin, nullptr, this);
        const int offset = MenuScroll::offset(this);
        const auto topAtRest = [&](QAction* row) { return actionGeometry(row).top() - offset; };
        const int lastEnd = height() - frame - contentsMargins().bottom() - vmargin;
        const int bottomOffset = std::min(0, lastEnd - (topAtRest(rows.back()) + actionGeometry(rows.back()).height()));
        // The top row: the first one at or below where a scrolled menu keeps it (the first row while not scrolled).
        const int line = frame + arrow + contentsMargins().top();
        std::size_t top = 0;
        while (offset < 0 && top + 1 < rows.size() && actionGeometry(rows[top]).top() < line) ++top;
        int wanted = 0;
        if (down)
            wanted = top + 1 < rows.size() ? line - topAtRest(rows[top + 1]) : bottomOffset;
        else if (top > 1)
            wanted = line - topAtRest(rows[top - 1]);
        wanted = std::clamp(wanted, bottomOffset, 0);
        if (wanted == offset) return;
        MenuScroll::set(this, wanted, wanted < 0, wanted > bottomOffset);
        // The selected row moved away from the pointer: the row under the pointer is picked when it moves.
        if (QAction* active = activeAction(); active && !active->menu() && actionAt(mapFromGlobal(QCursor::pos())) != active)
            setActiveAction(nullptr);
        update();
    }
    int wheelTurned = 0;
#endif
    static QAction* find(const QMenu* menu, const QKeySequence& pressed) {
        for (QAction* action : menu->actions()) {
            if (!action->isEnabled() || action->isSeparator()) continue;
            if (action->menu()) {
                if (QAction* inner = find(action->menu(), pressed)) return inner;
            } else if (!action->shortcut().isEmpty() && action->shortcut() == pressed) {
                return action;
            }
        }
        return nullptr;
    }
};

QStyle* menuStyle() {
    // One for the process, deleted with the application.
    static QPointer<QStyle> style;
    if (!style) {
        SymbolMap::loadFont();
        // On a copy of the application's style, which the proxy then owns.
        style = new MenuStyle(QStyleFactory::create(QApplication::style()->name()));
        style->setParent(qApp);
    }
    return style;
}

QIcon symbolIcon(const std::string& name, const std::string& tint, bool dark) {
    return SymbolMap::icon(name, tint == "orange" ? QColor(255, 149, 0) : dark ? QColor(Qt::white) : QColor(Qt::black), 32);
}

// A row that only shows text (section headers, notes): a label, so the style
// does not draw it as a greyed-out, etched command.
void addLabel(QMenu* menu, const QString& text, bool header, bool dark) {
    auto* label = new QLabel(text);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    font.setWeight(header ? QFont::DemiBold : QFont::Normal);
    label->setFont(font);
    label->setWordWrap(!header);
    label->setContentsMargins(header ? 28 : 28, header ? 6 : 2, 12, header ? 2 : 4);
    const QColor colour = dark ? QColor(255, 255, 255, header ? 110 : 150) : QColor(0, 0, 0, header ? 110 : 150);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    auto* action = new QWidgetAction(menu);
    action->setDefaultWidget(label);
    action->setEnabled(false);
    menu->addAction(action);
}

void fill(QMenu* menu, const MenuTree& tree, bool dark, int padding) {
    menu->setContentsMargins(padding, padding, padding, padding);
    for (const MenuNode& node : tree) {
        // "&" would mark a keyboard mnemonic; titles show it as it is.
        QString title = QString::fromStdString(node.title);
        title.replace(QLatin1Char('&'), QLatin1String("&&"));
        switch (node.kind) {
            case MenuNode::Kind::separator: menu->addSeparator(); break;
            case MenuNode::Kind::header: addLabel(menu, QString::fromStdString(node.title), true, dark); break;
            case MenuNode::Kind::note: addLabel(menu, QString::fromStdString(node.title), false, dark); break;
            case MenuNode::Kind::submenu: {
                auto* sub = new ShortcutMenu(title, menu);
                menu->addMenu(sub);
                sub->setStyle(menuStyle());
                if (!node.icon.empty()) sub->setIcon(symbolIcon(node.icon, node.iconTint, dark));
                // A submenu whose value is chosen inside it shows a check on its row.
                if (node.checked) sub->menuAction()->setCheckable(true), sub->menuAction()->setChecked(true);
                fill(sub, node.children, dark, padding);
                break;
            }
            case MenuNode::Kind::action: {
                QAction* a = menu->addAction(title);
                a->setCheckable(node.checked);
                a->setChecked(node.checked);
                a->setEnabled(node.enabled);
                if (node.destructive) a->setProperty(kDestructiveColour, systemRed(dark));
                if (!node.icon.empty()) a->setIcon(symbolIcon(node.icon, node.iconTint, dark));
                if (!node.iconDescription.empty()) {
                    const QString description = QString::fromStdString(node.iconDescription);
                    a->setToolTip(description);
                    a->setStatusTip(description);
                }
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

std::unique_ptr<QMenu> PopupMenu::build(const MenuTree& tree, bool dark, int padding) {
    auto menu = std::make_unique<ShortcutMenu>();
    menu->setStyle(menuStyle());
    fill(menu.get(), tree, dark, padding);
    return menu;
}

int PopupMenu::submenuLeft(QRect submenu, QRect menu, bool cascadesLeft, QRect area) {
    const int left = menu.left() - submenu.width();
    const bool roomLeft = left >= area.left(), roomRight = menu.right() + submenu.width() <= area.right();
    const bool placedLeft = submenu.center().x() < menu.center().x();
    if ((cascadesLeft && roomLeft) || (placedLeft && !roomRight)) return std::max(area.left(), left);
    // Qt's place on the right lines its rows up with the menu's; kept while it is clear of the menu.
    if (!placedLeft && !submenu.intersects(menu)) return submenu.left();
    return roomRight || !roomLeft ? std::min(menu.right() + 1, std::max(area.left(), area.right() + 1 - submenu.width()))
                                  : left;
}

QPoint PopupMenu::anchorBelowPointer() { return QCursor::pos() + QPoint(0, 22); }

QPoint PopupMenu::place(const MenuAnchor& anchor, QSize size, QRect area) {
    QPoint at = anchor.at;
    if (anchor.keepsClear()) {
        at.setY(anchor.clearBottom + 1);
        // No room below: above the band, never over it.
        if (at.y() + size.height() > area.bottom() + 1 && anchor.clearTop - size.height() >= area.top())
            at.setY(anchor.clearTop - size.height());
    } else {
        at.setY(std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() + 1 - size.height())));
    }
    at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() + 1 - size.width())));
    return at;
}

QMenu* PopupMenu::show(const MenuTree& tree, bool dark, std::optional<MenuAnchor> anchor, std::function<void()> closed,
                       int padding) {
    QMenu* menu = build(tree, dark, padding).release();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    if (closed) QObject::connect(menu, &QMenu::aboutToHide, [closed] { closed(); });
    if (!anchor) {
        menu->popup(anchorBelowPointer());
        return menu;
    }
    QScreen* screen = QGuiApplication::screenAt(anchor->at);
    if (!screen) screen = QGuiApplication::primaryScreen();
    const QPoint at = screen ? place(*anchor, menu->sizeHint(), screen->availableGeometry()) : anchor->at;
    menu->popup(at);
    // popup() may still move a menu that does not fit; one beside a band stays where placed.
    if (anchor->keepsClear() && menu->pos() != at) menu->move(at);
    return menu;
}

}  // namespace tavelo::ui
