#include "Audio/Filters/CAudioFilterGen.h"

namespace qel {

void CAudioFilterBypassGen::calcCoeffs(CAudioFilterSectionList&, const CAudioFilterPoints&, CDCDAWContext*, double) {}

}  // namespace qel
