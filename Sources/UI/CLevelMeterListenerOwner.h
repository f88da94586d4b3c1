// The policy and notifications of an object that owns level-meter listeners
// (its "ui:level-meter-listener" children): how listeners combine levels and
// peaks over bands and channels, which band they accept, whether other
// channel groups count, and what they report back. Main thread only.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CCheckedObject.h"
#include "Core/CErrorTrace.h"
#include "Core/CString.h"

namespace qel {

class CLevelMeterListener;
class CObject;
class CValueList;

// How a list of linear values becomes one value.
enum ComboMode : int32_t { kComboSum = 0, kComboMax = 1, kComboMin = 2, kComboAvg = 3, kComboRms = 4 };

// The mode named by `text` ("sum", "max", "min", "avg", "rms", exactly);
// false for any other text.
bool parseComboMode(const CString& text, int32_t& mode);

// The combination of n values under `mode`; an empty list gives 0 and false.
bool combineValues(const double* values, int32_t n, int32_t mode, double& out);

// A linear meter value in dB as the listeners and the sums take it:
// 20 log10(|x| + 1e-15), so never below -300.
double levelMeterToDb(double x);

class CLevelMeterListenerOwner : public CCheckedObject {
public:
    CLevelMeterListenerOwner() = default;
    ~CLevelMeterListenerOwner() override = default;

    // --- notifications and queries of the listeners, in slot order
    // The levels of a listener changed; its error is logged by the listener.
    [[nodiscard]] virtual CErrorTrace* onLevelsUpdated() { return nullptr; }
    // band -1: every band; time -1.0 after a reset or expiry, 0.0 after
    // channels of other groups were cleared.
    virtual void onBandLevelsChanged(int32_t /*listener*/, int32_t /*band*/, double /*time*/) {}
    // channel -1 with time 0.0: every channel was reset.
    virtual void onChannelLevelChanged(int32_t /*listener*/, int32_t /*channel*/, double /*time*/) {}
    // A record of a listener in raw mode (channel -1 after a reset).
    virtual void onRawRecord(int32_t /*listener*/, int32_t /*channel*/, double /*time*/, double /*level*/,
                             double /*peak*/) {}
    virtual bool isInverted() { return false; }
    virtual bool isMultibandDisplay() { return false; }
    // True: listeners keep channel values linear instead of dB.
    virtual bool isRawData() { return false; }
    virtual bool isShowAllChannels() { return showAllChannels; }
    virtual bool isZeroBase() { return false; }
    virtual void onChannelCountChanged(int32_t /*listener*/) {}
    virtual void onChannelGroupsChanged() {}

    // Reads "combo-mode", "combo-mode-peak" and, with "use-channel-routing",
    // the lists "audio-channels-list" and "audio-in-channel-labels" of
    // `object`, then attaches the object's listener children in child order.
    [[nodiscard]] CErrorTrace* init(CObject* object);

    int32_t getListenerCount() const { return listeners.count(); }
    CLevelMeterListener* getListener(int32_t i) const { return listeners[i]; }

    // -1: every band; 0 or more: only that band, filed as band 0.
    int32_t acceptSingleBand = -1;
    bool showAllChannels = false;
    // Not owned (children of the object).
    CPtrList<CLevelMeterListener> listeners;
    bool layoutDirty = true;
    int32_t comboMode = kComboSum;
    int32_t comboModePeak = kComboMax;
};

}  // namespace qel
