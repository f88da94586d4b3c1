// A small reparenting window manager for the window tests, run as a program
// of its own on the test's X server: every top-level window that asks to be
// mapped goes into a frame with a title bar, placed where its position hints
// say or else at the screen's corner, as desktop managers do; moves and
// resizes asked for later are honoured with the window's gravity; each
// placement is told to the window by a synthetic ConfigureNotify in root
// coordinates. Once it manages the screen it sets _NET_SUPPORTING_WM_CHECK on
// the root window. It runs until it is killed.
//
//   tesk_test_wm [--title PX] [--hints user|any] [--decorate all|asked]
//                [--frame placed|origin|held]
//
// --title: the title bar's height (24 by default). --hints: "user" honours
// only a user-given position (USPosition), as several managers do for normal
// windows; "any" honours a program-given one (PPosition) too. --decorate:
// "asked" (the default) leaves out the title bar of a window whose Motif hints
// ask for no decorations, as desktop managers do; "all" gives every window one.
// --frame: "placed" (the default) makes each frame at its place; "origin"
// makes it 1x1 at the root's origin, reparents the window into it and only
// then moves and sizes it, as openbox does; "held" does the same and keeps the
// frame at the origin until the root's _TESK_TEST_WM_HELD property, which it
// sets to the window, is deleted (other events wait meanwhile).
//
// A client message _TESK_TEST_WM_MOVE to a managed window, with the frame's
// new top-left in its first two longs, moves the frame there as a user's drag
// of the title bar does, and tells the window. A client message
// _TESK_TEST_WM_WAIT_AFTER to the root, with a count in its first long: after
// it carries out that many more moves or resizes asked for (and tells the
// window), the manager names the window in the root's _TESK_TEST_WM_WAITING
// and waits until that is deleted, as a busy manager lags behind.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

namespace {

struct CFramed {
    Window frame = 0;
    int gravity = NorthWestGravity;
    int title = 0;  // the title bar's height
};

Display* gDisplay = nullptr;
Window gRoot = 0;
int gTitle = 24;
bool gHonourProgramPosition = false;
bool gDecorateAll = false;
bool gAnotherManager = false;
enum class CFrameOrder { placed, origin, held } gFrameOrder = CFrameOrder::placed;
std::map<Window, CFramed> gClients;

int onError(Display*, XErrorEvent* e) {
    // Windows vanish between an event and its handling; only the first
    // selection of the root's redirection matters.
    if (e->request_code == 2 /* X_ChangeWindowAttributes */ && e->error_code == BadAccess) gAnotherManager = true;
    return 0;
}

// The frame's top-left for a client whose reference point (by its gravity)
// asks to be at (x, y).
void frameOrigin(const CFramed& framed, int x, int y, int* fx, int* fy) {
    *fx = x;
    *fy = framed.gravity == StaticGravity ? y - framed.title : y;
}

// The title bar's height for a client: none when its Motif hints ask for no
// decorations (flags bit 1 set, decorations 0).
int titleOf(Window client) {
    if (gDecorateAll) return gTitle;
    const Atom motif = XInternAtom(gDisplay, "_MOTIF_WM_HINTS", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    int title = gTitle;
    if (XGetWindowProperty(gDisplay, client, motif, 0, 5, False, AnyPropertyType, &type, &format, &count, &after,
                           &data) == Success &&
        data && format == 32 && count >= 3) {
        const long* v = reinterpret_cast<const long*>(data);
        if ((v[0] & 2) && v[2] == 0) title = 0;
    }
    if (data) XFree(data);
    return title;
}

void tellPosition(Window client) {
    Window child = 0;
    int x = 0, y = 0;
    XTranslateCoordinates(gDisplay, client, gRoot, 0, 0, &x, &y, &child);
    XWindowAttributes a{};
    if (!XGetWindowAttributes(gDisplay, client, &a)) return;
    XEvent e{};
    e.xconfigure.type = ConfigureNotify;
    e.xconfigure.display = gDisplay;
    e.xconfigure.event = client;
    e.xconfigure.window = client;
    e.xconfigure.x = x;
    e.xconfigure.y = y;
    e.xconfigure.width = a.width;
    e.xconfigure.height = a.height;
    e.xconfigure.border_width = 0;
    e.xconfigure.above = None;
    e.xconfigure.override_redirect = False;
    XSendEvent(gDisplay, client, False, StructureNotifyMask, &e);
}

void setState(Window client, long state) {
    const long data[2] = {state, None};
    const Atom wmState = XInternAtom(gDisplay, "WM_STATE", False);
    XChangeProperty(gDisplay, client, wmState, wmState, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(data), 2);
}

Bool isRootPropertyDeleted(Display*, XEvent* e, XPointer atom) {
    return e->type == PropertyNotify && e->xproperty.window == gRoot &&
           e->xproperty.atom == *reinterpret_cast<Atom*>(atom) && e->xproperty.state == PropertyDelete;
}

// Names the client in the root's property `name` and waits until it is deleted.
void waitOnRoot(const char* name, Window client) {
    Atom property = XInternAtom(gDisplay, name, False);
    XChangeProperty(gDisplay, gRoot, property, XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&client), 1);
    XFlush(gDisplay);
    XEvent e;
    XIfEvent(gDisplay, &e, isRootPropertyDeleted, reinterpret_cast<XPointer>(&property));
}

// Moves and resizes still to carry out before the manager waits; 0: none.
long gWaitAfter = 0;

void manage(Window client) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(gDisplay, client, &a) || a.override_redirect) {
        XMapWindow(gDisplay, client);
        return;
    }
    XSizeHints hints{};
    long supplied = 0;
    if (!XGetWMNormalHints(gDisplay, client, &hints, &supplied)) hints.flags = 0;
    CFramed framed;
    if (hints.flags & PWinGravity) framed.gravity = hints.win_gravity;
    framed.title = titleOf(client);
    const bool positioned = (hints.flags & USPosition) || (gHonourProgramPosition && (hints.flags & PPosition));
    int fx = 0, fy = 0;
    if (positioned) frameOrigin(framed, a.x, a.y, &fx, &fy);
    const unsigned width = unsigned(a.width), height = unsigned(a.height + framed.title);
    if (gFrameOrder == CFrameOrder::placed)
        framed.frame = XCreateSimpleWindow(gDisplay, gRoot, fx, fy, width, height, 0, 0, 0x404040);
    else
        framed.frame = XCreateSimpleWindow(gDisplay, gRoot, 0, 0, 1, 1, 0, 0, 0x404040);
    XSelectInput(gDisplay, framed.frame, SubstructureRedirectMask | SubstructureNotifyMask);
    XAddToSaveSet(gDisplay, client);
    XSetWindowBorderWidth(gDisplay, client, 0);
    XReparentWindow(gDisplay, client, framed.frame, 0, framed.title);
    if (gFrameOrder == CFrameOrder::held) waitOnRoot("_TESK_TEST_WM_HELD", client);
    if (gFrameOrder != CFrameOrder::placed) XMoveResizeWindow(gDisplay, framed.frame, fx, fy, width, height);
    XMapWindow(gDisplay, client);
    XMapWindow(gDisplay, framed.frame);
    setState(client, NormalState);
    gClients[client] = framed;
    tellPosition(client);
}

void configure(const XConfigureRequestEvent& r) {
    auto it = gClients.find(r.window);
    if (it == gClients.end()) {
        XWindowChanges c{};
        c.x = r.x;
        c.y = r.y;
        c.width = r.width;
        c.height = r.height;
        c.border_width = r.border_width;
        c.sibling = r.above;
        c.stack_mode = r.detail;
        XConfigureWindow(gDisplay, r.window, unsigned(r.value_mask), &c);
        return;
    }
    const CFramed& framed = it->second;
    XWindowAttributes frame{}, client{};
    if (!XGetWindowAttributes(gDisplay, framed.frame, &frame) || !XGetWindowAttributes(gDisplay, r.window, &client))
        return;
    int fx = frame.x, fy = frame.y;
    if (r.value_mask & (CWX | CWY)) {
        // The reference point as the client sees it now, changed where asked.
        int x = frame.x, y = framed.gravity == StaticGravity ? frame.y + framed.title : frame.y;
        if (r.value_mask & CWX) x = r.x;
        if (r.value_mask & CWY) y = r.y;
        frameOrigin(framed, x, y, &fx, &fy);
    }
    const int width = (r.value_mask & CWWidth) ? r.width : client.width;
    const int height = (r.value_mask & CWHeight) ? r.height : client.height;
    XMoveResizeWindow(gDisplay, framed.frame, fx, fy, unsigned(width), unsigned(height + framed.title));
    XResizeWindow(gDisplay, r.window, unsigned(width), unsigned(height));
    if (r.value_mask & CWStackMode) XRaiseWindow(gDisplay, framed.frame);
    tellPosition(r.window);
    if (gWaitAfter > 0 && --gWaitAfter == 0) waitOnRoot("_TESK_TEST_WM_WAITING", r.window);
}

// The user drags the client's frame to (x, y).
void moveByUser(Window client, int x, int y) {
    auto it = gClients.find(client);
    if (it == gClients.end()) return;
    XMoveWindow(gDisplay, it->second.frame, x, y);
    tellPosition(client);
}

void forget(Window client, bool destroyed) {
    auto it = gClients.find(client);
    if (it == gClients.end()) return;
    if (!destroyed) {
        // Withdrawn: back to the root where it is, for a later map request.
        Window child = 0;
        int x = 0, y = 0;
        XTranslateCoordinates(gDisplay, client, gRoot, 0, 0, &x, &y, &child);
        XReparentWindow(gDisplay, client, gRoot, x, y);
        XRemoveFromSaveSet(gDisplay, client);
        setState(client, WithdrawnState);
    }
    XDestroyWindow(gDisplay, it->second.frame);
    gClients.erase(it);
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--title") == 0) {
            gTitle = std::atoi(argv[i + 1]);
        } else if (std::strcmp(argv[i], "--hints") == 0) {
            gHonourProgramPosition = std::strcmp(argv[i + 1], "any") == 0;
        } else if (std::strcmp(argv[i], "--decorate") == 0) {
            gDecorateAll = std::strcmp(argv[i + 1], "all") == 0;
        } else if (std::strcmp(argv[i], "--frame") == 0) {
            const char* v = argv[i + 1];
            gFrameOrder = std::strcmp(v, "held") == 0     ? CFrameOrder::held
                          : std::strcmp(v, "origin") == 0 ? CFrameOrder::origin
                                                          : CFrameOrder::placed;
        } else {
            std::fprintf(stderr, "unknown option %s\n", argv[i]);
            return 2;
        }
    }
    gDisplay = XOpenDisplay(nullptr);
    if (!gDisplay) {
        std::fprintf(stderr, "cannot open the display\n");
        return 1;
    }
    XSetErrorHandler(onError);
    gRoot = DefaultRootWindow(gDisplay);
    XSelectInput(gDisplay, gRoot, SubstructureRedirectMask | SubstructureNotifyMask | PropertyChangeMask);
    XSync(gDisplay, False);
    if (gAnotherManager) {
        std::fprintf(stderr, "another window manager runs\n");
        return 1;
    }
    const Window check = XCreateSimpleWindow(gDisplay, gRoot, -10, -10, 1, 1, 0, 0, 0);
    const Atom supporting = XInternAtom(gDisplay, "_NET_SUPPORTING_WM_CHECK", False);
    XChangeProperty(gDisplay, gRoot, supporting, XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&check), 1);
    XSync(gDisplay, False);
    const Atom userMove = XInternAtom(gDisplay, "_TESK_TEST_WM_MOVE", False);
    const Atom waitAfter = XInternAtom(gDisplay, "_TESK_TEST_WM_WAIT_AFTER", False);

    for (;;) {
        XEvent e;
        XNextEvent(gDisplay, &e);
        switch (e.type) {
            case MapRequest:
                if (gClients.count(e.xmaprequest.window)) {
                    XMapWindow(gDisplay, e.xmaprequest.window);
                    XMapWindow(gDisplay, gClients[e.xmaprequest.window].frame);
                    setState(e.xmaprequest.window, NormalState);
                    tellPosition(e.xmaprequest.window);
                } else {
                    manage(e.xmaprequest.window);
                }
                break;
            case ConfigureRequest:
                configure(e.xconfigurerequest);
                break;
            case UnmapNotify:
                // A client hidden by itself (not by a reparenting of ours).
                if (e.xunmap.event != gRoot && gClients.count(e.xunmap.window)) forget(e.xunmap.window, false);
                break;
            case DestroyNotify:
                forget(e.xdestroywindow.window, true);
                break;
            case ClientMessage:
                if (e.xclient.message_type == userMove && e.xclient.format == 32)
                    moveByUser(e.xclient.window, int(e.xclient.data.l[0]), int(e.xclient.data.l[1]));
                if (e.xclient.message_type == waitAfter && e.xclient.format == 32) gWaitAfter = e.xclient.data.l[0];
                break;
            default:
                break;
        }
        XFlush(gDisplay);
    }
}
