// Pointer tracking of one drag gesture of a control, embedded by value:
// per-axis deltas in window pixels (fine steps on request), an accumulated
// position kept within limits or a range, and the pointer hidden, parked at
// an anchor, wrapped at the screen edges and put back at the end, none of
// which happens in tablet mode. Main thread, inside mouse handling.
#pragma once

#include "Core/CArray.h"
#include "Core/CErrorTrace.h"
#include "Core/CTarget.h"
#include "UI/CGlobalSettings.h"
#include "UI/CHIDInfoUpdateHandler.h"

namespace qel {

class CView;

// One drag record: the last deltas after the limits, per-record scales, the
// position since begin after the limits, and two raw sums of the deltas.
struct CDragRecord {
    double dx = 0.0;
    double dy = 0.0;
    double scaleX = 1.0;
    double scaleY = 1.0;
    double posX = 0.0;
    double posY = 0.0;
    double sumX = 0.0;  // compared with the limits in range mode
    double sumY = 0.0;
    double travelX = 0.0;
    double travelY = 0.0;
    double frozenX = 0.0;  // the position kept while the axis is locked
    double frozenY = 0.0;
};

class CDragInfo : public CHIDInfoUpdateHandler {
public:
    CDragInfo();
    ~CDragInfo() override;
    CDragInfo(const CDragInfo&) = delete;
    CDragInfo& operator=(const CDragInfo&) = delete;

    // Starts (or restarts) tracking on `view`; linked: a drag whose deltas
    // this one copies, or null.
    [[nodiscard]] CErrorTrace* begin(CView* view, CDragInfo* linked, int32_t axis, bool hideCursor,
                                     bool restorePointerAtEnd);
    void end();
    // Updates the records from the pointer; fine multiplies by the shift-key
    // factor, useMouseScale by the view's mouse scale.
    void getScaledDelta(bool fine, bool useMouseScale);
    // prevX, prevY = the pointer now: a move by the window gives no delta.
    void updateHIDInfo() override;
    // Hides the pointer if asked and moves it to the anchor.
    void parkPointer();
    // Asks the window to wrap the pointer at the screen edges.
    void requestCursorWrap();
    // Moves the pointer to the centre of a rectangle in view coordinates and
    // anchors there.
    void setAnchor(double x, double y, double w, double h);
    // The pointer's distance from the anchor in window pixels; 0 without a view.
    double getDistance() const;
    // Range mode with [min, max] on the axis.
    void setRange(double min, double max);
    // Keeps the position on the axis within [min, max] pixels from the
    // press: travel beyond a bound is not counted, so a reversal moves at once.
    void setBounds(double min, double max);
    // Pins the first record's position on the axis as its limit (maximum when
    // positive, else minimum) and returns it.
    double pinPosition();
    // Limits that keep an item rectangle touching a bounds rectangle.
    void setRect(double bx, double by, double bw, double bh, double rx, double ry, double rw, double rh);
    // Adds a record (scales 1) and returns its index.
    int32_t addRecord();
    // Locks or unlocks an axis; a lock that changes freezes every record's
    // position on that axis where it is now.
    void setLocks(bool x, bool y);

    // The first record, which owners read and may scale.
    CDragRecord* record() const { return records[0]; }
    bool isActive() const { return active; }
    // The pointer position in window pixels; (0, 0) without a view.
    void getWindowPointer(double* x, double* y) const;

    double factor = 1.0;
    bool hasMinX = false;
    bool hasMinY = false;
    bool hasMaxX = false;
    bool hasMaxY = false;
    double minX = 0.0;
    double minY = 0.0;
    double maxX = 0.0;
    double maxY = 0.0;
    COwnedPtrArray<CDragRecord> records;  // at least one
    CTarget<CGlobalSettings*> globalSettings;
    bool rangeMode = false;
    bool lockX = false;
    bool lockY = false;
    bool cursorHidden = false;
    bool restorePointerAtEnd = false;
    bool active = false;
    int8_t axis = 0;  // 0 horizontal, 1 vertical
    double prevX = 0.0;
    double prevY = 0.0;
    CDragInfo* linked = nullptr;
    bool hideCursor = false;
    double anchorX = 0.0;
    double anchorY = 0.0;
    CView* view = nullptr;

private:
    void resetRecords();
    void clearLimits();
    // Limits [min, max] on the drag's axis only.
    void setAxisLimits(double min, double max);
    void applyLimits(CDragRecord* r) const;
    void hidePointer();
    bool isTabletMode();
};

}  // namespace qel
