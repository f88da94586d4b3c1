// The host's parameters: their records, texts, the program mapping, and which
// changes reach the host's component handler.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "Audio/CAudioExtParam.h"
#include "Audio/CAudioParam.h"
#include "Audio/VST/VstTestInstance.h"
#include "platform/MainLoop.h"

namespace {

using namespace qel;
using namespace qel::vst;
using qel::host::CHostCall;
using qel::vsttest::VstInstanceTest;

// Fixture that installs its own manually clocked main loop as the platform's for the length of one
// test, so a test decides through drain() when the loop makes its passes.
class VstParams : public VstInstanceTest {
protected:
    void SetUp() override {
        VstInstanceTest::SetUp();
        // The loop in place before is remembered because this one is a member and dies with the
        // fixture; TearDown has to put the old one back first, or the platform would keep a
        // dangling pointer.
        previousLoop = platform::setMainLoop(&loop);
    }
    void TearDown() override {
        // The base tears down while this loop is still installed, and the pass after it runs
        // whatever that left queued. Restoring the previous loop earlier would send such work to
        // the wrong loop.
        VstInstanceTest::TearDown();
        loop.runOnePass();
        platform::setMainLoop(previousLoop);
    }
    void drain() {
        // Three passes instead of one give work that a pass queues for a later one the chance to
        // run before results are checked.
        for (int i = 0; i < 3; ++i) loop.runOnePass();
    }
    // Host index of the externalised parameter named so; -1 when none.
    int32 indexOf(const char* extName) {
        // The result is the item's host index, not its position in the list. Callers use it both
        // as a ParamID and as an argument to getItem(), so they rely on the two being equal.
        CAudioExtParamList* list = w->getExtParamList();
        for (int32 i = 0; i < list->getCount(); ++i)
            if (list->getItem(i)->getExtName() == CString(extName)) return list->getItem(i)->getHostIndex();
        return -1;
    }
    std::string text(ParamID id, ParamValue v) {
        String128 s;
        // EXPECT and not ASSERT, since a fatal assertion returns void and cannot stand in a
        // function that returns a string.
        EXPECT_EQ(w->getParamStringByValue(id, v, s), kResultTrue);
        return fromString16(s, 128).c8();
    }

    platform::CMainLoop loop{platform::CMainLoop::Clock::manual};
    platform::CMainLoop* previousLoop = nullptr;
};

TEST_F(VstParams, InfoOfTheParameters) {
    open();
    CAudioExtParamList* list = w->getExtParamList();
    // The extra one is the program parameter, which follows the externalised ones at index
    // list->getCount().
    ASSERT_EQ(w->getParameterCount(), list->getCount() + 1);
    for (int32 i = 0; i < list->getCount(); ++i) {
        CAudioExtParam* ext = list->getItem(i);
        ParameterInfo info;
        ASSERT_EQ(w->getParameterInfo(i, info), kResultTrue);
        const bool bypass = ext->getExtName() == CString("Bypass");
        EXPECT_EQ(info.id, ParamID(ext->getHostIndex()));
        EXPECT_EQ(fromString16(info.title, 128), ext->getExtName());
        EXPECT_EQ(info.shortTitle[0], 0);
        EXPECT_EQ(fromString16(info.units, 128), ext->getUnits().toNarrow());
        // In VST3 a step count of 1 is a two-state switch and 0 is a continuous value, so only the
        // bypass has a step.
        EXPECT_EQ(info.stepCount, bypass ? 1 : 0) << ext->getExtName().c8();
        EXPECT_EQ(info.flags,
                  bypass ? ParameterInfo::kCanAutomate | ParameterInfo::kIsBypass : int32(ParameterInfo::kCanAutomate))
            << ext->getExtName().c8();
        EXPECT_EQ(info.defaultNormalizedValue, ext->getDefaultNormalized());
        EXPECT_EQ(info.unitId, 0);
        EXPECT_EQ(w->getParamNormalized(info.id), ext->getNormalized());
    }
    EXPECT_GE(indexOf("Bypass"), 0);
    EXPECT_GE(indexOf("Meterin"), 0);

    ParameterInfo program;
    ASSERT_EQ(w->getParameterInfo(list->getCount(), program), kResultTrue);
    // The program's id is fixed and unrelated to its index, unlike the other parameters, whose id
    // is their host index.
    EXPECT_EQ(program.id, 999u);
    EXPECT_EQ(fromString16(program.title, 128), CString("Program"));
    EXPECT_EQ(program.flags, 0x8008);
    // Steps are the gaps between programs: five programs give a step count of 4.
    EXPECT_EQ(program.stepCount, w->getParamRegistry()->getProgramCount() - 1);
    EXPECT_EQ(program.defaultNormalizedValue, 0.0);
    // Valid indices run from 0 to list->getCount() inclusive; this one and -1 are the nearest on
    // either side.
    EXPECT_EQ(w->getParameterInfo(list->getCount() + 1, program), kResultFalse);
    EXPECT_EQ(w->getParameterInfo(-1, program), kResultFalse);
}

TEST_F(VstParams, ProgramMapping) {
    open();
    const int32 count = w->getParamRegistry()->getProgramCount();
    // The picks below name program 4, so at least five programs are needed; this also keeps the
    // divisor of step above zero.
    ASSERT_GT(count, 4);
    // The programs are spread evenly with both ends used: with five, step is 0.25 and program 3
    // sits at 0.75.
    const double step = 1.0 / (count - 1);
    for (int32 p = 0; p < count; ++p) {
        EXPECT_DOUBLE_EQ(w->plainParamToNormalized(999, p), p * step) << p;
        EXPECT_DOUBLE_EQ(w->normalizedParamToPlain(999, p * step), p) << p;
    }
    // A value between two programs selects the nearer one.
    const struct {
        // In units of a step the first three picks are 4.48, 3.52 and 2.52, which round to 4, 4
        // and 3. They stay just off the half so that rounding error cannot tip them.
        double normalized;
        int32 program;
    } picks[] = {
        {4 * step + 0.48 * step, 4}, {4 * step - 0.48 * step, 4}, {2 * step + 0.52 * step, 3}, {1.0, count - 1}};
    for (const auto& p : picks) {
        EXPECT_EQ(w->setParamNormalized(999, p.normalized), kResultTrue);
        // Read without a drain: a program set through the controller has to be current as soon as
        // the call returns.
        EXPECT_EQ(w->getParamRegistry()->getCurrentProgram(), p.program) << p.normalized;
    }
    // The name without its registry-id prefix.
    for (int32 p = 0; p < count; ++p) {
        const CString full = w->getParamRegistry()->getProgramName(p);
        CString head, tail;
        full.splitAt(head, tail);
        // A name without a colon is expected whole, hence the choice between tail and full.
        EXPECT_EQ(text(999, p * step), std::string((full.findChar(':') >= 0 ? tail : full).toNarrow().c8())) << p;
    }

    // A registry without program slots: no division by zero.
    auto* bare = new CAudioParamRegistry();
    {
        // The inner scope ends this parameter before the registry it was given is destroyed.
        CAudioWrapperVST3ProgramParameter single(999, bare, w);
        EXPECT_LE(single.getProgramCount(), 1);
        EXPECT_EQ(single.getInfo().stepCount, 0);
        for (double v : {0.0, 0.5, 1.0}) {
            EXPECT_EQ(single.toPlain(v), 0.0) << v;
            EXPECT_EQ(single.toNormalized(v), 0.0) << v;
        }
        EXPECT_EQ(single.getNormalized(), 0.0);
    }
    bare->destroy();
}

// Values outside 0..1 convert as the nearest end, NaN as the default: every
// text and plain value is one the parameter holds.
TEST_F(VstParams, ValuesOutsideTheRangeConvertAsTheyAreHeld) {
    open();
    for (int32 i = 0; i < w->getParameterCount(); ++i) {
        ParameterInfo info;
        ASSERT_EQ(w->getParameterInfo(i, info), kResultTrue);
        const std::string name = fromString16(info.title, 128).toNarrow().c8();
        // given is what the caller passes and held the normalized value it must act as, so 8.0 has
        // to behave just like 1.0. Comparing the two results, not fixed texts, lets one table
        // serve every parameter, the program included.
        const struct {
            double given, held;
        } cases[] = {{std::nan(""), info.defaultNormalizedValue},
                     {-1.0, 0.0},
                     {-1e300, 0.0},
                     {1.5, 1.0},
                     {8.0, 1.0},
                     {INFINITY, 1.0}};
        for (const auto& c : cases) {
            EXPECT_EQ(text(info.id, c.given), text(info.id, c.held)) << name << " at " << c.given;
            EXPECT_EQ(w->normalizedParamToPlain(info.id, c.given), w->normalizedParamToPlain(info.id, c.held))
                << name << " at " << c.given;
            // A plain value beyond the range is the nearest end's.
            const double plain = w->normalizedParamToPlain(info.id, c.held);
            // Steps 8 past the plain value of whichever end is held: if 1.0 stands for plain 1,
            // then 9 must convert back to 1.0. A default strictly between the ends has no outer
            // side, so NaN is passed and must give the default again.
            const double beyond = c.held == 0.0 ? plain - 8.0 : c.held == 1.0 ? plain + 8.0 : std::nan("");
            EXPECT_EQ(w->plainParamToNormalized(info.id, beyond), c.held) << name << " at " << beyond;
        }
    }
}

TEST_F(VstParams, FromStringRules) {
    open();
    const int32 bypass = indexOf("Bypass");
    ASSERT_GE(bypass, 0);
    ParamValue v = -1.0;
    // A value parameter reads its own texts back.
    const std::string on = text(ParamID(bypass), 1.0);
    // Widening char by char is right only for ASCII text. The copy also supplies the writable
    // buffer that getParamValueByString takes.
    std::u16string on16(on.begin(), on.end());
    EXPECT_EQ(w->getParamValueByString(ParamID(bypass), &on16[0], v), kResultTrue);
    EXPECT_EQ(v, 1.0);
    // Text the parameter cannot read is refused and leaves the value alone.
    const int32 meter = indexOf("Meterin");
    ASSERT_GE(meter, 0);
    // Covers spellings that C number parsing accepts as non-finite, integers beyond 32 bits, an
    // exponent too large for a double, and text with no number. The hex escape ends before the j,
    // which is not a hex digit.
    const char16_t* unreadable[] = {u"nan", u"", u"999999999999", u"-99999999999", u"inf", u"\x2603junk", u"1e400"};
    for (int32 id : {bypass, meter}) {
        for (const char16_t* t : unreadable) {
            // For the empty text &s[0] is the terminator, so the call still gets a valid string.
            std::u16string s(t);
            // Set anew for each text, and outside 0..1, so that any write by a refused call shows.
            v = -1.0;
            EXPECT_EQ(w->getParamValueByString(ParamID(id), &s[0], v), kResultFalse) << id;
            EXPECT_EQ(v, -1.0) << id;
        }
    }
    // The meter's own texts read back.
    const std::string last = text(ParamID(meter), 1.0);
    std::u16string last16(last.begin(), last.end());
    EXPECT_EQ(w->getParamValueByString(ParamID(meter), &last16[0], v), kResultTrue);
    EXPECT_EQ(v, 1.0);
    std::u16string junk = u"\x2603junk";
    // Programs are not chosen by text.
    const std::string name = text(999, 0.0);
    // The program's own text is used, so the refusal cannot come from an unknown name.
    std::u16string name16(name.begin(), name.end());
    EXPECT_EQ(w->getParamValueByString(999, &name16[0], v), kResultFalse);
    // Unknown ids.
    String128 s;
    EXPECT_EQ(w->getParamStringByValue(5000, 0.5, s), kResultFalse);
    EXPECT_EQ(w->getParamValueByString(5000, &junk[0], v), kResultFalse);
    EXPECT_EQ(w->setParamNormalized(5000, 0.5), kResultFalse);
}

// Values from the host (controller or automation) are not reported back.
TEST_F(VstParams, HostValuesAreNotEchoed) {
    open();
    const int32 meter = indexOf("Meterin");
    ASSERT_GE(meter, 0);
    ProcessSetup setup{kRealtime, kSample32, 512, 48000.0};
    ASSERT_EQ(w->setupProcessing(setup), kResultOk);
    drain();
    // Discards calls caused by opening and set-up; whatever is recorded later comes from the two
    // host changes below.
    handler->takeCalls();

    // Picks the side of the middle away from the present value, so both changes are real: from 0.6
    // the controller sets 0.25 and the automation then 0.75.
    const double v = w->getParamNormalized(ParamID(meter)) > 0.5 ? 0.25 : 0.75;
    EXPECT_EQ(w->setParamNormalized(ParamID(meter), v), kResultTrue);
    EXPECT_EQ(w->getExtParamList()->getItem(meter)->getNormalized(), v);

    auto* changes = new host::CHostParamChanges();
    changes->queue(ParamID(meter)).points.push_back({10, 1.0 - v});
    std::vector<float> l(256, 0.1f), r(256, 0.1f), ol(256), orr(256);
    float* in[2] = {l.data(), r.data()};
    float* out[2] = {ol.data(), orr.data()};
    AudioBusBuffers ib{}, ob{};
    ib.numChannels = ob.numChannels = 2;
    ib.channelBuffers32 = in;
    ob.channelBuffers32 = out;
    ProcessData data{};
    data.numSamples = 256;
    data.numInputs = data.numOutputs = 1;
    data.inputs = &ib;
    data.outputs = &ob;
    data.inputParameterChanges = changes;
    EXPECT_EQ(w->process(data), kResultOk);
    // The automated value is read, and the handler checked, only after the loop has run, so a
    // report deferred to the loop would be caught too.
    drain();
    EXPECT_EQ(w->getParamNormalized(ParamID(meter)), 1.0 - v);
    for (const CHostCall& c : handler->takeCalls()) ADD_FAILURE() << "host call " << c.what << " " << c.id;
    changes->release();
}

// A change made in the interface reaches the host exactly once.
TEST_F(VstParams, InterfaceBypassChangeReachesTheHostOnce) {
    open();
    const int32 bypass = indexOf("Bypass");
    ASSERT_GE(bypass, 0);
    drain();
    handler->takeCalls();
    CAudioExtParam* ext = w->getExtParamList()->getItem(bypass);
    const double before = w->getParamNormalized(ParamID(bypass));
    const double plain = before > 0.5 ? 0.0 : 1.0;
    int source = 0;
    // Sets the underlying parameter as the interface does; setParamNormalized is the host's own
    // path, whose values are not reported.
    ext->getParam()->setValue(ext->getGroup(), &source, nullptr, plain);
    drain();
    const double v = ext->getNormalized();
    // Without a real change the count of performs below would prove nothing.
    ASSERT_NE(v, before);
    int performs = 0;
    for (const CHostCall& c : handler->takeCalls()) {
        // Only performs are counted; other calls, such as begin and end, pass unchecked here.
        if (c.what != "perform") continue;
        ++performs;
        EXPECT_EQ(c.id, bypass);
        EXPECT_EQ(c.value, v);
    }
    EXPECT_EQ(performs, 1);
    EXPECT_EQ(w->getParamNormalized(ParamID(bypass)), v);
}

TEST_F(VstParams, ProgramChangeFromInterfaceNotifiesTheHost) {
    open();
    drain();
    handler->takeCalls();
    CAudioParamRegistry* registry = w->getParamRegistry();
    const int32 count = registry->getProgramCount();
    ASSERT_GT(count, 2);
    // Chooses whichever of programs 1 and 2 is not current, so the call is always a change.
    const int32 target = registry->getCurrentProgram() == 2 ? 1 : 2;
    registry->setCurrentProgram(target, nullptr);
    drain();
    const double v = double(target) / (count - 1);
    // The program's values of other parameters are reported as well. The
    // registry notifies once per record it changes (program, name); each
    // notification is one complete round of the program's calls.
    std::vector<CHostCall> calls;
    for (const CHostCall& c : handler->takeCalls())
        if (c.id == 999) calls.push_back(c);
    ASSERT_FALSE(calls.empty());
    ASSERT_EQ(calls.size() % 4, 0u);
    // One round in its required order, matched by i % 4: call 5 is the perform of the second
    // round. For program 2 of five, v is 0.5.
    const struct {
        const char* what;
        double value;
    } want[] = {{"begin", 0.0}, {"perform", v}, {"end", 0.0}, {"programs", -1.0}};
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].what, want[i % 4].what) << i;
        EXPECT_DOUBLE_EQ(calls[i].value, want[i % 4].value) << i;
    }
    EXPECT_DOUBLE_EQ(w->getParamNormalized(999), v);

    // The host's own choice is not reported back.
    handler->takeCalls();
    // Program 0 is never the target, so this too is a real change, and the missing report is not
    // just a lack of anything to report.
    EXPECT_EQ(w->setParamNormalized(999, 0.0), kResultTrue);
    drain();
    EXPECT_EQ(registry->getCurrentProgram(), 0);
    for (const CHostCall& c : handler->takeCalls())
        if (c.id == 999) ADD_FAILURE() << "host call " << c.what << " " << c.id;

    // Without a handler nothing is called and nothing fails.
    w->setComponentHandler(nullptr);
    // The instance has let go of its reference; the one left is the test's own.
    EXPECT_EQ(handler->getRefCount(), 1u);
    handler->takeCalls();
    // Program 0 is current by now, so choosing the target would be reported if a handler were
    // still set.
    registry->setCurrentProgram(target, nullptr);
    drain();
    EXPECT_TRUE(handler->takeCalls().empty());
}

}  // namespace
