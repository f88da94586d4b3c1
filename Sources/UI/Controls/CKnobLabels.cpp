/*
 * Lays out the value captions round a knob and builds the colour ramp for its pointer. A change of
 * the value list sets needsRebuild and calls updateLabels, which first matches the captions to the
 * texts and then places them; a change of the view area calls it for the placing alone. Placing
 * needs the list, the parent knob and both view areas, and quietly waits for a later call while
 * one is missing. makeKnobColorRamp stands apart and shares no state with the captions.
 */
#include "UI/Controls/CKnobLabels.h"

#include <algorithm>
#include <cmath>

#include "Core/CClassRegistry.h"
#include "Core/CMemPool.h"
#include "Core/CRounding.h"
#include "Other/CColor.h"
#include "UI/CValueList.h"
#include "UI/CViewArea.h"
#include "UI/Controls/CCaption.h"
#include "UI/Controls/CColorPicker.h"

namespace qel {

namespace {

constexpr double kTwoPi = 6.283185307179586;

}  // namespace

CErrorTrace* CKnobLabels::init() {
    if (CErrorTrace* e = CPicture::init()) return QEL_PASS_OBJ(e, getFullName());
    // Without a parent the centre stays 0, which does no harm: updateLabels places nothing then.
    if (parentView) {
        centerX = parentView->getAttrDouble("center-x");
        centerY = parentView->getAttrDouble("center-y");
    }
    labelRadius = getAttrDouble("label-radius");
    useSmallCircles = getAttrBool("use-small-circles");
    return nullptr;
}

CErrorTrace* CKnobLabels::initChilds() {
    if (CErrorTrace* e = CView::initChilds()) return QEL_PASS_OBJ(e, getFullName());
    scale.init(this, CString(".scale"), CString(), nullptr, CString());
    scale.setReportMissing(true);
    scale.listen(CString("values-changed"), CString("scale-values-change"));
    // The first build is started by this direct call; later ones come with the event.
    if (CErrorTrace* e = onScaleValuesChange()) return QEL_PASS_OBJ(e, getFullName());
    return nullptr;
}

CErrorTrace* CKnobLabels::onViewAreaUpdate(const CViewRect& total, const CViewRect& clip) {
    if (CErrorTrace* e = CPicture::onViewAreaUpdate(total, clip)) return QEL_PASS_OBJ(e, getFullName());
    if (CErrorTrace* e = updateLabels()) return QEL_PASS_OBJ(e, getFullName());
    return nullptr;
}

void CKnobLabels::draw(CRenderSector* sector) {
    if (!useSmallCircles) CPicture::draw(sector);
}

CErrorTrace* CKnobLabels::onScaleValuesChange() {
    needsRebuild = true;
    if (CErrorTrace* e = updateLabels()) return QEL_PASS_OBJ(e, getFullName());
    return nullptr;
}

CErrorTrace* CKnobLabels::updateLabels() {
    CValueList* list = scale.resolve();
    // Leaves before needsRebuild is cleared, so a rebuild asked for while the list is not bound is
    // still due on the next call.
    if (!list || !parentView) return nullptr;

    if (needsRebuild) {
        needsRebuild = false;
        const CStringArray& texts = list->getTexts();
        const int32_t n = texts.count();
        // Surplus captions are released from the end before the array is cut; cutting first would
        // lose the pointers.
        for (int32_t i = labels.count() - 1; i >= n; --i)
            if (CObject* caption = static_cast<CCaption*>(labels[i])) caption->releaseChildBridged();
        if (labels.count() > n) labels.setCount(n);
        while (labels.count() < n) {
            const int32_t i = labels.count();
            // With small circles only each third value has a caption: of seven values 0, 3 and 6.
            // The null entries keep the array index equal to the value index, on which texts[i]
            // and the angle rely.
            if (useSmallCircles && i % 3 != 0) {
                labels.add(nullptr);
                continue;
            }
            CCaption* caption = nullptr;
            if (CErrorTrace* e =
                    createChild(&caption, getAttrString("label-tag"), CString("label"), true, nullptr, nullptr))
                return QEL_PASS_OBJ(e, getFullName());
            labels.add(caption);
        }
        for (int32_t i = 0; i < labels.count(); ++i) {
            CCaption* caption = static_cast<CCaption*>(labels[i]);
            if (!caption) continue;
            // Kept captions get their text again as well, since the list may have changed without
            // changing its length.
            if (CErrorTrace* e = caption->setAttribute(CString("title"), texts[i], true))
                return QEL_PASS_OBJ(e, getFullName());
        }
    }

    const int32_t len = labels.count();
    if (len == 0 || !area || !parentView->area) return nullptr;
    const CViewArea* knob = parentView->area;
    // The knob's centre, seen from this view's own origin: a knob at x 100 with width 60 and
    // centre 0.5, and this view at 80, give 60 * 0.5 + 100 - 80 = 50.
    const double cx =
        CViewClipRect::toPixel(knob->value(kAreaWidth) * centerX + knob->value(kAreaX) - area->value(kAreaX));
    const double cy =
        CViewClipRect::toPixel(knob->value(kAreaHeight) * centerY + knob->value(kAreaY) - area->value(kAreaY));
    const double r = labelRadius * area->totalScale();
    const bool single = list->getTexts().count() == 1;
    for (int32_t i = 0; i < len; ++i) {
        CCaption* caption = static_cast<CCaption*>(labels[i]);
        if (!caption || !caption->area) continue;
        // A lone value sits at the middle of the arc; this also keeps len - 1 from being a zero
        // divisor.
        const double p = single || len == 1 ? 0.5 : static_cast<double>(i) / (len - 1);
        // The arc covers 0.7 of a turn, from -36 to 216 degrees. As the offsets are subtracted
        // below, 0 degrees points left and 90 up: p 0 is lower left, 0.5 the top and 1 lower
        // right.
        const double a = (0.7 * p + 0.15) * kTwoPi - kTwoPi / 4;
        double w = 0.0, h = 0.0;
        caption->measure(&w, &h, true);
        // Half the measured size is taken off too, so the caption's middle lies on the arc,
        // whatever the length of its text.
        caption->area->setMetric9(cx - CViewClipRect::toPixel(std::cos(a) * r + w / 2));
        caption->area->setMetric11(cy - CViewClipRect::toPixel(std::sin(a) * r + h / 2));
    }
    return nullptr;
}

void CKnobLabels::registerHandlers(CClassInfo* info) {
    CView::registerHandlers(info);
    QEL_BIND_EVENT(info, CKnobLabels, "scale-values-change", onScaleValuesChange);
}

void makeKnobColorRamp(CColorRamp& ramp, double c0, double c1, double c2) {
    ++ramp.version;
    // The entries are allocated on the first use and then overwritten in place; the raised version
    // marks the new content.
    if (!ramp.entries) ramp.entries = static_cast<uint8_t*>(memAlloc(CColorRamp::kEntryBytes));
    ramp.opacity = 1.0;
    for (int32_t k = 0; k < CColorRamp::kEntryCount; ++k) {
        // The factor is 1/255, so entry 0 is black and entry 255 the base colour before the shifts
        // below.
        const double f = k * 0.00392156862745098;
        double rgb[3] = {c0 * f, c1 * f, c2 * f};
        double hue = 0.0, s = 0.0, v = 0.0;
        rgbToHsv(rgb[0], rgb[1], rgb[2], hue, s, v);
        // q is 0 up to entry 193 and reaches 1 at 242, 49 entries later. Saturation is thus
        // multiplied by 1.65 up to 193 and by 1 from 242 on, value by 1 and then 1.35.
        const double q = std::clamp((k - 193) * 0.0204081632653, 0.0, 1.0);
        s *= (1.0 - q) * 0.65 + 1.0;
        v *= q * 0.35 + 1.0;
        // The hue is a fraction of a turn, split into six sectors. fmod brings a hue of exactly 1
        // back to sector 0.
        const double fl = std::floor(6.0 * hue);
        const int32_t j = static_cast<int32_t>(std::fmod(fl, 6.0));
        const double e = 6.0 * hue - fl;
        const double P = v * (1.0 - s), Q = v * (1.0 - s * e), T = v * (1.0 - s * (1.0 - e));
        switch (j) {
            case 0:
                rgb[0] = v, rgb[1] = T, rgb[2] = P;
                break;
            case 1:
                rgb[0] = Q, rgb[1] = v, rgb[2] = P;
                break;
            case 2:
                rgb[0] = P, rgb[1] = v, rgb[2] = T;
                break;
            case 3:
                rgb[0] = P, rgb[1] = Q, rgb[2] = v;
                break;
            case 4:
                rgb[0] = T, rgb[1] = P, rgb[2] = v;
                break;
            case 5:
                rgb[0] = v, rgb[1] = P, rgb[2] = Q;
                break;
            default:
                break;
        }
        uint8_t* out = ramp.entries + k * 4;
        // The clamp is needed: the raised saturation can pass 1 and make P negative, and the
        // raised value can pass 1 as well.
        for (int32_t c = 0; c < 3; ++c)
            out[c] = static_cast<uint8_t>(roundHalfAway(std::clamp(rgb[c], 0.0, 1.0) * 255.0));
        out[3] = 255;
    }
}

}  // namespace qel
