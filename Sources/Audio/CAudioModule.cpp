#include "Audio/CAudioModule.h"

namespace qel {

void CAudioModule::init() {}

void CAudioModule::reset() {}

void CAudioModule::prepare() {}

void CAudioModule::bindParams() {}

}  // namespace qel
