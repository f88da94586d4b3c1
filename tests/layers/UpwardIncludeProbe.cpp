// Checked as a source of the core layer by the layer check, which must reject it: the core layer
// may not use the audio layer. Never compiled.
#include "Audio/AudioClassTable.h"
