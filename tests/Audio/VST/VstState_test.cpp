// The component state through host streams: round trips, bad streams that
// change nothing, and failed host writes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Audio/CAudioExtParam.h"
#include "Audio/VST/VstTestInstance.h"
#include "Core/CByteBuffer.h"

namespace {

using namespace qel;
using namespace qel::vst;
using qel::host::CHostMemoryStream;
using qel::vsttest::VstInstanceTest;

using VstState = VstInstanceTest;

std::vector<uint8_t> stateOf(IComponent* c) {
    auto* s = new CHostMemoryStream();
    EXPECT_EQ(c->getState(s), kResultOk);
    std::vector<uint8_t> bytes = s->data;
    s->release();
    return bytes;
}

tresult load(IComponent* c, const std::vector<uint8_t>& bytes,
             CHostMemoryStream::Fault fault = CHostMemoryStream::Fault::None) {
    auto* s = new CHostMemoryStream();
    s->data = bytes;
    s->readFault = fault;
    const tresult r = c->setState(s);
    s->release();
    return r;
}

// A value other than the current one, for the first parameter.
double otherValue(CAudioWrapperVST3* w) { return w->getParamNormalized(0) > 0.5 ? 0.2 : 0.8; }

TEST_F(VstState, RoundTripAndNewInstance) {
    open();
    const std::vector<uint8_t> initial = stateOf(w);
    ASSERT_FALSE(initial.empty());
    const double initialExt = w->getExtParamList()->getItem(0)->getNormalized();
    ASSERT_EQ(w->setParamNormalized(0, otherValue(w)), kResultTrue);
    const std::vector<uint8_t> changed = stateOf(w);
    EXPECT_NE(changed, initial);

    // Into the same instance after going back, and into a new one.
    ASSERT_EQ(load(w, initial), kResultOk);
    EXPECT_EQ(stateOf(w), initial);
    ASSERT_EQ(load(w, changed), kResultOk);
    EXPECT_EQ(stateOf(w), changed);
    const double ext = w->getExtParamList()->getItem(0)->getNormalized();
    EXPECT_NE(ext, initialExt);

    auto* other = CAudioWrapperVST3::create();
    ASSERT_EQ(other->initialize(host), kResultOk);
    EXPECT_EQ(stateOf(other), initial);
    ASSERT_EQ(load(other, changed), kResultOk);
    EXPECT_EQ(stateOf(other), changed);
    EXPECT_EQ(other->getExtParamList()->getItem(0)->getNormalized(), ext);
    other->terminate();
    other->release();
}

TEST_F(VstState, BadStreamsFailAndChangeNothing) {
    open();
    const double v = otherValue(w);
    ASSERT_EQ(w->setParamNormalized(0, v), kResultTrue);
    const std::vector<uint8_t> good = stateOf(w);
    ASSERT_GT(good.size(), 8u);
    std::vector<uint8_t> random(300);
    uint32_t x = 12345;
    for (uint8_t& b : random) b = uint8_t((x = x * 1103515245u + 12345u) >> 24);
    CByteBuffer bank;
    ASSERT_EQ(sharedtest::takeAll(w->acquirePresetData(bank, true, false)), "");
    const std::vector<uint8_t> bankBytes(bank.data(), bank.data() + bank.size());
    std::vector<uint8_t> badCrc = good;
    badCrc[good.size() / 2] ^= 0x40;

    // Back to the first value, so that a load that went through would show.
    ASSERT_EQ(w->setParamNormalized(0, 1.0 - v), kResultTrue);
    const std::vector<uint8_t> before = stateOf(w);
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        CHostMemoryStream::Fault fault;
    } cases[] = {
        {"empty", {}, CHostMemoryStream::Fault::None},
        {"random", random, CHostMemoryStream::Fault::None},
        {"half", std::vector<uint8_t>(good.begin(), good.begin() + long(good.size() / 2)),
         CHostMemoryStream::Fault::None},
        {"bank block", bankBytes, CHostMemoryStream::Fault::None},
        {"damaged", badCrc, CHostMemoryStream::Fault::None},
        {"failing read", good, CHostMemoryStream::Fault::HostError},
        {"short reads", good, CHostMemoryStream::Fault::Short},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(load(w, c.bytes, c.fault), kResultFalse) << c.name;
        EXPECT_EQ(stateOf(w), before) << c.name;
        EXPECT_EQ(w->getParamNormalized(0), 1.0 - v) << c.name;
    }
    EXPECT_EQ(w->setState(nullptr), kInvalidArgument);
}

// A host stream that refuses the bytes makes getState fail.
TEST_F(VstState, FailedWriteAnswersFalse) {
    open();
    const struct {
        const char* name;
        CHostMemoryStream::Fault fault;
        tresult result;
    } cases[] = {
        {"host error", CHostMemoryStream::Fault::HostError, kResultFalse},
        {"short write", CHostMemoryStream::Fault::Short, kResultFalse},
        {"sound", CHostMemoryStream::Fault::None, kResultOk},
    };
    for (const auto& c : cases) {
        auto* s = new CHostMemoryStream();
        s->writeFault = c.fault;
        s->shortLimit = 3;
        EXPECT_EQ(w->getState(s), c.result) << c.name;
        s->release();
    }
    EXPECT_EQ(w->getState(nullptr), kInvalidArgument);
}

}  // namespace
