/*
 * Describes the plug-in's single class to the host and creates its instances.
 * buildFactoryRecords() fills the records from the project's attributes, and the factory answers
 * the info queries from its m_records. pluginFactory() shares the current factory through gFactory
 * or makes one from records kept for the process. moduleEntry() and moduleExit() count the
 * module's users, and the last exit shuts the window system down. One mutex covers gFactory, the
 * building of the records and the entry count.
 */
#include "Audio/VST/CVstFactory.h"

#include <mutex>

#include "Audio/VST/CAudioWrapperVST3.h"
#include "Core/CObject.h"
#include "Core/CString.h"
#include "Core/CSystem.h"
#include "platform/MainLoop.h"
#include "platform/Window.h"

namespace qel {
namespace vst {

namespace {

// 8-bit text cut to the field, the rest of the field zero.
void copyField(char8* dest, int32 size, const CString& text) {
    std::memset(dest, 0, static_cast<size_t>(size));
    const CString narrow = text.toNarrow();
    // At most size - 1 bytes are copied, so the zero fill always leaves a terminator: a 64-byte
    // field takes 63.
    const int32 n = narrow.length() < size - 1 ? narrow.length() : size - 1;
    if (n > 0) std::memcpy(dest, narrow.c8(), static_cast<size_t>(n));
}

void widenField(char16* dest, int32 size, const char8* src) {
    for (int32 i = 0; i < size; ++i) dest[i] = 0;
    // `size` counts 16-bit units, the last kept for the terminator. The step through uint8_t stops
    // sign extension: byte 0xE9 becomes 0x00E9, not 0xFFE9.
    for (int32 i = 0; i < size - 1 && src[i]; ++i) dest[i] = static_cast<char16>(static_cast<uint8_t>(src[i]));
}

std::mutex& factoryMutex() {
    // Built on first use, so it is ready however early the module's functions are called.
    static std::mutex m;
    return m;
}

CVstFactory* gFactory = nullptr;
int32 gModuleEntries = 0;

}  // namespace

bool buildFactoryRecords(const CObject* project, CVstFactoryRecords& records) {
    if (!project) return false;
    uint8_t cid[16];
    if (!parseGuid(project->getAttrString("plugin-uuid"), cid)) return false;
    // Filled aside and copied out at the end; a missing project or a class id that does not parse
    // returns false with the caller's records untouched.
    CVstFactoryRecords r;
    std::memset(&r, 0, sizeof(r));
    copyField(r.factoryInfo.vendor, sizeof(r.factoryInfo.vendor), project->getAttrString("app-vendor"));
    copyField(r.factoryInfo.url, sizeof(r.factoryInfo.url), project->getAttrString("app-vendor-url"));
    copyField(r.factoryInfo.email, sizeof(r.factoryInfo.email), project->getAttrString("app-vendor-email"));
    r.factoryInfo.flags = PFactoryInfo::kUnicode;
    PClassInfo2& c = r.classInfo;
    std::memcpy(c.cid, cid, sizeof(c.cid));
    c.cardinality = PClassInfo::kManyInstances;
    copyField(c.category, sizeof(c.category), CString(kVstAudioEffectClass));
    copyField(c.name, sizeof(c.name), project->getAttrString("app-name"));
    c.classFlags = 0;
    copyField(c.subCategories, sizeof(c.subCategories), project->getAttrString("plugin-category-vst3"));
    copyField(c.vendor, sizeof(c.vendor), CString());
    copyField(c.version, sizeof(c.version), project->getAttrString("app-version"));
    copyField(c.sdkVersion, sizeof(c.sdkVersion), CString("VST 3.6.5"));
    records = r;
    return true;
}

CVstFactory::~CVstFactory() {
    if (m_hostContext) m_hostContext->release();
    std::lock_guard<std::mutex> lock(factoryMutex());
    if (gFactory == this) gFactory = nullptr;
}

tresult CVstFactory::getFactoryInfo(PFactoryInfo* info) {
    if (!info) return kInvalidArgument;
    *info = m_records.factoryInfo;
    return kResultOk;
}

tresult CVstFactory::getClassInfo(int32 index, PClassInfo* info) {
    // There is one class, so 0 is the only valid index, here and in the two wider queries below.
    if (!info || index != 0) return kInvalidArgument;
    const PClassInfo2& c = m_records.classInfo;
    // The copy lengths come from the destination, which relies on the matching fields of both
    // structures being equally wide.
    std::memcpy(info->cid, c.cid, sizeof(info->cid));
    info->cardinality = c.cardinality;
    std::memcpy(info->category, c.category, sizeof(info->category));
    std::memcpy(info->name, c.name, sizeof(info->name));
    return kResultOk;
}

tresult CVstFactory::getClassInfo2(int32 index, PClassInfo2* info) {
    if (!info || index != 0) return kInvalidArgument;
    *info = m_records.classInfo;
    return kResultOk;
}

tresult CVstFactory::getClassInfoUnicode(int32 index, PClassInfoW* info) {
    if (!info || index != 0) return kInvalidArgument;
    const PClassInfo2& c = m_records.classInfo;
    std::memcpy(info->cid, c.cid, sizeof(info->cid));
    info->cardinality = c.cardinality;
    std::memcpy(info->category, c.category, sizeof(info->category));
    widenField(info->name, 64, c.name);
    info->classFlags = c.classFlags;
    std::memcpy(info->subCategories, c.subCategories, sizeof(info->subCategories));
    widenField(info->vendor, 64, c.vendor);
    widenField(info->version, 64, c.version);
    widenField(info->sdkVersion, 64, c.sdkVersion);
    return kResultOk;
}

tresult CVstFactory::createInstance(FIDString classId, FIDString interfaceId, void** obj) {
    if (!obj) return kInvalidArgument;
    *obj = nullptr;
    // The result is already null at this point, so a caller that ignores the error code does not
    // pick up a stale pointer.
    if (!classId || !interfaceId || !iidEqual(classId, m_records.classInfo.cid)) return kInvalidArgument;
    CAudioWrapperVST3* instance = CAudioWrapperVST3::create();
    if (!instance) return kOutOfMemory;
    const tresult r = instance->getAudioProcessor()->queryInterface(interfaceId, obj);
    // A successful query has added the host's own reference, so dropping ours leaves the host as
    // owner. After a failed query this gives up the instance nobody received.
    instance->release();
    return r;
}

tresult CVstFactory::setHostContext(FUnknown* context) {
    // The new context is referenced before the old one is released; setting the same one again
    // could otherwise destroy it in between. Null just clears it.
    if (context) context->addRef();
    if (m_hostContext) m_hostContext->release();
    m_hostContext = context;
    return kResultTrue;
}

IPluginFactory* pluginFactory() {
    std::lock_guard<std::mutex> lock(factoryMutex());
    if (gFactory) {
        gFactory->addRef();
        return gFactory;
    }
    // Built once per process, once the class id parses.
    static CVstFactoryRecords records;
    static bool built = false;
    if (!built) {
        CObject* root = CObject::getSharedRoot();
        // A failure is not remembered: `built` stays false, the host gets null, and the next call
        // tries again.
        if (!root || !buildFactoryRecords(root->findObject("shared::project"), records)) return nullptr;
        built = true;
    }
    // The new factory's first reference goes to the caller. gFactory holds none itself, which is
    // why the destructor has to clear it.
    gFactory = new CVstFactory(records);
    return gFactory;
}

bool moduleEntry(void*) {
    std::lock_guard<std::mutex> lock(factoryMutex());
    // Every entry needs its own exit, or the shutdown in moduleExit() never runs.
    ++gModuleEntries;
    return true;
}

bool moduleExit() {
    {
        // The inner block frees the mutex before the window system is shut down. After two
        // entries, the first exit leaves 1 and returns true, the second reaches 0 and goes on to
        // the shutdown, and a third returns false.
        std::lock_guard<std::mutex> lock(factoryMutex());
        if (gModuleEntries <= 0) return false;
        if (--gModuleEntries > 0) return true;
    }
    // The last entry leaves: nothing of the window shell may outlive the unloading.
    platform::CMainThreadGuard role;
    platform::windowSystemShutdown();
    return true;
}

}  // namespace vst
}  // namespace qel
