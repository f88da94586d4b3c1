#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "Audio/CAudioParamShared.h"
#include "Audio/Converters/CAudioParamConverter.h"
#include "Core/AppTestUtil.h"
#include "Core/CAppData.h"
#include "Core/CSystem.h"
#include "ParamSharedTestUtil.h"

using namespace qel;
using paramtest::CInstance;

namespace {

const uint32_t kStr = makeTag("dstr");
const uint32_t kRaw = makeTag("adat");

// Records the writers of one key of a store.
class CWriterLog : public CUpdateListener {
public:
    void update(const CUpdateRecord* record) override { writers.push_back(record->subject); }
    std::vector<void*> writers;
};

// A local store under a private preferences folder.
class SharedParamTest : public apptest::TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        const CString prefs = apptest::str(dir + "prefs/");
        CSystem::overrideUserPrefsFolder(&prefs);
        CSystem::setBundlePath(CString());
        store = new CAppDataLocal();
    }
    void TearDown() override {
        delete store;
        CSystem::overrideUserPrefsFolder(nullptr);
        TempFolderTest::TearDown();
    }
    std::vector<uint8_t> rawItem(const char* key, uint32_t tag) {
        CByteBuffer out;
        store->read(key, out, tag, false);
        return std::vector<uint8_t>(out.data(), out.data() + out.size());
    }
    void writeRaw(const char* key, uint32_t tag, std::vector<uint8_t> bytes) {
        CByteBuffer b(int32_t(bytes.size()));
        if (!bytes.empty()) std::memcpy(b.data(), bytes.data(), bytes.size());
        ASSERT_TRUE(store->write(key, b, nullptr, tag));
    }

    CAppData* store = nullptr;
};

double first(const CAudioParam* p) { return p->getStorage().getValue(0, 0, 0); }
// The plain value of a gain in dB; the stored text is in dB.
double db(double x) { return std::pow(10.0, x / 20.0); }
#define EXPECT_GAIN(value, dB) EXPECT_NEAR((value), db(dB), db(dB) * 1e-3)

TEST_F(SharedParamTest, TextItemEncodingAndFallbacks) {
    appDataWriteString(store, "Text", "abc", nullptr);
    EXPECT_EQ(rawItem("Text", kStr), (std::vector<uint8_t>{3, 0, 0, 0, 'a', 'b', 'c'}));
    EXPECT_EQ(paramtest::utf8(appDataReadString(store, "Text", "dflt")), "abc");
    EXPECT_EQ(paramtest::utf8(appDataReadString(store, "Missing", "dflt")), "dflt");
    // A byte count past the end of the item reads as the empty text.
    writeRaw("Broken", kStr, {9, 0, 0, 0, 'a', 'b'});
    EXPECT_EQ(paramtest::utf8(appDataReadString(store, "Broken", "dflt")), "");
    // A huge count is refused, not trusted.
    writeRaw("Huge", kStr, {0xff, 0xff, 0xff, 0x7f, 'a'});
    EXPECT_EQ(paramtest::utf8(appDataReadString(store, "Huge", "dflt")), "");
}

// Two instances share one key: a change in either reaches the other, is
// written once and never echoed; destroying one leaves the other working.
TEST_F(SharedParamTest, TwoInstancesFollowEachOther) {
    const CAudioParamInfo& info = paramtest::paramInfo("range-low");
    CInstance a, b;
    CAudioParam* pa = a.bind("plugin.range-low", info);
    CAudioParam* pb = b.bind("plugin.range-low", info);
    a.collector->addSharedParam("plugin.range-low", store, "RangeLow");
    b.collector->addSharedParam("plugin.range-low", store, "RangeLow");
    EXPECT_EQ(a.collector->sharedParamCount(), 1);
    EXPECT_GAIN(first(pa), -72.0);
    EXPECT_GAIN(first(pb), -72.0);

    CWriterLog log;
    const CString key("RangeLow");
    log.listen(store, &key);
    pa->setValue(0, nullptr, nullptr, db(-100.0));
    EXPECT_GAIN(first(pb), -100.0);
    ASSERT_EQ(log.writers.size(), 1u);
    EXPECT_NE(log.writers[0], nullptr);

    pb->setValue(0, nullptr, nullptr, db(-60.5));
    EXPECT_GAIN(first(pa), -60.5);
    EXPECT_EQ(log.writers.size(), 2u);
    EXPECT_NE(log.writers[0], log.writers[1]);

    a.destroy();
    pb->setValue(0, nullptr, nullptr, db(-50.0));
    EXPECT_GAIN(first(pb), -50.0);
    EXPECT_EQ(log.writers.size(), 3u);
    // Another writer still reaches the remaining instance.
    appDataWriteString(store, "RangeLow", "-90", nullptr);
    EXPECT_GAIN(first(pb), -90.0);

    // A new instance starts with the shared value.
    CInstance c;
    CAudioParam* pc = c.bind("plugin.range-low", info);
    c.collector->addSharedParam("plugin.range-low", store, "RangeLow");
    EXPECT_GAIN(first(pc), -90.0);
    log.listen(nullptr, nullptr);
}

// The store is written when the outermost lock ends, not under it.
TEST_F(SharedParamTest, WriteWaitsForTheOutermostLock) {
    const CAudioParamInfo& info = paramtest::paramInfo("range-low");
    CInstance a, b;
    CAudioParam* pa = a.bind("plugin.range-low", info);
    CAudioParam* pb = b.bind("plugin.range-low", info);
    a.collector->addSharedParam("plugin.range-low", store, "RangeLow");
    b.collector->addSharedParam("plugin.range-low", store, "RangeLow");
    {
        CAudioParamLock outer(pa, nullptr);
        pa->setValue(0, nullptr, &outer, db(-100.0));
        pa->setValue(0, nullptr, &outer, db(-110.0));
        EXPECT_GAIN(first(pb), -72.0);
    }
    EXPECT_GAIN(first(pb), -110.0);
}

// Another writer's value loaded while a change waits for its write replaces
// that change: the older change is not written over the store afterwards.
TEST_F(SharedParamTest, LoadedValueReplacesTheChangeNotYetWritten) {
    const CAudioParamInfo& info = paramtest::paramInfo("range-low");
    CInstance a;
    CAudioParam* pa = a.bind("plugin.range-low", info);
    a.collector->addSharedParam("plugin.range-low", store, "RangeLow");
    // The batch keeps the change's write waiting.
    a.collector->beginBatch();
    pa->setValue(0, nullptr, nullptr, db(-100.0));
    appDataWriteString(store, "RangeLow", "-90", nullptr);
    EXPECT_GAIN(first(pa), -90.0);
    a.collector->flushNotifications(1);
    EXPECT_GAIN(first(pa), -90.0);
    bool ok = false;
    const double stored =
        info.getConverter(0)->textToClampedPlain(info, 0, appDataReadString(store, "RangeLow", ""), &ok);
    EXPECT_TRUE(ok);
    EXPECT_GAIN(stored, -90.0);
}

// Both instances change the parameter at once on their own threads; this
// must neither deadlock nor leave the two apart.
TEST_F(SharedParamTest, ConcurrentChangesEndEqual) {
    const CAudioParamInfo& info = paramtest::paramInfo("range-low");
    CInstance a, b;
    CAudioParam* pa = a.bind("plugin.range-low", info);
    CAudioParam* pb = b.bind("plugin.range-low", info);
    a.collector->addSharedParam("plugin.range-low", store, "RangeLow");
    b.collector->addSharedParam("plugin.range-low", store, "RangeLow");
    auto run = [](CAudioParam* p, double base) {
        for (int i = 0; i < 60; ++i) p->setValue(0, nullptr, nullptr, db(base - i % 20));
    };
    std::thread ta(run, pa, -60.0);
    std::thread tb(run, pb, -120.0);
    ta.join();
    tb.join();
    // Equal up to the text form's precision.
    EXPECT_NEAR(first(pa), first(pb), first(pb) * 1e-3);
    bool ok = false;
    const double stored =
        info.getConverter(0)->textToClampedPlain(info, 0, appDataReadString(store, "RangeLow", ""), &ok);
    EXPECT_TRUE(ok);
    EXPECT_NEAR(first(pa), stored, stored * 1e-3);
}

TEST_F(SharedParamTest, NumberTextThatIsNoNumberKeepsTheValue) {
    appDataWriteString(store, "RangeLow", "loud", nullptr);
    CInstance a;
    CAudioParam* p = a.bind("plugin.range-low", paramtest::paramInfo("range-low"));
    p->setValue(0, nullptr, nullptr, db(-80.0));
    a.collector->addSharedParam("plugin.range-low", store, "RangeLow");
    EXPECT_GAIN(first(p), -80.0);
    // Values outside the range are clamped.
    appDataWriteString(store, "RangeLow", "-500", nullptr);
    EXPECT_GAIN(first(p), -180.0);
}

TEST_F(SharedParamTest, StringTakesBaseRowTextThenTheStoreLiterally) {
    CInstance a;
    CAudioParam* p = a.bind("plugin.names", paramtest::paramInfo("in-channel-names"));
    p->setString(0, 0, "changed", nullptr, nullptr, CAudioParamChangeContext());
    a.collector->addSharedParam("plugin.names", store, "Names");
    EXPECT_EQ(paramtest::utf8(p->getString(0, 0)), "L");
    // Outside text is taken as written, never expanded.
    appDataWriteString(store, "Names", "{1+2} $(x)", nullptr);
    EXPECT_EQ(paramtest::utf8(p->getString(0, 0)), "{1+2} $(x)");
    p->setString(0, 0, "Left", nullptr, nullptr, CAudioParamChangeContext());
    EXPECT_EQ(paramtest::utf8(appDataReadString(store, "Names", "")), "Left");
}

TEST_F(SharedParamTest, RawParameterUsesTheByteItem) {
    CInstance a, b;
    const CAudioParamInfo& info = paramtest::paramInfo("blob");
    CAudioParam* pa = a.bind("plugin.blob", info);
    CAudioParam* pb = b.bind("plugin.blob", info);
    a.collector->addSharedParam("plugin.blob", store, "Blob");
    b.collector->addSharedParam("plugin.blob", store, "Blob");
    // No item: the value is kept.
    EXPECT_TRUE(rawItem("Blob", kRaw).empty());
    CByteBuffer bytes(3);
    std::memcpy(bytes.data(), "\x01\x02\x03", 3);
    pa->setRaw(0, 0, bytes, nullptr, nullptr, CAudioParamChangeContext());
    EXPECT_EQ(rawItem("Blob", kRaw), (std::vector<uint8_t>{1, 2, 3}));
    const CAudioParamStorage& s = pb->getStorage();
    const CByteBuffer& got = s.getData().getRaw(roundToId(s.getValue(0, 0, 0)));
    EXPECT_EQ(std::vector<uint8_t>(got.data(), got.data() + got.size()), (std::vector<uint8_t>{1, 2, 3}));
}

}  // namespace
