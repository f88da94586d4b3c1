// The controller-number table: what it reads from "ccmap" and how it treats
// damaged items.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Audio/CAudioCCTable.h"
#include "Core/CAppData.h"
#include "Core/CByteBuffer.h"
#include "ParamSharedTestUtil.h"
#include "support/LogCapture.h"
#include "support/PrivatePrefs.h"

namespace paramtest {
namespace {

constexpr uint32_t kItemTag = makeTag("adat");

class CCTableTest : public ::testing::Test {
protected:
    void SetUp() override { qeltest::usePrivatePrefsFolder("tesk-cctable"); }

    static void writeItem(const std::vector<uint8_t>& bytes) {
        CByteBuffer b;
        b.resize(int32_t(bytes.size()));
        for (size_t i = 0; i < bytes.size(); ++i) b.data()[i] = bytes[i];
        ASSERT_TRUE(appDataLocal()->write(CString("ccmap"), b, nullptr, kItemTag));
    }
    CAudioCCTable* makeTable() {
        CAudioCCTable* t = nullptr;
        EXPECT_EQ(takeAll(inst.root->createChild(&t, "audio:cctable", "cctable", false)), "");
        return t;
    }
    static int64_t keyId() { return appDataLocal()->getKeyId(CString("ccmap")); }

    CInstance inst;
};

// Every item loads without failing the instance; damaged ones log the read
// error. Paths never name a parameter record (records are not tree objects).
TEST_F(CCTableTest, LoadsItemsAndLogsReadErrors) {
    const std::string longPath(70000, 'a');
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        bool readError;
    } cases[] = {
        {"empty item", {}, false},
        {"no entries", Bytes().u32(0).b, false},
        {"two entries", Bytes().u32(2).u32(7).str("param-collector").u32(64).str("p.mix").b, false},
        {"controller out of range", Bytes().u32(1).u32(200).str("param-collector").b, false},
        {"count cut short", {2, 0}, true},
        {"more entries announced than held", Bytes().u32(3).u32(1).str("env").b, true},
        {"path cut short", Bytes().u32(1).u32(1).u32(10).raw({'a', 'b'}).b, true},
        {"path too long", Bytes().u32(1).u32(1).str(longPath).b, true},
    };
    for (const auto& c : cases) {
        writeItem(c.bytes);
        inst.collector->findParam("p.mix");
        qeltest::CLogCapture log;
        CAudioCCTable* t = makeTable();
        ASSERT_NE(t, nullptr) << c.what;
        EXPECT_EQ(!log.lines.empty(), c.readError) << c.what;
        EXPECT_EQ(takeAll(t->load()).empty(), !c.readError) << c.what;
        for (int32_t cc = -1; cc <= CAudioCCTable::kControllerCount; ++cc)
            EXPECT_EQ(t->getParam(cc), nullptr) << c.what << " " << cc;
        t->destroy();
    }
}

// The table listens to its item while it exists and ignores its changes.
TEST_F(CCTableTest, ListensWhileAliveAndIgnoresChanges) {
    writeItem({});
    const int32_t before = appDataLocal()->listenerCount(keyId());
    CAudioCCTable* t = makeTable();
    EXPECT_EQ(appDataLocal()->listenerCount(keyId()), before + 1);
    qeltest::CLogCapture log;
    writeItem({1, 2});  // would be a read error if it were loaded
    EXPECT_TRUE(log.lines.empty());
    t->destroy();
    EXPECT_EQ(appDataLocal()->listenerCount(keyId()), before);
    writeItem({});
}

}  // namespace
}  // namespace paramtest
