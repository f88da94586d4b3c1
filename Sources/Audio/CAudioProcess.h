// The container process made from an "audio:process-def" definition. It
// forwards its output to inner processes (directOutput false).
#pragma once

#include "Audio/CAudioProcessBase.h"

namespace qel {

class CAudioProcess : public CAudioProcessBase {
public:
    CAudioProcess();
};

}  // namespace qel
