#pragma once
// The look the desktop asks for (light or dark, from the palette and the
// colour-scheme portal) and the symbol font's glyphs, for the QML `Theme`.
// One per process: every panel view reads the same desktop.

#include <QColor>
#include <QObject>
#include <QString>
#include <QUrl>

namespace tavelo {

class Appearance final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool dark READ dark NOTIFY darkChanged)
    // The menus' red: the Theme takes it from here.
    Q_PROPERTY(QColor red READ red NOTIFY darkChanged)
    // The program's full-colour icon (a Qt resource URL).
    Q_PROPERTY(QUrl appIcon READ appIcon CONSTANT)

public:
    static Appearance& shared();
    bool dark() const { return dark_; }
    void setDark(bool dark);
    QColor red() const;
    QUrl appIcon() const;
    Q_INVOKABLE QString glyph(const QString& name) const;

    // The C++ items and this object, under "Tavelo.Ui.Items".
    static void registerTypes();

Q_SIGNALS:
    void darkChanged();

private:
    Appearance() = default;
    bool dark_ = false;
};

}  // namespace tavelo
