// The plug-in instance as component and controller: interfaces, the
// initialize/terminate life cycle, the controller's state slots, buses and
// arrangements, sample sizes, units and the channel context.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Audio/CAudioParamCollector.h"
#include "Audio/VST/VstTestInstance.h"
#include "Audio/VST/VstView.h"
#include "Core/CObject.h"

namespace {

using namespace qel;
using namespace qel::vst;
using qel::host::CHostAttributeList;
using qel::vsttest::CProjectAttr;
using qel::vsttest::VstInstanceTest;

using VstComponent = VstInstanceTest;

// The length bound keeps the read inside the name's 128 units. The text is copied into the
// std::string before the temporary CString goes.
std::string busName(const BusInfo& b) { return fromString16(b.name, 128).c8(); }

TEST_F(VstComponent, InterfacesAnswered) {
    open();
    // Queries start from the processor's side of the object and must still reach the interfaces of
    // its other bases.
    FUnknown* unknown = w->getAudioProcessor();
    const struct {
        const char* name;
        const char* iid;
        bool answered;
    } cases[] = {
        {"FUnknown", FUnknown::iid.bytes, true},
        {"IPluginBase", IPluginBase::iid.bytes, true},
        {"IComponent", IComponent::iid.bytes, true},
        {"IAudioProcessor", IAudioProcessor::iid.bytes, true},
        {"IProcessContextRequirements", IProcessContextRequirements::iid.bytes, true},
        {"IEditController", IEditController::iid.bytes, true},
        {"IEditController2", IEditController2::iid.bytes, true},
        {"IUnitInfo", IUnitInfo::iid.bytes, true},
        {"IInfoListener", ChannelContext::IInfoListener::iid.bytes, true},
        {"IConnectionPoint", IConnectionPoint::iid.bytes, false},
        {"IPluginFactory", IPluginFactory::iid.bytes, false},
    };
    for (const auto& c : cases) {
        // A non-null start value shows that a refused query really writes null.
        void* obj = reinterpret_cast<void*>(1);
        // Taken anew for each case and compared as a difference, so the test does not depend on
        // how many references the fixture holds.
        const uint32 before = w->getRefCount();
        EXPECT_EQ(unknown->queryInterface(c.iid, &obj), c.answered ? kResultOk : kNoInterface) << c.name;
        if (!c.answered) {
            EXPECT_EQ(obj, nullptr) << c.name;
            continue;
        }
        EXPECT_EQ(w->getRefCount(), before + 1) << c.name;
        static_cast<FUnknown*>(obj)->release();
    }
}

// A second initialize fails through either table; after terminate the buses
// and parameters come back without a second start-up.
TEST_F(VstComponent, SecondInitializeAndRebuild) {
    open();
    // IPluginBase is inherited along both paths, so initialize and terminate can be called through
    // either pointer. Both have to act on the same state: below, the controller terminates and the
    // component initializes again.
    IComponent* component = w;
    IEditController* controller = w;
    EXPECT_EQ(component->initialize(host), kResultFalse);
    EXPECT_EQ(controller->initialize(host), kResultFalse);
    const int32 params = w->getParameterCount();
    const int32 inputs = w->getBusCount(kAudio, kInput);
    // Without any parameters, the check for 0 after terminate would prove nothing.
    ASSERT_GT(params, 0);
    // Remembered to tell a rebuilt parameter list from a newly created instance tree.
    CObject* root = w->getRootObject();

    ASSERT_TRUE(w->getParamCollector()->isDraining());
    EXPECT_EQ(controller->terminate(), kResultOk);
    EXPECT_FALSE(w->getParamCollector()->isDraining());  // nothing calls into a terminated instance
    EXPECT_EQ(w->getParameterCount(), 0);
    EXPECT_EQ(w->getBusCount(kAudio, kInput), 0);
    EXPECT_EQ(w->getBusCount(kEvent, kInput), 0);
    // Terminate gives back the instance's reference to the host, leaving the one the test fixture
    // holds; the new initialize below takes it again, for 2.
    EXPECT_EQ(host->getRefCount(), 1u);

    EXPECT_EQ(component->initialize(host), kResultOk);
    EXPECT_EQ(w->getRootObject(), root);  // the same instance tree: no second start-up
    EXPECT_EQ(w->getParameterCount(), params);
    EXPECT_EQ(w->getBusCount(kAudio, kInput), inputs);
    EXPECT_EQ(host->getRefCount(), 2u);
    EXPECT_TRUE(w->getParamCollector()->isDraining());
}

// A wrapper whose start-up fails reports it and lets a later initialize retry.
class CFailingOnce : public CAudioWrapperVST3 {
public:
    int32_t inits = 0;
    CErrorTrace* init() override {
        // The first call fails without entering the base class, so nothing has been started when
        // initialize has to report it. Later calls take the normal path.
        if (++inits == 1) return QEL_ERROR("@qelstr_Test_init_Fail Start-up failed.");
        return CAudioWrapperVST3::init();
    }
};

TEST_F(VstComponent, InitializeFailureIsReportedAndRetried) {
    auto* f = new CFailingOnce();
    EXPECT_EQ(f->initialize(host), kResultFalse);
    EXPECT_FALSE(f->isVstInitialised());
    EXPECT_EQ(f->getParameterCount(), 0);
    // A failed start keeps no reference to the host, and the wrapper stays usable for another try.
    EXPECT_EQ(host->getRefCount(), 1u);
    EXPECT_EQ(f->initialize(host), kResultOk);
    // The failed call and the retry: the failure was not remembered as a finished start-up.
    EXPECT_EQ(f->inits, 2);
    EXPECT_TRUE(f->isVstInitialised());
    EXPECT_GT(f->getParameterCount(), 0);
    // Terminate comes before the release, as a host would do it, so that the host's reference is
    // given back first.
    f->terminate();
    f->release();
}

// The controller's own state (slots 6/7) is none; the component's (12/13) works.
TEST_F(VstComponent, ControllerStateSlotsAreSeparate) {
    open();
    auto* stream = new host::CHostMemoryStream();
    // Two views of one object: the same stream is refused through the controller and accepted
    // through the component.
    IEditController* controller = w;
    IComponent* component = w;
    EXPECT_EQ(controller->getControllerState(stream), kNotImplemented);
    // A refused save must not leave a partial state in the host's stream.
    EXPECT_TRUE(stream->data.empty());
    EXPECT_EQ(controller->setControllerState(stream), kNotImplemented);
    EXPECT_EQ(controller->setComponentState(stream), kNotImplemented);
    EXPECT_EQ(component->getState(stream), kResultOk);
    EXPECT_FALSE(stream->data.empty());
    // Back to the start, so that setState reads what getState has just written and not from where
    // the writing ended.
    stream->pos = 0;
    EXPECT_EQ(component->setState(stream), kResultOk);
    stream->release();
}

TEST_F(VstComponent, BusesOfTheProject) {
    open();
    const struct {
        MediaType type;
        BusDirection dir;
        const char* name;
        int32 channels;
        BusType busType;
    } want[] = {
        {kAudio, kInput, "Audio In", 2, kMain},
        {kAudio, kOutput, "Audio Out", 2, kMain},
        {kEvent, kInput, "MIDI In", 1, kMain},
    };
    for (const auto& b : want) {
        // With exactly one bus per list, index 0 in the next query is the whole list. The assert
        // stops the test before it reads a bus that is not there.
        ASSERT_EQ(w->getBusCount(b.type, b.dir), 1) << b.name;
        BusInfo info;
        ASSERT_EQ(w->getBusInfo(b.type, b.dir, 0, info), kResultOk) << b.name;
        EXPECT_EQ(busName(info), b.name);
        EXPECT_EQ(info.channelCount, b.channels) << b.name;
        EXPECT_EQ(info.busType, b.busType) << b.name;
        EXPECT_EQ(info.flags, uint32(BusInfo::kDefaultActive)) << b.name;
    }
    EXPECT_EQ(w->getBusCount(kEvent, kOutput), 0);
    SpeakerArrangement arr = 0;
    // The arrangement has to agree with the 2 channels that getBusInfo reported for this bus.
    EXPECT_EQ(w->getBusArrangement(kInput, 0, arr), kResultOk);
    EXPECT_EQ(arr, SpeakerArr::kStereo);
}

// A test hook over the project's I/O switches.
class CSwitchedWrapper : public CAudioWrapperVST3 {
public:
    bool symmetric = true;
    bool sidechain = false;

protected:
    bool useSidechain() const override { return sidechain; }
    bool isSymmetricIO() const override { return symmetric; }
};

TEST_F(VstComponent, BusArrangements) {
    const struct {
        const char* name;
        // The arrangements are bit sets with one bit per speaker: 0x3 is two channels, 0x10B four,
        // 0xFFF twelve. A second input entry is the side-chain.
        std::vector<SpeakerArrangement> in;
        std::vector<SpeakerArrangement> out;
        bool symmetric;
        bool sidechain;
        // kResultFalse means the request was not taken as it stands; the buses still hold a usable
        // arrangement, which the want fields give. With symmetric I/O, 4 in and 2 out becomes
        // 0x10B on both sides, and twelve channels come down to the eight of 0x63F.
        tresult result;
        // A wantSidechain of 0 means that no second input bus may exist, also when the host passed
        // two inputs but the project has the side-chain off.
        SpeakerArrangement wantIn, wantOut, wantSidechain;
        std::vector<std::string> mainNames;
    } cases[] = {
        {"4 in 2 out symmetric", {0x10B}, {0x3}, true, false, kResultFalse, 0x10B, 0x10B, 0, {"L", "R", "Lfe", "S"}},
        {"12 in 2 out symmetric", {0xFFF}, {0x3}, true, false, kResultFalse, 0x63F, 0x63F, 0, {}},
        {"12 in 2 out", {0xFFF}, {0x3}, false, false, kResultFalse, 0x63F, 0x3, 0, {}},
        {"3 in 4 out", {0x103}, {0x10B}, false, false, kResultFalse, 0x80000, 0x3, 0, {"M"}},
        {"1 in 4 out kept", {0x80000}, {0x10B}, false, false, kResultTrue, 0x80000, 0x10B, 0, {"M"}},
        {"stereo", {0x3}, {0x3}, true, false, kResultTrue, 0x3, 0x3, 0, {"L", "R"}},
        {"empty input", {0}, {0x3}, true, false, kResultFalse, 0x63F, 0x63F, 0, {}},
        {"side-chain of 6", {0x3, 0x3F}, {0x3}, true, true, kResultFalse, 0x3, 0x3, 0x3, {"L", "R"}},
        {"side-chain off in project", {0x3, 0x3F}, {0x3}, true, false, kResultTrue, 0x3, 0x3, 0, {"L", "R"}},
        {"mono side-chain", {0x3, 0x80000}, {0x3}, true, true, kResultTrue, 0x3, 0x3, 0x80000, {"L", "R"}},
    };
    for (const auto& c : cases) {
        auto* s = new CSwitchedWrapper();
        // Set before initialize, so that whatever it builds already sees the case's switches.
        s->symmetric = c.symmetric;
        s->sidechain = c.sidechain;
        ASSERT_EQ(s->initialize(host), kResultOk) << c.name;
        // Copies, because setBusArrangements takes pointers to non-const data and the table is
        // const.
        std::vector<SpeakerArrangement> in = c.in, out = c.out;
        EXPECT_EQ(s->setBusArrangements(in.data(), int32(in.size()), out.data(), int32(out.size())), c.result)
            << c.name;
        // Read back from the buses whatever the result was: a host that gets kResultFalse asks in
        // this way what it has been given instead.
        SpeakerArrangement a = 0;
        EXPECT_EQ(s->getBusArrangement(kInput, 0, a), kResultOk) << c.name;
        EXPECT_EQ(a, c.wantIn) << c.name;
        EXPECT_EQ(s->getBusArrangement(kOutput, 0, a), kResultOk) << c.name;
        EXPECT_EQ(a, c.wantOut) << c.name;
        if (c.wantSidechain) {
            ASSERT_EQ(s->getBusCount(kAudio, kInput), 2) << c.name;
            BusInfo info;
            ASSERT_EQ(s->getBusInfo(kAudio, kInput, 1, info), kResultOk);
            EXPECT_EQ(busName(info), "Sidechain");
            // The side-chain is an auxiliary bus without the default-active flag, so it is up to
            // the host to switch it on.
            EXPECT_EQ(info.busType, kAux);
            EXPECT_EQ(info.flags, 0u);
            EXPECT_EQ(s->getBusArrangement(kInput, 1, a), kResultOk) << c.name;
            EXPECT_EQ(a, c.wantSidechain) << c.name;
        } else {
            EXPECT_EQ(s->getBusCount(kAudio, kInput), 1) << c.name;
        }
        s->terminate();
        s->release();
    }

    // Counts of 0 change nothing.
    open();
    // 0x3F differs from the stereo the project starts with, so a request taken by mistake would
    // show in the arrangement read back.
    SpeakerArrangement in[1] = {0x3F}, out[1] = {0x3F};
    EXPECT_EQ(w->setBusArrangements(in, 0, out, 1), kResultFalse);
    EXPECT_EQ(w->setBusArrangements(in, 1, out, 0), kResultFalse);
    SpeakerArrangement a = 0;
    EXPECT_EQ(w->getBusArrangement(kInput, 0, a), kResultOk);
    EXPECT_EQ(a, SpeakerArr::kStereo);
}

TEST_F(VstComponent, SampleSizesTailAndRequirements) {
    open();
    // Both sample formats are taken; 2 and -1 are the nearest values outside them.
    const struct {
        int32 size;
        tresult result;
    } sizes[] = {{kSample32, kResultTrue}, {kSample64, kResultTrue}, {2, kResultFalse}, {-1, kResultFalse}};
    for (const auto& s : sizes) EXPECT_EQ(w->canProcessSampleSize(s.size), s.result) << s.size;
    EXPECT_EQ(w->getTailSamples(), 0u);
    // Masked, so that other requirement flags may be set as well.
    EXPECT_EQ(w->getProcessContextRequirements() & IProcessContextRequirements::kNeedTempo,
              uint32(IProcessContextRequirements::kNeedTempo));
    EXPECT_EQ(w->setActive(true), kResultOk);
    EXPECT_EQ(w->setKnobMode(kLinearMode), kResultTrue);
    EXPECT_EQ(w->getKnobMode(), kLinearMode);
    // Neither help nor an about box is offered, whether the host merely checks (true) or wants it
    // opened (false).
    EXPECT_EQ(w->openHelp(true), kResultFalse);
    EXPECT_EQ(w->openAboutBox(false), kResultFalse);
    IPlugView* view = w->createView("editor");
    EXPECT_NE(view, nullptr);
    // createView hands its reference to the caller. The check before it does not end the test, so
    // a null view has to be skipped here.
    if (view) view->release();
}

TEST_F(VstComponent, UnitsAndProgramList) {
    open();
    EXPECT_EQ(w->getUnitCount(), 1);
    UnitInfo unit;
    ASSERT_EQ(w->getUnitInfo(0, unit), kResultOk);
    EXPECT_EQ(unit.id, 0);
    // -1 marks a unit without a parent: this is the root of the unit tree.
    EXPECT_EQ(unit.parentUnitId, -1);
    EXPECT_EQ(fromString16(unit.name, 128), CString("Root"));
    // Links the unit to the program list below, which has to carry the same id, or a host could
    // not find the programs.
    EXPECT_EQ(unit.programListId, 999);
    EXPECT_EQ(w->getUnitInfo(1, unit), kResultFalse);
    EXPECT_EQ(w->getProgramListCount(), 1);
    ProgramListInfo list;
    ASSERT_EQ(w->getProgramListInfo(0, list), kResultOk);
    EXPECT_EQ(list.id, 999);
    EXPECT_EQ(fromString16(list.name, 128), CString("Programs"));
    EXPECT_EQ(list.programCount, w->getParamRegistry()->getProgramCount());
    EXPECT_EQ(w->getProgramListInfo(1, list), kResultFalse);

    String128 name;
    ASSERT_EQ(w->getProgramName(999, 0, name), kResultOk);
    // A registry name may contain a colon. The host is then expected to get the tail of the split,
    // otherwise the full name.
    CString head, tail, full = w->getParamRegistry()->getProgramName(0);
    full.splitAt(head, tail);
    EXPECT_EQ(fromString16(name, 128), full.findChar(':') >= 0 ? tail : full);
    EXPECT_EQ(w->getProgramName(998, 0, name), kResultFalse);
    // Program indices run from 0 to programCount - 1, so the count itself is the first one
    // refused.
    EXPECT_EQ(w->getProgramName(999, list.programCount, name), kResultFalse);

    EXPECT_EQ(w->selectUnit(1), kResultFalse);
    // Unit 0 is the one unit there is. The refused selection before it must leave no trace in
    // getSelectedUnit.
    EXPECT_EQ(w->selectUnit(0), kResultOk);
    EXPECT_EQ(w->getSelectedUnit(), 0);
    EXPECT_EQ(w->getProgramInfo(999, 0, "x", name), kResultFalse);
    EXPECT_EQ(w->hasProgramPitchNames(999, 0), kResultFalse);
    UnitID u = 5;
    EXPECT_EQ(w->getUnitByBus(kAudio, kInput, 0, 0, u), kResultFalse);
}

// The track name: bounded to 128 units even when the host does not terminate it.
TEST_F(VstComponent, ChannelNameIsBoundedAndTerminated) {
    open();
    // A null list is accepted and ignored.
    EXPECT_EQ(w->setChannelContextInfos(nullptr), kResultOk);
    auto* list = new CHostAttributeList();
    const struct {
        const char* name;
        std::u16string text;  // empty: key missing
        std::string want;
    } cases[] = {
        {"short", u"Drums", "Drums"},
        {"missing keeps the name", u"", "Drums"},
        {"200 units", std::u16string(200, u'x'), std::string(128, 'x')},
        {"127 units", std::u16string(127, u'y'), std::string(127, 'y')},
    };
    // The order matters: the case without a key expects the "Drums" stored by the case before it.
    // The list is shared, so it is cleared each round, or the old key would still be there.
    for (const auto& c : cases) {
        list->strings.clear();
        if (!c.text.empty()) list->strings[ChannelContext::kChannelNameKey] = c.text;
        EXPECT_EQ(w->setChannelContextInfos(list), kResultOk) << c.name;
        CAudioParam* track = w->getParamCollector()->findParam(CString("plugin.modMain.host-track-name"));
        ASSERT_NE(track, nullptr);
        // The name arrives as a string parameter of the project. 200 units are cut to 128, while
        // 127 pass through unchanged.
        EXPECT_EQ(std::string(track->getString(0, 0).toNarrow().c8()), c.want) << c.name;
    }
    list->release();
}

}  // namespace
