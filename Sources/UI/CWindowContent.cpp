/*
 * Translates native window notices into named events with attribute maps and runs them on one
 * window object. onWindowEvent picks the handler by type; the handlers build the attributes and
 * hand them to runQelEvent, where errors end. A map shared by all contents leads from a window
 * object to its content, which lets a key pressed in one window be passed to the window holding
 * the key focus. Closing goes through runCloseWindow, whose flag lets the event out once at most.
 */
#include "UI/CWindowContent.h"

#include <cstring>

#include "Core/CLog.h"
#include "Core/CMap.h"
#include "Core/CObject.h"
#include "UI/CInputState.h"
#include "UI/CKeyCodes.h"

namespace qel {

using platform::CKey;
using platform::CWindowEvent;

namespace {

// Framework codes of the keys that have one.
constexpr int32_t kKeyCodes[] = {
    0,  // none
    kKeyEscape, kKeyInsert, kKeyDelete,   kKeyBackspace, kKeyTab,   kKeyEnter, kKeyHome,
    kKeyEnd,    kKeyPageUp, kKeyPageDown, kKeyLeft,      kKeyRight, kKeyUp,    kKeyDown,
};
// The table is indexed by CKey, so its entries must follow the order of the enum. The check
// catches a wrong length, not two entries swapped.
static_assert(sizeof(kKeyCodes) / sizeof(kKeyCodes[0]) == static_cast<size_t>(CKey::down) + 1, "one code per key");

constexpr int32_t kButtonCodeL = 'L';
constexpr int32_t kButtonCodeR = 'R';

// Window object -> its content, for keys forwarded to the key-focus window.
CIntMap<CWindowContent*, uintptr_t>& contents() {
    // Holds plain pointers and owns nothing: constructor and destructor keep it in step with the
    // living contents.
    static CIntMap<CWindowContent*, uintptr_t> map;
    return map;
}

void setCommonMouseAttrs(CAttrMap& attrs, const CWindowEvent& event) {
    attrs.setInt("is-button-l", event.isButtonL ? 1 : 0);
    attrs.setInt("is-button-r", event.isButtonR ? 1 : 0);
    attrs.setInt("is-alt", event.isAlt ? 1 : 0);
    attrs.setInt("is-ctrl", event.isCtrl ? 1 : 0);
    attrs.setInt("is-shift", event.isShift ? 1 : 0);
    attrs.setDouble("x", event.x);
    attrs.setDouble("y", event.y);
}

}  // namespace

CWindowContent::CWindowContent(CObject* window) : m_window(window) {
    // A second content for the same window object takes over the entry of the first.
    if (m_window) contents().findOrInsert(reinterpret_cast<uintptr_t>(m_window))->value = this;
}

CWindowContent::~CWindowContent() {
    if (m_window) {
        auto* node = contents().find(reinterpret_cast<uintptr_t>(m_window));
        // The entry may belong to a newer content by now, and that one must stay registered.
        // Removal also comes before the close event, so its handler can no longer find this dying
        // content through the map.
        if (node && node->value == this) contents().remove(node);
    }
    runCloseWindow();
}

CWindowContent* CWindowContent::find(const CObject* window) {
    if (!window) return nullptr;
    CWindowContent* const* content = contents().get(reinterpret_cast<uintptr_t>(window));
    return content ? *content : nullptr;
}

void CWindowContent::runQelEvent(const char* name) {
    if (!m_window) return;
    errorTracePrintFree(m_window->runEvent(CString(name)));
}

void CWindowContent::runQelEvent(const char* name, CAttrMap& attrs) {
    if (!m_window) return;
    errorTracePrintFree(m_window->runEvent(CString(name), &attrs));
}

void CWindowContent::onWindowEvent(const CWindowEvent& event) {
    if (!m_window) return;
    switch (event.type) {
        case CWindowEvent::Type::paint:
            onPaint(event);
            break;
        case CWindowEvent::Type::keyDown:
            onKeyDown(event);
            break;
        case CWindowEvent::Type::keyUp:
            // Key releases are never sent.
            break;
        case CWindowEvent::Type::buttonDown:
        case CWindowEvent::Type::buttonUp:
        case CWindowEvent::Type::pointerMove:
        case CWindowEvent::Type::wheel:
            onMouse(event);
            break;
        case CWindowEvent::Type::pointerLeave:
            runQelEvent("mouse-exit");
            break;
        case CWindowEvent::Type::dropFiles:
            onDropFiles(event);
            break;
        case CWindowEvent::Type::scaleChanged:
            runQelEvent("update-pixel-size");
            break;
        case CWindowEvent::Type::closeRequest:
            // The handler may delete this content, so no code that uses a member may follow the
            // switch.
            runCloseWindow();
            break;
        case CWindowEvent::Type::placed:
            runQelEvent("window-placed");
            break;
    }
}

void CWindowContent::onPaint(const CWindowEvent& event) {
    CAttrMap attrs;
    attrs.setDouble("x", event.x);
    attrs.setDouble("y", event.y);
    attrs.setDouble("width", event.width);
    attrs.setDouble("height", event.height);
    // Set only when true; a handler has to read a missing "requested" as no.
    if (event.isRequested) attrs.setInt("requested", 1);
    runQelEvent("paint", attrs);
}

void CWindowContent::onMouse(const CWindowEvent& event) {
    CAttrMap attrs;
    const char* name = "mouse-button";
    if (event.type == CWindowEvent::Type::wheel) {
        if (event.delta == 0) return;
        // Only the direction is passed on: deltas of 120 and 240 both arrive as 1, and a delta of
        // 0 has already been dropped.
        attrs.setInt("delta", event.delta > 0 ? 1 : -1);
        name = "mouse-wheel";
    } else if (event.type == CWindowEvent::Type::pointerMove) {
        name = "mouse-move";
    } else {
        int32_t button = event.button;
        if (button == platform::kButtonLeft)
            button = kButtonCodeL;
        else if (button == platform::kButtonRight)
            button = kButtonCodeR;
        attrs.setInt("button", button);
        attrs.setInt("is-button-down", event.type == CWindowEvent::Type::buttonDown ? 1 : 0);
        // Even click counts are double clicks: 2 and 4 give 1, while 1 and 3 give 0. So a third
        // quick click does not count as another double click.
        attrs.setInt("is-double-click", event.clickCount > 0 && event.clickCount % 2 == 0 ? 1 : 0);
        // Tests event.button, as the local copy may already hold a letter code. Button 4 is sent
        // as "xbutton" 1 and button 3 as 2, under an event name of their own.
        if (event.button == 3 || event.button == 4) {
            attrs.setInt("xbutton", event.button == 4 ? 1 : 2);
            name = "mouse-xbutton";
        }
    }
    setCommonMouseAttrs(attrs, event);
    runQelEvent(name, attrs);
}

void CWindowContent::onKeyDown(const CWindowEvent& event) {
    CObject* focus = getKeyFocusWindow();
    // Escape with no field of this window focused: the window handles it.
    if (event.key == CKey::escape && focus != m_window) {
        runQelEvent("escape-key");
        return;
    }
    if (focus && focus != m_window) {
        CWindowContent* other = find(focus);
        // The other content finds its own window focused and handles the key itself, so the
        // forwarding ends after one step. A focus window without a content loses the key.
        if (other && other != this) other->onWindowEvent(event);
        return;
    }
    // No window of ours has the key focus: the host takes the key its own
    // way, but for the window's commands with Control.
    if (!focus && !event.isCtrl) return;
    const size_t key = static_cast<size_t>(event.key);
    int32_t code = 0;
    // A key with a framework code wins over the character it types. Other keys send their
    // character, as long as it lies within the Unicode range; otherwise the code stays 0.
    if (event.key != CKey::none && key < sizeof(kKeyCodes) / sizeof(kKeyCodes[0]))
        code = kKeyCodes[key];
    else if (event.character <= 0x10FFFF)
        code = static_cast<int32_t>(event.character);
    // A dead key or a bare modifier has nothing to send.
    if (code == 0) return;
    CAttrMap attrs;
    attrs.setInt("keycode", code);
    attrs.setInt("is-alt", event.isAlt ? 1 : 0);
    attrs.setInt("is-ctrl", event.isCtrl ? 1 : 0);
    attrs.setInt("is-shift", event.isShift ? 1 : 0);
    // Without a focus window only keys with Control get this far, and they go out as commands.
    runQelEvent(focus ? "key-press" : "command-key", attrs);
}

void CWindowContent::onDropFiles(const CWindowEvent& event) {
    if (!event.files || event.files->empty()) return;
    CAttrMap attrs;
    int32_t count = 0;
    for (const std::string& path : *event.files) {
        // assignUtf8 takes a 32-bit length, so a longer path would be cut by the cast.
        if (path.empty() || path.size() > INT32_MAX) continue;
        CString text;
        text.assignUtf8(path.data(), static_cast<int32_t>(path.size()));
        // A path that is not UTF-8 would arrive changed: left out rather than
        // handed on as a different file.
        const CString back = text.toUtf8();
        // The lengths are compared first, because memcmp may read path.size() bytes from both
        // buffers only when they are equal.
        if (static_cast<size_t>(back.length()) != path.size() ||
            std::memcmp(back.c8(), path.data(), path.size()) != 0) {
            logLine(("Dropped file left out (not UTF-8): " + path).c_str());
            continue;
        }
        // Names count the accepted paths only and so have no gaps: if the second of three files is
        // left out, the others become "0" and "1" and "count" is 2.
        attrs.setString(CString::fromInt(count), text);
        ++count;
    }
    if (count == 0) return;
    attrs.setInt("count", count);
    attrs.setDouble("x", event.x);
    attrs.setDouble("y", event.y);
    runQelEvent("drop-files", attrs);
}

void CWindowContent::runCloseWindow() {
    if (!m_needDestroy) return;
    // Cleared before the event: a handler that deletes this content gets here again through the
    // destructor, which must not send the event twice.
    m_needDestroy = false;
    // The handler may destroy this content: nothing of it is touched afterwards.
    runQelEvent("close-window");
}

}  // namespace qel
