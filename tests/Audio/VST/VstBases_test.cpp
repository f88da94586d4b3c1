/*
 * Checks reference counting and interface queries on an object with several interface bases, the
 * bookkeeping of a bus list, and parameters with the container that owns them. Counted is reached
 * through its different base pointers, and its destructor adds to g_destroyed, so a test can tell
 * when the object really goes without touching it. CountingParameter reports in the same way,
 * through the changed() hook and a deletion counter. The bus and parameter tests carry state from
 * one step to the next, so the order of their checks matters.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "Audio/VST/CVstBusList.h"
#include "Audio/VST/CVstParameter.h"
#include "Audio/VST/CVstUnknown.h"
#include "Audio/VST/VstProcess.h"
#include "Audio/VST/VstStream.h"
#include "Core/CString.h"

namespace qel {
namespace {

using namespace vst;

// Atomic because the last release, and with it the destructor, may happen on any worker thread.
// The tests that read it set it to 0 first.
std::atomic<int> g_destroyed{0};

// A component-like object: IComponent (base IPluginBase), IAudioProcessor and
// IEditController (base IPluginBase as well).
class Counted : public CVstUnknown<IComponent, IAudioProcessor, IEditController> {
public:
    ~Counted() override { ++g_destroyed; }

    // IPluginBase is a base of both IComponent and IEditController, so the object contains it
    // twice; this one override serves both copies. The overrides here give fixed answers, and the
    // tests call just the query and counting methods.
    tresult initialize(FUnknown*) override { return kResultOk; }
    tresult terminate() override { return kResultOk; }
    tresult getControllerClassId(TUID) override { return kNotImplemented; }
    tresult setIoMode(IoMode) override { return kResultOk; }
    int32 getBusCount(MediaType, BusDirection) override { return 0; }
    tresult getBusInfo(MediaType, BusDirection, int32, BusInfo&) override { return kInvalidArgument; }
    tresult getRoutingInfo(RoutingInfo&, RoutingInfo&) override { return kNotImplemented; }
    tresult activateBus(MediaType, BusDirection, int32, TBool) override { return kResultOk; }
    tresult setActive(TBool) override { return kResultOk; }
    tresult setState(IBStream*) override { return kResultOk; }
    tresult getState(IBStream*) override { return kResultOk; }
    tresult setBusArrangements(SpeakerArrangement*, int32, SpeakerArrangement*, int32) override { return kResultOk; }
    tresult getBusArrangement(BusDirection, int32, SpeakerArrangement&) override { return kResultOk; }
    tresult canProcessSampleSize(int32) override { return kResultOk; }
    uint32 getLatencySamples() override { return 0; }
    tresult setupProcessing(ProcessSetup&) override { return kResultOk; }
    tresult setProcessing(TBool) override { return kResultOk; }
    tresult process(ProcessData&) override { return kResultOk; }
    uint32 getTailSamples() override { return 0; }
    tresult setComponentState(IBStream*) override { return kNotImplemented; }
    // The controller's state methods have names of their own. With the same name and signature as
    // setState and getState, one override would have to answer for both interfaces.
    tresult setControllerState(IBStream*) override { return kNotImplemented; }
    tresult getControllerState(IBStream*) override { return kNotImplemented; }
    int32 getParameterCount() override { return 0; }
    tresult getParameterInfo(int32, ParameterInfo&) override { return kResultFalse; }
    tresult getParamStringByValue(ParamID, ParamValue, String128) override { return kResultFalse; }
    tresult getParamValueByString(ParamID, TChar*, ParamValue&) override { return kResultFalse; }
    ParamValue normalizedParamToPlain(ParamID, ParamValue v) override { return v; }
    ParamValue plainParamToNormalized(ParamID, ParamValue v) override { return v; }
    ParamValue getParamNormalized(ParamID) override { return 0.0; }
    tresult setParamNormalized(ParamID, ParamValue) override { return kResultFalse; }
    tresult setComponentHandler(IComponentHandler*) override { return kResultTrue; }
    IPlugView* createView(FIDString) override { return nullptr; }
};

TEST(VstBases, QueryInterfaceContract) {
    g_destroyed = 0;
    Counted* obj = new Counted();
    // Creation already counts as one reference, so new is paired with a release and not with an
    // addRef.
    EXPECT_EQ(obj->getRefCount(), 1u);
    IComponent* component = obj;
    IAudioProcessor* processor = obj;
    IEditController* controller = obj;
    // Each conversion takes a different base, so the three pointers differ in address and in
    // virtual table, yet must behave as one object.
    FUnknown* const entries[] = {component, processor, controller};

    struct Answered {
        const char* name;
        TUIDBytes id;
        void* expected;
    };
    // The expected addresses do not depend on the entry used: FUnknown has to give the same
    // pointer from each interface, as that is how COM-style callers compare identity. FUnknown and
    // IPluginBase can be reached through several bases, so the casts fix the path through
    // IComponent.
    const Answered answered[] = {
        {"FUnknown", FUnknown::iid, static_cast<FUnknown*>(component)},
        {"IComponent", IComponent::iid, component},
        {"IAudioProcessor", IAudioProcessor::iid, processor},
        {"IEditController", IEditController::iid, controller},
        {"IPluginBase", IPluginBase::iid, static_cast<IPluginBase*>(component)},
    };
    const TUIDBytes refused[] = {IConnectionPoint::iid, IUnitInfo::iid, IPluginFactory::iid, IBStream::iid};

    for (FUnknown* entry : entries) {
        for (const Answered& a : answered) {
            SCOPED_TRACE(a.name);
            void* out = nullptr;
            ASSERT_EQ(entry->queryInterface(a.id.bytes, &out), kResultOk);
            EXPECT_EQ(out, a.expected);
            // A successful query adds a reference for the caller; it is counted on the whole
            // object, whichever interface was asked or returned.
            EXPECT_EQ(obj->getRefCount(), 2u);
            static_cast<FUnknown*>(out)->release();
        }
        for (const TUIDBytes& id : refused) {
            // Starts as a non-null value, so the null check below proves that a refused query
            // clears the pointer.
            void* out = reinterpret_cast<void*>(0x1);
            EXPECT_EQ(entry->queryInterface(id.bytes, &out), kNoInterface);
            EXPECT_EQ(out, nullptr);
        }
    }
    // A COM-order id is not answered.
    const unsigned char comComponent[16] = {0x31, 0xFF, 0x31, 0xE8, 0xD5, 0xF2, 0x01, 0x43,
                                            0x92, 0x8E, 0xBB, 0xEE, 0x25, 0x69, 0x78, 0x02};
    void* out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(component->queryInterface(reinterpret_cast<const char*>(comComponent), &out), kNoInterface);
    EXPECT_EQ(out, nullptr);
    // A null output pointer is refused even for a known id, and no reference is taken: the count
    // below is still 1.
    EXPECT_EQ(component->queryInterface(IComponent::iid.bytes, nullptr), kInvalidArgument);

    EXPECT_EQ(obj->getRefCount(), 1u);
    EXPECT_EQ(g_destroyed.load(), 0);
    // The last release goes through a base other than the first one and must still run the whole
    // destructor. From here on the object's pointers dangle, so just the global counter is read.
    EXPECT_EQ(processor->release(), 0u);
    EXPECT_EQ(g_destroyed.load(), 1);
}

TEST(VstBases, ReleaseDestroysAtZeroFromAnyThread) {
    g_destroyed = 0;
    constexpr int kThreads = 8;
    constexpr int kRounds = 20000;
    for (int trial = 0; trial < 4; ++trial) {
        // The count is 9 before any thread starts: 1 from creation and 8 for the threads. Adding
        // them inside the threads would race with the creation reference being dropped below.
        Counted* obj = new Counted();
        // Each thread holds one reference of its own and drops it at the end.
        for (int t = 0; t < kThreads; ++t) obj->addRef();
        std::atomic<int> zeroSeen{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            // t is captured by value because the loop changes it. The rest is captured by
            // reference and outlives the threads thanks to the join. Odd threads count through
            // IAudioProcessor and even ones through IComponent, so both tables hit the same
            // counter.
            threads.emplace_back([&, t] {
                FUnknown* mine = t % 2 ? static_cast<FUnknown*>(static_cast<IAudioProcessor*>(obj))
                                       : static_cast<FUnknown*>(static_cast<IComponent*>(obj));
                for (int i = 0; i < kRounds; ++i) {
                    mine->addRef();
                    // The thread still holds its own reference here, so the count cannot fall to
                    // zero; a zero seen at this point would push zeroSeen past 1.
                    if (mine->release() == 0) ++zeroSeen;
                }
                if (mine->release() == 0) ++zeroSeen;
            });
        }
        // The creation reference goes while the threads run.
        if (obj->release() == 0) ++zeroSeen;
        // After the join zeroSeen and g_destroyed are final, whichever thread made the last
        // release.
        for (std::thread& th : threads) th.join();
        EXPECT_EQ(zeroSeen.load(), 1);
        // The counter is not reset between trials, so it runs 1, 2, 3, 4.
        EXPECT_EQ(g_destroyed.load(), trial + 1);
    }
}

TEST(VstBases, BusListInfoAndArrangements) {
    CVstBusList buses;
    // Indices run per media type and direction in the order of adding: the event bus comes fourth
    // but has index 0 in its own list.
    ASSERT_TRUE(buses.addAudioBus(kInput, CString("Audio In"), kMain, BusInfo::kDefaultActive, SpeakerArr::k51));
    ASSERT_TRUE(buses.addAudioBus(kInput, CString("Sidechain"), kAux, 0, SpeakerArr::kMono));
    ASSERT_TRUE(buses.addAudioBus(kOutput, CString("Audio Out"), kMain, BusInfo::kDefaultActive, SpeakerArr::kStereo));
    ASSERT_TRUE(buses.addEventBus(kInput, CString("MIDI In"), 16, kMain, BusInfo::kDefaultActive));

    struct Good {
        MediaType type;
        BusDirection dir;
        int32 index;
        const char16* name;
        // For audio buses this follows from the arrangement: 5.1 gives 6, mono 1, stereo 2. The
        // event bus reports the 16 it was added with.
        int32 channels;
        BusType busType;
        uint32 flags;
    };
    const Good good[] = {
        {kAudio, kInput, 0, u"Audio In", 6, kMain, BusInfo::kDefaultActive},
        {kAudio, kInput, 1, u"Sidechain", 1, kAux, 0},
        {kAudio, kOutput, 0, u"Audio Out", 2, kMain, BusInfo::kDefaultActive},
        {kEvent, kInput, 0, u"MIDI In", 16, kMain, BusInfo::kDefaultActive},
    };
    for (const Good& g : good) {
        BusInfo info{};
        ASSERT_EQ(buses.getBusInfo(g.type, g.dir, g.index, info), kResultOk);
        EXPECT_EQ(info.mediaType, g.type);
        EXPECT_EQ(info.direction, g.dir);
        EXPECT_EQ(std::u16string(info.name), std::u16string(g.name));
        EXPECT_EQ(info.channelCount, g.channels);
        EXPECT_EQ(info.busType, g.busType);
        EXPECT_EQ(info.flags, g.flags);
    }

    struct Count {
        MediaType type;
        BusDirection dir;
        int32 expected;
    };
    // Unknown media types and directions, negative ones included, count 0 buses.
    const Count counts[] = {
        {kAudio, kInput, 2},         {kAudio, kOutput, 1}, {kEvent, kInput, 1}, {kEvent, kOutput, 0},
        {kNumMediaTypes, kInput, 0}, {-1, kInput, 0},      {kAudio, 2, 0},      {kAudio, -1, 0}};
    for (const Count& c : counts) EXPECT_EQ(buses.getBusCount(c.type, c.dir), c.expected) << c.type << "/" << c.dir;

    struct Bad {
        MediaType type;
        BusDirection dir;
        int32 index;
    };
    // The indices lie just outside their lists, such as 2 with two audio inputs, or 0 in the empty
    // event output list; the last two rows have an unknown type and direction.
    const Bad bad[] = {{kAudio, kInput, 2},  {kAudio, kInput, -1}, {kAudio, kOutput, 1},
                       {kEvent, kOutput, 0}, {2, kInput, 0},       {kAudio, 5, 0}};
    for (const Bad& b : bad) {
        SCOPED_TRACE(testing::Message() << b.type << "/" << b.dir << "/" << b.index);
        BusInfo info{};
        // A marker that has to survive: a refused query leaves the caller's structure as it was.
        info.channelCount = 77;
        EXPECT_EQ(buses.getBusInfo(b.type, b.dir, b.index, info), kInvalidArgument);
        EXPECT_EQ(info.channelCount, 77);
        EXPECT_EQ(buses.activateBus(b.type, b.dir, b.index, 1), kInvalidArgument);
        SpeakerArrangement arr = 99;
        // Arrangements belong to audio buses and the call takes no media type, so the other rows
        // skip it.
        if (b.type == kAudio) {
            EXPECT_EQ(buses.getArrangement(b.dir, b.index, arr), kInvalidArgument);
        }
        EXPECT_EQ(arr, 99u);
    }

    // A changed arrangement changes the channel count; activation is kept per bus.
    SpeakerArrangement arr = 0;
    ASSERT_EQ(buses.setArrangement(kInput, 0, SpeakerArr::k71Music), kResultOk);
    ASSERT_EQ(buses.getArrangement(kInput, 0, arr), kResultOk);
    EXPECT_EQ(arr, SpeakerArr::k71Music);
    BusInfo info{};
    ASSERT_EQ(buses.getBusInfo(kAudio, kInput, 0, info), kResultOk);
    EXPECT_EQ(info.channelCount, 8);
    EXPECT_EQ(buses.activateBus(kAudio, kInput, 1, 1), kResultTrue);
    EXPECT_TRUE(buses.getBus(kAudio, kInput, 1)->active);
    // This bus was added with kDefaultActive but nobody activated it: the flag is information for
    // the host and does not switch the bus on.
    EXPECT_FALSE(buses.getBus(kAudio, kInput, 0)->active);

    // A name longer than a String128 is cut and terminated.
    CVstBusList longNames;
    CString longName;
    for (int i = 0; i < 200; ++i) longName.appendChar('n');
    ASSERT_TRUE(longNames.addAudioBus(kOutput, longName, kMain, 0, SpeakerArr::kStereo));
    ASSERT_EQ(longNames.getBusInfo(kAudio, kOutput, 0, info), kResultOk);
    // 200 characters are cut to 127, which leaves the last of the 128 units for the terminator.
    EXPECT_EQ(strLen16(info.name, 128), 127);

    // The list is bounded; removing the audio buses keeps the event bus.
    for (int i = 0; i < CVstBusList::kMaxBusesPerList - 1; ++i) {
        // One bus is already in the list, so kMaxBusesPerList - 1 more fill it exactly and the
        // next one is refused.
        EXPECT_TRUE(longNames.addAudioBus(kOutput, CString("x"), kAux, 0, SpeakerArr::kMono));
    }
    EXPECT_FALSE(longNames.addAudioBus(kOutput, CString("x"), kAux, 0, SpeakerArr::kMono));
    buses.removeAudioBuses();
    EXPECT_EQ(buses.getBusCount(kAudio, kInput), 0);
    EXPECT_EQ(buses.getBusCount(kEvent, kInput), 1);
    buses.removeAll();
    EXPECT_EQ(buses.getBusCount(kEvent, kInput), 0);
}

// A parameter that counts its change notifications and, when given a counter, its deletion. The
// counter is not owned and has to outlive the parameter.
class CountingParameter : public CVstParameter {
public:
    CountingParameter(ParamID id, ParamValue initial, int* deleted = nullptr)
        : CVstParameter(makeInfo(id), initial), m_deleted(deleted) {}
    ~CountingParameter() override {
        if (m_deleted) ++*m_deleted;
    }

    void toString(ParamValue, String128 text) const override { text[0] = 0; }
    bool fromString(const TChar*, ParamValue&) const override { return false; }

    int changes = 0;

private:
    // Static because it runs while the base is being constructed, before this object's own members
    // exist.
    static ParameterInfo makeInfo(ParamID id) {
        ParameterInfo info{};
        info.id = id;
        return info;
    }
    void changed() override { ++changes; }

    int* m_deleted;
};

TEST(VstBases, ParameterContainerLookupAndClamp) {
    struct Step {
        ParamValue set;
        bool changes;
        ParamValue stored;
    };
    // From 0.25: each step applies to the value the previous left.
    const Step steps[] = {
        {0.25, false, 0.25}, {0.5, true, 0.5},  {1.7, true, 1.0},           {1.0, false, 1.0},
        {-3.0, true, 0.0},   {0.0, false, 0.0}, {std::nan(""), false, 0.0}, {0.75, true, 0.75},
    };
    CountingParameter p(7, 0.25);
    int expectedChanges = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.set);
        // The return value tells whether the stored value changed after clamping. From 0.5,
        // setting 1.7 stores 1.0 and counts; setting 1.0 next changes nothing. NaN is refused and
        // leaves 0.0 in place.
        EXPECT_EQ(p.setNormalized(s.set), s.changes);
        EXPECT_EQ(p.getNormalized(), s.stored);
        expectedChanges += s.changes;
        EXPECT_EQ(p.changes, expectedChanges);
    }
    // The initial value is clamped in the constructor as well.
    EXPECT_EQ(CountingParameter(8, 3.0).getNormalized(), 1.0);
    EXPECT_EQ(CountingParameter(8, -1.0).getNormalized(), 0.0);

    // Declared outside the block so that it is still there when the container's destructor deletes
    // what is left.
    int deleted = 0;
    {
        CVstParameterContainer container;
        // Unsorted and sparse on purpose, with 0 among them: access by index keeps the order of
        // adding, while lookup by id must not depend on it.
        const ParamID ids[] = {999, 1, 0x7FFFFFFF, 40, 0};
        for (ParamID id : ids) ASSERT_TRUE(container.addParameter(new CountingParameter(id, 0.0, &deleted)));
        // The container takes ownership even when it refuses a duplicate id: it deletes the new
        // object itself, so the caller must not.
        EXPECT_FALSE(container.addParameter(new CountingParameter(40, 0.0, &deleted)));
        EXPECT_EQ(deleted, 1);
        EXPECT_FALSE(container.addParameter(nullptr));
        ASSERT_EQ(container.getParameterCount(), 5);
        for (int32 i = 0; i < 5; ++i) {
            ASSERT_NE(container.getParameterByIndex(i), nullptr);
            EXPECT_EQ(container.getParameterByIndex(i)->getId(), ids[i]);
            EXPECT_EQ(container.getParameter(ids[i]), container.getParameterByIndex(i));
        }
        for (ParamID unknown : {2u, 998u, 1000u, 0xFFFFFFFFu}) EXPECT_EQ(container.getParameter(unknown), nullptr);
        EXPECT_EQ(container.getParameterByIndex(-1), nullptr);
        EXPECT_EQ(container.getParameterByIndex(5), nullptr);
        container.removeAll();
        // One refused duplicate and the five stored parameters make 6.
        EXPECT_EQ(deleted, 6);
        EXPECT_EQ(container.getParameterCount(), 0);
        EXPECT_EQ(container.getParameter(999), nullptr);
        // The container can be filled again after removeAll. This parameter is left for the
        // destructor, which brings the count to 7.
        ASSERT_TRUE(container.addParameter(new CountingParameter(3, 0.0, &deleted)));
    }
    EXPECT_EQ(deleted, 7);
}

}  // namespace
}  // namespace qel
