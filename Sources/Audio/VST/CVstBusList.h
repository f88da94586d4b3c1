// The buses a VST3 component shows its host: audio and event buses in each
// direction, with their names, types, flags, arrangements and activation.
#pragma once

#include "Audio/VST/VstComponent.h"

namespace qel {
namespace vst {

struct CVstBus {
    String128 name;
    BusType busType = kMain;
    uint32 flags = 0;
    // Audio buses: the speakers; the channel count is the number of bits set.
    SpeakerArrangement arrangement = 0;
    // Event buses: the number of channels.
    int32 eventChannels = 0;
    bool active = false;
};

// Fixed capacity: nothing is allocated, so every query may come from any thread
// that does not change the list at the same time.
class CVstBusList {
public:
    static constexpr int32 kMaxBusesPerList = 4;

    // False when that list is full.
    bool addAudioBus(BusDirection dir, const CString& name, BusType busType, uint32 flags,
                     SpeakerArrangement arrangement);
    bool addEventBus(BusDirection dir, const CString& name, int32 channels, BusType busType, uint32 flags);
    void removeAudioBuses();
    void removeAll();

    // 0 for an unknown media type or direction.
    int32 getBusCount(MediaType type, BusDirection dir) const;
    // kInvalidArgument (bus untouched) for an unknown type, direction or index.
    tresult getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& bus) const;
    // Audio buses only; kInvalidArgument (arr untouched) for a bad direction or index.
    tresult getArrangement(BusDirection dir, int32 index, SpeakerArrangement& arr) const;
    tresult setArrangement(BusDirection dir, int32 index, SpeakerArrangement arr);
    tresult activateBus(MediaType type, BusDirection dir, int32 index, TBool state);
    // Null for an unknown type, direction or index.
    const CVstBus* getBus(MediaType type, BusDirection dir, int32 index) const;

private:
    struct CList {
        CVstBus buses[kMaxBusesPerList];
        int32 count = 0;
    };

    CList* list(MediaType type, BusDirection dir);
    const CList* list(MediaType type, BusDirection dir) const;
    bool add(MediaType type, BusDirection dir, const CString& name, BusType busType, uint32 flags,
             SpeakerArrangement arrangement, int32 eventChannels);

    CList m_lists[kNumMediaTypes][2];
};

}  // namespace vst
}  // namespace qel
