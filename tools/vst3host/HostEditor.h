// The editor command: the plug-in's view opened in an X11 window of the
// host's own, driven by the host's run loop, timed and measured.
#pragma once

#include <string>

#include "Core/CErrorTrace.h"

namespace qel {
namespace host {

class CHostLoader;

struct CEditorOptions {
    // How long the open editor idles while its CPU time is measured.
    double seconds = 2.0;
    // Where to write a PNG of the editor's window; none when empty.
    std::string pngPath;
    // The content scale the host sets before each attach; none when 0.
    double contentScale = 0.0;
};

// Opens the editor twice (the first as a warm-up) and prints the time of
// both, checks the editor's window size, the size constraint, a resize and a
// second attach, measures the CPU time of the idle editor and writes the
// snapshot. Fails when there is no display or the view refuses a step.
[[nodiscard]] CErrorTrace* runEditor(CHostLoader& loader, const CEditorOptions& options, std::string& out);

}  // namespace host
}  // namespace qel
