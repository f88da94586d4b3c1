// Something that follows the pointer and must hear when the interface itself
// moves it (a running drag), listed in the window shared data. Main thread.
#pragma once

#include "Core/CCheckedObject.h"

namespace qel {

class CHIDInfoUpdateHandler : public CCheckedObject {
public:
    // The window has just moved the pointer.
    virtual void updateHIDInfo() = 0;
};

}  // namespace qel
