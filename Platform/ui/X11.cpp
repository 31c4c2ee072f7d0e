/*
 * Talks to the X server over Qt's own xcb connection, and gives an empty answer when there is
 * none. Atom, selection and frame questions are round trips that block for a reply, while the
 * keyboard grab is followed passively by an event filter that keeps one flag.
 */
#include "Platform/ui/X11.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QGuiApplication>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <utility>

namespace tavelo::ui::x11 {

namespace {

// Null before the application object exists and on other platforms. Qt owns the connection, so
// callers must not close it.
xcb_connection_t* connection() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

template <class Reply>
using Owned = std::unique_ptr<Reply, decltype(&std::free)>;

// xcb replies are allocated with malloc and belong to the caller, hence std::free. A null reply is
// fine to hold.
template <class Reply>
Owned<Reply> owned(Reply* reply) {
    return Owned<Reply>(reply, &std::free);
}

// A grab's focus events come in pairs: out of the focused window, into the
// grabbing one. Only the windows of this program tell it of the second.
class GrabFollower final : public QAbstractNativeEventFilter {
public:
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        // The top bit only marks an event sent by another client: 0x89 becomes 9, XCB_FOCUS_IN.
        const int kind = event->response_type & ~0x80;
        if (kind != XCB_FOCUS_IN && kind != XCB_FOCUS_OUT) return false;
        const auto* focus = static_cast<const xcb_focus_in_event_t*>(message);
        // Sent only because the pointer is over a window: no change of the keyboard's focus.
        if (focus->detail == XCB_NOTIFY_DETAIL_POINTER) return false;
        // Each remaining focus event overwrites the flag. When a menu of this program grabs, the
        // focus-out sets false and the focus-in that follows sets true; a grab elsewhere brings no
        // second event, so false stays.
        grabbedHere = kind == XCB_FOCUS_IN && focus->mode == XCB_NOTIFY_MODE_GRAB;
        return false;
    }
    bool grabbedHere = false;
};

GrabFollower* follower = nullptr;

}  // namespace

void followKeyboardGrabs() {
    if (follower || !connection()) return;
    follower = new GrabFollower;
    qGuiApp->installNativeEventFilter(follower);
    // The exchange clears the pointer as the filter is deleted, so keyboardGrabbedHere() answers
    // false afterwards instead of reading a dead object.
    QObject::connect(qGuiApp, &QObject::destroyed, [] { delete std::exchange(follower, nullptr); });
}

bool keyboardGrabbedHere() { return follower && follower->grabbedHere; }

std::uint32_t atom(const char* name, bool onlyIfExists) {
    xcb_connection_t* c = connection();
    if (!c) return XCB_ATOM_NONE;
    const auto reply = owned(xcb_intern_atom_reply(
        c, xcb_intern_atom(c, onlyIfExists ? 1 : 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : static_cast<std::uint32_t>(XCB_ATOM_NONE);
}

bool selectionOwned(const char* name) {
    xcb_connection_t* c = connection();
    const xcb_atom_t selection = atom(name, true);
    if (!c || selection == XCB_ATOM_NONE) return false;  // never made: nobody ever owned it
    const auto owner = owned(xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr));
    return owner && owner->owner != XCB_WINDOW_NONE;
}

// Blocks the calling thread while it polls for the property, so `bound` should stay short.
std::optional<QMargins> frameExtentsBeforeMap(QWindow& window, std::chrono::milliseconds bound) {
    xcb_connection_t* c = connection();
    if (!c) return std::nullopt;
    const xcb_atom_t request = atom("_NET_REQUEST_FRAME_EXTENTS", false);
    const xcb_atom_t extents = atom("_NET_FRAME_EXTENTS", false);
    if (request == XCB_ATOM_NONE || extents == XCB_ATOM_NONE) return std::nullopt;
    const auto id = static_cast<xcb_window_t>(window.winId());  // makes the native window
    // Needed only for the root window, where the request is sent.
    const auto tree = owned(xcb_query_tree_reply(c, xcb_query_tree(c, id), nullptr));
    if (!tree) return std::nullopt;

    const auto read = [&]() -> std::optional<QMargins> {
        const auto reply =
            owned(xcb_get_property_reply(c, xcb_get_property(c, 0, id, extents, XCB_ATOM_CARDINAL, 0, 4), nullptr));
        // Four 32-bit values make 16 bytes; a missing or differently shaped property counts as no
        // answer yet.
        if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) != 16) return std::nullopt;
        const auto* v = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
        // Left, right, top, bottom in the server's pixels.
        const qreal ratio = window.devicePixelRatio() > 0 ? window.devicePixelRatio() : 1.0;
        const auto scaled = [&](std::uint32_t n) { return qRound(qreal(n) / ratio); };
        // QMargins takes left, top, right, bottom, so the middle two swap: 3, 3, 45, 3 at ratio
        // 1.5 gives left 2, top 30, right 2, bottom 2.
        return QMargins(scaled(v[0]), scaled(v[2]), scaled(v[1]), scaled(v[3]));
    };

    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = id;
    message.type = request;
    xcb_send_event(c, 0, tree->root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(c);
    // The window manager answers by setting the property: a few of its turns at most.
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        // Read before the deadline is checked, so even a zero `bound` looks once.
        if (auto margins = read()) return margins;
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

}  // namespace tavelo::ui::x11
