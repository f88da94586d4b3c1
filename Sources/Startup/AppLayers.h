// The start-up contributions of every layer (class-id tables and hooks),
// composed above all of them in their fixed order and handed to the
// application.
#pragma once

#include <cstdint>

#include "Core/CApplication.h"

namespace qel {

// The layers in start-up order: fft, core, gfx, audio. *count receives their
// number.
const CAppLayer* appLayers(int32_t* count);
// Hands appLayers to the application (appSetLayers); before createInstance.
void appInstallLayers();

}  // namespace qel
