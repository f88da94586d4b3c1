// Loads a plug-in bundle as a Linux host does: the module file, its three
// entry points, ModuleEntry, the factory and its interfaces; unloads with
// ModuleExit and closes the module.
#pragma once

#include <string>

#include "Audio/VST/VstBase.h"
#include "Core/CErrorTrace.h"

namespace qel {
namespace host {

using ModuleEntryFunc = bool (*)(void*);
using ModuleExitFunc = bool (*)();
using GetFactoryFunc = vst::IPluginFactory* (*)();

// The module file of a bundle: "<dir>/X.vst3" → "<dir>/X.vst3/Contents/<arch>-linux/X.so";
// any other path is taken as the module itself.
std::string bundleModulePath(const std::string& path);

class CHostLoader {
public:
    CHostLoader() = default;
    CHostLoader(const CHostLoader&) = delete;
    CHostLoader& operator=(const CHostLoader&) = delete;
    ~CHostLoader();

    // Opens the module, refuses it when an entry point is missing (naming it),
    // calls ModuleEntry and takes the factory's interfaces.
    [[nodiscard]] CErrorTrace* load(const std::string& bundlePath);
    // Releases the factory, calls ModuleExit and closes the module; an error
    // when ModuleExit answers false or the module stays mapped.
    [[nodiscard]] CErrorTrace* unload();

    bool isLoaded() const { return m_module != nullptr; }
    const std::string& modulePath() const { return m_path; }
    void* module() const { return m_module; }
    vst::IPluginFactory* factory() const { return m_factory; }
    vst::IPluginFactory2* factory2() const { return m_factory2; }
    vst::IPluginFactory3* factory3() const { return m_factory3; }

    ModuleEntryFunc moduleEntry = nullptr;
    ModuleExitFunc moduleExit = nullptr;
    GetFactoryFunc getPluginFactory = nullptr;

private:
    void releaseFactory();

    std::string m_path;
    void* m_module = nullptr;
    vst::IPluginFactory* m_factory = nullptr;
    vst::IPluginFactory2* m_factory2 = nullptr;
    vst::IPluginFactory3* m_factory3 = nullptr;
};

}  // namespace host
}  // namespace qel
