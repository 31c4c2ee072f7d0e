/*
 * Holds the process-wide dark flag and gives QML the red, the icon and the glyphs that go with it.
 * Whoever watches the desktop calls setDark(), and bindings follow through darkChanged().
 * registerTypes() must run before an engine loads QML that imports "Tavelo.Ui.Items".
 */
#include "Tavelo/ui/views/Appearance.h"

#include "Platform/ui/AppIcon.h"
#include "Platform/ui/SchemeColours.h"
#include "Platform/ui/SymbolMap.h"
#include "Tavelo/ui/views/DiagonalGradientItem.h"
#include "Tavelo/ui/views/FadingTextItem.h"
#include "Tavelo/ui/views/RoundedImageItem.h"
#include "Tavelo/ui/views/VectorIconItem.h"

#include <QtQml>

namespace tavelo {

Appearance& Appearance::shared() {
    // Never destroyed: QML engines made and dropped by tests keep pointing at it.
    static auto* appearance = new Appearance;
    return *appearance;
}

void Appearance::setDark(bool dark) {
    if (dark == dark_) return;
    dark_ = dark;
    // Also the notify signal of `red`, so dark_ has to be stored first for bindings to read the
    // new colour.
    Q_EMIT darkChanged();
}

QColor Appearance::red() const { return ui::systemRed(dark_); }

QUrl Appearance::appIcon() const { return QUrl(QStringLiteral("qrc") + ui::applicationIconSource()); }

QString Appearance::glyph(const QString& name) const { return ui::SymbolMap::glyph(name.toStdString()); }

void Appearance::registerTypes() {
    // The static's initialiser runs once per process, so repeated calls register nothing twice.
    static const bool registered = [] {
        qmlRegisterType<RoundedImageItem>("Tavelo.Ui.Items", 1, 0, "RoundedImageItem");
        qmlRegisterType<FadingTextItem>("Tavelo.Ui.Items", 1, 0, "FadingTextItem");
        qmlRegisterType<DiagonalGradientItem>("Tavelo.Ui.Items", 1, 0, "DiagonalGradientItem");
        qmlRegisterType<VectorIconItem>("Tavelo.Ui.Items", 1, 0, "VectorIconItem");
        // Without this an engine would take ownership of the singleton it is handed and delete it
        // on teardown, leaving other engines with a dangling object.
        QJSEngine::setObjectOwnership(&shared(), QJSEngine::CppOwnership);
        // Each engine (the panel's, a test's) gets the one process-wide object.
        qmlRegisterSingletonType<Appearance>("Tavelo.Ui.Items", 1, 0, "Appearance",
                                             [](QQmlEngine*, QJSEngine*) -> QObject* { return &shared(); });
        return true;
    }();
    (void)registered;
}

}  // namespace tavelo
