// Application start-up and shutdown, and the process-wide state built when the
// library is loaded.
//
// The plug-in module's start-up object (the start-up library, linked after
// every layer so that it is built last) hands over the layers' start-up
// contributions (appSetLayers), then runs appInitStatics and
// CApplication::createInstance on the loading thread before the host calls
// anything; at unload it finalises the application first, and the static
// objects go in the reverse order of their creation.
#pragma once

#include <chrono>
#include <cstdint>

#include "Core/CClassRegistry.h"
#include "Core/CErrorTrace.h"
#include "Core/CMap.h"
#include "Core/CString.h"

namespace qel {

class CObject;

// What one layer adds to the application's start-up. Null members are
// skipped.
struct CAppLayer {
    // Run by createInstance before the bundle is looked up.
    void (*create)();
    // The layer's class-id table, registered by init.
    const CClassIdEntry* (*classTable)();
    // Run by init after the class tables and resources are registered, before
    // the shared description is loaded.
    void (*beforeSharedObject)();
};

// Installs the layers that createInstance and init run, in start-up order
// (the array is kept by the caller; count 0 installs none). Called by the
// start-up library before the application is created.
void appSetLayers(const CAppLayer* layers, int32_t count);

// The one application object of the process: a handle whose existence means
// that the application is initialised. Its operations work on process-wide
// state.
class CApplication {
public:
    // Runs the layers' create hooks (the FFT processor level), finds the
    // bundle, creates the application and runs init. Fails only when an
    // application exists.
    [[nodiscard]] static CErrorTrace* createInstance();
    // "Initializing application...", the layers' class-id tables, the
    // embedded resources, the layers' hooks before the shared root (the
    // preset-list reader) and the shared root from "SharedData.xml". Failed
    // steps are printed to the log and start-up goes on; returns null.
    [[nodiscard]] static CErrorTrace* init(CApplication* app);
    // Registers one class-id table; the first failure ends the table.
    [[nodiscard]] static CErrorTrace* registerCreators(const CClassIdEntry* table);
    // Creates the shared root ("shared::") and builds it from the named
    // description (an empty name runs the plain life cycle). The root stays
    // in place on failure; it is destroyed at unload.
    [[nodiscard]] static CErrorTrace* initSharedObject(const CString& name);
    // A new root with its own named-event server, built from the named
    // description or (empty name) by init, createChilds and initChilds. The
    // caller owns it (CObject::destroy). On failure *root is left untouched.
    [[nodiscard]] static CErrorTrace* initRootObject(CApplication* app, CObject** root, const CString& name);
    // "Finalizing application..." and frees the application; neither the
    // shared root nor any other root is destroyed.
    static void finalize(CApplication* app);

    // The application, or null before creation and after finalisation.
    static CApplication* getInstance();

private:
    CApplication() = default;
};

// Called by the plug-in wrapper's constructor and destructor.
[[nodiscard]] CErrorTrace* appCreateHook();
void appDestroyHook();

// Builds the process-wide state in its fixed order (each piece once).
void appInitStatics();

// The moment the library was loaded, and the seconds since then.
std::chrono::steady_clock::time_point appLoadTime();
double appSecondsSinceLoad();

// Process seed counter: each call returns a new value. Any thread.
uint64_t appTakeSeed();

// Build information: "name=value" pairs separated by ";".
const char* appBuildString();
const CStringMap<CString>& appBuildInfo();
// Splits at ";" (empty pieces dropped), then at "=" (first part the key,
// second the value, empty without "="; later parts ignored); a later key
// replaces an earlier one.
void appParseBuildInfo(const char* text, CStringMap<CString>& map);

// Identity strings.
const CString& appAuthorName();
const CString& appMakerName();     // "Quelmar"
const CString& appCategoryName();  // "Audio Plug-Ins"
const CString& appProductName();   // "TESK Plus"
const CString& appProductTitle();  // "TESK Plus"
const CString& appPluginFormat();  // "VST3"

}  // namespace qel
