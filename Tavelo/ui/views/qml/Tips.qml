pragma Singleton
import QtQuick

// The one tooltip the panel shows at a time: the last one asked for. A swipe
// or a drag puts it away until its control asks again (the pointer comes back),
// so it never shows where the pointer was before the row moved.
QtObject {
    property QtObject shown: null
    function want(tip) { shown = tip }
    function unwant(tip) { if (shown === tip) shown = null }
    function dismiss() { shown = null }
}
