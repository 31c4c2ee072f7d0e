#include "Tavelo/shell/views/AppIcon.h"

namespace tavelo {

QString applicationIconSource() { return QStringLiteral(":/icons/app.tavelo.Tavelo.svg"); }

QString symbolicIconSource() { return QStringLiteral(":/icons/app.tavelo.Tavelo-symbolic.svg"); }

QIcon applicationIcon() {
    // The SVG at every size asked for; the theme's copy only where ours is missing.
    QIcon icon(applicationIconSource());
    return icon.isNull() ? QIcon::fromTheme(QString::fromLatin1(kAppIconName)) : icon;
}

}  // namespace tavelo
