/*
 * Implements the base view of the UI: its colours, clip rectangles, layout reactions, window
 * requests, popups and debug dump. The view without a parent is the root; it owns the sector map,
 * listens to the palette and is the one the others go through to find their window. init must run
 * first, since it makes the colour record and the two clip rectangles that later area updates
 * fill. Area changes flow through onViewAreaUpdate to the clip rectangles, the root's sector map,
 * the window and the scroller. Colour changes just mark the record dirty, and getSlotColor
 * resolves it when a colour is read.
 */
#include "UI/CView.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "Core/CClassRegistry.h"
#include "Core/CLog.h"
#include "Core/CRounding.h"
#include "UI/CDynamicPalette.h"
#include "UI/CSectorMap.h"
#include "UI/CViewColorSlot.h"
#include "UI/CViewColors.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"
#include "UI/Resources/CImageSetObject.h"

namespace qel {

namespace {

// Characters of one dump line.
constexpr int32_t kDumpLineChars = 1023;

// Drops one user of a colour record; the last one frees it.
void releaseColors(CViewColors*& colors) {
    if (colors && --colors->shareCount <= 0) delete colors;
    // The pointer is cleared even when other users remain, so a second call from the same view
    // (removeFromOwner, then the destructor) counts it down once.
    colors = nullptr;
}

// The limit counts characters before the UTF-8 conversion, so the logged line can be longer than
// 1023 bytes.
void dumpLine(CString line) {
    if (line.length() > kDumpLineChars) line = line.substring(0, kDumpLineChars);
    logLine(line.toUtf8().c8());
}

CString blanks(int32_t n) {
    CString s;
    for (int32_t i = 0; i < n; ++i) s.appendChar(' ');
    return s;
}

}  // namespace

// --- clip rectangles

int32_t CViewClipRect::toPixel(double v) {
    // Rounds to 1/128 first, so a value a hair under one half, as float arithmetic leaves it, goes
    // to the same pixel as the half itself. 10.499 becomes 1344/128 = 10.5 and then 11, while
    // 10.49 becomes 1343/128 and then 10.
    return static_cast<int32_t>(roundHalfAway(roundHalfAway(v * 128.0) / 128.0));
}

// Rounds the two edges and takes the size as their difference, so rectangles that share an edge
// meet without a gap or an overlap. With x 0.4 and width 10.2 the edges are 0 and 11 and the width
// is 11, though 10.2 alone would round to 10. The shift is added after rounding and does not
// change the size. The requested fields keep the values from before clipping.
void CViewClipRect::setFromRect(const CViewRect& rect, int32_t dx, int32_t dy) {
    const int32_t left = toPixel(rect.x), top = toPixel(rect.y);
    const int32_t right = toPixel(rect.x + rect.width), bottom = toPixel(rect.y + rect.height);
    requestedX = x = left + dx;
    requestedY = y = top + dy;
    requestedWidth = width = right - left;
    requestedHeight = height = bottom - top;
}

namespace {

// One axis of the intersection: what is cut off before the parent, and the
// length shortened by what reaches past it; false when nothing is left.
bool cutAxis(int32_t pos, int32_t& length, int32_t parentPos, int32_t parentLength, int32_t* cut) {
    *cut = pos < parentPos ? parentPos - pos : 0;
    // An empty or negative length ends here too, since the cut is at least 0.
    if (*cut >= length) return false;
    // The sums are made in 64 bits because position plus length can pass the 32-bit range.
    const int64_t over = (int64_t(pos) + length) - (int64_t(parentPos) + parentLength);
    if (over > 0) {
        length = static_cast<int32_t>(length - over);
        if (length <= 0) return false;
    }
    // The length still contains the part before the parent; the caller subtracts the cut. Position
    // 5 and length 20 in a parent at 10 with length 10 give cut 5 and length 15, which the caller
    // turns into position 10 and length 10.
    return true;
}

}  // namespace

// Clips in place, so the result can shrink but not grow back; callers set the wanted rectangle
// again before each new clipping. A rectangle without a parent stays as it is.
void CViewClipRect::intersectWithParent() {
    if (!parent) return;
    int32_t cutX = 0, cutY = 0;
    if (!cutAxis(x, width, parent->x, parent->width, &cutX) || !cutAxis(y, height, parent->y, parent->height, &cutY)) {
        // cutAxis may have shortened one length before the other axis failed, so both are zeroed
        // to give one clear empty state. The position is left alone.
        width = 0;
        height = 0;
        return;
    }
    // The position moves only after both axes have passed, and the cut leaves the length by the
    // same amount, so the far edge stays where cutAxis put it.
    x += cutX;
    width -= cutX;
    y += cutY;
    height -= cutY;
}

CView::~CView() {
    if (localPopupName) {
        poolDelete(localPopupName);
        localPopupName = nullptr;
    }
    popupWindows.clear();
    clipRects.clear();
    // init makes a sector map just for a view without a parent, so this is null for the others.
    if (sectorMap) {
        sectorMap->clear();
        delete sectorMap;
        sectorMap = nullptr;
    }
    // Normally released by removeFromOwner already.
    releaseColors(colors);
}

// --- life cycle

CErrorTrace* CView::init() {
    // Can run more than once on the same view: what an earlier run made is replaced or reused, and
    // the colour record is marked dirty where a value differs. Steps after the base init rely on
    // the parent and root view being known.
    if (CErrorTrace* e = CViewBaseCtlEvents::init()) return QEL_PASS_OBJ(e, getFullName());

    const bool isRoot = parentView == nullptr;
    if (isRoot) {
        if (sectorMap) {
            sectorMap->clear();
            delete sectorMap;
        }
        // A root view starts each init with an empty map; the views enter it again through their
        // area updates.
        sectorMap = new CSectorMap();
    }

    if (CErrorTrace* e = findObjectChecked(&windowSharedData, CString("ui.window-shared-data")))
        return QEL_PASS_OBJ(e, getFullName());

    isAutoRatioX = getAttrBool("is-auto-ratio-x");
    isAutoRatioY = getAttrBool("is-auto-ratio-y");
    debugArea = false;

    // A second init drops a shared record but keeps the view's own: the
    // records of child views point at a root view's.
    if (sharesColors) releaseColors(colors);
    // Cleared before the lookup, so that a failure below does not leave the view marked as sharing
    // a record it has already given up.
    sharesColors = false;
    const CString sharedPath = getAttrString("shared-color");
    if (!isRoot && !sharedPath.isEmpty()) {
        CView* other = dynamic_cast<CView*>(findObject(sharedPath));
        // The other view must have its colour record already, so it has to be initialised before
        // this one. A path that leads back to this view is refused, because releasing its record
        // below would leave nothing to share.
        if (!other || !other->colors || other == this)
            return QEL_ERROR_OBJ(getFullName(), "@qelstr_CView_init_NoSharedColor Unable to find shared color.");
        // Drops the record this view made for itself in an earlier init, before taking the other
        // one.
        releaseColors(colors);
        colors = other->colors;
        // Counts this view as a user, so the record outlives the view that made it for as long as
        // this one holds it.
        ++colors->shareCount;
        sharesColors = true;
    } else if (!colors) {
        colors = new CViewColors(getFullName());
    }

    const CString disabled = getAttrString("disabled-color");
    if (!disabled.isEmpty()) {
        // This runs for a shared record as well, so a disabled colour named here applies to the
        // other views using that record. An empty attribute keeps the names already set.
        if (colors->disabledName != disabled || colors->disabledTextName != disabled) colors->dirty = true;
        colors->disabledName = disabled;
        colors->disabledTextName = disabled;
    }

    CView* root = dynamic_cast<CView*>(rootView);
    if (!root) return QEL_ERROR_OBJ(getFullName(), "@qelstr_CView_init_NoRootView Unable to find root view.");

    if (isRoot) {
        CDynamicPalette* palette = nullptr;
        if (CErrorTrace* e = findObjectChecked(&palette, CString("ui.palette"))) return QEL_PASS_OBJ(e, getFullName());
        // The record is marked dirty just when the palette object differs; changes inside the same
        // palette arrive through the event listened to below.
        if (colors->palette != palette) {
            colors->palette = palette;
            colors->dirty = true;
        }
        listenObject(palette->getFullName(), "dynamic-palette-updated", "dynamic-palette-updated");
        isWindowDraggable = getAttrBool("is-window-draggable");
        ownerView = nullptr;
    } else {
        ownerView = dynamic_cast<CView*>(getOwner());
        if (!ownerView)
            return QEL_ERROR_OBJ(getFullName(), "@qelstr_CView_init_NoSectorMap Unable to find sector map.");
    }

    clipRects.clear();
    // The order matters: the first rectangle becomes the clip area and the parent of those added
    // later, the second holds the total area. onViewAreaUpdate relies on these two positions.
    addClipRect();
    addClipRect();
    // The clip rectangles stay empty until the next area update; the
    // sectors must not keep the old ones.
    if (root->sectorMap) root->sectorMap->markViewIndexStale(lastClip);

    // A view that borrows a record leaves its colour name, state and slots to the view that owns
    // it.
    if (!sharesColors) {
        colors->rootColors = root->colors;
        if (!colors->colorName.equals("Panel")) {
            colors->colorName = "Panel";
            colors->dirty = true;
        }
        const CViewStateRecord* record = getStateRecord();
        // Without a state record the state with the empty name is asked for.
        selectColorState(record ? record->defaultLook.colorState : CString());

        const CString slots = getAttrString("color-slots");
        if (!slots.isEmpty()) {
            CStringArray parts;
            slots.split('|', parts, false, true);
            CStringArray& names = colors->slotNames;
            // The list grows but does not shrink: names beyond the new count keep their earlier
            // values.
            if (names.count() < parts.count()) {
                names.resize(parts.count());
                colors->dirty = true;
            }
            for (int32_t i = 0; i < parts.count(); ++i) {
                // A single dot stands for an empty name, which keeps the positions of the later
                // slots. "A|.|B" sets slot 0 to A, slot 1 to empty and slot 2 to B.
                const CString name = parts[i].equals(".") ? CString() : parts[i];
                if (names[i] != name) {
                    names[i] = name;
                    colors->dirty = true;
                }
            }
        }
    }
    return nullptr;
}

// Runs the idle update once as soon as the children exist, and skips it when making them failed.
CErrorTrace* CView::createChilds() {
    CErrorTrace* e = CObject::createChilds();
    if (!e) e = handleIdleUpdate();
    return QEL_PASS_OBJ(e, getFullName());
}

// For a root view the areas are computed before the window hears that its content is ready, so the
// window can rely on a finished layout. The view's own ready event comes last in either case.
CErrorTrace* CView::initChilds() {
    if (CErrorTrace* e = CViewBaseCtlEvents::initChilds()) return QEL_PASS_OBJ(e, getFullName());
    if (!parentView) {
        if (CErrorTrace* e = processViewAreaUpdates()) return QEL_PASS_OBJ(e, getFullName());
        if (CObject* window = getWindow()) {
            if (CErrorTrace* e = window->runEvent("content-ready")) return QEL_PASS_OBJ(e, getFullName());
        }
    }
    CErrorTrace* e = sendEvent("view-ready", false);
    return QEL_PASS_OBJ(e, getFullName());
}

// Takes the window off the window list when this view is its root view. The window is looked up by
// this view's own attribute, and this is done before the base class detaches the view.
void CView::detachAll() {
    const CString window = getAttrString("window");
    if (!window.isEmpty())
        if (auto* renderer = dynamic_cast<CWindowRenderer*>(findObject(window)))
            if (renderer->getRootView() == this) renderer->leaveWindowList();
    CViewBase::detachAll();
}

void CView::removeFromOwner() {
    // Releases the record here rather than waiting for the destructor, which then finds a null
    // pointer and does nothing.
    releaseColors(colors);
    // init may have failed before the root view was known.
    CView* root = dynamic_cast<CView*>(rootView);
    // The clip rectangle of the area tells the map where the view lies, so this comes before the
    // base class takes the view out of the tree.
    if (area && root && root->sectorMap) root->sectorMap->removeView(this, area->clipRect);
    // The shared data keeps the hovered views by name and forgets views
    // that are gone.
    CObject::removeFromOwner();
}

// --- layout and visibility

CErrorTrace* CView::handleViewAreaUpdate(const CViewRect& total, const CViewRect& clip) {
    return onViewAreaUpdate(total, clip);
}

// The base class updates the area first. The clip rectangles and sectors follow, then the window
// and listeners, and the scroller values come last because they are computed from the new area.
CErrorTrace* CView::onViewAreaUpdate(const CViewRect& total, const CViewRect& clip) {
    if (CErrorTrace* e = CViewAreaUpdateHandler::handleViewAreaUpdate(total, clip))
        return QEL_PASS_OBJ(e, getFullName());

    if (clipRects.count() >= 2) {
        // The clip area has to be set before the rest, since the other rectangles are cut to it.
        clipRects[0]->setFromRect(clip);
        clipRects[0]->intersectWithParent();
        clipRects[1]->setFromRect(total);
        clipRects[1]->intersectWithParent();
        for (int32_t i = 2; i < clipRects.count(); ++i) {
            CViewClipRect* r = clipRects[i];
            // Clipping overwrote these fields last time, so they start again from the requested
            // values. A rectangle of width 100 once cut to 40 would otherwise stay at 40 after the
            // view grew.
            r->x = r->requestedX;
            r->y = r->requestedY;
            r->width = r->requestedWidth;
            r->height = r->requestedHeight;
            r->intersectWithParent();
        }
    }

    CView* root = rootViewOf();
    // Needs the previous clip as well as the new one, so it must come before lastClip is
    // overwritten below.
    if (root && root->sectorMap) root->sectorMap->updateView(this, lastClip, clip);

    // Compared before the stored rectangles are replaced; afterwards the difference would be lost.
    const bool changed = !viewRectsEqual(clip, lastClip) || !viewRectsEqual(total, lastTotal);
    lastClip = clip;
    lastTotal = total;

    // The window is told of each update of its root view, changed or not, while the event below
    // needs a real change and a listener that asked for it.
    if (!parentView) {
        if (CObject* window = getWindow()) {
            if (CErrorTrace* e = window->runEvent("update-window-bounds")) return QEL_PASS_OBJ(e, getFullName());
        }
    }
    if (changed && wantsViewAreaUpdate) {
        if (CErrorTrace* e = sendEvent("view-area-update", false)) return QEL_PASS_OBJ(e, getFullName());
    }
    if (!isScrollable) return nullptr;

    struct Axis {
        bool enabled;
        int32_t compactVariable;
        double clipLength;
        const char* ratioName;
        const char* offsetName;
    };
    const Axis axes[] = {
        {isAutoRatioX, kAreaCompactWidth, clip.width, "ratio-x", "offset-x"},
        {isAutoRatioY, kAreaCompactHeight, clip.height, "ratio-y", "offset-y"},
    };
    for (const Axis& a : axes) {
        if (!a.enabled) continue;
        // The ratio is the visible share of the content. A clip of 200 over a content of 800 gives
        // 0.25, so the largest offset is 0.75 and an offset of 0.9 is pulled back to it. Content
        // shorter than 1 counts as fully visible, which also avoids a division by zero.
        const double c = area->value(a.compactVariable);
        double r = c < 1.0 ? 1.0 : a.clipLength / c;
        r = std::max(std::min(r, 1.0), 0.0);
        const double offset = getAttrDouble(a.offsetName);
        // Content that fits but for a rounding remainder counts as fitting, and a positive offset
        // then goes back to 0.
        if (r > 0.99) r = 1.0;
        if (CErrorTrace* e = setAttrDouble(a.ratioName, r, true)) return QEL_PASS_OBJ(e, getFullName());
        if (offset > 1.0 - r) {
            if (CErrorTrace* e = setAttrDouble(a.offsetName, 1.0 - r, true)) return QEL_PASS_OBJ(e, getFullName());
        }
    }
    CErrorTrace* e = updateScroller();
    return QEL_PASS_OBJ(e, getFullName());
}

// The rectangle passed in is not used: the total area of this view is marked, on behalf of the
// view given.
void CView::markDirtyRect(const CViewRect&, CViewBasePlacement* view) {
    CView* root = rootViewOf();
    if (!area || !root || !root->sectorMap) return;
    root->sectorMap->markDirtyRect(area->totalRect, dynamic_cast<CView*>(view));
}

CErrorTrace* CView::onHidden() {
    // The layout is brought up to date first, so that the search for the view under the mouse
    // works with the areas as they are after hiding.
    if (CErrorTrace* e = processViewAreaUpdates()) return QEL_PASS_OBJ(e, getFullName());
    CObject* window = getWindow();
    if (!windowSharedData || !window) return nullptr;
    // A new view under the mouse is looked for just when the hidden one was it.
    if (windowSharedData->findMouseView(window, false, false) == this) {
        if (CErrorTrace* e = windowSharedData->updateMouseTopView(this)) return QEL_PASS_OBJ(e, getFullName());
    }
    return nullptr;
}

CErrorTrace* CView::onRequestViewAreaUpdates() {
    // From now on onViewAreaUpdate sends "view-area-update" when a rectangle changes; until
    // someone asks, that event is spared.
    wantsViewAreaUpdate = true;
    return nullptr;
}

CErrorTrace* CView::updateScroller() {
    CErrorTrace* e = sendEvent("update-scroller", false);
    return QEL_PASS_OBJ(e, getFullName());
}

int32_t CView::addClipRect() {
    CViewClipRect* r = new CViewClipRect();
    // The first rectangle gets no parent and is therefore not clipped; the ones added after it are
    // cut to the first. The index returned stays usable until init clears the list.
    if (clipRects.count() > 0) r->parent = clipRects[0];
    return clipRects.add(r);
}

// --- attributes and events

CErrorTrace* CView::attrColor(CAttrValue* v) {
    // A view that borrows its record must not rename the colour for the owner, so the attribute
    // has no effect there.
    if (sharesColors || !colors) return nullptr;
    const CString name = v->getString();
    if (colors->colorName != name) {
        colors->colorName = name;
        colors->dirty = true;
    }
    requestRedraw();
    return nullptr;
}

CErrorTrace* CView::attrDebugArea(CAttrValue* v) {
    const bool on = v->getBool(false);
    if (on == debugArea) return nullptr;
    debugArea = on;
    requestRedraw();
    return nullptr;
}

CErrorTrace* CView::attrImageSet(CAttrValue*) {
    CImageSetObject* holder = nullptr;
    if (CErrorTrace* e = findObjectByAttr(&holder, CString("image-set"), false)) return QEL_PASS_OBJ(e, getFullName());
    // When no holder is found the image set is cleared, so the view does not keep a set its
    // attribute no longer names.
    imageSet = holder ? holder->getImageSet() : nullptr;
    requestRedraw();
    return nullptr;
}

CErrorTrace* CView::attrImageSetRange(CAttrValue*) {
    if (CErrorTrace* e = handleIdleUpdate()) return QEL_PASS_OBJ(e, getFullName());
    requestRedraw();
    return nullptr;
}

CErrorTrace* CView::attrIsGradientAnimated(CAttrValue* v) {
    const bool on = v->getBool(false);
    // An unchanged value ends here, so neither the start time nor the subtree is touched again.
    if (on == isGradientAnimated) return nullptr;
    isGradientAnimated = on;
    // Switching off stops nothing here: the timer flag stays set, and the next onGradientTimer
    // call resets the phase and releases the render events.
    if (on) {
        gradientStartTime = getTime();
        m_gradientTimerActive = true;
        listenRender();
    }
    // The whole subtree follows.
    for (int32_t i = 0; i < getChildCount(); ++i) {
        CView* child = dynamic_cast<CView*>(getChild(i));
        if (!child) continue;
        // Setting the attribute runs this handler in the child, which passes it on to its own
        // children.
        if (CErrorTrace* e = child->setAttrInt("is-gradient-animated", on ? 1 : 0, true))
            return QEL_PASS_OBJ(e, getFullName());
    }
    return nullptr;
}

CErrorTrace* CView::onCloseWindow() {
    CObject* window = getWindow();
    if (!window) return nullptr;
    CErrorTrace* e = window->runEvent("close-window");
    return QEL_PASS_OBJ(e, getFullName());
}

CErrorTrace* CView::onDropFiles(CAttrMap*) { return nullptr; }

CErrorTrace* CView::onDynamicPaletteUpdated() {
    // The colours are not resolved here; the mark makes that happen at the next lookup.
    if (colors) colors->dirty = true;
    requestRedraw();
    return nullptr;
}

// While animated, the phase swings between 0 and 1: at the start the sine is -1 and the phase 0,
// about 0.49 s later it is 1. After switching off, one more call clears the phase and ends the
// timer.
CErrorTrace* CView::onGradientTimer() {
    if (isGradientAnimated) {
        // A period of about 0.987 s, starting at 0.
        const double phase =
            0.5 + 0.5 * std::sin((getTime() - gradientStartTime) * 6.366197723675814 - 1.5707963267948966);
        if (colors) {
            const double old = colors->gradientPhase;
            // A phase that has hardly moved does not cost a new resolving of the colours.
            if (!nearlyEqual(phase, old)) {
                colors->gradientPhase = phase;
                colors->dirty = true;
            }
        }
    } else {
        if (colors && colors->gradientPhase != 0.0) {
            colors->gradientPhase = 0.0;
            colors->dirty = true;
        }
        m_gradientTimerActive = false;
        releaseRender();
    }
    requestRedraw();
    return nullptr;
}

CErrorTrace* CView::onTimer() {
    if (CErrorTrace* e = CViewBase::onTimer()) return QEL_PASS_OBJ(e, getFullName());
    // Tests the timer flag and not isGradientAnimated, because the call after switching off still
    // has to reset the phase.
    if (!m_gradientTimerActive) return nullptr;
    CErrorTrace* e = onGradientTimer();
    return QEL_PASS_OBJ(e, getFullName());
}

CErrorTrace* CView::onMinimizeWindow() {
    CObject* window = getWindow();
    if (!window) return nullptr;
    CErrorTrace* e = window->runEvent("minimize-window");
    return QEL_PASS_OBJ(e, getFullName());
}

// By default a view agrees to closing at once.
CErrorTrace* CView::onPreCloseWindow(CAttrMap* attrs) { return closeWindowRequest(attrs, true, false); }

// Answers the closer named in the attributes. The queue id is handed back unchanged so the closer
// can match the answer to its question. With direct set the answer is posted as a listener event,
// otherwise it runs in the closer as part of this call and its error comes back.
CErrorTrace* CView::closeWindowRequest(CAttrMap* attrs, bool confirm, bool direct) {
    const int32_t queueId = attrs ? attrs->getInt("queue-id") : 0;
    const CString closerName = attrs ? attrs->getString("window-closer") : CString();
    CWindowCloserBase* closer = nullptr;
    if (CErrorTrace* e = findObjectChecked(&closer, closerName)) return QEL_PASS_OBJ(e, getFullName());
    CAttrMap reply;
    reply.setInt("queue-id", queueId);
    // The name sent under "window" is that of this view.
    reply.setString("window", getFullName());
    const CString event(confirm ? "confirm-close-window" : "deny-close-window");
    if (direct) {
        closer->postListenerEvent(getFullName(), event, &reply);
        return nullptr;
    }
    return QEL_PASS_OBJ(closer->runEvent(event, &reply), getFullName());
}

CErrorTrace* CView::onPopupClosed() { return nullptr; }

// Remembers the popup so that the next toggle can close it. A local popup is kept by this view,
// and an empty window name forgets it. Other popups are kept by tag in the top-level root view, so
// views in nested windows find the same entry.
CErrorTrace* CView::onPopupCreated(CAttrMap* attrs) {
    if (attrs && attrs->getBool("is-local-popup")) {
        const CString window = attrs->getString("window");
        if (window.isEmpty()) {
            if (localPopupName) poolDelete(localPopupName);
            localPopupName = nullptr;
        } else if (localPopupName) {
            *localPopupName = window;
        } else {
            localPopupName = poolNew<CString>(window);
        }
        return nullptr;
    }
    CView* top = getWindow() ? getTopRootView() : nullptr;
    if (top && attrs)
        top->popupWindows.findOrInsert(attrs->getString("window-tag"))->value = attrs->getString("window");
    return nullptr;
}

// Closes the popup if it is open and otherwise opens it. With the always-create attribute it
// closes the old one and still opens a new one, passing on the name of the old as previous.
CErrorTrace* CView::onPopupToggle(CAttrMap* attrs) {
    const CString tag = attrs ? attrs->getString("popup-tag") : CString();
    const bool alwaysCreate = attrs && attrs->getBool("is-popup-toggle-always-create");
    CString previous;

    // A local popup open: the toggle closes it.
    if (localPopupName) {
        if (CObject* popup = findObject(*localPopupName)) {
            previous = popup->getFullName();
            if (CErrorTrace* e = popup->runEvent("close-window")) return QEL_PASS_OBJ(e, getFullName());
            if (!alwaysCreate) {
                poolDelete(localPopupName);
                localPopupName = nullptr;
                return nullptr;
            }
        } else {
            // The name is left over from a popup that no longer exists, so it is dropped and the
            // toggle goes on to open one.
            poolDelete(localPopupName);
            localPopupName = nullptr;
        }
    }

    // The popup of this tag open from the top-level window: the same.
    CObject* window = getWindow();
    CView* top = window ? getTopRootView() : nullptr;
    const CString* entry = top ? top->popupWindows.get(tag) : nullptr;
    // Entries are not removed when a popup goes away, so the name counts as open only if its
    // object can still be found.
    if (CObject* popup = entry ? findObject(*entry) : nullptr) {
        previous = popup->getFullName();
        if (CErrorTrace* e = popup->runEvent("close-window")) return QEL_PASS_OBJ(e, getFullName());
        if (!alwaysCreate) return nullptr;
    }
    // An empty tag can still close a local popup above, but there is nothing to open for it.
    if (tag.isEmpty() || !window || !windowSharedData) return nullptr;

    const bool showError = attrs && attrs->getBool("do-showerror");
    CAttrMap request;
    // Works on a copy: the attributes used up here are taken out, and the caller's map stays
    // untouched for the reads below.
    if (attrs) request = *attrs;
    for (const char* name :
         {"do-showerror", "is-manual-coords", "is-same-width", "shift-x", "shift-y", "tag", "width-modif"})
        request.remove(name);
    request.setString("opener", getFullName());

    const CView* root = rootViewOf();
    const CViewArea* rootArea = root ? root->area : nullptr;
    // s turns description units into pixels, p turns pixels into the window's screen units. With
    // both scales 2, a shift of 10 below a view at y 100 with height 40 gives 20 + 140 = 160
    // pixels, so 80 units, and with the window at 300 the popup goes to 380.
    const double s = rootArea ? rootArea->totalScale() : 1.0;
    const double p = rootArea && rootArea->pixelScale() > 0.0 ? 1.0 / rootArea->pixelScale() : 1.0;
    const CViewRect total = area ? area->totalRect : CViewRect();
    double x = (attrs ? attrs->getDouble("shift-x") : 0.0) * s;
    double y = (attrs ? attrs->getDouble("shift-y") : 0.0) * s;
    // Manual coordinates count from the window's origin; otherwise the popup hangs from the lower
    // left corner of this view.
    if (attrs && attrs->getBool("is-manual-coords")) {
        request.setInt("is-manual-coords", 1);
    } else {
        x += total.x;
        y += total.y + total.height;
    }
    // The window may have moved since its position was last read (a host's
    // window that holds the editor says nothing when it moves).
    errorTracePrintFree(window->runEvent(CString("update-window-origin")));
    request.setDouble("window-x", x * p + window->getAttrDouble("actual-x"));
    request.setDouble("window-y", y * p + window->getAttrDouble("actual-y"));
    // The view's width is in pixels and goes back to description units: a width of 200 with a
    // change of 10 at scale 2 gives (20 + 200) / 2 = 110.
    if (attrs && attrs->getBool("is-same-width"))
        request.setDouble("popup-width", ((attrs ? attrs->getDouble("width-modif") : 0.0) * s + total.width) / s);
    else
        request.setString("popup-width", CString("compact"));
    request.setString("window-tag", tag);

    CString name("popup-");
    // The counter lives in the shared window data, so popups from different views using that data
    // get different names.
    name.append(CString::fromInt(++windowSharedData->popupCounter));
    // The spectrum editor is opened in the name of the top-level root view, though the "opener" in
    // the request remains this view.
    const CView* opener = tag.equals("ui:spectrum-editor") && top ? top : this;
    CErrorTrace* e = windowSharedData->openPopup(opener->getFullName(), tag, name, &request, previous, showError);
    return QEL_PASS_OBJ(e, getFullName());
}

// Runs the view's own command, hands the result to the target view and at last asks the window to
// close the popup. An error on the way ends the chain, so the later steps do not run.
CErrorTrace* CView::onPopupResult(CAttrMap* attrs) {
    const CString self = getFullName();
    // The source is the view that forwarded last, so this stops a view whose target is itself.
    if (attrs && attrs->getString("source") == self) {
        logLine("Infinite loop caused by popup-result-target");
        return nullptr;
    }
    if (CErrorTrace* e = runCommand(CString("popup-result"), attrs)) return QEL_PASS_OBJ(e, self);
    const CString targetName = getAttrString("popup-result-target");
    if (CObject* target = targetName.isEmpty() ? nullptr : findObject(targetName)) {
        CAttrMap forwarded;
        if (attrs) forwarded = *attrs;
        forwarded.setString("source", self);
        if (CErrorTrace* e = target->runEvent("popup-result", &forwarded)) return QEL_PASS_OBJ(e, self);
    }
    CObject* window = getWindow();
    if (!window) return nullptr;
    return QEL_PASS_OBJ(window->runEvent("popup-close"), self);
}

CErrorTrace* CView::forwardMouseWheelToScroller(CAttrMap* attrs) {
    // A view that cannot scroll, or has no vertical bar, ignores the wheel without an error.
    CView* bar = isScrollable ? dynamic_cast<CView*>(findObject(CString(".scroller-v.bar"))) : nullptr;
    if (!bar) return nullptr;
    return QEL_PASS_OBJ(bar->runEvent("mouse-wheel", attrs), getFullName());
}

void CView::draw(CRenderSector*) {}

bool CView::prepareDraw() { return true; }

bool CView::addChangedRects() { return false; }

// --- window services

CObject* CView::getWindow() const {
    // The window is looked up by name on each call rather than kept as a pointer, so callers have
    // to expect null.
    if (!rootView) return nullptr;
    return findObject(rootView->getAttrString("window"));
}

double CView::getTime() { return windowSharedData ? windowSharedData->getTime() : 0.0; }

// Without a native window (none exists on this platform yet) the scale is 1.
double CView::getMouseScale() const { return 1.0; }

namespace {

// The view's window object when its native window is created, else null.
CWindowRenderer* createdWindow(const CView* view) {
    auto* window = dynamic_cast<CWindowRenderer*>(view->getWindow());
    return window && window->isCreated() && window->getNativeWindow() ? window : nullptr;
}

}  // namespace

// Turns the screen position of the mouse into window pixels, or into pixels from the view's corner
// when relative is set. Mouse at 510, window at 500 and scale 2 give 20; a view at 15 then sees 5.
// The result means different things: for window pixels whether hover is delivered, for relative
// ones whether the mouse is inside. Without a created window both coordinates are -1.
bool CView::getMousePosition(double* x, double* y, bool useClip, bool relative) const {
    *x = -1.0;
    *y = -1.0;
    CWindowRenderer* window = createdWindow(this);
    if (!window) return false;
    const CInputState* input = getInputState();
    // A failed refresh is printed and the calculation goes on with the position the window holds.
    if (CErrorTrace* e = window->getScreenRect(true)) errorTracePrintFree(e);
    const double scale = window->getPixelScale();
    double px = ((input ? input->x : 0.0) - window->getActualX()) * scale;
    double py = ((input ? input->y : 0.0) - window->getActualY()) * scale;
    if (!relative) {
        *x = px;
        *y = py;
        return window->isHoverDelivered();
    }
    const CViewRect rect = area ? (useClip ? area->clipRect : area->totalRect) : CViewRect();
    px -= rect.x;
    py -= rect.y;
    *x = px;
    *y = py;
    // The margin of 0.01 pixel keeps a mouse exactly on an edge inside despite rounding in the
    // scale.
    return px > -0.01 && px < rect.width + 0.01 && py > -0.01 && py < rect.height + 0.01;
}

// The origin is in screen units, without the pixel scale, and stays 0, 0 when there is no created
// window.
void CView::getWindowScreenOrigin(double* x, double* y) const {
    *x = 0.0;
    *y = 0.0;
    CWindowRenderer* window = createdWindow(this);
    if (!window) return;
    if (CErrorTrace* e = window->getScreenRect(true)) errorTracePrintFree(e);
    *x = window->getActualX();
    *y = window->getActualY();
}

CView* CView::getTopRootView() const {
    auto* window = dynamic_cast<CWindowRenderer*>(getWindow());
    CWindowRenderer* top = window ? window->getTopWindow() : nullptr;
    return top ? top->getRootView() : nullptr;
}

void CView::showCursor(bool show) {
    if (windowSharedData) windowSharedData->showCursor(show);
}

// The reverse of getMousePosition: window pixels are scaled down and the window's origin added, so
// 20 at pixel scale 2 in a window at 500 goes to 510.
void CView::moveMouseCursor(double x, double y) {
    CObject* window = getWindow();
    if (!window) return;
    // The origin is refreshed before it is read below, since the window may have moved.
    errorTracePrintFree(window->runEvent(CString("update-window-origin")));
    const CViewArea* rootArea = rootView ? rootView->area : nullptr;
    const double p = rootArea && rootArea->scale ? rootArea->scale->invPixelScale : 1.0;
    CAttrMap attrs;
    attrs.setDouble("x", x * p + window->getAttrDouble("actual-x"));
    attrs.setDouble("y", y * p + window->getAttrDouble("actual-y"));
    errorTracePrintFree(window->runEvent(CString("move-mouse-cursor"), &attrs));
}

// The distances count from the upper left corner of this view's total area, not from where the
// cursor is now.
void CView::moveMouseCursorBy(double dx, double dy) {
    const CViewRect total = area ? area->totalRect : CViewRect();
    moveMouseCursor(total.x + dx, total.y + dy);
}

CInputState* CView::getInputState() const { return windowSharedData ? windowSharedData->getInputState() : nullptr; }

void CView::listenWindowRender(const CString& handlerName) {
    if (CObject* window = getWindow()) listenObject(window->getFullName(), "render", handlerName);
}

void CView::selectColorState(const CString& state) {
    if (colors) colors->currentState = colors->stateIndex(state);
}

void CView::listenToPaletteUpdates() {
    if (!parentView) return;  // a root view listens already
    if (CObject* palette = findObject(CString("ui.palette")))
        listenObject(palette->getFullName(), "dynamic-palette-updated", "dynamic-palette-updated");
}

// --- errors

bool CView::reportError(CErrorTrace* error, const CString& title, bool allowCopy) {
    CString text;
    // False means there was nothing to show; true means the message was passed on, not that a
    // window could be opened.
    if (!errorTraceTake(error, text, logIsDebug())) return false;
    showErrorMessage(text, title, allowCopy);
    return true;
}

void CView::showErrorMessage(const CString& message, const CString& title, bool allowCopy) {
    CAttrMap attrs;
    attrs.findOrAdd("do-showerror")->setBool(false);
    // Without this a second error would just close the window of the first through the toggle; so
    // the old one is closed and the new message still appears.
    attrs.findOrAdd("is-popup-toggle-always-create")->setBool(true);
    // Every view's default is the description's error window.
    const CString tag =
        hasAttr("win-error-message-tag") ? getAttrString("win-error-message-tag") : CString("ui:win-error-message");
    attrs.setString("popup-tag", tag);
    if (!title.isEmpty()) attrs.setString("title", title.trim());
    attrs.findOrAdd("is-copy-to-clipboard-hidden")->setBool(!allowCopy);
    attrs.setString("title-message", message.trim());
    attrs.setString("owner-window", rootView ? rootView->getFullName() : CString());
    // The failure to open the error window is not shown in another one.
    errorTracePrintFree(runEvent("popup-toggle", &attrs));
}

CErrorTrace* CView::onShowErrorMessage(CAttrMap* attrs) {
    if (attrs) showErrorMessage(attrs->getString("title-message"), attrs->getString("title"), true);
    return nullptr;
}

// --- dump

CErrorTrace* CView::debugDump(CObject* subject, int32_t depth, const CStringArray* extraLines) {
    // Also serves children that are not views: they have no dump of their own, so the nearest view
    // dumps them as the subject.
    CObject* s = subject ? subject : this;
    const CString indent = blanks(4 * (depth + 1));

    // The outermost call writes its own tags; deeper down the caller writes them around the nested
    // call. A child's tag thus stands at 4 blanks and its attributes at 8.
    if (depth == 0) {
        CString line("<");
        line.append(s->getClassTag());
        line.appendC("> // ");
        line.append(s->getFullName());
        dumpLine(line);
    }
    if (extraLines) {
        for (int32_t i = 0; i < extraLines->count(); ++i) dumpLine(indent.concat((*extraLines)[i]));
    }
    if (CViewBasePlacement* view = asView(s)) {
        if (view->area) view->area->debugDump(indent);
    }
    for (const auto& node : s->getAttrs()) {
        CString line(indent);
        line.append(node.key);
        line.appendC("=\"");
        line.append(node.value.getString());
        line.appendChar('"');
        dumpLine(line);
    }
    for (int32_t i = 0; i < s->getChildCount(); ++i) {
        CObject* child = s->getChild(i);
        CString open(indent);
        open.appendChar('<');
        open.append(child->getClassTag());
        open.appendC(">    ");
        dumpLine(open);
        CView* childView = dynamic_cast<CView*>(child);
        CErrorTrace* e =
            childView ? childView->debugDump(nullptr, depth + 1, nullptr) : debugDump(child, depth + 1, nullptr);
        if (e) return QEL_PASS_OBJ(e, getFullName());
        CString close(indent);
        close.appendC("</");
        close.append(child->getClassTag());
        close.appendC(">    ");
        dumpLine(close);
    }
    if (depth == 0) {
        CString line("</");
        line.append(s->getClassTag());
        line.appendChar('>');
        dumpLine(line);
    }
    return nullptr;
}

// --- registration

void CView::registerHandlers(CClassInfo* info) {
    CViewBaseCtlEvents::registerHandlers(info);
    QEL_BIND_ATTR(info, CView, "color", attrColor);
    QEL_BIND_ATTR(info, CView, "debug-area", attrDebugArea);
    QEL_BIND_ATTR(info, CView, "image-set", attrImageSet);
    QEL_BIND_ATTR(info, CView, "image-set-range", attrImageSetRange);
    QEL_BIND_ATTR(info, CView, "is-gradient-animated", attrIsGradientAnimated);
    QEL_BIND_EVENT(info, CView, "close-window", onCloseWindow);
    // Escape in a window closes it as its Close button does.
    QEL_BIND_EVENT(info, CView, "escape-window", onCloseWindow);
    QEL_BIND_EVENT_ATTRS(info, CView, "drop-files", onDropFiles);
    QEL_BIND_EVENT(info, CView, "dynamic-palette-updated", onDynamicPaletteUpdated);
    // onTimer calls the same handler directly, so the event is a second way in.
    QEL_BIND_EVENT(info, CView, "gradient-timer", onGradientTimer);
    QEL_BIND_EVENT(info, CView, "minimize-window", onMinimizeWindow);
    QEL_BIND_EVENT_ATTRS(info, CView, "pre-close-window", onPreCloseWindow);
    QEL_BIND_EVENT(info, CView, "popup-closed", onPopupClosed);
    QEL_BIND_EVENT_ATTRS(info, CView, "popup-created", onPopupCreated);
    QEL_BIND_EVENT_ATTRS(info, CView, "popup-result", onPopupResult);
    QEL_BIND_EVENT_ATTRS(info, CView, "popup-toggle", onPopupToggle);
    QEL_BIND_EVENT(info, CView, "request-view-area-updates", onRequestViewAreaUpdates);
    QEL_BIND_EVENT_ATTRS(info, CView, "show-error-message", onShowErrorMessage);
}

// --- colour lookup by index

CColorRamp* CView::getSlotColor(CViewColors* colors, int32_t index) {
    // The colours lie state after state in one array. With 12 names, state 2 and index 5 the entry
    // is 29. Index 12 is refused, although entry 12 exists as the first colour of state 1.
    if (!colors) return nullptr;
    CViewColorSlot::resolveColors(colors);
    // Checked against one state's names before the state's offset is added,
    // so that no index reaches into a neighbouring state.
    const int32_t names = colors->baseNames.count();
    // Read after the colours are resolved, so that the state and the arrays belong together.
    const int32_t state = colors->readState();
    if (index >= 0 && index < names && state >= 0) {
        const int64_t at = static_cast<int64_t>(names) * state + index;
        // The array can hold fewer entries than names times states, so the computed position is
        // checked as well.
        if (at < colors->baseColors.count())
            return static_cast<CColorRamp*>(colors->baseColors[static_cast<int32_t>(at)]);
    }
    char line[48];
    std::snprintf(line, sizeof line, "WRONG COLOR INDEX %" PRId32, index);
    logLine(line);
    // A wrong index is logged and gives the palette's default colour, or null when the record has
    // no palette, so callers must allow for null.
    return colors->palette ? colors->palette->getDefaultColor() : nullptr;
}

}  // namespace qel
