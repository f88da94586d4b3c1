/*
 * Turns a bundle path into a module file, opens it, resolves three entry points and holds the
 * factory interfaces until unloading. Loading runs in stages, and a failure at each stage undoes
 * what the earlier ones did before returning an error. m_module marks the boundary: it is set only
 * once ModuleEntry has answered true, so unload calls ModuleExit only after a successful entry.
 */
#include "HostLoader.h"

#include <filesystem>

#include "platform/Module.h"

namespace qel {
namespace host {

namespace {

#if defined(__x86_64__)
constexpr const char* kArchFolder = "x86_64-linux";
#elif defined(__aarch64__)
constexpr const char* kArchFolder = "aarch64-linux";
#else
constexpr const char* kArchFolder = "unknown-linux";
#endif

CString text(const char* s) {
    CString out;
    out.assignUtf8(s);
    return out;
}
CString text(const std::string& s) { return text(s.c_str()); }

}  // namespace

std::string bundleModulePath(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path p(path);
    // A trailing slash leaves the path without a filename, so "/a/X.vst3/" becomes "/a/X.vst3"
    // here and, on x86_64, ends as "/a/X.vst3/Contents/x86_64-linux/X.so".
    if (!p.has_filename()) p = p.parent_path();
    // The error_code overload makes a failed lookup count as "not a directory" instead of
    // throwing.
    if (p.extension() != ".vst3" || !fs::is_directory(p, ec)) return path;
    return (p / "Contents" / kArchFolder / (p.stem().string() + ".so")).string();
}

CHostLoader::~CHostLoader() { errorTraceFree(unload()); }

CErrorTrace* CHostLoader::load(const std::string& bundlePath) {
    if (m_module) return QEL_ERROR("a module is loaded already");
    m_path = bundleModulePath(bundlePath);
    char error[512] = {};
    void* module = platform::moduleOpen(m_path.c_str(), error, sizeof(error));
    if (!module) return QEL_ERROR("cannot open %1: %2", text(m_path), text(error));
    const char* names[3] = {"ModuleEntry", "ModuleExit", "GetPluginFactory"};
    void* symbols[3] = {};
    for (int i = 0; i < 3; ++i) {
        symbols[i] = platform::moduleSymbol(module, names[i]);
        if (!symbols[i]) {
            platform::moduleClose(module);
            return QEL_ERROR("%1 does not export %2", text(m_path), text(names[i]));
        }
    }
    moduleEntry = reinterpret_cast<ModuleEntryFunc>(symbols[0]);
    moduleExit = reinterpret_cast<ModuleExitFunc>(symbols[1]);
    getPluginFactory = reinterpret_cast<GetFactoryFunc>(symbols[2]);
    if (!moduleEntry(module)) {
        platform::moduleClose(module);
        return QEL_ERROR("ModuleEntry of %1 answered false", text(m_path));
    }
    // From here on, failures go through unload, which pairs the entry with ModuleExit; the earlier
    // ones close the module directly.
    m_module = module;
    vst::IPluginFactory* entry = getPluginFactory();
    if (!entry) {
        errorTraceFree(unload());
        return QEL_ERROR("GetPluginFactory of %1 returned null", text(m_path));
    }
    void* obj = nullptr;
    if (entry->queryInterface(vst::IPluginFactory::iid.bytes, &obj) != vst::kResultOk || !obj) {
        // The reference is dropped before unload because the factory's code lives in the module.
        entry->release();
        errorTraceFree(unload());
        return QEL_ERROR("the factory of %1 does not answer IPluginFactory", text(m_path));
    }
    m_factory = static_cast<vst::IPluginFactory*>(obj);
    // The two newer interfaces are optional: their pointers stay null when the factory does not
    // answer them.
    if (entry->queryInterface(vst::IPluginFactory2::iid.bytes, &obj) == vst::kResultOk)
        m_factory2 = static_cast<vst::IPluginFactory2*>(obj);
    if (entry->queryInterface(vst::IPluginFactory3::iid.bytes, &obj) == vst::kResultOk)
        m_factory3 = static_cast<vst::IPluginFactory3*>(obj);
    // Each successful query holds its own reference, so the one from GetPluginFactory can go.
    entry->release();
    return nullptr;
}

void CHostLoader::releaseFactory() {
    if (m_factory3) m_factory3->release();
    if (m_factory2) m_factory2->release();
    if (m_factory) m_factory->release();
    m_factory = nullptr;
    m_factory2 = nullptr;
    m_factory3 = nullptr;
}

CErrorTrace* CHostLoader::unload() {
    if (!m_module) return nullptr;
    releaseFactory();
    const bool exited = moduleExit();
    // The module is closed even when ModuleExit answered false; that error is reported afterwards
    // and takes precedence.
    const bool closed = platform::moduleClose(m_module);
    m_module = nullptr;
    if (!exited) return QEL_ERROR("ModuleExit of %1 answered false", text(m_path));
    if (!closed) return QEL_ERROR("cannot close %1", text(m_path));
    if (platform::moduleIsLoaded(m_path.c_str())) return QEL_ERROR("%1 is still mapped after closing", text(m_path));
    return nullptr;
}

}  // namespace host
}  // namespace qel
