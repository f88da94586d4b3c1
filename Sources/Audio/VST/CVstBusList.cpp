/*
 * Holds one fixed array of buses for each pair of media type and direction. list() turns such a
 * pair into its array or null, getBus() adds the index check, and the queries and setters build on
 * these two. Only the first `count` entries of an array are live; add() appends there, and removal
 * just sets the count back.
 */
#include "Audio/VST/CVstBusList.h"

#include "Core/CString.h"

namespace qel {
namespace vst {

bool CVstBusList::addAudioBus(BusDirection dir, const CString& name, BusType busType, uint32 flags,
                              SpeakerArrangement arrangement) {
    return add(kAudio, dir, name, busType, flags, arrangement, 0);
}

bool CVstBusList::addEventBus(BusDirection dir, const CString& name, int32 channels, BusType busType, uint32 flags) {
    return add(kEvent, dir, name, busType, flags, 0, channels);
}

bool CVstBusList::add(MediaType type, BusDirection dir, const CString& name, BusType busType, uint32 flags,
                      SpeakerArrangement arrangement, int32 eventChannels) {
    CList* l = list(type, dir);
    // A full list is left as it was: with room for 4, the fifth bus is refused.
    if (!l || l->count >= kMaxBusesPerList) return false;
    CVstBus& bus = l->buses[l->count];
    // The slot may still hold a bus removed earlier; without this reset its activation would carry
    // over, since nothing below sets it.
    bus = CVstBus();
    toString128(name, bus.name);
    bus.busType = busType;
    bus.flags = flags;
    bus.arrangement = arrangement;
    bus.eventChannels = eventChannels;
    ++l->count;
    return true;
}

// The entries stay in memory, so a pointer kept from getBus() will show whatever bus is added in
// that slot next.
void CVstBusList::removeAudioBuses() {
    m_lists[kAudio][kInput].count = 0;
    m_lists[kAudio][kOutput].count = 0;
}

void CVstBusList::removeAll() {
    removeAudioBuses();
    m_lists[kEvent][kInput].count = 0;
    m_lists[kEvent][kOutput].count = 0;
}

CVstBusList::CList* CVstBusList::list(MediaType type, BusDirection dir) {
    // Both values index m_lists directly, so anything out of range must stop here.
    if (type < 0 || type >= kNumMediaTypes || (dir != kInput && dir != kOutput)) return nullptr;
    return &m_lists[type][dir];
}

const CVstBusList::CList* CVstBusList::list(MediaType type, BusDirection dir) const {
    return const_cast<CVstBusList*>(this)->list(type, dir);
}

const CVstBus* CVstBusList::getBus(MediaType type, BusDirection dir, int32 index) const {
    const CList* l = list(type, dir);
    if (!l || index < 0 || index >= l->count) return nullptr;
    return &l->buses[index];
}

int32 CVstBusList::getBusCount(MediaType type, BusDirection dir) const {
    const CList* l = list(type, dir);
    return l ? l->count : 0;
}

tresult CVstBusList::getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& info) const {
    const CVstBus* bus = getBus(type, dir, index);
    if (!bus) return kInvalidArgument;
    info.mediaType = type;
    info.direction = dir;
    // An audio bus has one channel per speaker bit, so an arrangement of binary 11 gives 2; an
    // event bus carries its own number.
    info.channelCount = type == kAudio ? __builtin_popcountll(bus->arrangement) : bus->eventChannels;
    copyString128(info.name, bus->name);
    info.busType = bus->busType;
    info.flags = bus->flags;
    return kResultOk;
}

tresult CVstBusList::getArrangement(BusDirection dir, int32 index, SpeakerArrangement& arr) const {
    const CVstBus* bus = getBus(kAudio, dir, index);
    if (!bus) return kInvalidArgument;
    arr = bus->arrangement;
    return kResultOk;
}

tresult CVstBusList::setArrangement(BusDirection dir, int32 index, SpeakerArrangement arr) {
    CVstBus* bus = const_cast<CVstBus*>(getBus(kAudio, dir, index));
    if (!bus) return kInvalidArgument;
    // Only the speakers change; name, flags and activation stay, and getBusInfo() reports the new
    // channel count from then on.
    bus->arrangement = arr;
    return kResultOk;
}

tresult CVstBusList::activateBus(MediaType type, BusDirection dir, int32 index, TBool state) {
    CVstBus* bus = const_cast<CVstBus*>(getBus(type, dir, index));
    if (!bus) return kInvalidArgument;
    // Any non-zero state activates, and repeating a state is accepted.
    bus->active = state != 0;
    return kResultTrue;
}

}  // namespace vst
}  // namespace qel
