// Native windows of the interface: content windows inside a host's window,
// top-level windows transient for it, and popups. A window turns the system's
// input, exposure, scale and close notices into CWindowEvent records for its
// listener, which names them for the window object. The X11 service keeps one
// display connection whose descriptor the main loop watches; the headless twin
// lets tests script the same events. Main-thread role only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qel {
namespace platform {

// Window sizes up to this many device pixels are made (X11 itself allows
// up to 32767).
constexpr int32_t kMaxWindowSize = 16384;

// Keys that have a code of their own; every other key is sent by its character.
enum class CKey : uint8_t {
    none,
    escape,
    insert,
    forwardDelete,
    backspace,
    tab,
    enter,  // Return and keypad Enter
    home,
    end,
    pageUp,
    pageDown,
    left,
    right,
    up,
    down,
};

// Pointer buttons as the interface numbers them: 0 left, 1 right, 2 middle,
// 3 and 4 the extra buttons (back, forward), higher numbers beyond.
enum : int32_t { kButtonLeft = 0, kButtonRight = 1, kButtonMiddle = 2 };

struct CWindowEvent {
    enum class Type : uint8_t {
        paint,         // x, y, width, height: the exposed rectangle in window pixels, y down
        keyDown,       // key, character, modifiers
        keyUp,         // key, character, modifiers
        buttonDown,    // button, clickCount, pointer
        buttonUp,      // button, clickCount (of its press), pointer
        pointerMove,   // pointer
        wheel,         // delta, pointer
        pointerLeave,  // nothing
        dropFiles,     // files, x, y
        scaleChanged,  // nothing: read the window's scale
        closeRequest,  // the window manager asked to close, or someone else destroyed the window
        placed,        // nothing: the window manager placed, framed or moved a top-level window
    };

    Type type = Type::paint;
    // paint: the rectangle; pointer events and drops: the pointer on the
    // screen (root-window coordinates), whatever window the event came to.
    double x = 0.0;
    double y = 0.0;
    double width = 0.0;
    double height = 0.0;
    int32_t button = 0;
    int32_t clickCount = 0;  // 1 for a single click, 2 for a double click, ...
    int32_t delta = 0;       // wheel: +1 away from the user, -1 toward
    // Modifiers held and buttons down at the time of the event ("pointer").
    bool isShift = false;
    bool isCtrl = false;
    bool isAlt = false;
    bool isButtonL = false;
    bool isButtonR = false;
    CKey key = CKey::none;
    uint32_t character = 0;  // Unicode value, 0 when the key gives none
    // paint: true when only invalidate asked for it, so that every pixel the
    // window showed before is still shown; false after an exposure.
    bool isRequested = false;
    // dropFiles: local paths, decoded; valid during the call only.
    const std::vector<std::string>* files = nullptr;
};

class CWindowListener {
public:
    virtual void onWindowEvent(const CWindowEvent& event) = 0;

protected:
    ~CWindowListener() = default;
};

struct CWindowParams {
    enum class Kind : uint8_t {
        child,     // inside `parent` (the host's window), at x, y of it
        topLevel,  // a window of its own, transient for `parent` when set
        popup,     // like topLevel but override-redirect: no decoration, never focused by the manager
    };
    Kind kind = Kind::child;
    uint64_t parent = 0;
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
    bool acceptsDrops = false;  // file drops (top-level windows and popups)
    // topLevel: a modal dialog of `parent` (transient for it, _NET_WM_STATE_MODAL,
    // a dialog window type); without a parent, of the whole program. Other kinds
    // ignore it.
    bool isModal = false;
    std::string title;
};

class CNativeWindow {
public:
    // Destroys the native window. No closeRequest follows.
    virtual ~CNativeWindow() = default;
    virtual uint64_t id() const = 0;
    // The receiver of the window's events; null drops them.
    virtual void setListener(CWindowListener* listener) = 0;
    // Position (in the parent for a child, else on the screen) and size in
    // window units (device pixels divided by scale()); false for a size that
    // is not positive or too large. Exposed rectangles and invalidation use
    // window units too; blits are in device pixels.
    virtual bool setBounds(int32_t x, int32_t y, int32_t width, int32_t height) = 0;
    virtual void show(bool visible) = 0;
    // Asks for a paint event covering the rectangle, flagged isRequested
    // unless an exposure joins it.
    virtual void invalidate(int32_t x, int32_t y, int32_t width, int32_t height) = 0;
    // Copies R,G,B,A pixels (rows `stride` bytes apart) to (x, y) of the window.
    virtual bool blit(const uint8_t* pixels, int32_t stride, int32_t width, int32_t height, int32_t x, int32_t y) = 0;
    // The blits until endFrame reach the window together, at endFrame
    // (CBlitTarget::beginFrame); false from endFrame when the window can no
    // longer be drawn into.
    virtual void beginFrame() = 0;
    virtual bool endFrame() = 0;
    // Gives the window the keyboard focus, remembering the window that held
    // it (the host's, say) unless that is this one.
    virtual void takeFocus() = 0;
    // While the window holds the keyboard focus, gives it back to the window
    // that held it before takeFocus (that window's parent when it is gone);
    // nothing otherwise. A window destroyed while holding it does the same.
    virtual void releaseFocus() = 0;
    // Brings the window above its siblings, mapping it when hidden (a child
    // among the other children of its parent).
    virtual void raise() = 0;
    // Asks the window manager to iconify a top-level window (without one,
    // nothing happens); nothing for children and popups.
    virtual void minimize() = 0;
    // The top-left of the window's content on the screen (root coordinates),
    // whatever its kind; false when the window or its connection is gone.
    virtual bool screenPosition(double* x, double* y) const = 0;
    // The rectangle on the screen of a top-level window with the frame (title
    // bar, borders) its window manager put around it, in window units; the
    // content's rectangle when it has none (or for other kinds); false when
    // the window or its connection is gone.
    virtual bool frameRect(double* x, double* y, double* width, double* height) const = 0;
    // Device pixels per window unit: the service's desktopScale() when the
    // window was made, until set. Setting it keeps the window's size in window
    // units (its device size changes), sends scaleChanged, and makes it the
    // scale of the service's later windows and screen coordinates while any of
    // its windows is open. The headless twin backs its frame at this scale.
    virtual double scale() const = 0;
    virtual void setScale(double scale) = 0;
};

// A screen's visible area in window units (device pixels divided by the
// service's desktopScale()), y down from the top of the root window.
struct CScreenArea {
    double x = 0.0;
    double y = 0.0;
    double width = 0.0;
    double height = 0.0;
};

class CWindowSystem {
public:
    virtual ~CWindowSystem() = default;
    // The visible areas of the screens, the main one first; empty without a
    // display. X11: one per screen of the connection, the root window narrowed
    // to the first desktop's _NET_WORKAREA when the desktop sets a sane one.
    virtual std::vector<CScreenArea> screens() = 0;
    // The pointer on the main screen, in window units; false without a
    // display or when the pointer is on another screen.
    virtual bool pointerPosition(double* x, double* y) = 0;
    // Moves the pointer to (x, y) of the main screen, rounded; values that are
    // not finite are ignored.
    virtual void warpPointer(double x, double y) = 0;
    // Hides the pointer over every window of ours, open now or made later (an
    // invisible cursor), or shows it again. Kept until changed, also while no
    // window is open.
    virtual void setCursorVisible(bool visible) = 0;
    // Device pixels per window unit for new windows, screens and the pointer:
    // the scale last set on a window while any is open, else the desktop's
    // (X11: the screen's Xft.dpi / 96, else GDK_SCALE, rounded to a quarter,
    // 1 to 4; 1 without a display).
    virtual double desktopScale() = 0;
    // A new window, or null with `error` set (no display, a parent that does
    // not exist, a bad size).
    virtual std::unique_ptr<CNativeWindow> create(const CWindowParams& params, CWindowListener* listener,
                                                  std::string& error) = 0;
};

// Counts clicks the way desktops do: a press of the same button within the
// double-click time and `kSlop` pixels of the previous press adds one, any
// other press starts again at 1. Releases report the count of their press.
class CClickCounter {
public:
    static constexpr double kDefaultTime = 0.4;
    static constexpr double kSlop = 4.0;

    explicit CClickCounter(double doubleClickTime = kDefaultTime) : m_time(doubleClickTime) {}
    // `time` in seconds, `x`, `y` in screen pixels.
    int32_t press(int32_t button, double time, double x, double y);
    int32_t release(int32_t button) const { return button == m_button ? m_count : 1; }
    void setDoubleClickTime(double seconds) { m_time = seconds; }

private:
    double m_time;
    int32_t m_button = -1;
    int32_t m_count = 0;
    double m_lastTime = 0.0;
    double m_lastX = 0.0;
    double m_lastY = 0.0;
};

// The headless twin: windows are records; tests send events to them by id.
class CHeadlessWindowSystem : public CWindowSystem {
public:
    CHeadlessWindowSystem();
    ~CHeadlessWindowSystem() override;
    CHeadlessWindowSystem(const CHeadlessWindowSystem&) = delete;
    CHeadlessWindowSystem& operator=(const CHeadlessWindowSystem&) = delete;

    std::unique_ptr<CNativeWindow> create(const CWindowParams& params, CWindowListener* listener,
                                          std::string& error) override;
    std::vector<CScreenArea> screens() override;
    bool pointerPosition(double* x, double* y) override;
    void warpPointer(double x, double y) override;
    void setCursorVisible(bool visible) override;
    double desktopScale() override;

    // The desktop's scale (1 at first); values that are not positive are ignored.
    void setDesktopScale(double scale);
    // The scripted screens (none at first) and pointer: pointerPosition always
    // reads it, (0, 0) until set; warpPointer moves it and counts, setPointer
    // does not count.
    void setScreens(const std::vector<CScreenArea>& screens);
    void setPointer(double x, double y);
    int warpCount() const;
    bool isCursorVisible() const;
    // Calls of raise and minimize on a live window, whatever its kind; 0 when
    // unknown. Raising shows the window as X11 maps it; minimizing changes
    // nothing else. screenPosition is the window's x, y, plus its parent's
    // position for a child of another window of this service.
    int raiseCount(uint64_t id) const;
    int minimizeCount(uint64_t id) const;

    // The window of ours holding the keyboard focus; 0 when another
    // program's window (the host's) holds it.
    uint64_t focusedWindow() const;
    // The host's own window takes the keyboard focus from ours.
    void focusHost();
    // Delivers a key event to the window holding the keyboard focus, as a
    // desktop does; false when none of ours holds it.
    bool sendKey(const CWindowEvent& event, double time = 0.0);

    int liveCount() const;
    // The parameters of a live window as last set (bounds follow setBounds),
    // whether it is shown and has the focus; false when unknown.
    bool find(uint64_t id, CWindowParams* params, bool* shown, bool* focused) const;
    // Delivers `event` to the window's listener as the system would; false
    // when the window is unknown. Presses and releases get their click count
    // from the window's counter, at `time` seconds.
    bool send(uint64_t id, const CWindowEvent& event, double time = 0.0);
    // The window manager closes the window: a closeRequest reaches the listener.
    bool closeFromSystem(uint64_t id);
    // The window manager (or the user through it) moves a top-level window's
    // content to (x, y); with `told` a placed event reaches the listener.
    // False when the window is unknown.
    bool moveFromSystem(uint64_t id, int32_t x, int32_t y, bool told);
    // Paint requests made by invalidate and not yet sent, merged; sends them
    // as paint events. Returns how many windows got one.
    int flushPaints();
    // The frame blitted into the window so far (B,G,R,0 per pixel, as a
    // 24-bit server keeps it), in device pixels: the window's size times its
    // scale, rounded up; empty when unknown. A new scale starts a new frame
    // and exposes the window whole.
    std::vector<uint8_t> frame(uint64_t id) const;
    // The frame's size in device pixels; false when unknown.
    bool frameSize(uint64_t id, int32_t* width, int32_t* height) const;

    struct CTable;

private:
    // send and flushPaints on the thread that owns the main loop.
    bool deliver(uint64_t id, const CWindowEvent& event, double time);
    int deliverPaints();

    std::shared_ptr<CTable> m_table;
};

// The current service (never null): the X11 one unless another is installed.
CWindowSystem* windowSystem();
// Installs a service (kept by the caller); null restores the X11 one.
void windowSystemSetService(CWindowSystem* service);
// Before the module is unloaded: closes the X11 service's connections (the
// window shell's and the clipboard's) once no window is left, and restores the
// in-memory clipboard. Main-thread role.
void windowSystemShutdown();

}  // namespace platform
}  // namespace qel
