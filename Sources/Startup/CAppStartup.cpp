// The library's start-up object. It is linked into plug-in modules only (not
// into the layer libraries that tests and tools link), after every layer, so
// that it is constructed last and destroyed first.
#include "Core/CApplication.h"
#include "Core/CLog.h"
#include "Core/CResourceReader.h"
#include "Core/CSystem.h"
#include "Startup/AppLayers.h"

namespace qel {

namespace {

struct CAppStartup {
    CAppStartup() {
        appInstallLayers();
        appInitStatics();
        logStartAppLog();
        resourceSetAppTable(resourceEmbeddedTable());
        CErrorTrace* e = CApplication::createInstance();
        CSystem::showErrorAlert(e);
    }
    ~CAppStartup() {
        if (CApplication* app = CApplication::getInstance()) CApplication::finalize(app);
    }
};

CAppStartup gStartup;

}  // namespace

}  // namespace qel
