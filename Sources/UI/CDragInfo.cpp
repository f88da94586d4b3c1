/*
 * Turns pointer movement into deltas and a limited position for one drag at a time. begin() takes
 * the anchor, fresh records and a place in the window's list of drags; getScaledDelta() then
 * measures the pointer against prevX, prevY, scales the difference per record and passes it
 * through applyLimits(). Limits have to be set after begin(), which clears them. A pointer move
 * that is not the user's must be followed by a refresh of prevX, prevY, or the jump counts as
 * travel. end() takes back the registration and the pointer changes.
 */
#include "UI/CDragInfo.h"

#include <algorithm>
#include <cmath>

#include "UI/CInputState.h"
#include "UI/CView.h"
#include "UI/CViewArea.h"
#include "UI/CWindowSharedData.h"

namespace qel {

CDragInfo::CDragInfo() { records.add(poolNew<CDragRecord>()); }

CDragInfo::~CDragInfo() {
    // Runs before the settings are released, because end() asks isTabletMode(), which reads them.
    end();
    globalSettings.reset();
}

// record() returns index 0, so a fresh record goes in at once. Pointers taken from record() do not
// outlive begin() or an active drag's end(), and record scales must be set again after begin().
void CDragInfo::resetRecords() {
    records.clear();
    records.add(poolNew<CDragRecord>());
}

void CDragInfo::clearLimits() {
    hasMinX = hasMinY = hasMaxX = hasMaxY = false;
    minX = minY = maxX = maxY = 0.0;
}

bool CDragInfo::isTabletMode() { return CGlobalSettings::tabletModeFor(globalSettings.getChecked()); }

void CDragInfo::getWindowPointer(double* x, double* y) const {
    *x = 0.0;
    *y = 0.0;
    const CInputState* input = view ? view->getInputState() : nullptr;
    if (!input) return;
    double ox = 0.0, oy = 0.0;
    view->getWindowScreenOrigin(&ox, &oy);
    const double scale = view->area && view->area->scale ? view->area->scale->pixelScale : 1.0;
    *x = (input->lastX - ox) * scale;
    *y = (input->lastY - oy) * scale;
}

CErrorTrace* CDragInfo::begin(CView* v, CDragInfo* link, int32_t dragAxis, bool hide, bool restore) {
    clearLimits();
    view = v;
    factor = 1.0;
    rangeMode = false;
    lockX = lockY = false;
    cursorHidden = false;
    restorePointerAtEnd = restore;
    axis = static_cast<int8_t>(dragAxis);
    linked = link;
    hideCursor = hide;
    resetRecords();
    globalSettings.init(view, CString("ui.global-settings"), CString(), nullptr, CString());
    globalSettings.setReportMissing(true);
    if (linked) {
        anchorX = linked->anchorX;
        anchorY = linked->anchorY;
    } else {
        getWindowPointer(&anchorX, &anchorY);
    }
    if (view && view->windowSharedData) {
        CPtrArray& drags = view->windowSharedData->getDrags();
        // Stored as the base pointer, the same value end() searches for. The check keeps a restart
        // from entering the drag twice, as end() removes one entry.
        CHIDInfoUpdateHandler* self = this;
        if (drags.indexOf(self) < 0) drags.add(self);
    }
    prevX = anchorX;
    prevY = anchorY;
    active = true;
    return nullptr;
}

void CDragInfo::applyLimits(CDragRecord* r) const {
    r->sumX += r->dx;
    r->sumY += r->dy;
    r->travelX += r->dx;
    r->travelY += r->dy;
    bool limitedX = false, limitedY = false;
    // The raw sum decides here, so overshoot has to be undone before the position leaves the
    // limit. With maxX 100, sumX and posX 90 and dx 30, sumX becomes 120, dx is cut to 10 and posX
    // is 100; a following dx of -5 leaves sumX at 115 and dx becomes 0.
    if (rangeMode) {
        if (hasMaxX && r->sumX > maxX) {
            r->dx = std::max(0.0, maxX - r->posX);
            r->posX = maxX;
            limitedX = true;
        }
        if (hasMaxY && r->sumY > maxY) {
            r->dy = std::max(0.0, maxY - r->posY);
            r->posY = maxY;
            limitedY = true;
        }
        if (hasMinX && r->sumX < minX) {
            r->dx = std::min(0.0, minX - r->posX);
            r->posX = minX;
            limitedX = true;
        }
        if (hasMinY && r->sumY < minY) {
            r->dy = std::min(0.0, minY - r->posY);
            r->posY = minY;
            limitedY = true;
        }
    }
    if (!limitedX) r->posX += r->dx;
    if (!limitedY) r->posY += r->dy;
    // Clamps the position itself and leaves dx uncut: from 90 with maxX 100, dx 30 gives 100, and
    // dx -5 then gives 95 at once.
    if (!rangeMode) {
        if (hasMinX) r->posX = std::max(r->posX, minX);
        if (hasMaxX) r->posX = std::min(r->posX, maxX);
        if (hasMinY) r->posY = std::max(r->posY, minY);
        if (hasMaxY) r->posY = std::min(r->posY, maxY);
    }
    if (lockX) r->posX = r->frozenX;
    if (lockY) r->posY = r->frozenY;
}

int32_t CDragInfo::addRecord() { return records.add(poolNew<CDragRecord>()); }

void CDragInfo::setLocks(bool x, bool y) {
    // Compares with the old flags, so the positions must be saved before the flags change.
    for (CDragRecord* r : records) {
        if (x != lockX) r->frozenX = r->posX;
        if (y != lockY) r->frozenY = r->posY;
    }
    lockX = x;
    lockY = y;
}

void CDragInfo::getScaledDelta(bool fine, bool useMouseScale) {
    if (!active) return;
    // Takes the deltas the linked drag has already limited, so that drag has to be updated first.
    if (linked) {
        record()->dx = linked->record()->dx;
        record()->dy = linked->record()->dy;
        prevX = linked->prevX;
        prevY = linked->prevY;
    } else {
        double f = 1.0;
        if (fine) f = CGlobalSettings::shiftFactorFor(globalSettings.getChecked());
        if (useMouseScale && view) f *= view->getMouseScale();
        double x = 0.0, y = 0.0;
        getWindowPointer(&x, &y);
        for (CDragRecord* r : records) {
            r->dx = (x - prevX) * f * r->scaleX;
            r->dy = (y - prevY) * f * r->scaleY;
        }
        prevX = x;
        prevY = y;
    }
    for (CDragRecord* r : records) applyLimits(r);
    if (hideCursor && !cursorHidden && !isTabletMode()) hidePointer();
}

void CDragInfo::hidePointer() {
    if (view) view->showCursor(false);
    cursorHidden = true;
}

void CDragInfo::updateHIDInfo() { getWindowPointer(&prevX, &prevY); }

void CDragInfo::parkPointer() {
    if (!active || !view || isTabletMode()) return;
    if (hideCursor && !cursorHidden) hidePointer();
    view->moveMouseCursor(anchorX, anchorY);
}

void CDragInfo::requestCursorWrap() {
    if (!active || !view || isTabletMode()) return;
    if (CObject* window = view->getWindow()) errorTracePrintFree(window->runEvent(CString("wrap-around-mouse-cursor")));
    // The wrap may have moved the pointer; rereading it keeps the jump out of the next delta.
    getWindowPointer(&prevX, &prevY);
}

void CDragInfo::setAnchor(double x, double y, double w, double h) {
    if (!view || isTabletMode()) return;
    view->moveMouseCursorBy(x + 0.5 * w, y + 0.5 * h);
    getWindowPointer(&anchorX, &anchorY);
}

double CDragInfo::getDistance() const {
    if (!view) return 0.0;
    double x = 0.0, y = 0.0;
    getWindowPointer(&x, &y);
    return std::sqrt((anchorX - x) * (anchorX - x) + (anchorY - y) * (anchorY - y));
}

void CDragInfo::setAxisLimits(double min, double max) {
    clearLimits();
    if (axis == 1) {
        hasMinY = hasMaxY = true;
        minY = min;
        maxY = max;
    } else {
        hasMinX = hasMaxX = true;
        minX = min;
        maxX = max;
    }
}

void CDragInfo::setRange(double min, double max) {
    rangeMode = true;
    setAxisLimits(min, max);
}

void CDragInfo::setBounds(double min, double max) {
    rangeMode = false;
    setAxisLimits(min, max);
}

// A position of 35 becomes the maximum and -20 the minimum; 0 counts as a minimum.
double CDragInfo::pinPosition() {
    const double v = axis == 1 ? record()->posY : record()->posX;
    rangeMode = false;
    clearLimits();
    if (v > 0.0) {
        (axis == 1 ? hasMaxY : hasMaxX) = true;
        (axis == 1 ? maxY : maxX) = v;
    } else {
        (axis == 1 ? hasMinY : hasMinX) = true;
        (axis == 1 ? minY : minX) = v;
    }
    return v;
}

void CDragInfo::setRect(double bx, double by, double bw, double bh, double rx, double ry, double rw, double rh) {
    rangeMode = false;
    clearLimits();
    hasMinX = hasMinY = hasMaxX = hasMaxY = true;
    // Travel at which the edges just meet: with bx 0, bw 200, rx 50 and rw 20, X runs from -70
    // (item at -20 to 0) to 150 (item at 200 to 220).
    minX = bx - rx - rw;
    minY = by - ry - rh;
    maxX = bx + bw - rx;
    maxY = by + bh - ry;
}

void CDragInfo::end() {
    if (!active) return;
    if (view && view->windowSharedData) {
        CPtrArray& drags = view->windowSharedData->getDrags();
        const int32_t i = drags.indexOf(static_cast<CHIDInfoUpdateHandler*>(this));
        if (i >= 0) drags.removeAt(i);
    }
    linked = nullptr;
    resetRecords();
    if (restorePointerAtEnd && view && !isTabletMode()) {
        // Hidden before the move so that the jump back is not seen; shown again below.
        if (hideCursor && !cursorHidden) hidePointer();
        view->moveMouseCursor(anchorX, anchorY);
    }
    if (cursorHidden) {
        if (view) view->showCursor(true);
        cursorHidden = false;
    }
    active = false;
}

}  // namespace qel
