// The conformance checks a host's validator makes, run on a loaded bundle.
// Each has a name; a failed one explains itself in one line.
#pragma once

#include <string>
#include <vector>

namespace qel {
namespace host {

class CHostLoader;

// The names in running order; "module.unload" (last) unloads the bundle.
const std::vector<std::string>& checkNames();

// Runs the named check; false with `detail` when it fails or is unknown.
bool runCheck(CHostLoader& loader, const std::string& name, std::string& detail);

// Loads the bundle and runs every check: "ok <name>" or "FAIL <name>: <detail>"
// lines and a summary "checks: N passed, M failed". The count of failures
// (a bundle that does not load counts as one).
int runAllChecks(const std::string& bundlePath, std::string& out);

}  // namespace host
}  // namespace qel
