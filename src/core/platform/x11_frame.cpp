/*
 * Reads and changes a window's place and state by asking the X server directly, past Qt's own
 * record. Each public function first gets the connection, which is null when the window is not
 * shown on X11, and then waits for the server's replies. Frame and client rectangles are converted
 * with the same frame extents in both directions, so a frame that was read can be passed back for
 * a move. Coordinates are the server's pixels, without Qt's scaling.
 */
#include "x11_frame.h"

#include <QGuiApplication>
#include <QWindow>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>

namespace tavlo::platform {

namespace {

// xcb replies are allocated with malloc, so they need free() rather than delete.
struct FreeReply {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeReply>;

xcb_connection_t* connectionOf(const QWindow* window) {
    // The handle is checked before callers use winId(), which would otherwise create a native
    // window as a side effect.
    if (!window || !window->handle() || !window->isVisible()) return nullptr;
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

/// An atom stays the same for the server's life, so each is asked for once
/// per connection (the checks run every 100 ms for seconds). One not made
/// yet (no window manager so far) is asked for again next time.
xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    // Shared by all callers without a lock, so these functions must stay on one thread.
    static xcb_connection_t* cachedFor = nullptr;
    static std::unordered_map<std::string, xcb_atom_t> cache;
    if (c != cachedFor) {
        cache.clear();
        cachedFor = c;
    }
    if (const auto it = cache.find(name); it != cache.end()) return it->second;
    // The 1 asks for existing atoms only: an unknown name gives none instead of being created on
    // the server.
    Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, uint16_t(std::strlen(name)), name), nullptr));
    const xcb_atom_t found = reply ? reply->atom : XCB_ATOM_NONE;
    if (found != XCB_ATOM_NONE) cache.emplace(name, found);
    return found;
}

/// left, right, top, bottom; zero when the manager gives none.
QMargins frameExtents(xcb_connection_t* c, xcb_window_t w) {
    const xcb_atom_t extents = atom(c, "_NET_FRAME_EXTENTS");
    if (extents == XCB_ATOM_NONE) return {};
    Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(c, xcb_get_property(c, 0, w, extents, XCB_ATOM_CARDINAL, 0, 4), nullptr));
    // Four 32-bit values take 16 bytes; a property that is unset or shorter counts as no frame.
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 16) return {};
    const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
    // The property's order is left, right, top, bottom, but QMargins takes left, top, right,
    // bottom: 1, 1, 30, 2 becomes QMargins(1, 30, 1, 2).
    return QMargins(int(v[0]), int(v[2]), int(v[1]), int(v[3]));
}

xcb_window_t rootOf(xcb_connection_t* c, xcb_window_t w) {
    Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr));
    return geometry ? geometry->root : XCB_WINDOW_NONE;
}

} // namespace

std::optional<QRect> x11Frame(const QWindow* window) {
    xcb_connection_t* c = connectionOf(window);
    if (!c) return std::nullopt;
    const auto w = xcb_window_t(window->winId());
    Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr));
    if (!geometry) return std::nullopt;
    // The geometry's own x and y are relative to the parent, often the manager's frame window, so
    // the client's origin is translated to root coordinates.
    Reply<xcb_translate_coordinates_reply_t> place(
        xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, w, geometry->root, 0, 0), nullptr));
    if (!place) return std::nullopt;
    const QRect client(place->dst_x, place->dst_y, geometry->width, geometry->height);
    // A client at 101,130 of 800x600 with left 1, top 30, right 1, bottom 2 gives a frame at
    // 100,100 of 802x632.
    return client.marginsAdded(frameExtents(c, w));
}

std::optional<Qt::WindowStates> x11WindowStates(const QWindow* window) {
    xcb_connection_t* c = connectionOf(window);
    if (!c) return std::nullopt;
    const auto w = xcb_window_t(window->winId());
    const xcb_atom_t state = atom(c, "_NET_WM_STATE");
    if (state == XCB_ATOM_NONE) return std::nullopt;
    Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(c, xcb_get_property(c, 0, w, state, XCB_ATOM_ATOM, 0, 64), nullptr));
    if (!reply) return std::nullopt;
    Qt::WindowStates states = Qt::WindowNoState;
    // An unset property has format 0. That is a normal window, unlike the empty optional, which
    // means that the state is unknown.
    if (reply->format != 32) return states;
    const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
    const int n = xcb_get_property_value_length(reply.get()) / 4;
    const xcb_atom_t vert = atom(c, "_NET_WM_STATE_MAXIMIZED_VERT");
    const xcb_atom_t horz = atom(c, "_NET_WM_STATE_MAXIMIZED_HORZ");
    const xcb_atom_t full = atom(c, "_NET_WM_STATE_FULLSCREEN");
    const xcb_atom_t hidden = atom(c, "_NET_WM_STATE_HIDDEN");
    bool v = false, h = false;
    for (int i = 0; i < n; ++i) {
        if (atoms[i] == vert) v = true;
        if (atoms[i] == horz) h = true;
        if (atoms[i] == full) states |= Qt::WindowFullScreen;
        if (atoms[i] == hidden) states |= Qt::WindowMinimized;
    }
    // A window maximised in one direction only is not reported as maximised.
    if (v && h) states |= Qt::WindowMaximized;
    return states;
}

bool x11MoveFrame(const QWindow* window, const QRect& frame) {
    xcb_connection_t* c = connectionOf(window);
    if (!c) return false;
    const auto w = xcb_window_t(window->winId());
    const xcb_window_t root = rootOf(c, w);
    const xcb_atom_t moveResize = atom(c, "_NET_MOVERESIZE_WINDOW");
    if (root == XCB_WINDOW_NONE || moveResize == XCB_ATOM_NONE) return false;
    // The reverse of the sum in x11Frame(), with the extents read anew since they can change with
    // the window's state.
    const QRect client = frame.marginsRemoved(frameExtents(c, w));
    // Static gravity: the numbers are the client's own place; x, y, width
    // and height given; sent as a normal application.
    constexpr uint32_t staticGravity = 10;
    // Gravity sits in the low byte, bits 8 to 11 mark x, y, width and height as present, and bit
    // 12 gives the source: together 0x1F0A.
    constexpr uint32_t flags = staticGravity | (1u << 8) | (1u << 9) | (1u << 10) | (1u << 11) | (1u << 12);
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = w;
    event.type = moveResize;
    event.data.data32[0] = flags;
    // A negative position, as on a screen left of the main one, keeps its bits in the cast: -5 is
    // sent as 0xFFFFFFFB.
    event.data.data32[1] = uint32_t(client.x());
    event.data.data32[2] = uint32_t(client.y());
    // A frame smaller than its own borders would give a zero or negative size, so each side is at
    // least one pixel.
    event.data.data32[3] = uint32_t(std::max(1, client.width()));
    event.data.data32[4] = uint32_t(std::max(1, client.height()));
    // Sent to the root window with these masks because the window manager listens there; the
    // client window itself would not pass it on.
    xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(c);
    // True means that the request was sent; the manager may still place the window differently or
    // ignore it.
    return true;
}

} // namespace tavlo::platform
