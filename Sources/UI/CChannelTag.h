// The tag of an internal channel in the channel lists of the routing and in
// the analysis views that match records against them.
#pragma once

#include <cstdint>

#include "Core/CString.h"

namespace qel {

// The code of the one character that tags internal channel c (from 0): "1"
// for the first, then on past "9" with ":", ";", "<" ... (32-bit beyond 255).
inline uint32_t channelTagCode(int32_t channel) { return 49u + static_cast<uint32_t>(channel); }

inline CString channelTag(int32_t channel) {
    CString t;
    t.appendCode(channelTagCode(channel));
    return t;
}

// The index of the first of the first `count` texts that tags `channel`; -1
// when none does or the channel is negative.
inline int32_t findChannelTag(const CStringArray& texts, int32_t count, int32_t channel) {
    if (channel < 0) return -1;
    const uint32_t code = channelTagCode(channel);
    for (int32_t i = 0; i < count && i < texts.count(); ++i)
        if (texts[i].length() == 1 && texts[i].at(0) == code) return i;
    return -1;
}

}  // namespace qel
