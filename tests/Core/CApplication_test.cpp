/*
 * Starts one real application for the whole suite and checks what start-up, root objects, class
 * tables and shutdown do to it. The suite set-up puts a recording layer on either side of the real
 * layers and keeps the start-up's error text and log lines, which later tests read back through
 * static accessors. The application, the shared root, the class table and the resources are global
 * state, so a test that changes one puts it back or uses names of its own. The finalize test
 * replaces the application and leaves the new one in place. The ApplicationState tests at the end
 * use plain functions without the fixture.
 */
#include <gtest/gtest.h>

#include "Audio/CAudioParamInfo.h"
#include "Audio/CAudioPresetList.h"
#include "Core/AppTestUtil.h"
#include "Core/AppTimingLine.h"
#include "Core/CApplication.h"
#include "Core/CNotifyServer.h"
#include "Core/CObject.h"
#include "Core/CResourceReader.h"
#include "Core/CSystem.h"
#include "Startup/AppLayers.h"

using namespace apptest;

namespace {

// What the recording layers saw: "<hook> <layer> @<log lines written so far>".
std::vector<std::string>& layerJournal() {
    // Lives until the program ends, so entries made during the suite set-up are still there when a
    // later test compares them.
    static std::vector<std::string> j;
    return j;
}
// Points at a local of SetUpTestSuite and is set only while that runs. Afterwards it is null, and
// a hook called by a later start-up records 0 lines.
const CLogCapture* gStartLog = nullptr;

// A layer whose hooks only record that they ran; I names it.
template <int I>
struct CRecordingLayer {
    static void note(const char* hook, const std::string& seen = std::string()) {
        const size_t lines = gStartLog ? gStartLog->lines.size() : 0;
        layerJournal().push_back(std::string(hook) + (I == 0 ? " first @" : " last @") + std::to_string(lines) + seen);
    }
    static void create() { note("create"); }
    // Returns a table that holds just the end entry, whose id is empty. The call is recorded but
    // no class gets registered.
    static const CClassIdEntry* classTable() {
        note("table");
        static const CClassIdEntry none[] = {{"", nullptr, nullptr}};
        return none;
    }
    // Looks into the class table and the resources at the moment of the call. Each word is added
    // only if its lookup succeeds, so " classes resources" shows that both were filled before this
    // hook ran.
    static void beforeSharedObject() {
        note("before", std::string(findCreator("core:object") ? " classes" : "") +
                           (resourceFind("SharedData.xml") ? " resources" : ""));
    }
};

// Starts the application once for the whole program, as the module's start-up
// object does (with a recording layer below and above the real ones), and
// keeps what the start-up wrote to the log.
class ApplicationTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // A repeated run in the same process finds the application left by the finalize test. The
        // kept error text and log lines then still describe the first start.
        if (CApplication::getInstance()) return;
        CLogCapture log;
        // Has to be set before createInstance, because the create hooks already ask for the number
        // of log lines.
        gStartLog = &log;
        int32_t count = 0;
        const CAppLayer* real = appLayers(&count);
        // appSetLayers receives a bare pointer into this vector. Being static, the vector outlives
        // the set-up and is still valid when the finalize test creates a second application.
        static std::vector<CAppLayer> layers;
        layers.push_back(
            {CRecordingLayer<0>::create, CRecordingLayer<0>::classTable, CRecordingLayer<0>::beforeSharedObject});
        // The order of the vector is the order the journal test expects: recorder 0, the real
        // layers, recorder 1.
        layers.insert(layers.end(), real, real + count);
        layers.push_back(
            {CRecordingLayer<1>::create, CRecordingLayer<1>::classTable, CRecordingLayer<1>::beforeSharedObject});
        appSetLayers(layers.data(), static_cast<int32_t>(layers.size()));
        appInitStatics();
        // The description SharedData.xml is looked up as a resource during createInstance, so the
        // embedded table must be named first.
        resourceSetAppTable(resourceEmbeddedTable());
        // An empty string means that start-up succeeded. The text is kept instead of asserted
        // here, so that the tests themselves can report it.
        startError() = takeAll(CApplication::createInstance());
        // Copies the lines, since log is destroyed when this function returns.
        startLines() = log.lines;
        gStartLog = nullptr;
    }
    static std::string& startError() {
        static std::string s;
        return s;
    }
    static std::vector<std::string>& startLines() {
        static std::vector<std::string> l;
        return l;
    }
};

}  // namespace

TEST_F(ApplicationTest, StartUpLoadsTheSharedDescription) {
    EXPECT_EQ(startError(), "");
    ASSERT_NE(CApplication::getInstance(), nullptr);
    // Stops the test before the two index accesses below could run past the end. The second line
    // ends in a measured time, so it is matched by its form and not by its full text.
    ASSERT_EQ(startLines().size(), 2u) << testing::PrintToString(startLines());
    EXPECT_EQ(startLines()[0], "Initializing application...");
    EXPECT_TRUE(apptest::isTimingLine(startLines()[1], "loadXMLData \"SharedData.xml\" init time: "))
        << startLines()[1];

    ASSERT_NE(CObject::getSharedRoot(), nullptr);
    CObject* project = CObject::getSharedRoot()->findObject("shared::project");
    ASSERT_NE(project, nullptr);
    EXPECT_EQ(utf8(project->getAttrString("app-vendor")), "Quelmar");
    EXPECT_EQ(utf8(project->getAttrString("app-name")), "TESK Plus");
    uint8_t guid[16];
    EXPECT_TRUE(parseGuid(project->getAttrString("plugin-uuid"), guid));
    EXPECT_NE(resourceFind("SharedData.xml"), nullptr);
    EXPECT_NE(findCreator("core:object"), nullptr);
}

// Create hooks run before "Initializing application...", the class tables
// after it, and the hooks before the shared root once every table and the
// resources are registered and before the description loads; each in layer
// order.
TEST_F(ApplicationTest, LayersRunInOrderAroundInit) {
    ASSERT_EQ(startError(), "");
    // The number after @ places each hook in the log: 0 is before "Initializing application...", 1
    // is after it. The timing line of the description would make it 2, so "before ... @1" proves
    // that the description had not been loaded yet.
    const std::vector<std::string> expected = {
        "create first @0",
        "create last @0",
        "table first @1",
        "table last @1",
        "before first @1 classes resources",
        "before last @1 classes resources",
    };
    // Compares the whole journal, so a hook that ran twice or was left out fails as well as one
    // out of order.
    EXPECT_EQ(layerJournal(), expected);
    EXPECT_NE(findCreator("audio:param"), nullptr);
}

TEST_F(ApplicationTest, SharedObjectIsCreatedOnce) {
    CObject* shared = CObject::getSharedRoot();
    // The second attempt has to report an error and keep the existing root, which other objects
    // may already refer to.
    EXPECT_EQ(takeMessage(CApplication::initSharedObject("SharedData.xml")), "Shared object already exists.");
    EXPECT_EQ(CObject::getSharedRoot(), shared);
    EXPECT_EQ(takeMessage(CApplication::createInstance()), "Application already exists.");
}

TEST_F(ApplicationTest, RootObjectsHaveTheirOwnEventServers) {
    CObject* a = nullptr;
    CObject* b = nullptr;
    // An empty resource name creates a root without loading a description.
    ASSERT_EQ(takeAll(CApplication::initRootObject(CApplication::getInstance(), &a, CString())), "");
    ASSERT_EQ(takeAll(CApplication::initRootObject(CApplication::getInstance(), &b, CString())), "");
    ASSERT_NE(a->getEventServer(), nullptr);
    ASSERT_NE(b->getEventServer(), nullptr);
    EXPECT_NE(a->getEventServer()->getId(), b->getEventServer()->getId());
    // A root without a description ends in state 3, while the one built from SharedData.xml below
    // reaches state 4.
    EXPECT_EQ(a->getState(), 3);
    EXPECT_EQ(a->getRoot(), a);
    EXPECT_FALSE(a->isReadOnly());
    // Taken before destroy, because neither the object nor its server may be touched afterwards.
    // The id is then enough to check that the server can no longer be found.
    const int32_t idA = a->getEventServer()->getId();
    a->destroy();
    EXPECT_EQ(CNotifyServer::findServer(idA), nullptr);
    b->destroy();

    CObject* fromDesc = nullptr;
    ASSERT_EQ(takeAll(CApplication::initRootObject(CApplication::getInstance(), &fromDesc, "SharedData.xml")), "");
    ASSERT_NE(fromDesc->findChild("project"), nullptr);
    EXPECT_EQ(fromDesc->getState(), 4);
    fromDesc->destroy();

    // A marker that is never dereferenced. With null as the start value, a failing call that
    // resets the output could not be told from one that leaves it alone.
    CObject* untouched = reinterpret_cast<CObject*>(0x1);
    CErrorTrace* e = CApplication::initRootObject(CApplication::getInstance(), &untouched, "Missing.xml");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(utf8(e->lines[0]), "Resource 'Missing.xml' not found.");
    // The first line of the trace is the message and the last names the source file that passed it
    // on. The caller owns the trace and frees it.
    EXPECT_NE(utf8(e->lines[e->lines.count() - 1]).find("Sources/Core/CApplication.cpp"), std::string::npos);
    errorTraceFree(e);
    EXPECT_EQ(untouched, reinterpret_cast<CObject*>(0x1));
}

TEST_F(ApplicationTest, RootObjectsNeedTheSharedObject) {
    CObject* shared = CObject::getSharedRoot();
    // Takes the shared root away for one call. The check that follows is an EXPECT, so the root is
    // put back even if the message differs, and later tests still find it.
    CObject::setSharedRoot(nullptr);
    CObject* root = nullptr;
    EXPECT_EQ(takeMessage(CApplication::initRootObject(CApplication::getInstance(), &root, CString())),
              "No shared object created.");
    CObject::setSharedRoot(shared);
    EXPECT_EQ(root, nullptr);
}

TEST_F(ApplicationTest, StartUpInstallsThePresetListReader) {
    ASSERT_EQ(startError(), "");
    // State names "@/item" come from the global store's preset list, which
    // falls back to its embedded default; only the store reader finds it.
    CAudioPresetBank bank;
    // The part before the colon is dropped and the part after the semicolon becomes the short
    // name: "QLIO:Dual Mono;Dual" yields "Dual Mono" and "Dual".
    for (const char* n : {"QLIO:Stereo", "QLIO:Dual Mono;Dual"}) {
        CAudioPreset* preset = new CAudioPreset();
        preset->name = n;
        bank.presets.add(preset);
    }
    CWriteSeqBuffer out;
    ASSERT_EQ(takeAll(out.writeUInt32(1)), "");
    ASSERT_EQ(takeAll(bank.save(out)), "");
    std::string list(static_cast<size_t>(out.getSize()), '\0');
    out.copyTo(list.data());
    // The resource name is "AppDataGlobal_" followed by what stands behind "@/" in the lookup
    // below. It must be registered before parseStateNames, which finds the list through it.
    registerResource("AppDataGlobal_app-start-state-list", compressedBlock(list, kPresetListTag));

    CAudioParamInfo info;
    ASSERT_EQ(takeAll(info.parseStateNames(nullptr, "@/app-start-state-list")), "");
    ASSERT_EQ(info.stateNames.count(), 2);
    EXPECT_EQ(utf8(info.stateNames[0]), "Stereo");
    EXPECT_EQ(utf8(info.stateNames[1]), "Dual Mono");
    EXPECT_EQ(utf8(info.shortStateNames[1]), "Dual");
}

namespace {

class CTableTestObject : public CObject {};

}  // namespace

TEST_F(ApplicationTest, AFailedTableEndsAtItsFirstDuplicate) {
    // "core:object" was registered at start-up, so the third row fails. Rows are registered one by
    // one without undoing earlier ones: the first two stay, and "apptest:four" is never reached.
    static const CClassIdEntry broken[] = {
        {"apptest:one", createObjectOf<CTableTestObject>, CObject::registerHandlers},
        {"apptest:two", createObjectOf<CTableTestObject>, CObject::registerHandlers},
        {"core:object", createObjectOf<CTableTestObject>, CObject::registerHandlers},
        {"apptest:four", createObjectOf<CTableTestObject>, CObject::registerHandlers},
        {"", nullptr, nullptr},
    };
    // Shows that a failed table does not block the next one, and that a row may have a null third
    // field.
    static const CClassIdEntry next[] = {
        {"apptest:five", createObjectOf<CTableTestObject>, nullptr},
        {"apptest:six", createObjectOf<CTableTestObject>, nullptr},
        {"", nullptr, nullptr},
    };
    CErrorTrace* e = CApplication::registerCreators(broken);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(utf8(e->lines[0]), "Creator for 'core:object' has already been registered.");
    EXPECT_NE(utf8(e->lines[e->lines.count() - 1]).find("Sources/Core/CApplication.cpp"), std::string::npos);
    errorTraceFree(e);
    EXPECT_NE(findCreator("apptest:one"), nullptr);
    EXPECT_NE(findCreator("apptest:two"), nullptr);
    EXPECT_EQ(findCreator("apptest:four"), nullptr);
    EXPECT_EQ(takeAll(CApplication::registerCreators(next)), "");
    EXPECT_NE(findCreator("apptest:five"), nullptr);
    EXPECT_NE(findCreator("apptest:six"), nullptr);
}

TEST_F(ApplicationTest, FinalizeFreesOnlyTheApplication) {
    CObject* shared = CObject::getSharedRoot();
    {
        CLogCapture log;
        CApplication::finalize(CApplication::getInstance());
        EXPECT_EQ(log.lines, std::vector<std::string>{"Finalizing application..."});
    }
    EXPECT_EQ(CApplication::getInstance(), nullptr);
    EXPECT_EQ(CObject::getSharedRoot(), shared);
    // A new application: the tables and the shared object exist already; the
    // failures are printed and start-up goes on.
    CLogCapture log;
    // The duplicates that registerCreators returns as an error when called directly are only
    // logged here, so the result is empty and an application exists again.
    EXPECT_EQ(takeAll(CApplication::createInstance()), "");
    EXPECT_NE(CApplication::getInstance(), nullptr);
    EXPECT_TRUE(log.contains("Shared object already exists."));
    EXPECT_TRUE(log.contains("has already been registered."));
}

TEST(ApplicationState, BuildInformation) {
    // Semicolons separate entries, and empty ones such as the middle of "a=1;;b=2" are skipped. A
    // missing '=' gives an empty value, an empty key is kept, and of two entries with the same key
    // the later value stays.
    struct Case {
        const char* text;
        std::vector<std::pair<std::string, std::string>> entries;
    } cases[] = {
        {"a=1;;b=2", {{"a", "1"}, {"b", "2"}}},
        {"flag;x=", {{"flag", ""}, {"x", ""}}},
        {"k=1=2;k=3", {{"k", "3"}}},
        {"=v;;", {{"", "v"}}},
        {"", {}},
    };
    for (const Case& c : cases) {
        CStringMap<CString> map;
        appParseBuildInfo(c.text, map);
        std::vector<std::pair<std::string, std::string>> got;
        for (auto& n : map) got.emplace_back(utf8(n.key), utf8(n.value));
        EXPECT_EQ(got, c.entries) << c.text;
    }
    const CString* id = appBuildInfo().get("_bundle-id");
    ASSERT_NE(id, nullptr);
    EXPECT_FALSE(id->isEmpty());
    EXPECT_EQ(utf8(*appBuildInfo().get("_plugin-format")), "VST3");
}

TEST(ApplicationState, IdentityAndSeeds) {
    EXPECT_EQ(utf8(appMakerName()), "Quelmar");
    EXPECT_EQ(utf8(appCategoryName()), "Audio Plug-Ins");
    EXPECT_EQ(utf8(appProductName()), "TESK Plus");
    EXPECT_EQ(utf8(appProductTitle()), "TESK Plus");
    EXPECT_EQ(utf8(appPluginFormat()), "VST3");
    // Other code may have taken seeds before, so the test checks the step from one call to the
    // next and not a fixed number.
    const uint64_t a = appTakeSeed();
    EXPECT_EQ(appTakeSeed(), a + 1);
    EXPECT_GE(appSecondsSinceLoad(), 0.0);
    EXPECT_EQ(appCreateHook(), nullptr);
}
