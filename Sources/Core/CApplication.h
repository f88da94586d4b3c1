// Application start-up and shutdown, and the process-wide state built when the
// library is loaded.
//
// The plug-in module's start-up object (CAppStartup.cpp, linked after the
// framework so that it is built last) runs appInitStatics and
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

// The one application object of the process: a handle whose existence means
// that the application is initialised. Its operations work on process-wide
// state.
class CApplication {
public:
    // Selects the FFT processor level, finds the bundle, creates the
    // application and runs init. Fails only when an application exists.
    static CErrorTrace* createInstance();
    // "Initializing application...", the class-id tables, the embedded
    // resources and the shared root from "SharedData.xml". Failed steps are
    // printed to the log and start-up goes on; returns null.
    static CErrorTrace* init(CApplication* app);
    // Registers one class-id table; the first failure ends the table.
    static CErrorTrace* registerCreators(const CClassIdEntry* table);
    // Creates the shared root ("shared::") and builds it from the named
    // description (an empty name runs the plain life cycle). The root stays
    // in place on failure; it is destroyed at unload.
    static CErrorTrace* initSharedObject(const CString& name);
    // A new root with its own named-event server, built from the named
    // description or (empty name) by init, createChilds and initChilds. The
    // caller owns it (CObject::destroy). On failure *root is left untouched.
    static CErrorTrace* initRootObject(CApplication* app, CObject** root, const CString& name);
    // "Finalizing application..." and frees the application; neither the
    // shared root nor any other root is destroyed.
    static void finalize(CApplication* app);

    // The application, or null before creation and after finalisation.
    static CApplication* getInstance();

private:
    CApplication() = default;
};

// Called by the plug-in wrapper's constructor and destructor.
CErrorTrace* appCreateHook();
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
