/*
 * Simulates a window system in memory: windows are records in a table, and the caller plays the
 * part of the user and the desktop by sending input, moving windows and flushing paints. The
 * service and its window objects share the table through a shared pointer, and one mutex guards
 * it. Paint requests gather in a record as one rectangle until flushPaints() hands them to the
 * listener. Sent events and paints run on the main loop's thread when a loop is installed.
 * Listeners are called with the mutex released, since they may call back into the windows.
 */
#include "platform/Window.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

#include "platform/Blit.h"
#include "platform/MainLoop.h"
#include "platform/linux/WindowCommon.h"

namespace qel {
namespace platform {

namespace {

// The tolerance grows with the values. Near 1.0 it is about 2^-51, so scales up to two
// floating-point steps apart count as equal.
bool sameScale(double a, double b) { return std::fabs(a - b) <= (std::fabs(a) + std::fabs(b)) * 0x1p-52; }

// Listeners hear events on the thread that owns the main loop, as the display
// connection's events reach them in the loop's passes.
template <class F>
auto inLoop(F&& f) -> decltype(f()) {
    // With no main loop installed the work runs directly on the calling thread.
    if (CMainLoop* loop = installedMainLoop()) return loop->call(f);
    return f();
}

}  // namespace

// Everything the service and its windows know. The helper functions here take no lock; their
// callers must already hold the mutex, which is not recursive.
struct CHeadlessWindowSystem::CTable {
    struct CRecord {
        CWindowParams params;
        CWindowListener* listener = nullptr;
        bool shown = false;
        bool focused = false;
        uint64_t focusReturn = 0;  // the holder before takeFocus; 0 for another program's window
        double scale = 1.0;
        CClickCounter clicks;
        // The paint requests not yet sent, merged into one rectangle.
        bool paintPending = false;
        // Edges in window units, with right and bottom just outside the area. They mean something
        // only while paintPending is true.
        int32_t paintLeft = 0;
        int32_t paintTop = 0;
        int32_t paintRight = 0;
        int32_t paintBottom = 0;
        bool paintExposed = false;                   // an exposure is part of the pending paint
        std::unique_ptr<CHeadlessBlitTarget> frame;  // made by the first blit, in device pixels
        int raises = 0;
        int minimizes = 0;

        int32_t pixels(int32_t units) const { return devicePixels(units, scale); }
    };

    mutable std::mutex mutex;
    std::map<uint64_t, CRecord> windows;
    uint64_t nextId = 1;
    std::vector<CScreenArea> screens;
    double pointerX = 0.0;
    double pointerY = 0.0;
    int warps = 0;
    bool cursorVisible = true;
    double desktopScale = 1.0;
    double setScale = 0.0;  // last set on a window while any is open

    // A scale set on a window wins over the desktop's until the last window closes. With a desktop
    // scale of 1.0 and 1.5 set on one window, the next window opens at 1.5.
    double scale() const { return setScale > 0.0 ? setScale : desktopScale; }

    uint64_t focused() const {
        for (const auto& entry : windows)
            if (entry.second.focused) return entry.first;
        return 0;
    }
    // The focus goes to window `id`; 0 or an unknown one: another program's.
    void focus(uint64_t id) {
        // One pass sets the new holder and clears the others, so at most one window has the focus.
        // Ids start at 1, so 0 matches no window.
        for (auto& entry : windows) entry.second.focused = entry.first == id;
    }
    // Window `id` gives the focus back when it holds it.
    void giveBack(uint64_t id) {
        auto it = windows.find(id);
        if (it == windows.end() || !it->second.focused) return;
        // If the earlier holder has closed in the meantime, its id matches no record and no window
        // ends up with the focus.
        focus(it->second.focusReturn);
    }

    // Maps a hidden window, which exposes it whole.
    static void show(CRecord& r) {
        if (r.shown) return;
        r.shown = true;
        addPaint(r, 0, 0, r.params.width, r.params.height);
    }

    // Adds the rectangle, clipped to the window, to its pending paint;
    // `exposure` false for an invalidation.
    static void addPaint(CRecord& r, int32_t x, int32_t y, int32_t width, int32_t height, bool exposure = true) {
        if (width <= 0 || height <= 0) return;
        // Computed in 64 bits because x + width may exceed 32. In a window 100 wide, x = -10 with
        // width 50 clips to left 0 and right 40.
        const int64_t left = std::max<int64_t>(x, 0);
        const int64_t top = std::max<int64_t>(y, 0);
        const int64_t right = std::min<int64_t>(static_cast<int64_t>(x) + width, r.params.width);
        const int64_t bottom = std::min<int64_t>(static_cast<int64_t>(y) + height, r.params.height);
        // A rectangle wholly outside the window must not start a paint, nor mark a pending one as
        // exposed.
        if (left >= right || top >= bottom) return;
        if (!r.paintPending) {
            r.paintPending = true;
            r.paintExposed = exposure;
            r.paintLeft = static_cast<int32_t>(left);
            r.paintTop = static_cast<int32_t>(top);
            r.paintRight = static_cast<int32_t>(right);
            r.paintBottom = static_cast<int32_t>(bottom);
            return;
        }
        // One exposure is enough to make the whole merged paint count as exposed.
        r.paintExposed = r.paintExposed || exposure;
        // The result is the box around both rectangles, which may cover area nobody asked for:
        // 0..10 and 90..100 merge to 0..100.
        r.paintLeft = std::min(r.paintLeft, static_cast<int32_t>(left));
        r.paintTop = std::min(r.paintTop, static_cast<int32_t>(top));
        r.paintRight = std::max(r.paintRight, static_cast<int32_t>(right));
        r.paintBottom = std::max(r.paintBottom, static_cast<int32_t>(bottom));
    }
};

namespace {

using CTable = CHeadlessWindowSystem::CTable;

// A handle that holds only the id and looks its record up again under the lock in each call that
// needs it. Destroying the handle is what closes the window.
class CHeadlessWindow : public CNativeWindow {
public:
    CHeadlessWindow(std::shared_ptr<CTable> table, uint64_t id) : m_table(std::move(table)), m_id(id) {}
    ~CHeadlessWindow() override {
        std::lock_guard<std::mutex> lock(m_table->mutex);
        // The focus goes back before the record is erased, because the record holds the id to
        // return it to.
        m_table->giveBack(m_id);
        m_table->windows.erase(m_id);
        // The last window takes the set scale with it, so later windows start from the desktop
        // scale again.
        if (m_table->windows.empty()) m_table->setScale = 0.0;
    }

    uint64_t id() const override { return m_id; }

    void setListener(CWindowListener* listener) override {
        std::lock_guard<std::mutex> lock(m_table->mutex);
        if (CTable::CRecord* r = record()) r->listener = listener;
    }

    bool setBounds(int32_t x, int32_t y, int32_t width, int32_t height) override {
        if (!windowSizeValid(width, height)) return false;
        std::lock_guard<std::mutex> lock(m_table->mutex);
        CTable::CRecord* r = record();
        if (!r) return false;
        // A pure move keeps the frame and the pending paint.
        const bool resized = width != r->params.width || height != r->params.height;
        r->params.x = x;
        r->params.y = y;
        r->params.width = width;
        r->params.height = height;
        if (resized) {
            // A resized window loses its content and, when visible, is exposed whole.
            r->frame.reset();
            // The old pending rectangle was clipped to the former size, so it is dropped and not
            // merged with the new one.
            r->paintPending = false;
            if (r->shown) CTable::addPaint(*r, 0, 0, width, height);
        }
        return true;
    }

    void show(bool visible) override {
        std::lock_guard<std::mutex> lock(m_table->mutex);
        CTable::CRecord* r = record();
        if (!r || r->shown == visible) return;
        // Mapping exposes the whole window; an unmapped one has nothing to paint.
        if (visible) {
            CTable::show(*r);
        } else {
            r->shown = false;
            r->paintPending = false;
        }
    }

    void invalidate(int32_t x, int32_t y, int32_t width, int32_t height) override {
        std::lock_guard<std::mutex> lock(m_table->mutex);
        // Passing false marks this as a requested paint; the listener sees isRequested unless an
        // exposure is merged in.
        if (CTable::CRecord* r = record()) CTable::addPaint(*r, x, y, width, height, false);
    }

    bool blit(const uint8_t* pixels, int32_t stride, int32_t width, int32_t height, int32_t x, int32_t y) override {
        std::lock_guard<std::mutex> lock(m_table->mutex);
        CTable::CRecord* r = record();
        if (!r) return false;
        return frameTarget(*r).blit(pixels, stride, width, height, x, y);
    }
    void beginFrame() override {
        std::lock_guard<std::mutex> lock(m_table->mutex);
        if (CTable::CRecord* r = record()) frameTarget(*r).beginFrame();
    }
    bool endFrame() override {
        std::lock_guard<std::mutex> lock(m_table->mutex);
        CTable::CRecord* r = record();
        return r && frameTarget(*r).endFrame();
    }

    void takeFocus() override {
        std::lock_guard<std::mutex> lock(m_table->mutex);
        CTable::CRecord* r = record();
        // A window that already has the focus must stop here, or it would store itself as the one
        // to give the focus back to.
        if (!r || r->focused) return;
        r->focusReturn = m_table->focused();
        m_table->focus(m_id);
    }

    void releaseFocus() override {
        std::lock_guard<std::mutex> lock(m_table->mutex);
        m_table->giveBack(m_id);
    }

    void raise() override {
        std::lock_guard<std::mutex> lock(m_table->mutex);
        CTable::CRecord* r = record();
        if (!r) return;
        ++r->raises;
        // Raising also maps a hidden window, which makes a paint of its whole area pending.
        CTable::show(*r);
    }

    // Only counted; the window's shown state and pending paint do not change.
    void minimize() override {
        std::lock_guard<std::mutex> lock(m_table->mutex);
        if (CTable::CRecord* r = record()) ++r->minimizes;
    }

    bool screenPosition(double* x, double* y) const override {
        *x = *y = 0.0;
        std::lock_guard<std::mutex> lock(m_table->mutex);
        const CTable::CRecord* r = record();
        if (!r) return false;
        // A child's position is relative to its parent, so the offsets add up: a child at (10, 20)
        // in a window at (100, 50) is at (110, 70).
        double left = r->params.x, top = r->params.y;
        // Up through parents of this service; a chain that loops stops after every window was seen.
        size_t steps = m_table->windows.size();
        while (r->params.kind == CWindowParams::Kind::child && steps-- > 0) {
            auto parent = m_table->windows.find(r->params.parent);
            // A parent that is not in this table ends the walk, and the position is then relative
            // to that parent.
            if (parent == m_table->windows.end()) break;
            r = &parent->second;
            left += r->params.x;
            top += r->params.y;
        }
        *x = left;
        *y = top;
        return true;
    }

    // No window manager frames the windows here.
    bool frameRect(double* x, double* y, double* width, double* height) const override {
        *width = *height = 0.0;
        // screenPosition() takes the lock itself, so it must run before the lock below, or this
        // thread would deadlock.
        if (!screenPosition(x, y)) return false;
        std::lock_guard<std::mutex> lock(m_table->mutex);
        const CTable::CRecord* r = record();
        // Looked up again because the lock was free between the two steps.
        if (!r) return false;
        *width = r->params.width;
        *height = r->params.height;
        return true;
    }

    double scale() const override {
        std::lock_guard<std::mutex> lock(m_table->mutex);
        const CTable::CRecord* r = record();
        return r ? r->scale : 1.0;
    }

    void setScale(double scale) override {
        if (!std::isfinite(scale) || scale <= 0.0) return;
        CWindowListener* listener = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_table->mutex);
            CTable::CRecord* r = record();
            // An unchanged scale keeps the frame and sends no event, so a listener that sets the
            // same scale again does not start an endless exchange.
            if (!r || sameScale(r->scale, scale)) return;
            // Not beyond what a window may have in device pixels.
            if (!windowSizeValid(devicePixels(r->params.width, scale), devicePixels(r->params.height, scale))) return;
            r->scale = scale;
            // Remembered for the whole service: desktopScale() reports it and new windows start
            // with it, but other open windows keep their own scale.
            m_table->setScale = scale;
            // The backing store is made again at the new density and exposed whole.
            r->frame.reset();
            r->paintPending = false;
            if (r->shown) CTable::addPaint(*r, 0, 0, r->params.width, r->params.height);
            listener = r->listener;
        }
        // Called after the lock is released, so the listener can use this window, for example to
        // read the new scale or to resize.
        if (listener) {
            CWindowEvent event;
            event.type = CWindowEvent::Type::scaleChanged;
            listener->onWindowEvent(event);
        }
    }

private:
    CTable::CRecord* record() const {
        auto it = m_table->windows.find(m_id);
        return it == m_table->windows.end() ? nullptr : &it->second;
    }
    // The window's frame, made at its size in device pixels on first use.
    static CHeadlessBlitTarget& frameTarget(CTable::CRecord& r) {
        // The size is fixed when the frame is made. Code that changes the width, height or scale
        // must therefore reset the frame, as setBounds() and setScale() do.
        if (!r.frame)
            r.frame = std::make_unique<CHeadlessBlitTarget>(r.pixels(r.params.width), r.pixels(r.params.height));
        return *r.frame;
    }

    std::shared_ptr<CTable> m_table;
    uint64_t m_id;
};

}  // namespace

CHeadlessWindowSystem::CHeadlessWindowSystem() : m_table(std::make_shared<CTable>()) {}

CHeadlessWindowSystem::~CHeadlessWindowSystem() = default;

std::unique_ptr<CNativeWindow> CHeadlessWindowSystem::create(const CWindowParams& params, CWindowListener* listener,
                                                             std::string& error) {
    // An empty text means the parameters are valid, so error is also cleared on success.
    error = windowParamsError(params);
    if (!error.empty()) return nullptr;
    uint64_t id = 0;
    {
        std::lock_guard<std::mutex> lock(m_table->mutex);
        id = m_table->nextId++;
        // The record starts hidden with no paint pending; the first show() or raise() exposes it.
        CTable::CRecord& r = m_table->windows[id];
        r.params = params;
        r.listener = listener;
        r.scale = m_table->scale();
    }
    return std::make_unique<CHeadlessWindow>(m_table, id);
}

std::vector<CScreenArea> CHeadlessWindowSystem::screens() {
    std::lock_guard<std::mutex> lock(m_table->mutex);
    return m_table->screens;
}

bool CHeadlessWindowSystem::pointerPosition(double* x, double* y) {
    std::lock_guard<std::mutex> lock(m_table->mutex);
    *x = m_table->pointerX;
    *y = m_table->pointerY;
    return true;
}

void CHeadlessWindowSystem::warpPointer(double x, double y) {
    // NaN and infinite positions are ignored and not counted as warps.
    if (!std::isfinite(x) || !std::isfinite(y)) return;
    std::lock_guard<std::mutex> lock(m_table->mutex);
    m_table->pointerX = x;
    m_table->pointerY = y;
    ++m_table->warps;
}

void CHeadlessWindowSystem::setCursorVisible(bool visible) {
    std::lock_guard<std::mutex> lock(m_table->mutex);
    m_table->cursorVisible = visible;
}

double CHeadlessWindowSystem::desktopScale() {
    std::lock_guard<std::mutex> lock(m_table->mutex);
    return m_table->scale();
}

void CHeadlessWindowSystem::setDesktopScale(double scale) {
    // Affects only windows created later, and those only while no window scale is set; windows
    // already open keep theirs.
    if (!std::isfinite(scale) || scale <= 0.0) return;
    std::lock_guard<std::mutex> lock(m_table->mutex);
    m_table->desktopScale = scale;
}

void CHeadlessWindowSystem::setScreens(const std::vector<CScreenArea>& screens) {
    std::lock_guard<std::mutex> lock(m_table->mutex);
    m_table->screens = screens;
}

// Moves the pointer as the user would: unlike warpPointer() it does not add to warpCount().
void CHeadlessWindowSystem::setPointer(double x, double y) {
    std::lock_guard<std::mutex> lock(m_table->mutex);
    m_table->pointerX = x;
    m_table->pointerY = y;
}

int CHeadlessWindowSystem::warpCount() const {
    std::lock_guard<std::mutex> lock(m_table->mutex);
    return m_table->warps;
}

bool CHeadlessWindowSystem::isCursorVisible() const {
    std::lock_guard<std::mutex> lock(m_table->mutex);
    return m_table->cursorVisible;
}

int CHeadlessWindowSystem::raiseCount(uint64_t id) const {
    std::lock_guard<std::mutex> lock(m_table->mutex);
    auto it = m_table->windows.find(id);
    // An unknown or closed window reports 0, the same as one that was never raised.
    return it == m_table->windows.end() ? 0 : it->second.raises;
}

int CHeadlessWindowSystem::minimizeCount(uint64_t id) const {
    std::lock_guard<std::mutex> lock(m_table->mutex);
    auto it = m_table->windows.find(id);
    return it == m_table->windows.end() ? 0 : it->second.minimizes;
}

uint64_t CHeadlessWindowSystem::focusedWindow() const {
    std::lock_guard<std::mutex> lock(m_table->mutex);
    return m_table->focused();
}

// Gives the focus to no window here, as when the user turns to another program.
void CHeadlessWindowSystem::focusHost() {
    std::lock_guard<std::mutex> lock(m_table->mutex);
    m_table->focus(0);
}

bool CHeadlessWindowSystem::sendKey(const CWindowEvent& event, double time) {
    return inLoop([&] {
        uint64_t id = 0;
        {
            std::lock_guard<std::mutex> lock(m_table->mutex);
            // Read in the same loop call as the delivery, so the key goes to the holder at that
            // time. The lock ends before deliver(), which takes it again.
            id = m_table->focused();
        }
        return id != 0 && deliver(id, event, time);
    });
}

int CHeadlessWindowSystem::liveCount() const {
    std::lock_guard<std::mutex> lock(m_table->mutex);
    return static_cast<int>(m_table->windows.size());
}

// Copies the record's state into the outputs that are not null; for an unknown id it leaves them
// untouched.
bool CHeadlessWindowSystem::find(uint64_t id, CWindowParams* params, bool* shown, bool* focused) const {
    std::lock_guard<std::mutex> lock(m_table->mutex);
    auto it = m_table->windows.find(id);
    if (it == m_table->windows.end()) return false;
    if (params) *params = it->second.params;
    if (shown) *shown = it->second.shown;
    if (focused) *focused = it->second.focused;
    return true;
}

bool CHeadlessWindowSystem::send(uint64_t id, const CWindowEvent& event, double time) {
    return inLoop([&] { return deliver(id, event, time); });
}

// Runs inside inLoop(), through send() or sendKey(). The result tells whether the window exists,
// not whether a listener heard the event.
bool CHeadlessWindowSystem::deliver(uint64_t id, const CWindowEvent& event, double time) {
    CWindowEvent delivered = event;
    CWindowListener* listener = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_table->mutex);
        auto it = m_table->windows.find(id);
        if (it == m_table->windows.end()) return false;
        CTable::CRecord& r = it->second;
        // Click counts come from the window's own counter and replace what the caller put in the
        // event. Other event types pass unchanged.
        if (event.type == CWindowEvent::Type::buttonDown)
            delivered.clickCount = r.clicks.press(event.button, time, event.x, event.y);
        else if (event.type == CWindowEvent::Type::buttonUp)
            delivered.clickCount = r.clicks.release(event.button);
        listener = r.listener;
    }
    // Outside the lock: the listener may change or destroy windows.
    if (listener) listener->onWindowEvent(delivered);
    return true;
}

// Only asks: the record stays until the window object is destroyed, which is left to the
// listener's side.
bool CHeadlessWindowSystem::closeFromSystem(uint64_t id) {
    CWindowEvent event;
    event.type = CWindowEvent::Type::closeRequest;
    return send(id, event);
}

bool CHeadlessWindowSystem::moveFromSystem(uint64_t id, int32_t x, int32_t y, bool told) {
    {
        std::lock_guard<std::mutex> lock(m_table->mutex);
        auto it = m_table->windows.find(id);
        if (it == m_table->windows.end()) return false;
        it->second.params.x = x;
        it->second.params.y = y;
    }
    // With told false the position changes silently, and the listener hears nothing of the move.
    if (!told) return true;
    CWindowEvent event;
    event.type = CWindowEvent::Type::placed;
    // Sent after the block above has released the lock, since deliver() locks the same mutex.
    return send(id, event);
}

int CHeadlessWindowSystem::flushPaints() {
    return inLoop([&] { return deliverPaints(); });
}

int CHeadlessWindowSystem::deliverPaints() {
    // The ids are copied first because a listener may open or close windows, which would upset a
    // walk over the map itself.
    std::vector<uint64_t> ids;
    {
        std::lock_guard<std::mutex> lock(m_table->mutex);
        for (const auto& entry : m_table->windows)
            if (entry.second.paintPending) ids.push_back(entry.first);
    }
    int painted = 0;
    for (uint64_t id : ids) {
        // Each window is looked up again: an earlier paint may have closed it.
        CWindowEvent event;
        event.type = CWindowEvent::Type::paint;
        CWindowListener* listener = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_table->mutex);
            auto it = m_table->windows.find(id);
            // The paint may also have been dropped since the list was made, for example by hiding
            // the window.
            if (it == m_table->windows.end() || !it->second.paintPending) continue;
            CTable::CRecord& r = it->second;
            // Cleared before the listener runs, so an invalidation it makes while painting starts
            // a new pending paint, left for the next flush.
            r.paintPending = false;
            event.x = r.paintLeft;
            event.y = r.paintTop;
            event.width = r.paintRight - r.paintLeft;
            event.height = r.paintBottom - r.paintTop;
            event.isRequested = !r.paintExposed;
            listener = r.listener;
        }
        // Without a listener the pending paint is used up but not counted.
        if (!listener) continue;
        listener->onWindowEvent(event);
        ++painted;
    }
    return painted;
}

std::vector<uint8_t> CHeadlessWindowSystem::frame(uint64_t id) const {
    std::lock_guard<std::mutex> lock(m_table->mutex);
    auto it = m_table->windows.find(id);
    if (it == m_table->windows.end()) return {};
    const CTable::CRecord& r = it->second;
    // Four bytes per pixel: sides of 200 and 100 device pixels give 80000 bytes. An existing frame
    // has this size too, as changes of size or scale discard it.
    const size_t bytes =
        static_cast<size_t>(r.pixels(r.params.width)) * static_cast<size_t>(r.pixels(r.params.height)) * 4;
    // A window not drawn to since it opened, or since its last change of size or scale, reads as
    // all zeros, while an unknown id gives an empty vector.
    if (!r.frame) return std::vector<uint8_t>(bytes, 0);
    return std::vector<uint8_t>(r.frame->frame(), r.frame->frame() + bytes);
}

// Gives the size in device pixels that frame() uses, whether or not a frame has been made yet.
bool CHeadlessWindowSystem::frameSize(uint64_t id, int32_t* width, int32_t* height) const {
    std::lock_guard<std::mutex> lock(m_table->mutex);
    auto it = m_table->windows.find(id);
    if (it == m_table->windows.end()) return false;
    *width = it->second.pixels(it->second.params.width);
    *height = it->second.pixels(it->second.params.height);
    return true;
}

}  // namespace platform
}  // namespace qel
