#include "Platform/ui/AppIcon.h"

// The icons are resources of a static library: registered here, before any use,
// so that the linker keeps them.
static void registerAppIcons() {
    static const bool registered = [] {
        Q_INIT_RESOURCE(icons);
        return true;
    }();
    (void)registered;
}

namespace tavelo::ui {

QString applicationIconSource() {
    registerAppIcons();
    return QStringLiteral(":/icons/app.tavelo.Tavelo.svg");
}

QString symbolicIconSource() {
    registerAppIcons();
    return QStringLiteral(":/icons/app.tavelo.Tavelo-symbolic.svg");
}

QIcon applicationIcon() {
    // The SVG at every size asked for; the theme's copy only where ours is missing.
    QIcon icon(applicationIconSource());
    return icon.isNull() ? QIcon::fromTheme(QString::fromLatin1(kAppIconName)) : icon;
}

}  // namespace tavelo::ui
