// The bundle's exported entry points; compiled into the module only.
#include "Audio/VST/CVstFactory.h"

#define TESK_VST_EXPORT extern "C" __attribute__((visibility("default")))

TESK_VST_EXPORT qel::vst::IPluginFactory* GetPluginFactory() { return qel::vst::pluginFactory(); }

// The application is started by the module's static initialiser already.
TESK_VST_EXPORT bool ModuleEntry(void* handle) { return qel::vst::moduleEntry(handle); }

TESK_VST_EXPORT bool ModuleExit() { return qel::vst::moduleExit(); }

TESK_VST_EXPORT bool bundleEntry(void*) { return true; }

TESK_VST_EXPORT bool bundleExit() { return true; }
