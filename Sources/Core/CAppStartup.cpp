// The library's start-up object. It is linked into plug-in modules only (not
// into the framework library that tests and tools link), after every other
// object of the framework, so that it is constructed last and destroyed first.
#include "Core/CApplication.h"
#include "Core/CResourceReader.h"
#include "Core/CSystem.h"

namespace qel {

namespace {

struct CAppStartup {
    CAppStartup() {
        appInitStatics();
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
