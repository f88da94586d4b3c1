// The surface's cursor read-outs: the "curpos-..." attributes that the
// interface description binds its read-out views to.
#include <cmath>
#include <cstdio>

#include "Audio/CAudioParamInfo.h"
#include "Audio/Converters/CAudioParamConverterNumber.h"
#include "Core/CRounding.h"
#include "Other/CColor.h"
#include "UI/CMinMax.h"
#include "UI/CParamBridge.h"
#include "UI/CViewArea.h"
#include "UI/Controls/CControlSurfaceBase.h"
#include "UI/Controls/CSpectrum.h"
#include "UI/Controls/CSpectrumContainer.h"
#include "UI/Controls/CSpectrumCurve.h"

namespace qel {

namespace {

constexpr double kLabelMargin = 30.0;  // pixels from the view's edge that move the labels
constexpr double kAnchorLift = 15.0;   // points above the bottom for an anchor's line
constexpr double kNoLevel = -300.0;    // dB outside a spectrum's curve

// A value to the nearest tenth, with one decimal.
CString tenthsText(double v) { return CString::fromFixed(roundToInt64(v * 10.0), 1); }

// These three helpers return null when the attribute was set. Callers stop at the first non-null
// trace and pass it up, so the attributes after a failure keep their previous values.
CErrorTrace* publishText(CObject* o, const char* name, const CString& text) {
    return o->setAttributeLiteral(CString(name), text, true);
}

CErrorTrace* publishInt(CObject* o, const char* name, int32_t value) {
    return o->setAttrInt(CString(name), value, true);
}

CErrorTrace* publishDouble(CObject* o, const char* name, double value) {
    return o->setAttrDouble(CString(name), value, true);
}

// A bound parameter that is not usable once its activity is recomputed.
bool isInactive(CUIParam* param) { return param && !param->updateActivity(); }

// A parameter without a bridge does not count as inactive here, and its activity is not
// recomputed.
bool isBridgedInactive(CUIParam* param) { return param && param->getBridge() && isInactive(param); }

// The "ui-param-min" or "ui-param-max" of a value range is not usable.
bool rangeInactive(CMinMax* range) {
    // A missing range blocks nothing. In the loop, a missing child or one that is not a CUIParam
    // casts to null and is likewise ignored.
    if (!range) return false;
    for (const char* name : {"ui-param-min", "ui-param-max"})
        if (isInactive(dynamic_cast<CUIParam*>(range->findChild(CString(name))))) return true;
    return false;
}

// The level (dB) of a spectrum's drawn curve at a column.
double spectrumLevel(const CSpectrum* spectrum, int32_t column) {
    const CSpectrumCurve* curve = spectrum->getCurve();
    // The column comes straight from the mouse and may lie outside the curve, so it is checked
    // before it indexes the points.
    if (!curve || column < 0 || column >= curve->points.count()) return kNoLevel;
    // With equal rows the interpolation would divide by zero, so the bottom level is returned
    // instead.
    const double span = curve->bottomRow - curve->topRow;
    if (span == 0.0) return curve->dbBottom;
    // Linear from row to level: with rows 0 to 100 standing for 0 to -100 dB, a point at y = 25
    // gives -100 + 100 * 75 / 100 = -25 dB.
    return curve->dbBottom + (curve->dbTop - curve->dbBottom) * (curve->bottomRow - curve->points[column].y) / span;
}

}  // namespace

// Splits a frequency into the nearest equal-tempered note, with A4 at 440 Hz, and the remaining
// cents. The cents are both stored and returned. For 450 Hz, s is about 0.39, so the text is "A4"
// and the cents are 39.
int32_t CControlSurfaceBase::noteNameFromFrequency(double frequency, CString& text, int32_t& cents) {
    text = CString();
    cents = 0;
    // The negated comparison also catches NaN. Such input leaves the text empty and the cents at
    // 0.
    if (!(frequency > 0.0) || !std::isfinite(frequency)) return 0;
    // The factor is 12 / ln 2, which makes s the signed distance from 440 Hz in semitones.
    const double s = 17.312340490667562 * std::log(frequency / 440.0);
    const auto n = static_cast<int32_t>(roundToInt64(s));
    // The remainder of a negative n is negative in C++, so 12 is added before the second modulo.
    // Index 0 is A: n = -9 gives 3, which is C.
    const int32_t i = ((n % 12) + 12) % 12;
    text.appendChar("AABCCDDEFFGG"[i]);
    if (" #  # #  # #"[i] == '#') text.appendChar('#');
    // Octave numbers change at C, not at A, and integer division truncates toward zero, hence the
    // two branches. n = 2 gives B4 and n = 3 gives C5; n = -9 gives C4 and n = -10 gives B3.
    text.append(CString::fromInt(n < 0 ? (n - 2) / 12 + 4 : (n + 9) / 12 + 4));
    cents = static_cast<int32_t>(roundToInt64((s - n) * 100.0));
    return cents;
}

void CControlSurfaceBase::colorToBytes(const double color[3], int32_t bytes[3]) {
    for (int32_t i = 0; i < 3; ++i)
        bytes[i] = static_cast<int32_t>(roundToInt64(CParamBridge::clampNormalized(color[i]) * 255.0));
}

// Puts the labels on the side of the column that has more room, by publishing the border as a side
// letter plus a distance in points. With a view 800 pixels wide and a scale of 2, column 200 gives
// "L106" and column 700 gives "R56".
CErrorTrace* CControlSurfaceBase::placeReadoutColumn(double column, double viewWidth) {
    constexpr double kGap = 6.0;  // points between the column and the labels
    const double scale = pixelScale();
    const bool rightOfColumn = column < viewWidth * 0.5;
    const double border = (rightOfColumn ? column : viewWidth - column) / scale + kGap;
    CString text(rightOfColumn ? "L" : "R");
    text.append(CString::fromInt(static_cast<int32_t>(roundToInt64(border))));
    const CString side(rightOfColumn ? "left" : "right");
    // Both attributes are compared with their present value first, so a move that rounds to the
    // same border publishes nothing.
    if (getAttrString("curpos-border") != text)
        if (CErrorTrace* e = publishText(this, "curpos-border", text)) return QEL_PASS_OBJ(e, getFullName());
    if (getAttrString("curpos-alignment-h") != side)
        if (CErrorTrace* e = publishText(this, "curpos-alignment-h", side)) return QEL_PASS_OBJ(e, getFullName());
    return nullptr;
}

CErrorTrace* CControlSurfaceBase::updateCursorReadouts() {
    double x = -1.0, y = -1.0;
    getMousePosition(&x, &y, false, true);
    return updateCursorReadoutsAt(x, y);
}

// Picks a read-out point and layer, turns the point, the snap or the cursor into normalised x and
// y, and publishes the texts made from them. Label placement, hide flags, the active colour and
// the hover parameter follow. The order matters: the y step supplies ny to the label placement,
// and the inactive check must come before anything is shown.
CErrorTrace* CControlSurfaceBase::updateCursorReadoutsAt(double mouseX, double mouseY) {
    // Read at each update: descriptions may change them at any time.
    const bool exportX = getAttrBool("is-export-x"), exportY = getAttrBool("is-export-y");
    const bool exportBw = getAttrBool("is-export-bw"), exportDyn = getAttrBool("is-export-dyn");
    // Reset before any return, so a crosshair line whose read-out is hidden, off or blocked stays
    // at -1.
    crosshairX = -1.0;
    crosshairY = -1.0;
    if (!(exportX || exportY || exportBw || exportDyn) || layers.count() == 0) return nullptr;

    const double left = plotLeft, top = plotTop;
    // The minimum of 1.1 keeps width - 1 and height - 1 at 0.1 or more, since both are used as
    // divisors.
    const double width = plotWidth < 1.1 ? 1.1 : plotWidth, height = plotHeight < 1.1 ? 1.1 : plotHeight;
    const CViewRect view = area ? area->totalRect : CViewRect{};
    const bool hidden = mouseOutside || rightButtonDown;

    // The read-out point and layer.
    CPointRef ref;
    // A sweep in progress wins over the hovered point, which wins over the selection's current
    // point. That last one counts only during a drag that is not waiting to add a point. Otherwise
    // ref stays none and the read-out follows the snap or cursor on the current layer.
    if (sweep.points.count() > 0)
        ref = sweep.tempPoint;
    else if (!hovered.isNone())
        ref = hovered;
    else if (currentSelection && dragInProgress && !addPending)
        ref = currentSelection->getCurrent();
    const int32_t layerIndex = ref.isNone() ? currentLayer : ref.layer;
    CLayerData* layer = getLayer(layerIndex);
    const CPointData* point = getPointByRef(ref);
    // Stands in for the parameters when there is no layer, so the role lookups below need no
    // separate layer check.
    CUIParam* const noParams[kRoleCountOfRoles] = {};
    CUIParam* const* params = layer ? layer->params : noParams;
    CMinMax* rangeX = layer ? layer->rangeX.resolve() : nullptr;
    CMinMax* rangeY = layer ? layer->rangeY.resolve() : nullptr;
    CMinMax* rangeYAlt = layer ? layer->rangeYAlt.resolve() : nullptr;

    // The cursor position.
    double cx = mouseX, cy = mouseY, yDivisor = height - 1.0;
    // An active segment supplies its own cursor position and the full height as divisor. If it has
    // none, the mouse position and height - 1 remain.
    if (activeSegment >= 0) {
        double px = 0.0, py = 0.0;
        if (getCursorPosition(&px, &py)) {
            cx = px;
            cy = py;
            yDivisor = height;
        }
    } else if (hoveredSegment >= 0 && hoveredSegment < drawSegments.count()) {
        // Moves the read-out from the mouse to the matching position on the hovered segment.
        projectOnSegment(drawSegments[hoveredSegment], mouseX, mouseY, nullptr, &cx, &cy);
    }
    // Both coordinates at zero mean no snap. One nonzero coordinate is enough for both axes to use
    // the snap.
    const bool hasSnap = snapX != 0.0 || snapY != 0.0;

    if (!hidden) {
        // Only what is exported is checked, and the bandwidth parameter only when there is a point
        // to read it from. After the first failure the later activity checks are skipped.
        bool fail = false;
        if (exportX)
            fail = fail || isBridgedInactive(params[kRoleXY]) || isBridgedInactive(params[kRoleX]) ||
                   rangeInactive(rangeX);
        if (exportY)
            fail = fail || isBridgedInactive(params[kRoleXY]) ||
                   (params[kRoleY] && !params[kRoleY]->getBridge() && isInactive(params[kRoleY])) ||
                   rangeInactive(rangeY) || rangeInactive(rangeYAlt);
        if (exportBw && point) fail = fail || isInactive(params[kRoleBw]);
        if (fail) {
            // With an inactive parameter all four groups are hidden and the update ends here.
            // Texts, alignment, colour and the hover parameter keep their last values.
            for (const char* name :
                 {"curpos-hide-labels", "curpos-hide-spectrum", "curpos-hide-values", "curpos-hide-td-values"})
                if (CErrorTrace* e = publishInt(this, name, 1)) return QEL_PASS_OBJ(e, getFullName());
            return nullptr;
        }
    }

    // x read-out.
    if (!hidden && exportX) {
        // A point's own x comes first, then the snap, then the cursor. With left = 10 and width =
        // 101, a cursor at 60 gives 50 / 100 = 0.5, and the next line maps that back to column 60.
        const double nx = point     ? point->x
                          : hasSnap ? snapX
                                    : CParamBridge::clampNormalized((cx - left) / (width - 1.0));
        crosshairX = (width - 1.0) * nx + left;
        if (CErrorTrace* e = placeReadoutColumn(crosshairX, view.width)) return QEL_PASS_OBJ(e, getFullName());
        CString text;
        double value = 1.0;
        if (rangeX) {
            value = rangeX->positionToValue(nx);
            CParamBridge* xyBridge = params[kRoleXY] ? params[kRoleXY]->getBridge() : nullptr;
            CParamBridge* xBridge = params[kRoleX] ? params[kRoleX]->getBridge() : nullptr;
            // A shared XY bridge formats x as its value 0 and, further down, y as its value 1.
            // Without any bridge the range's value is formatted as a frequency.
            if (xyBridge) {
                xyBridge->formatValue(text, 0, kTextNormal, value);
            } else if (xBridge) {
                xBridge->formatValue(text, 0, kTextNormal, value);
            } else {
                CAudioParamInfo info;
                const CAudioParamConverterFreq converter;
                text = converter.valueToText(info, 0, nullptr, kTextNormal, value);
            }
        }
        CString note;
        int32_t cents = 0;
        noteNameFromFrequency(value, note, cents);
        if (CErrorTrace* e = publishText(this, "curpos-x", text)) return QEL_PASS_OBJ(e, getFullName());
        if (CErrorTrace* e = publishText(this, "curpos-note", note)) return QEL_PASS_OBJ(e, getFullName());
        if (CErrorTrace* e = publishText(this, "curpos-detune", CString::fromInt(cents)))
            return QEL_PASS_OBJ(e, getFullName());
    }

    const CPointRef current = currentSelection ? currentSelection->getCurrent() : CPointRef();
    // The point index comes from the selection but the layer from the read-out, and the value is
    // published even while the read-outs are hidden.
    if (!current.isNone())
        if (const CPointData* p = getPointByRef(CPointRef{layerIndex, current.point}))
            if (CErrorTrace* e = publishDouble(this, "curpos-x-norm", p->x)) return QEL_PASS_OBJ(e, getFullName());

    // y read-out.
    bool yDone = false;
    double ny = 0.0;
    if (!hidden && exportY) {
        yDone = true;
        // Rows grow downward while values grow upward, hence the inversion. With top = 0 and
        // height = 101, a cursor at 25 gives 0.75.
        ny = point     ? (gluedValid ? point->curveY : point->y)
             : hasSnap ? snapY
                       : CParamBridge::clampNormalized(1.0 - (cy - top) / yDivisor);
        // Points of this kind get a line at a fixed height instead of at their value: with top =
        // 0, height = 101 and a scale of 2 it lies at 100 - 30 = 70. The text still uses ny.
        crosshairY = point && point->kind == 3 ? top + (height - 1.0) - kAnchorLift * pixelScale()
                                               : (1.0 - ny) * (height - 1.0) + top;
        CString text;
        CParamBridge* xyBridge = params[kRoleXY] ? params[kRoleXY]->getBridge() : nullptr;
        CParamBridge* yBridge = params[kRoleY] ? params[kRoleY]->getBridge() : nullptr;
        // The bridges format a parameter's normalised value, so the surface position is converted
        // first. The range fallback takes ny directly.
        const double v = surfaceToParam(1, layerIndex, ny);
        if (xyBridge)
            xyBridge->formatNormalizedValue(text, 1, kTextNormal, v);
        else if (yBridge)
            yBridge->formatNormalizedValue(text, 0, kTextNormal, v);
        else if (rangeY)
            text = tenthsText(rangeY->positionToValue(ny));

        CString alt;
        CView* altView = scrollerBaseViewYAlt.resolve();
        if (rangeYAlt && altView) {
            const CViewRect altRect = altView->area ? altView->area->totalRect : CViewRect{};
            double ay = 0.0, ax = 0.0;
            if (point)
                ay = crosshairY + view.y - altRect.y;
            else
                altView->getMousePosition(&ax, &ay, false, true);
            // A height of 1 would make the divisor zero.
            const double f =
                altRect.height == 1.0 ? 0.0 : CParamBridge::clampNormalized(1.0 - ay / (altRect.height - 1.0));
            alt = tenthsText(rangeYAlt->positionToValue(f));
        }
        const bool shown = getAttrBool("is-gain-shown");
        // When gain is not shown the text is cleared as well as made transparent. The alternative
        // value below is published either way.
        if (CErrorTrace* e = publishText(this, "curpos-y", shown ? text : CString()))
            return QEL_PASS_OBJ(e, getFullName());
        if (CErrorTrace* e = publishInt(this, "curpos-y-opacity", shown && !text.isEmpty() ? 1 : 0))
            return QEL_PASS_OBJ(e, getFullName());
        if (CErrorTrace* e = publishText(this, "curpos-y-alt", alt)) return QEL_PASS_OBJ(e, getFullName());
    }

    // Bandwidth and dynamics of the read-out point.
    const struct {
        bool on;
        int32_t role;
        const char* name;
        const char* opacity;
        double value;
    } bands[] = {{exportBw, kRoleBw, "curpos-bw", "curpos-bw-opacity", point ? point->bw : 0.0},
                 {exportDyn, kRoleDyn, "curpos-dyn", "curpos-dyn-opacity", point ? point->dyn : 0.0}};
    for (const auto& b : bands) {
        if (hidden || !b.on) continue;
        CString text;
        // Without a point or a bridge the text stays empty, which clears the old value and sets
        // the opacity to 0.
        CParamBridge* bridge = point && params[b.role] ? params[b.role]->getBridge() : nullptr;
        if (bridge) bridge->formatNormalizedValue(text, 0, kTextNormal, b.value);
        if (CErrorTrace* e = publishText(this, b.name, text)) return QEL_PASS_OBJ(e, getFullName());
        if (CErrorTrace* e = publishInt(this, b.opacity, text.isEmpty() ? 0 : 1)) return QEL_PASS_OBJ(e, getFullName());
    }

    // Where the labels sit.
    const bool atTop = getAttrString("curpos-alignment").equals("top");
    bool toTop = atTop;
    if (getAttrBool("is-readout-position-fixed")) {
        toTop = true;
    } else if (yDone) {
        // The two thresholds keep the labels from flickering between positions. In a view 400 high
        // starting at 0 they go to the top once the value lies below row 370 and return to the
        // bottom only above row 30; in between they stay put.
        const double windowY = view.y + (1.0 - ny) * view.height;
        if (!toTop && windowY > view.y + view.height - kLabelMargin)
            toTop = true;
        else if (toTop && windowY < view.y + kLabelMargin)
            toTop = false;
    }
    if (toTop != atTop)
        if (CErrorTrace* e = publishText(this, "curpos-alignment", CString(toTop ? "top" : "bottom")))
            return QEL_PASS_OBJ(e, getFullName());

    // When the read-outs are visible this also clears the flags that the inactive case set to 1.
    for (const char* name : {"curpos-hide-labels", "curpos-hide-spectrum"})
        if (CErrorTrace* e = publishInt(this, name, hidden ? 1 : 0)) return QEL_PASS_OBJ(e, getFullName());

    // Which values are shown, and the current point's colour.
    bool valid = false;
    if (!current.isNone()) {
        int32_t count = 0, maximum = 0;
        if (CErrorTrace* e = getPointCount(current.layer, -1, &count, &maximum)) return QEL_PASS_OBJ(e, getFullName());
        // The selection may name a point beyond the layer's present count; both value groups are
        // then hidden and the colour is left alone.
        valid = current.point < count;
    }
    // At most one of the two groups shows: this one when the selected point is on the current
    // layer, the other when it is on a different layer.
    if (CErrorTrace* e = publishInt(this, "curpos-hide-values", valid && current.layer == currentLayer ? 0 : 1))
        return QEL_PASS_OBJ(e, getFullName());
    if (CErrorTrace* e = publishInt(this, "curpos-hide-td-values", valid && current.layer != currentLayer ? 0 : 1))
        return QEL_PASS_OBJ(e, getFullName());
    if (valid) {
        for (const CDrawPoint* d : drawPoints) {
            if (d->layer != current.layer || d->point != current.point) continue;
            CString color = d->color;
            if (isColorizedBandsEnabled() && view.width > 0.0) {
                CColor hue;
                // The hue follows the point's horizontal position, so x = 200 in a view 800 wide
                // gives 0.25. The width test above prevents a division by zero.
                hue.setHue(d->x / view.width);
                const double channels[3] = {hue.red, hue.green, hue.blue};
                int32_t b[3] = {};
                colorToBytes(channels, b);
                // Exactly seven characters, such as "#ff8000", plus the terminator.
                char buffer[8];
                std::snprintf(buffer, sizeof buffer, "#%02x%02x%02x", b[0], b[1], b[2]);
                color = CString(buffer);
            }
            if (CErrorTrace* e = publishText(this, "curpos-active-color", color)) return QEL_PASS_OBJ(e, getFullName());
            break;
        }
    }

    if (CUIParam* hover = params[kRoleHover]) {
        CUIParamValues v;
        // Zero means no point, so indices are shifted by one: point 0 is sent as 1.
        v[0] = ref.isNone() ? 0.0 : ref.point + 1.0;
        hover->setValues(0, -1, v);
    }
    return nullptr;
}

CErrorTrace* CControlSurfaceBase::updateDbDeltaReadout() {
    double x = -1.0, y = -1.0;
    getMousePosition(&x, &y, true, true);
    return updateDbDeltaReadoutAt(x);
}

CErrorTrace* CControlSurfaceBase::updateDbDeltaReadoutAt(double column) {
    if (!spectrumContainer.resolve()) return nullptr;
    CSpectrumContainer* container = spectrumContainer.getChecked();
    const CSpectrum* main = container->getMainSlot().primaryView;
    const CSpectrum* second = container->getStaticSpectrum(0);
    // The static spectrum is preferred; the main slot's secondary view steps in when it is missing
    // or has no data.
    if (!second || !second->hasData()) second = container->getMainSlot().secondaryView;
    const bool shown = !(mouseOutside || rightButtonDown) && main && main->hasData() && second && second->hasData();
    if (shown) {
        const auto c = static_cast<int32_t>(roundToInt64(column));
        const int64_t tenths = roundToInt64((spectrumLevel(second, c) - spectrumLevel(main, c)) * 10.0);
        // Comparing rounded tenths skips updates that would not change the text.
        if (tenths != dbDeltaTenths) {
            if (CErrorTrace* e = publishText(this, "curpos-db-delta", CString::fromFixed(tenths, 1)))
                return QEL_PASS_OBJ(e, getFullName());
            // Stored only after a successful publish, so a failed one is tried again at the next
            // update. The opacity below follows the same order.
            dbDeltaTenths = tenths;
        }
    }
    const int32_t opacity = shown ? 1 : 0;
    if (opacity != dbDeltaOpacity) {
        if (CErrorTrace* e = publishInt(this, "curpos-db-delta-opacity", opacity))
            return QEL_PASS_OBJ(e, getFullName());
        dbDeltaOpacity = opacity;
    }
    return nullptr;
}

}  // namespace qel
