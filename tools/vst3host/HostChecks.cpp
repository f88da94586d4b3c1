/*
 * Puts a loaded VST3 bundle through a table of named checks and reports one line for each.
 * runAllChecks loads the bundle and sends every entry of kChecks through runCheck in table order;
 * a check answers true, or puts its reason into `detail` and answers false. The checks share one
 * CHostLoader, while plug-in instances belong to the check that opens them. Audio goes through
 * CProcessRig, fed from one shared test signal. The last entry unloads the module, so nothing can
 * run after it on the same loader.
 */
#include "HostChecks.h"

#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#include "HostLoader.h"
#include "HostPlugin.h"
#include "HostWindow.h"

namespace qel {
namespace host {

namespace {

using namespace vst;

// Formats the reason into `detail` and always answers false, so a check can write `return
// fail(...)`. Text past 511 characters is cut off.
bool fail(std::string& detail, const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    detail = line;
    return false;
}

// Leaves the enclosing function on failure, which therefore has to return bool and have a `detail`
// in scope. Whatever follows is skipped, manual releases included, so references are either
// released before the test or held by a guard. The message arguments are evaluated only on
// failure, which lets them call the plug-in again for the value to print.
#define REQUIRE(cond, ...)                             \
    do {                                               \
        if (!(cond)) return fail(detail, __VA_ARGS__); \
    } while (0)

// The same for calls that answer an error trace: null means success, and `trace` is evaluated
// once. The trace's text is passed as an argument and not as the format, so a percent sign in it
// does no harm.
#define REQUIRE_OK(trace)                                           \
    do {                                                            \
        if (CErrorTrace* e_ = (trace)) {                            \
            CString t_;                                             \
            errorTraceTake(e_, t_, false);                          \
            const CString u_ = t_.toUtf8();                         \
            return fail(detail, "%.*s", int(u_.length()), u_.c8()); \
        }                                                           \
    } while (0)

// Used both as the expected id in checkFactoryClasses and to create every instance, so a plug-in
// built with another id fails nearly all the checks that follow.
constexpr TUIDBytes kClassId = {{'\x27', '\xDD', '\xAE', '\x0D', '\xFF', '\xFB', '\x48', '\xF6', '\x91', '\x54', '\xCB',
                                 '\xBE', '\xA2', '\xE4', '\x16', '\xFD'}};
// An id that must not be known. It stands in for an interface id as well as for a class id.
constexpr TUIDBytes kUnknownId = makeIid(0x01234567, 0x89ABCDEF, 0x01234567, 0x89ABCDEF);
// The program parameter and the program list share this id, and the checks pass it to both the
// controller and the unit calls.
constexpr ParamID kProgramId = 999;
constexpr int32_t kMaxBlock = 4096;

// Built on first use and only read afterwards, so all rigs, those on the threads of
// checkLifecycleMany included, work on the same audio.
const CHostAudio& testSignal() {
    static const CHostAudio signal = makeDefaultSignal(48000.0, 48000);
    return signal;
}

// Looks for a zero inside the fixed field. The checks fill each structure with 0x55 before the
// call, so a text the plug-in never wrote has no zero and is caught here.
bool terminated(const char* s, size_t size) { return std::memchr(s, 0, size) != nullptr; }
bool terminated16(const char16* s, int32 size) { return strLen16(s, size) < size; }

// Answers null when the interface is not offered. Otherwise the result carries a reference of its
// own, which the caller has to release.
template <class I>
I* query(FUnknown* from) {
    void* obj = nullptr;
    if (from->queryInterface(I::iid.bytes, &obj) != kResultOk) return nullptr;
    return static_cast<I*>(obj);
}

// Opens and initialises an instance of the plug-in's class, with the error text in `detail` on
// failure. Callers return at once and leave closing to the CPluginInstance.
bool openPlugin(CHostLoader& loader, CPluginInstance& plugin, std::string& detail) {
    REQUIRE_OK(plugin.open(loader.factory(), kClassId.bytes));
    return true;
}

// Output equals input (the analyser passes audio through) within float precision.
bool passesThrough(const CProcessRig& rig, int32_t frames) {
    // Compares the rig's last block, so `frames` must not exceed the size of that block. The
    // margin of 1e-6 covers the rounding to 32-bit samples, which is below 1e-7 for values up to
    // 1.
    for (int c = 0; c < 2; ++c)
        for (int32_t i = 0; i < frames; ++i)
            if (std::fabs(rig.output(c, i) - rig.input(c, i)) > 1e-6) return false;
    return true;
}

// ---- module and factory

bool checkModuleExports(CHostLoader& loader, std::string& detail) {
    REQUIRE(loader.moduleEntry && loader.moduleExit && loader.getPluginFactory, "an entry point is missing");
    // The extra entry is paired with an exit at once, which leaves the loader's own entry in force
    // for the checks that follow.
    REQUIRE(loader.moduleEntry(loader.module()), "a second ModuleEntry answered false");
    REQUIRE(loader.moduleExit(), "the matching ModuleExit answered false");
    return true;
}

bool checkFactoryIdentity(CHostLoader& loader, std::string& detail) {
    IPluginFactory* a = loader.getPluginFactory();
    REQUIRE(a, "GetPluginFactory returned null");
    // Counts are compared as addRef reports them. If the first call leaves R references, countA is
    // R + 1 and the release brings it back to R; the second GetPluginFactory makes R + 1 and
    // countB R + 2, hence countA + 1.
    const uint32 countA = a->addRef();
    a->release();
    IPluginFactory* b = loader.getPluginFactory();
    const uint32 countB = b ? b->addRef() : 0;
    // Two releases for b, one for the addRef and one for GetPluginFactory, then one for a. All
    // come before the tests, so a failing comparison leaves no reference behind; after this the
    // pointers are only compared.
    if (b) b->release();
    if (b) b->release();
    a->release();
    REQUIRE(a == b, "GetPluginFactory returned two different factories");
    REQUIRE(countB == countA + 1, "a second GetPluginFactory did not add one reference (%u then %u)", countA, countB);
    const TUIDBytes* ids[] = {&FUnknown::iid, &IPluginFactory::iid, &IPluginFactory2::iid, &IPluginFactory3::iid};
    for (const TUIDBytes* id : ids) {
        void* obj = nullptr;
        REQUIRE(loader.factory()->queryInterface(id->bytes, &obj) == kResultOk && obj,
                "the factory does not answer one of FUnknown, IPluginFactory, 2 and 3");
        static_cast<FUnknown*>(obj)->release();
    }
    // Starts as a non-null value, so that a plug-in which answers kNoInterface but leaves the
    // output untouched fails as well.
    void* obj = &obj;
    REQUIRE(loader.factory()->queryInterface(kUnknownId.bytes, &obj) == kNoInterface && !obj,
            "an unknown id is not answered with kNoInterface and null");
    return true;
}

bool checkFactoryInfo(CHostLoader& loader, std::string& detail) {
    PFactoryInfo info;
    // The filling makes fields that the call did not write stand out: they are neither terminated
    // nor equal to the expected text.
    std::memset(&info, 0x55, sizeof(info));
    REQUIRE(loader.factory()->getFactoryInfo(&info) == kResultOk, "getFactoryInfo failed");
    REQUIRE(terminated(info.vendor, 64) && terminated(info.url, 256) && terminated(info.email, 128),
            "a factory text is not terminated");
    REQUIRE(!std::strcmp(info.vendor, "Quelmar"), "vendor \"%s\"", info.vendor);
    REQUIRE(!std::strcmp(info.url, "https://www.example.com/"), "url \"%s\"", info.url);
    REQUIRE(!std::strcmp(info.email, "support@example.com"), "email \"%s\"", info.email);
    REQUIRE(info.flags == PFactoryInfo::kUnicode, "flags %d, not kUnicode", int(info.flags));
    REQUIRE(loader.factory()->getFactoryInfo(nullptr) == kInvalidArgument, "getFactoryInfo(null) not kInvalidArgument");
    return true;
}

bool checkFactoryClasses(CHostLoader& loader, std::string& detail) {
    IPluginFactory* f = loader.factory();
    REQUIRE(loader.factory2() && loader.factory3(), "IPluginFactory2 or 3 missing");
    // The plug-in has a single class, so 0 is the only valid index; the loop at the end uses 1 and
    // -1 as the nearest invalid ones.
    REQUIRE(f->countClasses() == 1, "countClasses %d, not 1", int(f->countClasses()));
    PClassInfo info;
    std::memset(&info, 0x55, sizeof(info));
    REQUIRE(f->getClassInfo(0, &info) == kResultOk, "getClassInfo(0) failed");
    REQUIRE(iidEqual(info.cid, kClassId.bytes), "class id differs from the project's plug-in id");
    REQUIRE(info.cardinality == PClassInfo::kManyInstances, "cardinality %d", int(info.cardinality));
    REQUIRE(terminated(info.category, 32) && terminated(info.name, 64), "a class text is not terminated");
    REQUIRE(!std::strcmp(info.category, kVstAudioEffectClass), "category \"%s\"", info.category);
    REQUIRE(!std::strcmp(info.name, "TESK Plus"), "name \"%s\"", info.name);
    PClassInfo2 info2;
    std::memset(&info2, 0x55, sizeof(info2));
    REQUIRE(loader.factory2()->getClassInfo2(0, &info2) == kResultOk, "getClassInfo2(0) failed");
    REQUIRE(terminated(info2.subCategories, 128) && terminated(info2.vendor, 64) && terminated(info2.version, 64) &&
                terminated(info2.sdkVersion, 64),
            "a class text (2) is not terminated");
    // Only the fields new in the second structure are compared with fixed texts; id and name have
    // to agree with those from getClassInfo, which were checked above.
    REQUIRE(iidEqual(info2.cid, kClassId.bytes) && !std::strcmp(info2.name, info.name), "getClassInfo2 differs");
    REQUIRE(info2.classFlags == 0, "class flags %u", unsigned(info2.classFlags));
    REQUIRE(!std::strcmp(info2.subCategories, "Fx|Analyzer"), "sub-categories \"%s\"", info2.subCategories);
    REQUIRE(!std::strcmp(info2.vendor, ""), "class vendor \"%s\"", info2.vendor);
    REQUIRE(!std::strcmp(info2.version, "1.0.0"), "version \"%s\"", info2.version);
    REQUIRE(!std::strcmp(info2.sdkVersion, "VST 3.6.5"), "sdk version \"%s\"", info2.sdkVersion);
    PClassInfoW infoW;
    std::memset(&infoW, 0x55, sizeof(infoW));
    REQUIRE(loader.factory3()->getClassInfoUnicode(0, &infoW) == kResultOk, "getClassInfoUnicode(0) failed");
    REQUIRE(terminated16(infoW.name, 64) && terminated16(infoW.vendor, 64) && terminated16(infoW.version, 64) &&
                terminated16(infoW.sdkVersion, 64),
            "a UTF-16 class text is not terminated");
    // The UTF-16 texts are narrowed and compared with the 8-bit ones, so the expected values are
    // written down only once. The sub-categories are 8-bit in both structures and can be compared
    // directly.
    REQUIRE(narrow(infoW.name, 64) == info2.name && narrow(infoW.vendor, 64) == info2.vendor &&
                narrow(infoW.version, 64) == info2.version && narrow(infoW.sdkVersion, 64) == info2.sdkVersion &&
                !std::strcmp(infoW.subCategories, info2.subCategories) && infoW.classFlags == info2.classFlags,
            "getClassInfoUnicode differs from getClassInfo2");
    for (int32 bad : {1, -1}) {
        REQUIRE(f->getClassInfo(bad, &info) == kInvalidArgument, "getClassInfo(%d) not kInvalidArgument", int(bad));
        REQUIRE(loader.factory2()->getClassInfo2(bad, &info2) == kInvalidArgument,
                "getClassInfo2(%d) not kInvalidArgument", int(bad));
        REQUIRE(loader.factory3()->getClassInfoUnicode(bad, &infoW) == kInvalidArgument,
                "getClassInfoUnicode(%d) not kInvalidArgument", int(bad));
    }
    return true;
}

// ---- instances

bool checkInstanceCreate(CHostLoader& loader, std::string& detail) {
    IPluginFactory* f = loader.factory();
    void* obj = nullptr;
    REQUIRE(f->createInstance(kClassId.bytes, IComponent::iid.bytes, &obj) == kResultOk && obj,
            "createInstance(IComponent) failed");
    auto* component = static_cast<IComponent*>(obj);
    // A new instance has to hold exactly the one reference handed out: addRef answers 2, the first
    // release 1 and the second 0. After that the object is gone and only the recorded counts are
    // used.
    const uint32 up = component->addRef();
    const uint32 down = component->release();
    const uint32 last = component->release();
    REQUIRE(up == 2 && down == 1 && last == 0, "a new instance's count is not 1 (addRef %u, release %u, %u)", up, down,
            last);
    obj = nullptr;
    // Asks for a second interface directly from the factory. Its single release has to answer 0
    // just as well, whichever interface the instance was created through.
    REQUIRE(f->createInstance(kClassId.bytes, IAudioProcessor::iid.bytes, &obj) == kResultOk && obj,
            "createInstance(IAudioProcessor) failed");
    REQUIRE(static_cast<IAudioProcessor*>(obj)->release() == 0, "an IAudioProcessor instance's count is not 1");
    // Non-null before each refused call, so the plug-in has to write null and not merely answer an
    // error.
    obj = &obj;
    REQUIRE(f->createInstance(kUnknownId.bytes, IComponent::iid.bytes, &obj) != kResultOk && !obj,
            "an unknown class id was created");
    obj = &obj;
    REQUIRE(f->createInstance(kClassId.bytes, kUnknownId.bytes, &obj) != kResultOk && !obj,
            "an unknown interface id was answered");
    return true;
}

bool checkInstanceInterfaces(CHostLoader& loader, std::string& detail) {
    CPluginInstance plugin;
    if (!openPlugin(loader, plugin, detail)) return false;
    // Every interface here is asked for from each of the four starting points below, 32 queries in
    // all, because a host may begin at any interface it holds.
    const TUIDBytes* answered[] = {
        &IPluginBase::iid,     &IComponent::iid,       &IAudioProcessor::iid, &IProcessContextRequirements::iid,
        &IEditController::iid, &IEditController2::iid, &IUnitInfo::iid,       &ChannelContext::IInfoListener::iid};
    FUnknown* from[] = {plugin.component, plugin.processor, plugin.controller, plugin.units};
    FUnknown* identity = query<FUnknown>(plugin.component);
    REQUIRE(identity, "FUnknown not answered");
    // The reference is given back at once and the pointer kept only for comparison; `plugin` keeps
    // the object alive.
    identity->release();
    for (FUnknown* p : from) {
        REQUIRE(p, "an interface of the instance is missing");
        // By the COM rule FUnknown has to give the same pointer whichever interface is asked;
        // hosts compare that pointer to see whether two interfaces belong to one object.
        FUnknown* self = query<FUnknown>(p);
        if (self) self->release();
        REQUIRE(self == identity, "FUnknown is not one identity through every interface");
        for (const TUIDBytes* id : answered) {
            void* obj = nullptr;
            REQUIRE(p->queryInterface(id->bytes, &obj) == kResultOk && obj, "an implemented interface not answered");
            static_cast<FUnknown*>(obj)->release();
        }
        for (const TUIDBytes* id : {&IConnectionPoint::iid, &kUnknownId}) {
            void* obj = &obj;
            REQUIRE(p->queryInterface(id->bytes, &obj) == kNoInterface && !obj,
                    "an interface the instance does not offer was answered");
        }
    }
    return true;
}

bool checkInstanceInitialize(CHostLoader& loader, std::string& detail) {
    CPluginInstance plugin;
    if (!openPlugin(loader, plugin, detail)) return false;
    // openPlugin has already initialised the instance, so this call and the one through the
    // controller are repeats. Both have to be refused, since component and controller are one
    // object with one initialised state.
    REQUIRE(plugin.component->initialize(plugin.host) == kResultFalse, "a second initialize not kResultFalse");
    REQUIRE(plugin.controller->initialize(plugin.host) == kResultFalse,
            "initialize through IEditController not kResultFalse");
    TUID cid;
    REQUIRE(plugin.component->getControllerClassId(cid) == kNotImplemented, "getControllerClassId not kNotImplemented");
    REQUIRE(plugin.component->setIoMode(kSimple) == kNotImplemented, "setIoMode not kNotImplemented");
    RoutingInfo in{}, out{};
    REQUIRE(plugin.component->getRoutingInfo(in, out) == kNotImplemented, "getRoutingInfo not kNotImplemented");
    auto* stream = new CHostMemoryStream();
    // The guard releases the stream on every way out, including the early returns hidden in the
    // macros below.
    std::unique_ptr<CHostMemoryStream, void (*)(CHostMemoryStream*)> hold(stream,
                                                                          [](CHostMemoryStream* s) { s->release(); });
    // State travels through IComponent only. The three controller-side calls have to say that they
    // are not implemented, and the component's getState then has to write something.
    REQUIRE(plugin.controller->setComponentState(stream) == kNotImplemented, "setComponentState not kNotImplemented");
    REQUIRE(plugin.controller->setControllerState(stream) == kNotImplemented,
            "IEditController::setState not kNotImplemented");
    REQUIRE(plugin.controller->getControllerState(stream) == kNotImplemented,
            "IEditController::getState not kNotImplemented");
    REQUIRE(plugin.component->getState(stream) == kResultOk && !stream->data.empty(), "IComponent::getState failed");
    return true;
}

// ---- buses

bool checkBusScan(CHostLoader& loader, std::string& detail) {
    CPluginInstance plugin;
    if (!openPlugin(loader, plugin, detail)) return false;
    IComponent* c = plugin.component;
    struct Expected {
        MediaType type;
        BusDirection dir;
        int32 count;
        const char* name;
        int32 channels;
    };
    // One line for each pair of media type and direction. The MIDI input counts one channel, and
    // there is no event output, so that line has only its count checked.
    const Expected cases[] = {{kAudio, kInput, 1, "Audio In", 2},
                              {kAudio, kOutput, 1, "Audio Out", 2},
                              {kEvent, kInput, 1, "MIDI In", 1},
                              {kEvent, kOutput, 0, "", 0}};
    for (const Expected& e : cases) {
        REQUIRE(c->getBusCount(e.type, e.dir) == e.count, "bus count %d of type %d direction %d, not %d",
                int(c->getBusCount(e.type, e.dir)), int(e.type), int(e.dir), int(e.count));
        if (!e.count) continue;
        BusInfo bus;
        std::memset(&bus, 0x55, sizeof(bus));
        REQUIRE(c->getBusInfo(e.type, e.dir, 0, bus) == kResultOk, "getBusInfo of \"%s\" failed", e.name);
        REQUIRE(terminated16(bus.name, 128) && narrow(bus.name, 128) == e.name, "bus named \"%s\", not \"%s\"",
                narrow(bus.name, 128).c_str(), e.name);
        REQUIRE(bus.mediaType == e.type && bus.direction == e.dir && bus.channelCount == e.channels &&
                    bus.busType == kMain && bus.flags == BusInfo::kDefaultActive,
                "bus \"%s\": type %d dir %d channels %d bus type %d flags %u", e.name, int(bus.mediaType),
                int(bus.direction), int(bus.channelCount), int(bus.busType), unsigned(bus.flags));
        // Switched off and then on again, so the bus is left active for whatever comes next.
        REQUIRE(c->activateBus(e.type, e.dir, 0, 0) == kResultOk && c->activateBus(e.type, e.dir, 0, 1) == kResultOk,
                "activateBus of \"%s\" failed", e.name);
    }
    BusInfo bus{};
    // One wrong argument at a time: an index one past the last bus, a negative index, a media type
    // and a direction outside their ranges, and index 0 of the event output, which has no bus.
    REQUIRE(c->getBusInfo(kAudio, kInput, 1, bus) != kResultOk && c->getBusInfo(kAudio, kInput, -1, bus) != kResultOk &&
                c->getBusInfo(kNumMediaTypes, kInput, 0, bus) != kResultOk &&
                c->getBusInfo(kAudio, 2, 0, bus) != kResultOk && c->getBusInfo(kEvent, kOutput, 0, bus) != kResultOk,
            "getBusInfo answered a bus that does not exist");
    return true;
}

// Reads every audio bus through both interfaces and compares the answers. An arrangement has one
// bit for each speaker, so its number of set bits has to equal the channel count: stereo, 0x3, has
// two.
bool busesConsistent(CPluginInstance& plugin, std::string& detail) {
    for (BusDirection dir : {kInput, kOutput}) {
        const int32 n = plugin.component->getBusCount(kAudio, dir);
        for (int32 i = 0; i < n; ++i) {
            SpeakerArrangement arr = 0;
            BusInfo bus{};
            REQUIRE(plugin.processor->getBusArrangement(dir, i, arr) == kResultOk &&
                        plugin.component->getBusInfo(kAudio, dir, i, bus) == kResultOk,
                    "bus %d of direction %d not readable", int(i), int(dir));
            REQUIRE(__builtin_popcountll(arr) == bus.channelCount,
                    "arrangement 0x%llX of bus %d direction %d does not match its %d channels", (unsigned long long)arr,
                    int(i), int(dir), int(bus.channelCount));
        }
    }
    return true;
}

bool checkBusConsistency(CHostLoader& loader, std::string& detail) {
    CPluginInstance plugin;
    if (!openPlugin(loader, plugin, detail)) return false;
    // Tested once before any change, so that a mismatch in the default layout is not blamed on
    // setBusArrangements.
    if (!busesConsistent(plugin, detail)) return false;
    struct Case {
        SpeakerArrangement in;
        int32 numIns;
        SpeakerArrangement out;
        tresult result;
        SpeakerArrangement readIn, readOut;  // 0: unchanged
    };
    // The cases run in turn on one instance, each starting from the layout the last one left. A
    // refused request may still move the buses: 0x33 has four bits and both buses end up at a
    // four-channel layout, although the answer is kResultFalse. A request with no input bus has to
    // leave everything as it was.
    const Case cases[] = {
        {SpeakerArr::kStereo, 1, SpeakerArr::kStereo, kResultTrue, SpeakerArr::kStereo, SpeakerArr::kStereo},
        {SpeakerArr::kMono, 1, SpeakerArr::kMono, kResultTrue, SpeakerArr::kMono, SpeakerArr::kMono},
        {0x33, 1, SpeakerArr::kStereo, kResultFalse, SpeakerArr::k31Music, SpeakerArr::k31Music},
        {0xFFF, 1, SpeakerArr::kStereo, kResultFalse, SpeakerArr::k71Music, SpeakerArr::k71Music},
        {SpeakerArr::kStereo, 0, SpeakerArr::kStereo, kResultFalse, 0, 0},
    };
    for (const Case& k : cases) {
        SpeakerArrangement beforeIn = 0, beforeOut = 0;
        plugin.processor->getBusArrangement(kInput, 0, beforeIn);
        plugin.processor->getBusArrangement(kOutput, 0, beforeOut);
        // Copies, because setBusArrangements takes pointers to values it may write to, while the
        // table is const.
        SpeakerArrangement in = k.in, out = k.out;
        const tresult r = plugin.processor->setBusArrangements(k.numIns ? &in : nullptr, k.numIns, &out, 1);
        SpeakerArrangement readIn = 0, readOut = 0;
        plugin.processor->getBusArrangement(kInput, 0, readIn);
        plugin.processor->getBusArrangement(kOutput, 0, readOut);
        // A zero in the table means unchanged, so the layout read just before the call becomes the
        // expected one.
        const SpeakerArrangement wantIn = k.readIn ? k.readIn : beforeIn, wantOut = k.readOut ? k.readOut : beforeOut;
        REQUIRE(r == k.result && readIn == wantIn && readOut == wantOut,
                "setBusArrangements(0x%llX x%d, 0x%llX): result %d, read back 0x%llX/0x%llX, not %d, 0x%llX/0x%llX",
                (unsigned long long)k.in, int(k.numIns), (unsigned long long)k.out, int(r), (unsigned long long)readIn,
                (unsigned long long)readOut, int(k.result), (unsigned long long)wantIn, (unsigned long long)wantOut);
        if (!busesConsistent(plugin, detail)) return false;
    }
    return true;
}

// ---- parameters

bool checkParamScan(CHostLoader& loader, std::string& detail) {
    CPluginInstance plugin;
    if (!openPlugin(loader, plugin, detail)) return false;
    IEditController* c = plugin.controller;
    REQUIRE(c->getParameterCount() == 3, "getParameterCount %d, not 3", int(c->getParameterCount()));
    struct Expected {
        ParamID id;
        const char* title;
        int32 flags;
    };
    // Listed by index, which is not the id: index 2 is the program parameter with id 999.
    const Expected expected[] = {{0, "Meterin", ParameterInfo::kCanAutomate},
                                 {1, "Bypass", ParameterInfo::kCanAutomate | ParameterInfo::kIsBypass},
                                 {kProgramId, "Program", ParameterInfo::kIsList | ParameterInfo::kIsProgramChange}};
    int bypassCount = 0;
    for (int32 i = 0; i < 3; ++i) {
        ParameterInfo p;
        std::memset(&p, 0x55, sizeof(p));
        REQUIRE(c->getParameterInfo(i, p) == kResultOk, "getParameterInfo(%d) failed", int(i));
        const Expected& e = expected[i];
        REQUIRE(terminated16(p.title, 128) && terminated16(p.shortTitle, 128) && terminated16(p.units, 128),
                "a text of parameter %d is not terminated", int(i));
        REQUIRE(p.id == e.id && narrow(p.title, 128) == e.title && p.flags == e.flags,
                "parameter %d: id %u \"%s\" flags 0x%X, not %u \"%s\" 0x%X", int(i), unsigned(p.id),
                narrow(p.title, 128).c_str(), unsigned(p.flags), unsigned(e.id), e.title, unsigned(e.flags));
        REQUIRE(p.defaultNormalizedValue >= 0.0 && p.defaultNormalizedValue <= 1.0, "default of %u out of 0..1",
                unsigned(p.id));
        if (p.flags & ParameterInfo::kIsBypass) ++bypassCount;
        // A step count of 0 means a continuous parameter and 1 a two-state switch.
        if (p.id == 0) REQUIRE(p.stepCount == 0, "\"Meterin\" step count %d", int(p.stepCount));
        if (p.id == 1) REQUIRE(p.stepCount == 1, "\"Bypass\" step count %d", int(p.stepCount));
        if (p.id == kProgramId) {
            ProgramListInfo list{};
            REQUIRE(plugin.units && plugin.units->getProgramListInfo(0, list) == kResultOk, "no program list");
            // The step count is one less than the number of states, so eight programs need 7. The
            // program parameter and the program list have to agree on this, or a host would pick
            // the wrong entry.
            REQUIRE(p.stepCount == list.programCount - 1 && p.unitId == kRootUnitId,
                    "\"Program\" step count %d for %d programs, unit %d", int(p.stepCount), int(list.programCount),
                    int(p.unitId));
        }
    }
    REQUIRE(bypassCount == 1, "%d bypass parameters", bypassCount);
    ParameterInfo p{};
    // 3 is one past the last index. Unlike the factory, the controller answers kResultFalse here
    // and not kInvalidArgument.
    REQUIRE(c->getParameterInfo(3, p) == kResultFalse && c->getParameterInfo(-1, p) == kResultFalse,
            "getParameterInfo of index 3 or -1 not kResultFalse");
    String128 text{};
    ParamValue v = 0.0;
    char16 one[] = u"1";
    // Id 7 belongs to no parameter. Calls that would read or set it are refused, while the
    // conversions, which have no way to report an error, have to hand their input back and the
    // value has to be 0.
    REQUIRE(c->getParamStringByValue(7, 0.5, text) == kResultFalse &&
                c->getParamValueByString(7, one, v) == kResultFalse && c->setParamNormalized(7, 0.5) == kResultFalse,
            "unknown id 7 accepted");
    REQUIRE(c->normalizedParamToPlain(7, 0.25) == 0.25 && c->plainParamToNormalized(7, 0.75) == 0.75 &&
                c->getParamNormalized(7) == 0.0,
            "conversions of unknown id 7 do not return their input, or its value is not 0");
    return true;
}

bool checkParamText(CHostLoader& loader, std::string& detail) {
    CPluginInstance plugin;
    if (!openPlugin(loader, plugin, detail)) return false;
    IEditController* c = plugin.controller;
    for (ParamID id : {ParamID(0), ParamID(1)}) {
        // The texts are compared and not the values: a text may be rounded, so 0.25 need not come
        // back as 0.25, but the value that does come back has to show the same text.
        for (double v : {0.0, 0.25, 0.5, 1.0}) {
            String128 text;
            std::memset(text, 0x55, sizeof(text));
            REQUIRE(c->getParamStringByValue(id, v, text) == kResultOk && terminated16(text, 128) && text[0],
                    "no text for parameter %u at %.2f", unsigned(id), v);
            // Starts outside 0..1, so it cannot be taken for a parsed value when the call writes
            // nothing.
            ParamValue back = -1.0;
            REQUIRE(c->getParamValueByString(id, text, back) == kResultTrue,
                    "parameter %u does not read its own text \"%s\"", unsigned(id), narrow(text, 128).c_str());
            String128 again{};
            c->getParamStringByValue(id, back, again);
            REQUIRE(narrow(again, 128) == narrow(text, 128), "parameter %u: \"%s\" reads back as \"%s\"", unsigned(id),
                    narrow(text, 128).c_str(), narrow(again, 128).c_str());
        }
    }
    ParameterInfo program{};
    REQUIRE(c->getParameterInfo(2, program) == kResultOk && program.id == kProgramId, "no program parameter");
    String128 name{};
    ParamValue v = 0.0;
    REQUIRE(c->getParamStringByValue(kProgramId, 0.0, name) == kResultOk, "no text for the program");
    // The program is chosen from a list and not typed, so even its own name has to be refused as
    // input.
    REQUIRE(c->getParamValueByString(kProgramId, name, v) == kResultFalse, "the program parameter reads a text");
    for (int32 i = 0; i <= program.stepCount; ++i) {
        String128 byValue{}, byList{};
        // Program i sits at i / stepCount: with a step count of 4, program 2 is at 0.5. A single
        // program has a step count of 0, and the division is avoided.
        c->getParamStringByValue(kProgramId, program.stepCount ? double(i) / program.stepCount : 0.0, byValue);
        REQUIRE(plugin.units->getProgramName(kProgramId, i, byList) == kResultOk, "getProgramName(%d) failed", int(i));
        REQUIRE(narrow(byValue, 128) == narrow(byList, 128), "program %d: \"%s\" by value, \"%s\" in the list", int(i),
                narrow(byValue, 128).c_str(), narrow(byList, 128).c_str());
    }
    return true;
}

// ---- processing

bool checkProcessOrder(CHostLoader& loader, std::string& detail) {
    CPluginInstance plugin;
    if (!openPlugin(loader, plugin, detail)) return false;
    IAudioProcessor* p = plugin.processor;
    // The third size, 2, is neither of the two sample sizes VST3 defines and has to be refused.
    REQUIRE(p->canProcessSampleSize(kSample32) == kResultTrue && p->canProcessSampleSize(kSample64) == kResultTrue &&
                p->canProcessSampleSize(2) != kResultTrue,
            "canProcessSampleSize answers wrongly");
    // The query adds a reference, which is released as soon as the flags are read, before the test
    // that may leave the function.
    auto* req = query<IProcessContextRequirements>(p);
    REQUIRE(req, "IProcessContextRequirements missing");
    const uint32 flags = req->getProcessContextRequirements();
    req->release();
    REQUIRE(flags & IProcessContextRequirements::kNeedTempo, "the tempo is not asked for (flags 0x%X)", flags);
    REQUIRE(p->getTailSamples() == kNoTail, "tail %u", unsigned(p->getTailSamples()));
    CProcessRig rig(testSignal(), 512, false);
    REQUIRE_OK(rig.start(p, plugin.component));
    // Whether the output is finite is asked after each block, so the message names the first block
    // that went wrong.
    for (int i = 0; i < 100; ++i) {
        REQUIRE(rig.process(p, 512) == kResultOk, "process failed at block %d", i);
        REQUIRE(rig.outputFinite(), "output not finite at block %d", i);
    }
    // The end of the cycle is written out and not left to rig.stop, so that each answer is tested:
    // processing off, then inactive, then terminate.
    REQUIRE(p->setProcessing(0) == kResultOk && plugin.component->setActive(0) == kResultOk,
            "setProcessing(0) or setActive(0) failed");
    REQUIRE(plugin.component->terminate() == kResultOk, "terminate failed");
    // Tells the holder that terminate has already been called, so its closing does not do it a
    // second time.
    plugin.initialised = false;
    return true;
}

bool checkProcessSuspend(CHostLoader& loader, std::string& detail) {
    CPluginInstance plugin;
    if (!openPlugin(loader, plugin, detail)) return false;
    CProcessRig rig(testSignal(), 512, false);
    REQUIRE_OK(rig.start(plugin.processor, plugin.component));
    REQUIRE(rig.process(plugin.processor, 512) == kResultOk, "process failed");
    // Two rounds, so that the second one stops and sets up again after an offline run, while the
    // first starts from the normal mode.
    for (int round = 0; round < 2; ++round) {
        rig.stop(plugin.processor, plugin.component);
        // A host may change the set-up only while the component is inactive, hence the stop above.
        // The values differ from the rig's first start in sample rate.
        ProcessSetup at96{kRealtime, kSample32, 512, 96000.0};
        REQUIRE(plugin.processor->setupProcessing(at96) == kResultOk, "setupProcessing at 96 kHz failed");
        REQUIRE_OK(rig.start(plugin.processor, plugin.component, kOffline));
        for (int i = 0; i < 10; ++i) {
            REQUIRE(rig.process(plugin.processor, 512) == kResultOk && rig.outputFinite(),
                    "process after resume failed or not finite");
        }
    }
    rig.stop(plugin.processor, plugin.component);
    return true;
}

bool checkProcessZero(CHostLoader& loader, std::string& detail) {
    CPluginInstance plugin;
    if (!openPlugin(loader, plugin, detail)) return false;
    CProcessRig rig(testSignal(), 512, false);
    REQUIRE_OK(rig.start(plugin.processor, plugin.component));
    // Without this the test at the end would prove nothing, as it looks for bypass going from 0 to
    // 1.
    REQUIRE(plugin.controller->getParamNormalized(1) == 0.0, "bypass on at the start");
    int32 index = 0;
    // Hosts send parameter changes with an empty block when no audio is running. The change to
    // parameter 1 goes out with 0 samples and must not be lost: by the end of the next full block
    // the controller has to show it.
    rig.changes->queue(1).addPoint(0, 1.0, index);
    REQUIRE(rig.process(plugin.processor, 0) == kResultOk, "process of 0 samples failed");
    REQUIRE(rig.process(plugin.processor, 512) == kResultOk && rig.outputFinite(), "the next block failed");
    REQUIRE(plugin.controller->getParamNormalized(1) == 1.0,
            "a change sent with 0 samples was not applied by the next block (bypass %.3f)",
            plugin.controller->getParamNormalized(1));
    rig.stop(plugin.processor, plugin.component);
    return true;
}

bool checkProcessNullBuffers(CHostLoader& loader, std::string& detail) {
    CPluginInstance plugin;
    if (!openPlugin(loader, plugin, detail)) return false;
    CProcessRig rig(testSignal(), 512, false);
    REQUIRE_OK(rig.start(plugin.processor, plugin.component));
    // A copy of the whole structure, because the following steps empty several of its fields and
    // each has to start from the regular set-up.
    ProcessData saved = rig.data;
    rig.data.numInputs = 0;
    rig.data.numOutputs = 0;
    rig.data.inputs = nullptr;
    rig.data.outputs = nullptr;
    REQUIRE(rig.process(plugin.processor, 256) == kResultOk, "process without buses failed");
    rig.data = saved;
    Sample32** pointers = rig.inBus.channelBuffers32;
    Sample32* none[2] = {nullptr, nullptr};
    // The bus stays, with two channels, but both channel pointers are null. The rig's own pointers
    // are put back before the result is tested, so an early return does not leave it pointing at
    // the local array.
    rig.inBus.channelBuffers32 = none;
    const tresult r = rig.process(plugin.processor, 256);
    rig.inBus.channelBuffers32 = pointers;
    REQUIRE(r == kResultOk && rig.outputFinite(), "process with null input channels failed or not finite");
    // Context and parameter changes are both optional in VST3, so a block without either has to
    // run like any other.
    rig.data.processContext = nullptr;
    rig.data.inputParameterChanges = nullptr;
    REQUIRE(rig.process(plugin.processor, 256) == kResultOk && rig.outputFinite(),
            "process without context or parameter changes failed");
    rig.data = saved;
    rig.stop(plugin.processor, plugin.component);
    return true;
}

bool checkProcessSilence(CHostLoader& loader, std::string& detail) {
    CPluginInstance plugin;
    if (!openPlugin(loader, plugin, detail)) return false;
    CProcessRig rig(testSignal(), 512, false);
    REQUIRE_OK(rig.start(plugin.processor, plugin.component));
    // Twenty blocks of silence, long enough for a state that decays towards zero to show trouble
    // in the output.
    rig.silentInput = true;
    for (int i = 0; i < 20; ++i) {
        REQUIRE(rig.process(plugin.processor, 512) == kResultOk && rig.outputFinite(),
                "process of silence failed or not finite");
    }
    // A block whose output flags start as garbage: the plug-in clears them, the output is real audio.
    rig.silentInput = false;
    REQUIRE(rig.process(plugin.processor, 512) == kResultOk, "process after silence failed");
    // The processor is called directly, without the rig in between, so that the flags set here
    // reach it as they are. The buffers are those of the block before, which hold real audio, so a
    // flag left set would tell the host to ignore it.
    rig.outBus.silenceFlags = ~uint64(0);
    rig.data.numSamples = 512;
    REQUIRE(plugin.processor->process(rig.data) == kResultOk && rig.outBus.silenceFlags == 0,
            "output silence flags left at 0x%llX", (unsigned long long)rig.outBus.silenceFlags);
    rig.stop(plugin.processor, plugin.component);
    return true;
}

// The rig is set up for the largest block once and then given the sizes in turn, as a host may
// pass anything up to the announced maximum. Every block is compared with its input, so samples
// lost or repeated when the size changes show up at once.
bool runBlocks(CHostLoader& loader, bool is64Bit, const std::vector<int32_t>& sizes, std::string& detail) {
    CPluginInstance plugin;
    if (!openPlugin(loader, plugin, detail)) return false;
    CProcessRig rig(testSignal(), kMaxBlock, is64Bit);
    REQUIRE_OK(rig.start(plugin.processor, plugin.component));
    for (int32_t n : sizes) {
        REQUIRE(rig.process(plugin.processor, n) == kResultOk, "process of %d frames failed", int(n));
        REQUIRE(rig.outputFinite(), "output of %d frames not finite", int(n));
        REQUIRE(passesThrough(rig, n), "output of %d frames differs from the input", int(n));
    }
    rig.stop(plugin.processor, plugin.component);
    return true;
}

std::vector<int32_t> blockSizes() {
    // Fixed sizes first: a single sample, odd sizes, both neighbours of 512, and the maximum.
    std::vector<int32_t> sizes = {1, 7, 64, 511, 512, 513, 1000, 4096};
    uint32_t x = 0x2545F491u;
    for (int i = 0; i < 40; ++i) {
        // The sequence starts from a fixed value and wraps at 32 bits, so every run uses the same
        // sizes and a failure can be repeated. Shifting by 8 drops the low bits, which repeat
        // quickly in such a generator, and keeps the number positive; the remainder plus 1 gives 1
        // to 4096.
        x = x * 1664525u + 1013904223u;
        sizes.push_back(int32_t(x >> 8) % kMaxBlock + 1);
    }
    return sizes;
}

bool checkProcessBlockSizes(CHostLoader& loader, std::string& detail) {
    return runBlocks(loader, false, blockSizes(), detail);
}

bool checkProcess64(CHostLoader& loader, std::string& detail) { return runBlocks(loader, true, blockSizes(), detail); }

// Defined with the state checks.
bool saveState(IComponent* c, std::vector<uint8_t>& out, std::string& detail);
double heldValue(IEditController* c, ParamID id, double v);

// The handler's calls until none has come for a second (at most five
// seconds), the host asking for a parameter at each poll as its UI thread
// does: reports the plug-in makes on its own loop, such as a queued
// program's values, come some time after the block that asked for them, on
// a call of the host's (on a loaded machine, a quarter second of quiet was
// seen to end before a program's reports came).
std::vector<CHostCall> settledCalls(CPluginInstance& plugin) {
    std::vector<CHostCall> all;
    // Counts polls in a row without a call: 20 polls of 50 ms make the second of quiet, and 100
    // polls the five seconds at most. Any call sets it back to 0.
    int quiet = 0;
    for (int poll = 0; poll < 100 && quiet < 20; ++poll) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        plugin.controller->getParamNormalized(0);
        std::vector<CHostCall> calls = plugin.handler->takeCalls();
        quiet = calls.empty() ? quiet + 1 : 0;
        all.insert(all.end(), calls.begin(), calls.end());
    }
    return all;
}

// The component's state once it equals `wanted` (at most five seconds), for
// a change the plug-in makes on its own loop some time after the block.
std::vector<uint8_t> settledState(CPluginInstance& plugin, const std::vector<uint8_t>& wanted, std::string& detail) {
    std::vector<uint8_t> state;
    for (int poll = 0; poll < 100; ++poll) {
        // A failed save ends the wait too, with the reason in `detail`. In every case the last
        // state read is returned, and the caller does the comparing.
        if (!saveState(plugin.component, state, detail) || state == wanted) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return state;
}

bool checkParamAutomation(CHostLoader& loader, std::string& detail) {
    // Two instances: `plugin` gets its changes through the process call, `chosen` the same ones
    // through its controller. Their states have to end up equal.
    CPluginInstance plugin, chosen;
    if (!openPlugin(loader, plugin, detail) || !openPlugin(loader, chosen, detail)) return false;
    CProcessRig rig(testSignal(), 512, false);
    REQUIRE_OK(rig.start(plugin.processor, plugin.component));
    // Throws away what was reported while the instance opened, so that only calls caused by this
    // check are looked at.
    plugin.handler->takeCalls();
    const double start = plugin.controller->getParamNormalized(0);
    // Taken from the other half of the range, so that the change is visible: from 0.2 it goes to
    // 0.75. heldValue turns it into a value the parameter can keep, or the comparison below could
    // fail on rounding alone.
    const double last = heldValue(plugin.controller, 0, start < 0.5 ? 0.75 : 0.25);
    int32 index = 0;
    CHostParamQueue& q = rig.changes->queue(0);
    // Three points in ascending sample order within the block; the last one has to be the value
    // that remains.
    q.addPoint(0, 0.1, index);
    q.addPoint(100, 0.6, index);
    q.addPoint(300, last, index);
    // The opposite end of the program list, for the same reason.
    const double program = plugin.controller->getParamNormalized(kProgramId) < 0.5 ? 1.0 : 0.0;
    rig.changes->queue(kProgramId).addPoint(0, program, index);
    // No parameter has id 5. Its queue has to be passed over without disturbing the others.
    rig.changes->queue(5).addPoint(0, 0.5, index);
    REQUIRE(rig.process(plugin.processor, 512) == kResultOk && rig.outputFinite(), "process with automation failed");
    // The main side loads the program after the block; the automation sent
    // after it stays: the state is that of the program chosen by the
    // controller, then parameter 0 set to the last point.
    chosen.controller->setParamNormalized(kProgramId, program);
    // Set after the program, because choosing a program may set parameter 0 as well and would wipe
    // out the value.
    chosen.controller->setParamNormalized(0, last);
    std::vector<uint8_t> wanted;
    if (!saveState(chosen.component, wanted, detail)) return false;
    const std::vector<uint8_t> state = settledState(plugin, wanted, detail);
    REQUIRE(state == wanted,
            "the state after the queued program and automation differs from the program's with "
            "parameter 0 at %.4f",
            last);
    REQUIRE(std::fabs(plugin.controller->getParamNormalized(0) - last) < 1e-9,
            "parameter 0 at %.4f after automation, not the last point %.4f", plugin.controller->getParamNormalized(0),
            last);
    REQUIRE(plugin.controller->getParamNormalized(kProgramId) == program, "the program did not follow its queue");
    // The program's other values may be reported; parameter 0's is the host's.
    for (const CHostCall& call : settledCalls(plugin))
        REQUIRE(call.id != 0 || call.what != "perform",
                "the program's value of parameter 0 was reported over the automation (%.4f)", call.value);
    // The second half: a change made by the host has to stay silent. A report back to the handler
    // would be taken as a user's edit and could be recorded as automation.
    REQUIRE(plugin.controller->setParamNormalized(0, start) == kResultOk, "setParamNormalized failed");
    REQUIRE(rig.process(plugin.processor, 512) == kResultOk, "process failed");
    for (const CHostCall& call : settledCalls(plugin))
        REQUIRE(call.what != "perform" && call.what != "begin" && call.what != "end",
                "a host change was echoed to the handler (%s %d)", call.what.c_str(), int(call.id));
    rig.stop(plugin.processor, plugin.component);
    return true;
}

// ---- state, programs, units

bool saveState(IComponent* c, std::vector<uint8_t>& out, std::string& detail) {
    // The bytes are copied and the stream released before the test, so a failing getState leaves
    // nothing behind. An empty state counts as a failure too.
    auto* s = new CHostMemoryStream();
    const tresult r = c->getState(s);
    out = s->data;
    s->release();
    REQUIRE(r == kResultOk && !out.empty(), "getState failed (%d) or wrote nothing", int(r));
    return true;
}

// Each call makes a new stream, so reading starts at the first byte. `fault` makes the stream
// misbehave on reads, for the checks of damaged input.
tresult loadState(IComponent* c, const std::vector<uint8_t>& bytes,
                  CHostMemoryStream::Fault fault = CHostMemoryStream::Fault::None) {
    auto* s = new CHostMemoryStream();
    s->data = bytes;
    s->readFault = fault;
    const tresult r = c->setState(s);
    s->release();
    return r;
}

// The value parameter `id` holds nearest to `v` (read back through its
// text, as a host does with a typed value).
double heldValue(IEditController* c, ParamID id, double v) {
    String128 text{};
    // Stays at v when the parameter gives no text for it.
    ParamValue held = v;
    if (c->getParamStringByValue(id, v, text) == kResultOk) c->getParamValueByString(id, text, held);
    return held;
}

// Sets parameter `id` to heldValue(v).
void setHeld(IEditController* c, ParamID id, double v) { c->setParamNormalized(id, heldValue(c, id, v)); }

// The values of all three parameters in index order, to compare two moments or two instances in
// one step.
std::vector<double> values(IEditController* c) {
    return {c->getParamNormalized(0), c->getParamNormalized(1), c->getParamNormalized(kProgramId)};
}

bool checkStateRoundtrip(CHostLoader& loader, std::string& detail) {
    CPluginInstance plugin;
    if (!openPlugin(loader, plugin, detail)) return false;
    IEditController* c = plugin.controller;
    // Set through setHeld, so the saved values are ones the parameter gives back unchanged and can
    // be compared exactly later.
    setHeld(c, 0, 0.8);
    setHeld(c, 1, 1.0);
    std::vector<uint8_t> saved;
    if (!saveState(plugin.component, saved, detail)) return false;
    const std::vector<double> before = values(c);
    setHeld(c, 0, 0.1);
    setHeld(c, 1, 0.0);
    // Makes sure there is something to restore; otherwise a setState that does nothing would pass.
    REQUIRE(values(c) != before, "the parameters did not change");
    REQUIRE(loadState(plugin.component, saved) == kResultOk, "setState of saved bytes failed");
    const std::vector<double> after = values(c);
    REQUIRE(after == before, "the values did not come back from the state (%.3f %.3f %.3f, not %.3f %.3f %.3f)",
            after[0], after[1], after[2], before[0], before[1], before[2]);
    std::vector<uint8_t> again;
    if (!saveState(plugin.component, again, detail)) return false;
    // Byte for byte, so the state may not contain anything that differs from one save to the next,
    // such as a time or a counter.
    REQUIRE(again == saved, "a second getState differs (%zu and %zu bytes)", saved.size(), again.size());
    return true;
}

bool checkStateNewInstance(CHostLoader& loader, std::string& detail) {
    // Both instances are open at once, so a value kept in common by the module and not by the
    // instance would show up in b before the state is loaded.
    CPluginInstance a, b;
    if (!openPlugin(loader, a, detail) || !openPlugin(loader, b, detail)) return false;
    setHeld(a.controller, 0, 0.3);
    setHeld(a.controller, 1, 1.0);
    std::vector<uint8_t> saved;
    if (!saveState(a.component, saved, detail)) return false;
    // Without a difference here, the comparison after setState would prove nothing.
    REQUIRE(values(b.controller) != values(a.controller), "the new instance has the changed values already");
    REQUIRE(loadState(b.component, saved) == kResultOk, "setState into a new instance failed");
    REQUIRE(values(b.controller) == values(a.controller), "the new instance's values differ after setState");
    return true;
}

bool checkStateBad(CHostLoader& loader, std::string& detail) {
    CPluginInstance plugin;
    if (!openPlugin(loader, plugin, detail)) return false;
    IEditController* c = plugin.controller;
    std::vector<uint8_t> saved;
    if (!saveState(plugin.component, saved, detail)) return false;
    // Changed after saving, so that the current values differ from those in the saved bytes. A
    // damaged state that is applied in part before it is refused then shows in the comparison.
    c->setParamNormalized(0, 0.9);
    const std::vector<double> before = values(c);
    std::vector<uint8_t> half(saved.begin(), saved.begin() + ptrdiff_t(saved.size() / 2));
    std::vector<uint8_t> bank = saved;
    // Overwrites the first four bytes and keeps the rest, so only the kind of block is wrong.
    if (bank.size() >= 4) std::memcpy(bank.data(), "abnk", 4);
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        CHostMemoryStream::Fault fault;
    };
    const Case cases[] = {
        {"an empty stream", {}, CHostMemoryStream::Fault::None},
        {"10 random bytes",
         {0x13, 0x9A, 0x00, 0xFF, 0x42, 0x07, 0xC3, 0x5E, 0x81, 0x2D},
         CHostMemoryStream::Fault::None},
        {"half the state", half, CHostMemoryStream::Fault::None},
        {"a bank block", bank, CHostMemoryStream::Fault::None},
        {"a stream failing every read", saved, CHostMemoryStream::Fault::HostError},
    };
    // All cases run on the same instance and each has to leave the values alone, so `before` holds
    // for the whole loop.
    for (const Case& k : cases) {
        REQUIRE(loadState(plugin.component, k.bytes, k.fault) == kResultFalse, "setState of %s not kResultFalse",
                k.what);
        REQUIRE(values(c) == before, "setState of %s changed the values", k.what);
    }
    // The same for saving: a stream that fails on writes, and one that takes fewer bytes than it
    // is given. In both cases getState has to report the failure and not answer success for a
    // state that is cut off.
    for (CHostMemoryStream::Fault fault : {CHostMemoryStream::Fault::HostError, CHostMemoryStream::Fault::Short}) {
        auto* s = new CHostMemoryStream();
        s->writeFault = fault;
        s->shortLimit = 3;
        const tresult r = plugin.component->getState(s);
        s->release();
        REQUIRE(r == kResultFalse, "getState into a %s stream answered %d, not kResultFalse",
                fault == CHostMemoryStream::Fault::Short ? "short-writing" : "failing", int(r));
    }
    REQUIRE(plugin.component->setState(nullptr) != kResultOk && plugin.component->getState(nullptr) != kResultOk,
            "a null stream was accepted");
    return true;
}

bool checkProgramList(CHostLoader& loader, std::string& detail) {
    CPluginInstance plugin;
    if (!openPlugin(loader, plugin, detail)) return false;
    IUnitInfo* u = plugin.units;
    REQUIRE(u && u->getProgramListCount() == 1, "program list count not 1");
    ProgramListInfo list;
    std::memset(&list, 0x55, sizeof(list));
    REQUIRE(u->getProgramListInfo(0, list) == kResultOk, "getProgramListInfo(0) failed");
    ParameterInfo program{};
    plugin.controller->getParameterInfo(2, program);
    // The list and the program parameter describe the same programs, so the count has to be the
    // step count plus one.
    REQUIRE(list.id == ProgramListID(kProgramId) && narrow(list.name, 128) == "Programs" &&
                list.programCount == program.stepCount + 1,
            "program list %d \"%s\" with %d programs", int(list.id), narrow(list.name, 128).c_str(),
            int(list.programCount));
    REQUIRE(u->getProgramListInfo(1, list) == kResultFalse, "getProgramListInfo(1) not kResultFalse");
    String128 name{};
    for (int32 i = 0; i < list.programCount; ++i)
        REQUIRE(u->getProgramName(kProgramId, i, name) == kResultOk && name[0], "program %d has no name", int(i));
    REQUIRE(u->getProgramName(5, 0, name) == kResultFalse, "program list 5 answered");
    plugin.handler->takeCalls();
    // The last program, at the upper end of the range: with four programs k is 3, the step count
    // 3, and v is 1.0.
    const int32 k = list.programCount - 1;
    const double v = program.stepCount ? double(k) / program.stepCount : 0.0;
    REQUIRE(plugin.controller->setParamNormalized(kProgramId, v) == kResultOk, "selecting program %d failed", int(k));
    String128 chosen{}, listed{};
    // The name is fetched through the parameter's value and through the list, which have to meet
    // at the same program.
    plugin.controller->getParamStringByValue(kProgramId, plugin.controller->getParamNormalized(kProgramId), chosen);
    u->getProgramName(kProgramId, k, listed);
    REQUIRE(narrow(chosen, 128) == narrow(listed, 128), "program \"%s\" selected, not \"%s\"",
            narrow(chosen, 128).c_str(), narrow(listed, 128).c_str());
    // The program's values of other parameters may be reported; the choice itself is not.
    for (const CHostCall& call : plugin.handler->takeCalls())
        REQUIRE(call.id != vst::int32(kProgramId) && call.what != "programs",
                "the host's program choice was echoed (%s %d)", call.what.c_str(), int(call.id));
    return true;
}

bool checkUnits(CHostLoader& loader, std::string& detail) {
    CPluginInstance plugin;
    if (!openPlugin(loader, plugin, detail)) return false;
    IUnitInfo* u = plugin.units;
    REQUIRE(u && u->getUnitCount() == 1, "unit count not 1");
    UnitInfo info;
    std::memset(&info, 0x55, sizeof(info));
    REQUIRE(u->getUnitInfo(0, info) == kResultOk, "getUnitInfo(0) failed");
    // There is only the root unit, which has no parent and points to the program list by the same
    // id the parameter uses.
    REQUIRE(info.id == kRootUnitId && info.parentUnitId == kNoParentUnitId && narrow(info.name, 128) == "Root" &&
                info.programListId == ProgramListID(kProgramId),
            "unit %d parent %d \"%s\" list %d", int(info.id), int(info.parentUnitId), narrow(info.name, 128).c_str(),
            int(info.programListId));
    REQUIRE(u->getUnitInfo(1, info) == kResultFalse, "getUnitInfo(1) not kResultFalse");
    REQUIRE(u->getSelectedUnit() == kRootUnitId, "selected unit %d", int(u->getSelectedUnit()));
    // Only the root can be selected; a unit that does not exist has to be refused.
    REQUIRE(u->selectUnit(0) == kResultOk && u->selectUnit(1) == kResultFalse, "selectUnit answers wrongly");
    UnitID unit = 0;
    String128 text{};
    // Calls for features the plug-in does not have. They are given a valid list and program, so
    // the refusal cannot come from a wrong id.
    REQUIRE(u->getUnitByBus(kAudio, kInput, 0, 0, unit) == kResultFalse &&
                u->getProgramInfo(kProgramId, 0, "name", text) == kResultFalse &&
                u->hasProgramPitchNames(kProgramId, 0) == kResultFalse &&
                u->getProgramPitchName(kProgramId, 0, 60, text) == kResultFalse &&
                u->setUnitProgramData(kProgramId, 0, nullptr) == kResultFalse,
            "an unsupported unit call did not answer kResultFalse");
    return true;
}

// ---- lifecycle

bool checkLifecycleRepeat(CHostLoader& loader, std::string& detail) {
    void* obj = nullptr;
    REQUIRE(loader.factory()->createInstance(kClassId.bytes, IComponent::iid.bytes, &obj) == kResultOk,
            "createInstance failed");
    // The same object goes through 20 rounds of initialize and terminate. The references are held
    // by hand, so the loop avoids the macros: a failure is noted in `ok`, and the releases after
    // the loop are always reached.
    auto* component = static_cast<IComponent*>(obj);
    IAudioProcessor* processor = query<IAudioProcessor>(component);
    IEditController* controller = query<IEditController>(component);
    auto* host = new CHostApplication();
    bool ok = processor && controller;
    int32 buses = -1, params = -1;
    for (int round = 0; round < 20 && ok; ++round) {
        ok = component->initialize(host) == kResultOk;
        if (!ok) {
            fail(detail, "initialize failed in round %d", round);
            break;
        }
        // The event output is left out, since it has no bus. The sums of the first round are the
        // measure for the others: a bus or parameter added twice shows in round 1.
        const int32 b = component->getBusCount(kAudio, kInput) + component->getBusCount(kAudio, kOutput) +
                        component->getBusCount(kEvent, kInput);
        const int32 p = controller->getParameterCount();
        if (round == 0) {
            buses = b;
            params = p;
        } else if (b != buses || p != params) {
            ok = fail(detail, "round %d: %d buses and %d parameters, first %d and %d", round, int(b), int(p),
                      int(buses), int(params));
        }
        {
            // The rig has a block of its own, so it is gone before terminate is called.
            CProcessRig rig(testSignal(), 512, false);
            CErrorTrace* e = rig.start(processor, component);
            if (e) {
                // The trace belongs to this function once returned. It is freed here, because the
                // message names the round and not the cause.
                errorTraceFree(e);
                ok = fail(detail, "round %d: processing did not start", round);
            }
            for (int i = 0; i < 10 && ok; ++i)
                if (rig.process(processor, 512) != kResultOk || !rig.outputFinite())
                    ok = fail(detail, "round %d: process failed", round);
            // Called after a failed block as well, since terminate has to find the component
            // inactive.
            rig.stop(processor, component);
        }
        // terminate runs in any case, while the test of `ok` keeps the reason of an earlier
        // failure from being overwritten.
        if (component->terminate() != kResultOk && ok) ok = fail(detail, "terminate failed in round %d", round);
    }
    if (controller) controller->release();
    if (processor) processor->release();
    // The component's reference goes last, so its answer is the number still held by others and
    // has to be 0.
    const uint32 left = component->release();
    host->release();
    // An empty `detail` means the loop never started, which happens only when one of the two
    // interfaces was missing.
    if (!ok) return detail.empty() ? fail(detail, "the instance lacks an interface") : false;
    REQUIRE(left == 0, "the instance is still referenced %u times after release", left);
    // Then the other pattern: 20 instances created and closed one after the other, each by its own
    // CPluginInstance.
    for (int round = 0; round < 20; ++round) {
        CPluginInstance plugin;
        if (!openPlugin(loader, plugin, detail)) return false;
    }
    return true;
}

// ---- editor

bool checkEditorView(CHostLoader& loader, std::string& detail) {
    CPluginInstance plugin;
    if (!openPlugin(loader, plugin, detail)) return false;
    // The name is matched exactly, so a capital letter is enough to be refused.
    REQUIRE(!plugin.controller->createView("Editor") && !plugin.controller->createView(nullptr),
            "a view was created for a name other than \"editor\"");
    IPlugView* view = plugin.controller->createView(kEditor);
    REQUIRE(view, "createView(\"editor\") returned null");
    // Gives the view back on every way out, as the tests below may return at any point.
    struct CRelease {
        IPlugView* view;
        ~CRelease() { view->release(); }
    } release{view};
    REQUIRE(view->isPlatformTypeSupported(kPlatformTypeX11EmbedWindowID) == kResultTrue,
            "X11EmbedWindowID is not supported");
    REQUIRE(view->isPlatformTypeSupported(kPlatformTypeHWND) == kResultFalse, "HWND is supported on Linux");
    ViewRect size{};
    REQUIRE(view->getSize(&size) == kResultTrue && size.right - size.left > 0 && size.bottom - size.top > 0,
            "getSize gave %d x %d", int(size.right - size.left), int(size.bottom - size.top));
    ViewRect tiny{0, 0, 1, 1};
    const tresult constraint = view->checkSizeConstraint(&tiny);
    // Two answers are accepted: the size is refused and the rectangle left alone, or it is taken
    // and both sides have been enlarged. A refusal that changes the rectangle fails, and so does
    // an acceptance that keeps 1 x 1.
    REQUIRE(constraint == kResultFalse ? tiny.right == 1 && tiny.bottom == 1 : tiny.right > 1 && tiny.bottom > 1,
            "checkSizeConstraint left a 1 x 1 rectangle at %d x %d", int(tiny.right), int(tiny.bottom));

    auto* runLoop = new CHostRunLoop();
    auto* frame = new CHostPlugFrame(runLoop);
    // The frame keeps the run loop alive from here on, so the pointer stays valid for the timer
    // counts below.
    runLoop->release();
    struct CReleaseFrame {
        CHostPlugFrame* frame;
        ~CReleaseFrame() { frame->release(); }
    } releaseFrame{frame};
    REQUIRE(view->setFrame(frame) == kResultTrue, "setFrame failed");

    CHostWindow host;
    if (!host.isOpen()) {
        // Without a display the attach must fail cleanly.
        REQUIRE(view->attached(reinterpret_cast<void*>(uintptr_t(1)), kPlatformTypeX11EmbedWindowID) == kResultFalse,
                "attached without a display answered success");
    } else {
        REQUIRE(
            view->attached(reinterpret_cast<void*>(uintptr_t(host.id())), kPlatformTypeX11EmbedWindowID) == kResultOk,
            "attached to the host's window failed");
        int width = 0, height = 0;
        // The editor has to put one window of its own into the host's, in the size that getSize
        // announced before.
        REQUIRE(host.onlyChild(width, height) && width == size.right - size.left && height == size.bottom - size.top,
                "the host's window does not hold one child of %d x %d", int(size.right - size.left),
                int(size.bottom - size.top));
        REQUIRE(runLoop->timerCount() == 1, "the frame's run loop holds %d timers while the editor is open, not 1",
                runLoop->timerCount());
        // A few turns of the run loop, so the editor's timer fires while the window is open.
        for (int turn = 0; turn < 5; ++turn) runLoop->pump();
        // A view can be attached once at a time; the first attachment has to stay in place,
        // because removed is tested next.
        REQUIRE(view->attached(reinterpret_cast<void*>(uintptr_t(host.id())), kPlatformTypeX11EmbedWindowID) ==
                    kResultFalse,
                "a second attach succeeded");
        REQUIRE(view->removed() == kResultOk, "removed failed");
        // After removed neither the window nor the timer may be left: the host is free to destroy
        // its own window and loop next.
        REQUIRE(!host.onlyChild(width, height), "the editor's window outlived removed");
        REQUIRE(runLoop->timerCount() == 0, "the frame's run loop still holds a timer after removed");
    }
    REQUIRE(view->setFrame(nullptr) == kResultTrue, "setFrame(null) failed");
    return true;
}

// ---- run loops

// A host that offers its run loop on the context: the plug-in's loop runs in
// the host's turns while the instance lives and leaves the loop when it goes.
bool checkRunLoopContext(CHostLoader& loader, std::string& detail) {
    CPluginInstance plugin;
    auto* runLoop = new CHostRunLoop();
    // Handed over before the plug-in is opened, since it is during initialize that the plug-in
    // first sees the host's context.
    plugin.host->setRunLoop(runLoop);
    struct CDrop {
        CHostRunLoop* loop;
        ~CDrop() { loop->release(); }
    } drop{runLoop};
    if (!openPlugin(loader, plugin, detail)) return false;
    REQUIRE(runLoop->timerCount() == 1, "%d timers registered with the context's run loop, not 1",
            runLoop->timerCount());
    CProcessRig rig(testSignal(), 512, false);
    REQUIRE_OK(rig.start(plugin.processor, plugin.component));
    for (int b = 0; b < 50; ++b) {
        REQUIRE(rig.process(plugin.processor, 512) == kResultOk && passesThrough(rig, 512),
                "process under the host's run loop failed");
        // One turn after each block, so the plug-in's own loop runs between the blocks, on the
        // host's time.
        runLoop->pump();
    }
    rig.stop(plugin.processor, plugin.component);
    // Closed by hand and not at the end of the function, so that the counts can be read
    // afterwards; the reference held by `drop` keeps the run loop alive until then.
    plugin.close();
    REQUIRE(runLoop->timerCount() == 0 && runLoop->handlerCount() == 0,
            "%d timers and %d handlers left with the host's run loop after terminate", runLoop->timerCount(),
            runLoop->handlerCount());
    return true;
}

// A validator's run loop refuses everything: the instance works without it.
bool checkRunLoopRefused(CHostLoader& loader, std::string& detail) {
    CPluginInstance plugin;
    // The argument makes it a run loop that refuses registrations. The reference is dropped at
    // once, as the host application holds the loop from here on.
    auto* dummy = new CHostRunLoop(true);
    plugin.host->setRunLoop(dummy);
    dummy->release();
    if (!openPlugin(loader, plugin, detail)) return false;
    CProcessRig rig(testSignal(), 512, false);
    REQUIRE_OK(rig.start(plugin.processor, plugin.component));
    REQUIRE(rig.process(plugin.processor, 512) == kResultOk && passesThrough(rig, 512),
            "process failed with a refusing run loop");
    rig.stop(plugin.processor, plugin.component);
    std::vector<uint8_t> state;
    // Processing has worked; saving the state shows that the main side answers too, without any
    // turns from the host.
    return saveState(plugin.component, state, detail);
}

bool checkLifecycleMany(CHostLoader& loader, std::string& detail) {
    constexpr int kInstances = 16;
    // Held by pointer, so an instance stays at its address while the vector grows.
    std::vector<std::unique_ptr<CPluginInstance>> plugins;
    for (int i = 0; i < kInstances; ++i) {
        plugins.push_back(std::make_unique<CPluginInstance>());
        if (!openPlugin(loader, *plugins.back(), detail)) return false;
    }
    std::vector<std::unique_ptr<CProcessRig>> rigs;
    for (int i = 0; i < kInstances; ++i) {
        rigs.push_back(std::make_unique<CProcessRig>(testSignal(), 512, false));
        REQUIRE_OK(rigs.back()->start(plugins[size_t(i)]->processor, plugins[size_t(i)]->component));
    }
    // One counter for each thread, so no lock is needed. The macros cannot be used on the threads,
    // as they would only leave the lambda and all write to the same `detail`.
    std::vector<int> failures(kInstances, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < kInstances; ++i) {
        // The index is captured by value, since the loop changes it while the threads already run;
        // everything else is shared by reference.
        threads.emplace_back([&, i] {
            for (int b = 0; b < 200; ++b)
                if (rigs[size_t(i)]->process(plugins[size_t(i)]->processor, 512) != kResultOk ||
                    !rigs[size_t(i)]->outputFinite())
                    ++failures[size_t(i)];
        });
    }
    // All threads are joined before a counter is read or a rig stopped, and before anything can
    // return early.
    for (std::thread& t : threads) t.join();
    for (int i = 0; i < kInstances; ++i) {
        // Stopped before its counter is tested, so the instance is inactive when a failure leaves
        // the function.
        rigs[size_t(i)]->stop(plugins[size_t(i)]->processor, plugins[size_t(i)]->component);
        REQUIRE(failures[size_t(i)] == 0, "instance %d: %d blocks failed", i, failures[size_t(i)]);
        std::vector<uint8_t> state;
        if (!saveState(plugins[size_t(i)]->component, state, detail)) return false;
    }
    // The rigs go before the instances they worked with, and the instances then leave one by one,
    // the newest first.
    rigs.clear();
    while (!plugins.empty()) plugins.pop_back();
    return true;
}

// Runs after all the instances of the other checks are closed. From then on runCheck answers that
// the bundle is not loaded.
bool checkModuleUnload(CHostLoader& loader, std::string& detail) {
    REQUIRE_OK(loader.unload());
    return true;
}

// A check gets a loaded module and an empty `detail`; it answers true, or false with the reason
// filled in.
struct CCheck {
    const char* name;
    bool (*run)(CHostLoader&, std::string&);
};

// The order here is the order of the run, and the names are what runCheck accepts and the report
// prints. A new check belongs before module.unload.
const CCheck kChecks[] = {
    {"module.exports", checkModuleExports},
    {"factory.identity", checkFactoryIdentity},
    {"factory.info", checkFactoryInfo},
    {"factory.classes", checkFactoryClasses},
    {"instance.create", checkInstanceCreate},
    {"instance.interfaces", checkInstanceInterfaces},
    {"instance.initialize", checkInstanceInitialize},
    {"bus.scan", checkBusScan},
    {"bus.consistency", checkBusConsistency},
    {"param.scan", checkParamScan},
    {"param.text", checkParamText},
    {"process.order", checkProcessOrder},
    {"process.suspend", checkProcessSuspend},
    {"process.zero", checkProcessZero},
    {"process.nullbuffers", checkProcessNullBuffers},
    {"process.silence", checkProcessSilence},
    {"process.blocksizes", checkProcessBlockSizes},
    {"process.64bit", checkProcess64},
    {"param.automation", checkParamAutomation},
    {"state.roundtrip", checkStateRoundtrip},
    {"state.newinstance", checkStateNewInstance},
    {"state.bad", checkStateBad},
    {"program.list", checkProgramList},
    {"units", checkUnits},
    {"editor.view", checkEditorView},
    {"runloop.context", checkRunLoopContext},
    {"runloop.refused", checkRunLoopRefused},
    {"lifecycle.repeat", checkLifecycleRepeat},
    {"lifecycle.many", checkLifecycleMany},
    {"module.unload", checkModuleUnload},
};

}  // namespace

// Copies the names in table order on the first call; later calls return the same vector.
const std::vector<std::string>& checkNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> out;
        for (const CCheck& c : kChecks) out.push_back(c.name);
        return out;
    }();
    return names;
}

bool runCheck(CHostLoader& loader, const std::string& name, std::string& detail) {
    // Cleared first, because checkLifecycleRepeat takes an empty text as the sign that no reason
    // has been given yet.
    detail.clear();
    if (!loader.isLoaded() || !loader.factory()) return fail(detail, "the bundle is not loaded");
    // The first entry with this exact name is run. An unknown name counts as a failure and not as
    // a check to be skipped.
    for (const CCheck& c : kChecks)
        if (name == c.name) return c.run(loader, detail);
    return fail(detail, "no check named \"%s\"", name.c_str());
}

int runAllChecks(const std::string& bundlePath, std::string& out) {
    CHostLoader loader;
    // A bundle that does not load counts as one failed check, so the result is not 0 although no
    // check has run.
    if (CErrorTrace* e = loader.load(bundlePath)) {
        CString text;
        errorTraceTake(e, text, false);
        const CString u = text.toUtf8();
        out += "FAIL load: " + std::string(u.c8(), size_t(u.length())) + "\n";
        out += "checks: 0 passed, 1 failed\n";
        return 1;
    }
    int passed = 0, failed = 0;
    // Goes on after a failure, so one report shows everything that is wrong. Each check gets a
    // fresh `detail`.
    for (const CCheck& c : kChecks) {
        std::string detail;
        if (runCheck(loader, c.name, detail)) {
            ++passed;
            out += std::string("ok ") + c.name + "\n";
        } else {
            ++failed;
            out += std::string("FAIL ") + c.name + ": " + detail + "\n";
        }
    }
    out += "checks: " + std::to_string(passed) + " passed, " + std::to_string(failed) + " failed\n";
    // The number of failed checks, so 0 means that all of them passed.
    return failed;
}

}  // namespace host
}  // namespace qel
