import QtQuick
import Tavelo.Ui.Items

// One line of text that fades out at its end when it does not fit.
FadingTextItem {
    color: Theme.text
    height: implicitHeight
}
