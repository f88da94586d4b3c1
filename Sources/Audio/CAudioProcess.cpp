#include "Audio/CAudioProcess.h"

namespace qel {

CAudioProcess::CAudioProcess() { m_directOutput = false; }

}  // namespace qel
