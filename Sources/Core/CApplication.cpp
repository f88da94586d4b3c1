/*
 * Builds the library's process-wide state, creates the single application object on top of it and
 * frees that object at unload. The state sits in function-local statics, each built at its first
 * call; appInitStatics touches them in one fixed order and the language destroys them in reverse.
 * createInstance runs the layers' hooks and then init, which registers classes and resources
 * before the shared root is built from its description. init prints its failures and goes on, so
 * one failing step does not stop start-up. Layers must be installed with appSetLayers before that.
 */
#include "Core/CApplication.h"

#include <cstdlib>
#include <new>

#include "Core/CAppData.h"
#include "Core/CLog.h"
#include "Core/CMemPool.h"
#include "Core/CNotifyServer.h"
#include "Core/CObject.h"
#include "Core/CResourceReader.h"
#include "Core/CSpinLock.h"
#include "Core/CSystem.h"
#include "Core/CThread.h"

namespace qel {

namespace {

// Read by every timing line; taken with the pools, before any other static.
__attribute__((init_priority(101))) const std::chrono::steady_clock::time_point gLoadTime =
    std::chrono::steady_clock::now();

// Set before init runs and cleared before the object is destroyed, so getInstance does not hand
// out an object under destruction.
CApplication* gApplication = nullptr;

// The layers' start-up contributions, in order (appSetLayers).
const CAppLayer* gLayers = nullptr;
// Zero whenever gLayers is null, so the loops need no null test.
int32_t gLayerCount = 0;

struct CSeedCounter {
    CSpinLock lock;
    uint64_t counter = 0;
    uint8_t* block = nullptr;

    // Multiplies to 128 bits and xors the two halves, so the upper bits of the product reach the
    // result too. With a = 2 to the power 63 and b = 4, the upper half is 2 and the lower 0,
    // giving 2.
    static uint64_t fold(uint64_t a, uint64_t b) {
        const unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
        return static_cast<uint64_t>(p >> 64) ^ static_cast<uint64_t>(p);
    }

    // Mixes the wall clock with a heap, an object and a stack address, so that separate processes
    // are unlikely to count from the same start.
    CSeedCounter() {
        // Wanted for its address alone; the byte is never read. Should malloc fail, the address
        // adds zero and free accepts the null.
        block = static_cast<uint8_t*>(std::malloc(1));
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        const uint64_t us = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(now).count());
        int onStack = 0;
        // Whole seconds and the microseconds left over are separate factors: 5250000 gives 5 and
        // 250000. The added constants keep a remainder of 0 from turning the product into 0.
        uint64_t v = fold(us / 1000000 + 0x9E3779B97F4A7C15ull, us % 1000000 + 0xC2B2AE3D27D4EB4Full);
        v = fold(v ^ reinterpret_cast<uintptr_t>(block), 0xD6E8FEB86659FD93ull);
        v = fold(v ^ reinterpret_cast<uintptr_t>(this), 0xA0761D6478BD642Full);
        v = fold(v ^ reinterpret_cast<uintptr_t>(&onStack), 0xE7037ED1A0B428DBull);
        counter = v;
    }
    ~CSeedCounter() { std::free(block); }
};

CSeedCounter& seedCounter() {
    static CSeedCounter s;
    return s;
}

struct CIdentity {
    CString author{"Quelmar"};
    CString maker{"Quelmar"};
    CString category{"Audio Plug-Ins"};
    CString product{"TESK Plus"};
    CString title{"TESK Plus"};
    CString format{"VST3"};
};

CIdentity& identity() {
    static CIdentity s;
    return s;
}

// Parsed once, at first use; callers get the map by const reference.
struct CBuildInfo {
    CStringMap<CString> map;
    CBuildInfo() { appParseBuildInfo(appBuildString(), map); }
};

CBuildInfo& buildInfo() {
    static CBuildInfo s;
    return s;
}

// Destroys the shared root with its tree at unload, after the application and
// before the settings stores.
struct CSharedRootKeeper {
    ~CSharedRootKeeper() {
        if (CObject* root = CObject::getSharedRoot()) {
            // Cleared first, so that code run by destroy finds no shared root instead of one half
            // taken down.
            CObject::setSharedRoot(nullptr);
            root->destroy();
        }
    }
};

// The object holds no data; the first call only fixes when its destructor runs relative to the
// other statics.
CSharedRootKeeper& sharedRootKeeper() {
    static CSharedRootKeeper s;
    return s;
}

// Stops at the first failing step and undoes nothing; the caller decides what becomes of the
// object.
[[nodiscard]] CErrorTrace* runLifeCycle(CObject* object) {
    CErrorTrace* e = object->init();
    if (!e) e = object->createChilds();
    if (!e) e = object->initChilds();
    return e;
}

}  // namespace

// ---------------------------------------------------------------------------
// Process-wide state

void appInitStatics() {
    // Moving a line here also moves its destruction: a static first built here outlives those
    // built after it. createInstance calls this again and finds them built.
    appLoadTime();                 // load time
    seedCounter();                 // process seed counter
    logGetPath();                  // log mutex
    memPoolTable();                // pools
    benchCounter(0);               // bench counters
    CString::empty();              // shared empty string
    buildInfo();                   // build information
    CSystem::getBundlePath();      // bundle path and folder
    identity();                    // identity strings
    CThread::currentThreadName();  // thread-name registry
    resourceCount();               // resource map
    setXMLResourceOpener(resourceOpenXML);
    appDataGlobal();  // settings stores
    appDataGroup();
    appDataLocal();
    // Built after the stores and so destroyed before them, which leaves the stores in place while
    // the shared tree goes.
    sharedRootKeeper();        // shared root, destroyed after the application
    CClassInfo::getDefault();  // event table of root objects
    // The registries and caches of the other subsystems follow here, each
    // touched once so that it is built before the application and destroyed
    // after it.
}

std::chrono::steady_clock::time_point appLoadTime() { return gLoadTime; }

double appSecondsSinceLoad() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - gLoadTime).count();
}

// Counts up before returning, so the first caller gets the start value plus 1; the lock keeps two
// threads from drawing the same number.
uint64_t appTakeSeed() {
    CSeedCounter& s = seedCounter();
    CSpinLockGuard lock(s.lock);
    return ++s.counter;
}

const char* appBuildString() {
    return "_build-arch-list=x86_64;_build-plat=gcc-linux64;_bundle-id=com.quelmar.teskplus.vst3;"
           "_is-release-version=true;_plugin-format=VST3";
}

const CStringMap<CString>& appBuildInfo() { return buildInfo().map; }

// Adds to the map without clearing it. The text "a=1;b;a=2=3" leaves a with "2" and b with an
// empty value.
void appParseBuildInfo(const char* text, CStringMap<CString>& map) {
    CStringArray pieces;
    CString(text).split(';', pieces, false, true);
    for (int32_t i = 0; i < pieces.count(); ++i) {
        CStringArray parts;
        pieces[i].split('=', parts, true, true);
        if (parts.count() == 0) continue;
        map.findOrInsert(parts[0])->value = parts.count() > 1 ? parts[1] : CString();
    }
}

const CString& appAuthorName() { return identity().author; }
const CString& appMakerName() { return identity().maker; }
const CString& appCategoryName() { return identity().category; }
const CString& appProductName() { return identity().product; }
const CString& appProductTitle() { return identity().title; }
const CString& appPluginFormat() { return identity().format; }

void appSetLayers(const CAppLayer* layers, int32_t count) {
    gLayers = count > 0 ? layers : nullptr;
    gLayerCount = count > 0 ? count : 0;
}

CErrorTrace* appCreateHook() { return nullptr; }

void appDestroyHook() {}

// ---------------------------------------------------------------------------
// CApplication

CApplication* CApplication::getInstance() { return gApplication; }

CErrorTrace* CApplication::createInstance() {
    if (gApplication) return QEL_ERROR("@qelstr_CApplication_createInstance_Exists Application already exists.");
    appInitStatics();
    // These hooks run before the application object exists, so getInstance still returns null
    // inside them.
    for (int32_t i = 0; i < gLayerCount; ++i)
        if (gLayers[i].create) gLayers[i].create();
    CSystem::initBundlePaths();
    // Placement new on memory from memAlloc, which is why finalize calls the destructor itself and
    // returns the block with memFree.
    CApplication* app = new (memAlloc(sizeof(CApplication))) CApplication();
    gApplication = app;
    CErrorTrace* e = init(app);
    return QEL_PASS(e);
}

CErrorTrace* CApplication::init(CApplication*) {
    logLine("Initializing application...");
    CClassInfo::getDefault();
    // Each table's error is printed and freed on its own, so a failing layer does not keep the
    // next one from registering.
    for (int32_t i = 0; i < gLayerCount; ++i)
        if (gLayers[i].classTable) errorTracePrintFree(registerCreators(gLayers[i].classTable()));
    resourceRegisterTable(resourceGetAppTable());
    for (int32_t i = 0; i < gLayerCount; ++i)
        if (gLayers[i].beforeSharedObject) gLayers[i].beforeSharedObject();
    errorTracePrintFree(initSharedObject("SharedData.xml"));
    return nullptr;
}

CErrorTrace* CApplication::registerCreators(const CClassIdEntry* table) {
    CErrorTrace* e = registerClassTable(table);
    return QEL_PASS(e);
}

CErrorTrace* CApplication::initSharedObject(const CString& name) {
    if (CObject::getSharedRoot())
        return QEL_ERROR("@qelstr_CApplication_initSharedObject Shared object already exists.");
    // Makes sure the keeper exists before the root does, even for a caller that skipped
    // appInitStatics.
    sharedRootKeeper();
    CObject* root = new CObject();
    // Published before it is built, so that code run while the description loads can already find
    // it. A failure below leaves it for the keeper to destroy.
    CObject::setSharedRoot(root);
    root->initRoot(nullptr);
    CErrorTrace* e = name.isEmpty() ? runLifeCycle(root) : root->loadXMLData(name, true);
    return QEL_PASS(e);
}

CErrorTrace* CApplication::initRootObject(CApplication*, CObject** root, const CString& name) {
    if (!CObject::getSharedRoot()) return QEL_ERROR("@qelstr_CApplication_initRootObject No shared object created.");
    CObject* object = new CObject();
    object->initRoot(new CNotifyServer());
    CErrorTrace* e = name.isEmpty() ? runLifeCycle(object) : object->loadXMLData(name, true);
    // The caller never sees a root that failed to build, so it has to be destroyed here.
    if (e) {
        object->destroy();
        return QEL_PASS(e);
    }
    *root = object;
    return nullptr;
}

void CApplication::finalize(CApplication* app) {
    logLine("Finalizing application...");
    if (!app) return;
    if (gApplication == app) gApplication = nullptr;
    app->~CApplication();
    memFree(app);
}

}  // namespace qel
