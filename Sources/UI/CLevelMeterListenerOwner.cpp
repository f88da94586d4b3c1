/*
 * Supplies the arithmetic and the set-up shared by objects that own level-meter listeners. The
 * free functions turn attribute text into a combo mode and fold a list of linear values into one.
 * init stores both modes, looks up the routing lists when asked to, and then gives each listener
 * child its slot index and the lists. It walks the children once, so they must exist by then.
 */
#include "UI/CLevelMeterListenerOwner.h"

#include <cmath>

#include "Core/CObject.h"
#include "UI/CLevelMeterListener.h"
#include "UI/CValueList.h"

namespace qel {

// The index in the table is the ComboMode value, so its order must follow the enum: "avg" is entry
// 3, kComboAvg. On false, mode keeps its old value.
bool parseComboMode(const CString& text, int32_t& mode) {
    static const char* const kNames[] = {"sum", "max", "min", "avg", "rms"};
    for (int32_t i = 0; i < 5; ++i) {
        if (text.equals(kNames[i])) {
            mode = i;
            return true;
        }
    }
    return false;
}

// The sign is dropped, so 0.5 and -0.5 both give about -6.02.
double levelMeterToDb(double x) { return 20.0 * std::log10(std::fabs(x) + 1e-15); }

bool combineValues(const double* values, int32_t n, int32_t mode, double& out) {
    out = 0.0;
    if (n <= 0) return false;
    double r = 0.0;
    switch (mode) {
        case kComboMax:
            // A NaN fails the comparison here and in the min case, so it is passed over; in the
            // other modes it spreads to the result.
            r = -1e15;
            for (int32_t i = 0; i < n; ++i) r = values[i] > r ? values[i] : r;
            break;
        case kComboMin:
            r = 1e15;
            for (int32_t i = 0; i < n; ++i) r = values[i] < r ? values[i] : r;
            break;
        case kComboAvg:
            for (int32_t i = 0; i < n; ++i) r += values[i];
            r /= n;
            break;
        case kComboRms:
            for (int32_t i = 0; i < n; ++i) r += values[i] * values[i];
            r = std::sqrt(r / n);
            break;
        // The sum also serves a mode outside the enum.
        default:
            for (int32_t i = 0; i < n; ++i) r += values[i];
            break;
    }
    out = r;
    return true;
}

CErrorTrace* CLevelMeterListenerOwner::init(CObject* object) {
    layoutDirty = true;
    if (!parseComboMode(object->getAttrString("combo-mode"), comboMode))
        return QEL_ERROR("@qelstr_CLevelMeterBase_init_InvalidComboMode Invalid combo mode.");
    if (!parseComboMode(object->getAttrString("combo-mode-peak"), comboModePeak))
        return QEL_ERROR("@qelstr_CLevelMeterBase_init_InvalidComboModePeak Invalid peak combo mode.");
    CValueList* channels = nullptr;
    CValueList* labels = nullptr;
    if (object->getAttrBool("use-channel-routing")) {
        if (CErrorTrace* e = object->findObjectByAttr(&channels, CString("audio-channels-list"), false))
            return QEL_PASS(e);
        if (CErrorTrace* e = object->findObjectByAttr(&labels, CString("audio-in-channel-labels"), false))
            return QEL_PASS(e);
    }
    // Starting from an empty list keeps a repeated init from entering a listener twice. The index
    // given by add is the slot the listener later reports with.
    listeners.clear();
    for (int32_t i = 0; i < object->getChildCount(); ++i) {
        auto* listener = dynamic_cast<CLevelMeterListener*>(object->getChild(i));
        if (!listener) continue;
        const int32_t index = listeners.add(listener);
        listener->attachToOwner(index, channels, labels);
    }
    return nullptr;
}

}  // namespace qel
