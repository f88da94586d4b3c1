// Checks shared by the window services (X11 and the headless twin), so that
// both refuse the same parameters with the same words.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Window.h"

namespace qel {
namespace platform {

bool windowSizeValid(int32_t width, int32_t height);
// "Bad window size W x H (1 to 16384)".
std::string windowSizeError(int32_t width, int32_t height);
// Device pixels of a length in window units at `scale`, rounded up; held
// below 2^30, so that a refused size stays refusable.
int32_t devicePixels(int32_t units, double scale);
// Empty when `params` can make a window; else why not: a child without a
// parent, a parent id no X11 window can have (beyond 32 bits), a bad size.
// Whether the parent exists is the service's own check.
std::string windowParamsError(const CWindowParams& params);

}  // namespace platform
}  // namespace qel
