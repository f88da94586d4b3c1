// Checked as a source of the interface layer by the layer check, which must reject it: the
// interface reaches the audio side only through the converters and the message link. Never
// compiled.
#include "Audio/CAudioWrapper.h"
