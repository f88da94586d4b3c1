/*
 * Checks an attribute whose value lives in one of three application stores: local, group or
 * global. On creation the object reads its item, or the default, into the named attribute and
 * starts to listen to the item's key. setValue only writes to the store; the attribute follows
 * when the interface bridge above the object runs its pass, which the tests trigger with
 * loop.runOnePass(). All tests share the stores and one private preferences folder, so each test
 * takes its own name as the key. Class registration also happens once per process.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <thread>

#include "Core/CMemoryReader.h"
#include "Core/CSharedAttribute.h"
#include "Core/CSystem.h"
#include "Core/CWriteSeqBuffer.h"
#include "EventTestUtil.h"
#include "support/TempFolder.h"

using namespace qel;
using namespace qeltest;

namespace {

// The tag of the stored text blocks. The helpers below pass it on each read and write, so they see
// the same items as the attribute.
const uint32_t kTextTag = makeTag("dstr");

// The process-wide stores choose their folders once: every test of this
// program shares one private preferences folder and uses keys of its own.
class PrefsEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        folder = std::make_unique<CTempFolder>("tesk-shared-attr");
        // A failed assertion returns from SetUp here, so the override is not set to an unusable
        // folder.
        ASSERT_TRUE(folder->valid()) << folder->error();
        const std::string f = folder->path() + "/";
        CString p;
        p.assignUtf8(f.c_str(), static_cast<int32_t>(f.size()));
        CSystem::overrideUserPrefsFolder(&p);
        CSystem::setBundlePath(CString());
    }
    // The override is taken back before the folder it names is deleted.
    void TearDown() override {
        CSystem::overrideUserPrefsFolder(nullptr);
        folder.reset();
    }
    std::unique_ptr<CTempFolder> folder;
};

::testing::Environment* const gPrefs = ::testing::AddGlobalTestEnvironment(new PrefsEnvironment);

// "test:shared-mode": counts its updates; its "mode" handler refuses "bad".
class CTestSharedMode : public CSharedAttribute {
public:
    // The count goes up before the base class does its work, so an update that ends in an error is
    // counted too.
    CErrorTrace* onAttrUpdate() override {
        ++updates;
        CErrorTrace* e = CSharedAttribute::onAttrUpdate();
        return QEL_PASS(e);
    }
    // Runs when "mode" is assigned. An error returned here makes creation fail, or goes to the log
    // when the assignment comes from a later store change.
    CErrorTrace* attrMode(CAttrValue* v) {
        if (v->getString().equals("bad")) return QEL_ERROR("mode refused");
        return nullptr;
    }
    // The base class binds its own handlers first; "mode" is added for this class alone.
    static void registerHandlers(CClassInfo* info) {
        CSharedAttribute::registerHandlers(info);
        QEL_BIND_ATTR(info, CTestSharedMode, "mode", attrMode);
    }
    int updates = 0;
};

CString cstr(const std::string& s) {
    CString r;
    r.assignUtf8(s.c_str(), static_cast<int32_t>(s.size()));
    return r;
}

class SharedAttributeTest : public EventTreeTest {
protected:
    void SetUp() override {
        EventTreeTest::SetUp();
        // SetUp runs for each test, but the class table may be registered only once, so the work
        // sits in the initializer of a static. The row with an empty name ends the table.
        static bool registered = [] {
            static const CClassIdEntry table[] = {
                {"test:shared-mode", createObjectOf<CTestSharedMode>, CTestSharedMode::registerHandlers},
                {"", nullptr, nullptr},
            };
            EXPECT_EQ(takeAll(registerClassTable(table)), "");
            return true;
        }();
        (void)registered;
        // Keys of this test only (the stores cache what they read).
        key = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }
    // Extra trees go before the base class tears down its own. A test that destroys such a tree
    // itself must first take it out of extraRoots, or it would be destroyed twice here.
    void TearDown() override {
        for (CObject* r : extraRoots) r->destroy();
        EventTreeTest::TearDown();
    }

    // A second instance: its own tree with its own interface bridge.
    CObject* newInstance() {
        CObject* r = new CObject();
        r->initRoot(new CNotifyServer());
        // Remembered for TearDown, since the caller gets the bridge object and not the root;
        // getRoot() leads back to it.
        extraRoots.push_back(r);
        return make(r, "ui:ui-event-bridge", "ui");
    }

    // Builds a "test:shared-mode" child; null and the trace's text on failure.
    CTestSharedMode* build(CObject* owner, const char* name, std::vector<std::pair<const char*, std::string>> attrs,
                           std::string* error = nullptr) {
        CAttrMap map;
        for (auto& a : attrs) map.setString(a.first, cstr(a.second));
        CTestSharedMode* s = nullptr;
        // The trace is consumed by takeAll on the next line. After that the pointer only serves as
        // a flag for failure and must not be followed.
        CErrorTrace* e = owner->createChild(&s, "test:shared-mode", name, false, &map);
        std::string text = takeAll(e);
        // A caller that passes a string expects to judge the error itself; without one, any error
        // fails the test.
        if (error)
            *error = text;
        else
            EXPECT_EQ(text, "");
        return e ? nullptr : s;
    }
    CTestSharedMode* buildMode(CObject* owner, const char* name = "mode-setting") {
        return build(owner, name,
                     {{"storage-type", "local"}, {"attribute", "mode"}, {"data-name", key}, {"def-value", "linear"}});
    }

    static std::string storedText(CAppData* store, const std::string& k) {
        CByteBuffer bytes;
        store->read(cstr(k), bytes, kTextTag, false);
        CMemoryReader r(bytes.data(), bytes.size());
        CString s;
        CErrorTrace* e = r.readString(s);
        if (e) {
            errorTraceFree(e);
            return "<none>";
        }
        return utf8(s);
    }
    // Stores the bytes as given, with no string count in front, so that a test can plant a
    // malformed item.
    static bool writeRaw(CAppData* store, const std::string& k, const std::vector<uint8_t>& raw) {
        CByteBuffer b;
        b.resize(static_cast<int32_t>(raw.size()));
        for (size_t i = 0; i < raw.size(); ++i) b.data()[i] = raw[i];
        return store->write(cstr(k), b, nullptr, kTextTag);
    }
    // Goes through writeString, so the item has the layout that setValue produces.
    static bool writeText(CAppData* store, const std::string& k, const std::string& t) {
        CWriteSeqBuffer w;
        EXPECT_EQ(takeAll(w.writeString(cstr(t))), "");
        CByteBuffer b;
        w.moveTo(b);
        return store->write(cstr(k), b, nullptr, kTextTag);
    }

    std::string key;
    // Roots made by newInstance that TearDown still has to destroy.
    std::vector<CObject*> extraRoots;
};

}  // namespace

TEST_F(SharedAttributeTest, InitRefusesBadSettings) {
    struct Case {
        const char* storage;
        const char* attribute;
        const char* message;
    } cases[] = {
        {"Local", "mode", "Invalid storage type \"Local\" specified."},
        {"", "mode", "Invalid storage type \"\" specified."},
        {"shared", "mode", "Invalid storage type \"shared\" specified."},
        {"local", "", "No attached attribute name specified."},
        // The storage type is checked first.
        {"GLOBAL", "", "Invalid storage type \"GLOBAL\" specified."},
    };
    for (const Case& c : cases) {
        std::string error;
        std::vector<std::pair<const char*, std::string>> attrs = {{"data-name", key}};
        // An empty entry leaves the attribute out of the map, so those cases test a missing
        // setting; the message still shows it as "".
        if (*c.storage) attrs.push_back({"storage-type", c.storage});
        if (*c.attribute) attrs.push_back({"attribute", c.attribute});
        EXPECT_EQ(build(ui, "bad", attrs, &error), nullptr) << c.storage << "/" << c.attribute;
        // The first line of the trace is the message; what follows are source locations.
        EXPECT_EQ(error.substr(0, error.find('\n')), c.message);
        // Nothing listens to the key once the object is gone.
        EXPECT_EQ(appDataLocal()->listenerCount(appDataLocal()->getKeyId(cstr(key))), 0);
    }
    // None of the failed objects stayed behind in the tree.
    EXPECT_EQ(ui->getChildCount(), 0);
}

TEST_F(SharedAttributeTest, StorageTypeChoosesTheStore) {
    struct Case {
        const char* type;
        CAppData* store;
    } cases[] = {{"local", appDataLocal()}, {"group", appDataGroup()}, {"global", appDataGlobal()}};
    int n = 0;
    for (const Case& c : cases) {
        // A suffix per round gives the keys ...0, ...1 and ...2, so no store sees an item of
        // another round.
        const std::string k = key + std::to_string(n++);
        CTestSharedMode* s =
            build(ui, "s", {{"storage-type", c.type}, {"attribute", "mode"}, {"data-name", k}, {"def-value", "d"}});
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->getStore(), c.store);
        EXPECT_EQ(c.store->listenerCount(c.store->getKeyId(cstr(k))), 1);
        // The write reaches the store without a pass of the loop, so it can be read back at once.
        s->setValue(cstr(c.type));
        EXPECT_EQ(storedText(c.store, k), c.type);
        s->destroy();
        EXPECT_EQ(c.store->listenerCount(c.store->getKeyId(cstr(k))), 0);
    }
}

TEST_F(SharedAttributeTest, WithoutAnItemTheDefaultIsRead) {
    CTestSharedMode* withDefault = buildMode(ui);
    ASSERT_NE(withDefault, nullptr);
    EXPECT_EQ(text(withDefault, "mode"), "linear");
    // Creation itself counts as the first update, which is why later tests expect 2 after one
    // change.
    EXPECT_EQ(withDefault->updates, 1);
    // Without "def-value" the attribute exists and is empty.
    CTestSharedMode* plain =
        build(ui, "plain", {{"storage-type", "local"}, {"attribute", "mode"}, {"data-name", key + "x"}});
    ASSERT_NE(plain, nullptr);
    ASSERT_TRUE(plain->hasAttr("mode"));
    EXPECT_EQ(text(plain, "mode"), "");
}

TEST_F(SharedAttributeTest, SetValueWritesAndTheChangeComesBackAsUpdate) {
    CTestSharedMode* s = buildMode(ui);
    ASSERT_NE(s, nullptr);
    s->setValue("log");
    // The store holds the item at once; the attribute follows on the bridge's pass.
    EXPECT_EQ(storedText(appDataLocal(), key), "log");
    EXPECT_EQ(text(s, "mode"), "linear");
    EXPECT_EQ(s->updates, 1);
    loop.runOnePass();
    EXPECT_EQ(text(s, "mode"), "log");
    EXPECT_EQ(s->updates, 2);

    // The same text again still writes and still comes back.
    s->setValue("log");
    loop.runOnePass();
    EXPECT_EQ(s->updates, 3);
    EXPECT_EQ(text(s, "mode"), "log");
}

TEST_F(SharedAttributeTest, TextItemIsAStringInADstrBlock) {
    CTestSharedMode* s = buildMode(ui);
    ASSERT_NE(s, nullptr);
    s->setValue("abc");
    CByteBuffer raw;
    appDataLocal()->read(cstr(key), raw, kTextTag, true);  // from the file
    // Four count bytes and three letters; the count comes first, low byte first.
    ASSERT_EQ(raw.size(), 7);
    const uint8_t expected[] = {3, 0, 0, 0, 'a', 'b', 'c'};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(raw.data()[i], expected[i]) << i;
}

TEST_F(SharedAttributeTest, StoredTextIsAssignedLiterally) {
    // The text contains braces on purpose: it must arrive as stored and not be expanded. It is
    // written before the object exists, so this half covers the read on creation.
    ASSERT_TRUE(writeText(appDataLocal(), key, "{/shared::project window-width}{m?7}"));
    CTestSharedMode* s = buildMode(ui);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(text(s, "mode"), "{/shared::project window-width}{m?7}");
    // And so is what another writer stores later.
    ASSERT_TRUE(writeText(appDataLocal(), key, "{full-name}"));
    loop.runOnePass();
    EXPECT_EQ(text(s, "mode"), "{full-name}");
}

TEST_F(SharedAttributeTest, UnreadableItemReadsAsEmptyText) {
    // A string count far beyond the bytes held.
    ASSERT_TRUE(writeRaw(appDataLocal(), key, {0xff, 0xff, 0x00, 0x00, 'x'}));
    CTestSharedMode* s = buildMode(ui);
    ASSERT_NE(s, nullptr);
    // The item exists, so the default "linear" does not step in. The stored count is 65535 with a
    // single byte behind it.
    EXPECT_EQ(text(s, "mode"), "");
}

// With a range the item is a number held to it; what is not a finite
// number gives the default, and an unchanged text stays as stored.
TEST_F(SharedAttributeTest, ARangedItemIsHeldToItsRange) {
    struct Case {
        const char* stored;
        const char* min;
        const char* max;
        const char* shown;
    };
    // An empty min or max leaves that bound out. A value outside the range moves to the nearer
    // bound, so "-5" with a minimum of 1 shows 1. "1e999" is too large for a double and counts as
    // not finite, so it gives the default 40, as "nan" and "abc" do.
    const Case cases[] = {
        {"0", "1", "", "1"},
        {"-5", "1", "", "1"},
        {"abc", "1", "", "40"},
        {"", "1", "", "40"},
        {"nan", "1", "", "40"},
        {"1e999", "1", "", "40"},
        {"60", "1", "", "60"},
        {"1e9", "0.8", "1.75", "1.75"},
        {"1e-4", "0.8", "1.75", "0.8"},
        {"1.25", "0.8", "1.75", "1.25"},
        {"1e9", "", "2", "2"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.stored) + " in " + c.min + ".." + c.max);
        // The item must be in the store before the object is built, since creation reads it.
        // Objects of earlier rounds stay alive, hence the numbered names.
        ASSERT_TRUE(writeText(appDataLocal(), key, c.stored));
        std::vector<std::pair<const char*, std::string>> attrs = {
            {"storage-type", "local"}, {"attribute", "fps"}, {"data-name", key}, {"def-value", "40"}};
        if (*c.min) attrs.push_back({"min-value", c.min});
        if (*c.max) attrs.push_back({"max-value", c.max});
        CTestSharedMode* s = build(ui, ("ranged" + std::to_string(n++)).c_str(), attrs);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->getAttrDouble("fps"), std::stod(c.shown));
    }
}

TEST_F(SharedAttributeTest, EmptyDataNameUsesTheObjectNameAcrossInstances) {
    CObject* ui2 = newInstance();
    // There is no "data-name" here, so the object's name becomes the key. Two objects of the same
    // name in separate trees therefore share one item.
    std::vector<std::pair<const char*, std::string>> attrs = {
        {"storage-type", "group"}, {"attribute", "mode"}, {"def-value", "off"}};
    const std::string name = key + "-view";
    CTestSharedMode* a = build(ui, name.c_str(), attrs);
    CTestSharedMode* b = build(ui2, name.c_str(), attrs);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(utf8(a->getKey()), name);
    EXPECT_EQ(text(b, "mode"), "off");

    a->setValue("on");
    loop.runOnePass();
    EXPECT_EQ(text(a, "mode"), "on");
    EXPECT_EQ(text(b, "mode"), "on");
    // One update from creation and one from the change; the writer hears of its own write the same
    // way as the other object.
    EXPECT_EQ(a->updates, 2);
    EXPECT_EQ(b->updates, 2);

    // Removing one instance leaves the other working.
    extraRoots.clear();
    ui2->getRoot()->destroy();
    // Destroying the second tree removed its listener and left the first object's in place.
    EXPECT_EQ(appDataGroup()->listenerCount(appDataGroup()->getKeyId(cstr(name))), 1);
    a->setValue("auto");
    loop.runOnePass();
    EXPECT_EQ(text(a, "mode"), "auto");
}

TEST_F(SharedAttributeTest, WritesFromOtherThreadsRunOnTheBridgeThread) {
    CTestSharedMode* s = buildMode(ui);
    ASSERT_NE(s, nullptr);
    std::thread writer([&] { s->setValue("peak"); });
    // Joining first makes sure the write is done, so the unchanged attribute below shows that it
    // waits for the loop's pass on this thread.
    writer.join();
    EXPECT_EQ(text(s, "mode"), "linear");
    EXPECT_EQ(s->updates, 1);
    loop.runOnePass();
    EXPECT_EQ(text(s, "mode"), "peak");
    EXPECT_EQ(s->updates, 2);
}

TEST_F(SharedAttributeTest, WithoutABridgeStoreChangesAreNotFollowed) {
    // Built directly under the root, with no bridge above it. The first read and later writes
    // work, but nothing brings a store change back.
    CTestSharedMode* s = buildMode(root);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(text(s, "mode"), "linear");
    s->setValue("peak");
    loop.runOnePass();
    EXPECT_EQ(storedText(appDataLocal(), key), "peak");
    EXPECT_EQ(text(s, "mode"), "linear");
    EXPECT_EQ(s->updates, 1);
}

TEST_F(SharedAttributeTest, DetachedObjectNoLongerListens) {
    CTestSharedMode* s = buildMode(ui);
    ASSERT_NE(s, nullptr);
    s->detachAll();
    EXPECT_EQ(appDataLocal()->listenerCount(appDataLocal()->getKeyId(cstr(key))), 0);
    // Written by the test and not through the object, because only a listener could notice it.
    ASSERT_TRUE(writeText(appDataLocal(), key, "rms"));
    loop.runOnePass();
    EXPECT_EQ(text(s, "mode"), "linear");
}

TEST_F(SharedAttributeTest, HandlerErrorsFailInitAndReachTheLogOnUpdate) {
    // The refused text is stored first, so the handler meets it during creation and createChild
    // fails.
    ASSERT_TRUE(writeText(appDataLocal(), key, "bad"));
    std::string error;
    EXPECT_EQ(build(ui, "mode-setting", {{"storage-type", "local"}, {"attribute", "mode"}, {"data-name", key}}, &error),
              nullptr);
    EXPECT_EQ(error.substr(0, error.find('\n')), "mode refused");
    EXPECT_NE(error.find("CSharedAttribute.cpp"), std::string::npos) << error;
    EXPECT_EQ(ui->getChildCount(), 0);

    // Replacing the stored text is enough for the next object of the same name to be created.
    ASSERT_TRUE(writeText(appDataLocal(), key, "fine"));
    CTestSharedMode* s = buildMode(ui);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(text(s, "mode"), "fine");
    // An update started by the loop has no caller to return its error to, so the log is the place
    // to look. The capture must exist before the pass.
    CLogCapture log;
    s->setValue("bad");
    loop.runOnePass();
    EXPECT_EQ(s->updates, 2);
    bool logged = false;
    for (const std::string& l : log.lines) logged = logged || l.find("mode refused") != std::string::npos;
    EXPECT_TRUE(logged);
}
