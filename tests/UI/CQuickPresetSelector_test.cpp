// The quick preset selector: its items and their parameters, picking and
// stepping, the caption from the title parameter or the forced title, preset
// files loaded and saved through the registry, the file dialogs and the
// reload through the event bridge.
#include "UI/Controls/CQuickPresetSelector.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ButtonTestUtil.h"
#include "Core/CFileWriter.h"
#include "FontTestUtil.h"
#include "PresetLinkTestUtil.h"
#include "UI/CParamBridge.h"
#include "UI/CTextView.h"
#include "UI/CUIParam.h"
#include "ViewTestUtil.h"
#include "platform/Process.h"
#include "support/LogCapture.h"
#include "support/PrivatePrefs.h"
#include "support/TempFolder.h"

// Drives one selector inside a view tree built from loaded descriptions, with the test standing in
// for its partners: events carry what the pop-up or a file dialog would report, and `link` records
// what goes to the registry and hands back its replies. A test usually stores both preset lists
// first, then calls selector(), sends events and compares the recorded messages. selector() also
// leaves the title parameter in `param` and the listener id in `id`; msg() builds its expected
// lines from that id, so it only gives the right text after selector(). Reading link.sent() takes
// the messages out, so each comparison covers what was sent since the last one.
extern const unsigned char tesk_desc_ui_presets[];

using namespace viewtest;
using presetlink::makeBank;
using presetlink::storeBankList;
using Lines = std::vector<std::string>;

namespace {

class QuickPresetSelectorTest : public UIViewTreeTest {
protected:
    static void SetUpTestSuite() { installSuiteLoop(); }
    static void TearDownTestSuite() { removeSuiteLoop(); }
    // The switch to a private preferences folder comes before the rest of the setup, so nothing
    // after it works on the folder used before.
    void SetUp() override {
        qeltest::usePrivatePrefsFolder("tesk-quick-preset-selector");
        ensureViewTestSetup();
        buttontest::ensureButtonSetup();
        UIViewTreeTest::SetUp();
        buttontest::loadButtonTemplates(root);
        audiotest::loadDescription(root, tesk_desc_ui_presets);
        // The bridge queues events for this thread; they run when a test calls deliver().
        bridge = new CQueueBridge(root);
        root->setEventBridge(bridge, platform::threadSelf());
        link.open(root, root->findObject("ui"));
        // Both keys live in application-wide data and not in the fixture, so they are cleared
        // here. Otherwise the presets of one test could show up in the item list of the next.
        for (const char* key : {"qps-test-shared", "qps-test-user"}) presetlink::clearItem(appDataGlobal(), key);
    }
    // The link stays open until the base class is done, so a message sent while the tree goes down
    // still has an open link.
    void TearDown() override {
        UIViewTreeTest::TearDown();
        link.close();
    }
    // The colour-scheme form; with `title` a title parameter showing it.
    CQuickPresetSelector* selector(const char* title = "Dark", const char* forced = "") {
        auto* s = dynamic_cast<CQuickPresetSelector*>(make(top, "ui:quick-preset-selector", "sel",
                                                           {{"param-registry", "plugin.param-registry-uicolor"},
                                                            {"store-name", "qps-test-shared"},
                                                            {"store-name-user", "qps-test-user"},
                                                            {"is-global-data", "true"},
                                                            {"preset-file-ext", "ccf"},
                                                            {"preset-file-descr", "Quelmar compressed color file"},
                                                            {"preset-file-defpath", "/defpath-colors"},
                                                            {"forced-title-filter", "Off*"},
                                                            {"forced-title", forced}}));
        // A fatal ASSERT cannot be used in a function that returns a value, so the failure is
        // recorded here and the null goes to the caller.
        EXPECT_NE(s, nullptr);
        if (!s) return nullptr;
        // With a null title no parameter is made and `param` keeps its value, which is null in a
        // fresh fixture.
        if (title)
            param = dynamic_cast<CUIParam*>(make(s, "ui:ui-param", "ui-param-title",
                                                 {{"is-simple-attr", "true"}, {"shared-attribute-value", title}}));
        // The id belongs to this one selector; a test that makes several gets a new value here
        // each time, and msg() follows it.
        id = s->registryListenerId;
        // Drops whatever was sent while the selector was being made, so tests compare only the
        // messages they cause.
        link.sent();
        return s;
    }
    // Writes both keys on each call, each as one unnamed bank. An empty vector therefore replaces
    // an earlier list with an empty bank and does not leave the old presets in place.
    void storeColours(const std::vector<presetlink::PresetSpec>& shared,
                      const std::vector<presetlink::PresetSpec>& user) {
        storeBankList({makeBank("", shared)}, appDataGlobal(), "qps-test-shared");
        storeBankList({makeBank("", user)}, appDataGlobal(), "qps-test-user");
    }
    static Lines items(CQuickPresetSelector* s) {
        CStringArray texts;
        s->fillItemTexts(0, texts);
        Lines out;
        for (int32_t i = 0; i < texts.count(); ++i) out.push_back(utf8(texts[i]));
        return out;
    }
    // Returns list name and index joined by a space, such as "preset-list-user 0". A position
    // without a preset leaves both empty, and the result is the single space.
    static std::string itemParams(CQuickPresetSelector* s, int32_t position) {
        CAttrMap params;
        // An entry planted beforehand shows whether getItemParams() empties the map it is given;
        // if it survives, the text returned below matches no expected value.
        params.setString("stale", "x");
        EXPECT_EQ(takeAll(s->getItemParams(0, position, &params)), "");
        if (params.find("stale")) return "not emptied";
        return utf8(params.getString("selected-list")) + " " + utf8(params.getString("selected-index"));
    }
    // Picks the item at `position` as the pop-up reports it; the error.
    static std::string pick(CQuickPresetSelector* s, int32_t position) {
        // The map is built as the selector itself describes the item, then gets the position as
        // "index", so a pick tests getItemParams() and the event handler together.
        CAttrMap result;
        EXPECT_EQ(takeAll(s->getItemParams(0, position, &result)), "");
        result.setInt("index", position);
        return takeAll(s->runEvent("popup-result", &result));
    }
    // With an id of 5, msg("activate-preset", "0 QLUS:Dark") gives "activate-preset 5 0
    // QLUS:Dark".
    std::string msg(const char* name, const std::string& rest) const {
        return std::string(name) + " " + std::to_string(id) + " " + rest;
    }
    // The folder is passed with its closing slash, as path and file name are handed over as two
    // separate attributes.
    static CAttrMap fileAttrs(const std::string& folder, const std::string& name) {
        CAttrMap a;
        a.setString("path", CString(folder.c_str()));
        a.setString("filename", CString(name.c_str()));
        return a;
    }

    CQueueBridge* bridge = nullptr;
    presetlink::CPresetLink link;
    CUIParam* param = nullptr;
    // -1 stands for no listener; the first test requires a real id to differ from it.
    int32_t id = -1;
};

// The line between the shared and the user presets. It takes up a position in the list but stands
// for no preset.
const char* const kPresetSeparator = "[IMG=is.button#HR:Action]";

}  // namespace

// With two shared presets at 0 and 1 and the separator at 2, the first user preset is at 3. Its
// index within the user list is 3 - 2 - 1 = 0, which is what the parameters must carry.
TEST_F(QuickPresetSelectorTest, ItemsSkipTheSeparatorAndPickingActivatesThePreset) {
    storeColours({{"QLUS:Dark"}, {"QLUS:Light"}}, {{"QLUS:Mine"}});
    CQuickPresetSelector* s = selector();
    ASSERT_NE(s->registryListenerId, -1);
    EXPECT_EQ(items(s), (Lines{"Dark", "Light", kPresetSeparator, "Mine"}));
    const std::pair<int32_t, const char*> params[] = {
        {0, "preset-list 0"}, {1, "preset-list 1"}, {3, "preset-list-user 0"}, {-1, " "}};
    for (const auto& p : params) EXPECT_EQ(itemParams(s, p.first), p.second) << p.first;
    struct Case {
        int32_t position;
        Lines sent;
    };
    // A simple title parameter has no bridge: its group goes with the preset.
    const Case cases[] = {
        {0, {msg("activate-preset", "0 QLUS:Dark")}},
        {3, {msg("activate-preset", "0 QLUS:Mine")}},
        {4, {}},  // past the user presets
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        EXPECT_EQ(pick(s, c.position), "");
        EXPECT_EQ(link.sent(), c.sent);
    }
    // No user presets: no separator.
    storeColours({{"QLUS:Dark"}}, {});
    // Runs the queued events before the items are read again, so that a notice about the rewritten
    // lists has been handled.
    EXPECT_EQ(bridge->deliver(), "");
    EXPECT_EQ(items(s), Lines{"Dark"});
}

// The pop-up list reads its lines from the selector, which is a button and
// not a dynamic-list object.
TEST_F(QuickPresetSelectorTest, APopUpListShowsTheSelectorsItems) {
    storeColours({{"QLUS:Dark"}, {"QLUS:Light"}}, {{"QLUS:Mine"}});
    ASSERT_NE(selector(), nullptr);
    // The list names a test font, so the fonts must exist before it is made.
    fonttest::ensureTestFonts(/*registerGraphicsClasses=*/false);
    auto* list = dynamic_cast<CTextView*>(
        make(top, "ui:textview", "list", {{"text-source", "^sel"}, {"font-name", "shared::font.test"}}));
    ASSERT_NE(list, nullptr);
    // The list has to have found lines and must not have disabled itself for want of them.
    EXPECT_FALSE(list->isNoItems);
    EXPECT_EQ(list->getAttrInt("is-disabled"), 0);
}

// Stepping counts presets and not list positions: Dark is 0, Light 1 and Mine 2, with no step
// landing on the separator. From Mine, 2 + 1 runs past the end and gives 0; from Dark, 0 - 1 gives
// 2.
TEST_F(QuickPresetSelectorTest, SteppingWrapsOverBothListsFromTheShownName) {
    storeColours({{"QLUS:Dark"}, {"QLUS:Light"}}, {{"QLUS:Mine"}});
    CQuickPresetSelector* s = selector();
    struct Case {
        const char* shown;
        int32_t step;
        const char* activated;
    };
    const Case cases[] = {
        {"Light", 1, "QLUS:Mine"},   // from the shared list into the user list
        {"Mine", 1, "QLUS:Dark"},    // wraps to the first
        {"Dark", -1, "QLUS:Mine"},   // wraps to the last
        {"Other", 1, "QLUS:Light"},  // an unknown name starts at 0
        {"Other", -1, "QLUS:Mine"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.shown) + " " + std::to_string(c.step));
        // The step starts from the name the title parameter shows, so each case writes that name
        // first and does not depend on what the case before activated.
        ASSERT_EQ(takeAll(param->setAttribute("shared-attribute-value", c.shown, true)), "");
        ASSERT_EQ(takeAll(s->stepSelectedItem(c.step, true)), "");
        EXPECT_EQ(link.sent(), Lines{msg("activate-preset", std::string("0 ") + c.activated)});
    }
}

// Without the parameter the caption falls back to the forced title, while both ways of changing
// the preset return an error and send nothing to the registry.
TEST_F(QuickPresetSelectorTest, WithoutATitleParameterPickingAndSteppingFail) {
    storeColours({{"QLUS:Dark"}}, {});
    CQuickPresetSelector* s = selector(nullptr, "Custom");
    EXPECT_EQ(utf8(s->getAttrString("title")), "Custom");
    // The two calls run while the list is being built, and only the wanted sentence is searched
    // for, as the trace may hold more text.
    for (const std::string& error : {pick(s, 0), takeAll(s->stepSelectedItem(1, true))})
        EXPECT_NE(error.find("No 'title' parameter."), std::string::npos) << error;
    EXPECT_EQ(link.sent(), Lines{});
}

TEST_F(QuickPresetSelectorTest, TheCaptionIsTheNameOrTheForcedTitleSetLiterally) {
    struct Case {
        const char* forced;
        const char* shown;
        const char* caption;
    };
    // selector() sets the filter to "Off*". "Off - Dark" matches and gives way to a forced title
    // if there is one; with an empty forced title the name itself stays, matching or not.
    const Case cases[] = {
        {"Custom", "Off - Dark", "Custom"},     {"Custom", "Dark", "Dark"},
        {"Custom", "off - Dark", "off - Dark"},                                  // the filter is case-sensitive
        {"", "Off - Dark", "Off - Dark"},       {"", "{/^ name}", "{/^ name}"},  // a name from a file is never expanded
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.forced) + " " + c.shown);
        CQuickPresetSelector* s = selector("Dark", c.forced);
        ASSERT_EQ(takeAll(param->setAttribute("shared-attribute-value", CString(c.shown), true)), "");
        // The attribute arrives expanded; set it again as a file would.
        ASSERT_EQ(takeAll(param->setAttributeLiteral("shared-attribute-value", CString(c.shown), true)), "");
        EXPECT_EQ(utf8(s->getAttrString("title")), c.caption);
        // The next case makes a selector of the same name under the same parent, and selector()
        // then points `param` and `id` at the new objects.
        s->destroy();
    }
}

TEST_F(QuickPresetSelectorTest, PresetFilesLoadIntoTheRegistryAndSaveWhenTheirRepliesArrive) {
    qeltest::CTempFolder folder("tesk-qps-files");
    ASSERT_TRUE(folder.valid());
    const std::string dir = folder.path() + "/";
    CQuickPresetSelector* s = selector();
    // Two saves ask twice; each reply writes its own file.
    CAttrMap a = fileAttrs(dir, "a.ccf");
    CAttrMap b = fileAttrs(dir, "b.ccf");
    CAttrMap none = fileAttrs(dir, "");
    ASSERT_EQ(takeAll(s->runEvent("perform-save-preset", &a)), "");
    ASSERT_EQ(takeAll(s->runEvent("perform-save-preset", &b)), "");
    // An empty file name asks for nothing: three events lead to two requests, numbered 1 and 2.
    ASSERT_EQ(takeAll(s->runEvent("perform-save-preset", &none)), "");
    EXPECT_EQ(link.sent(), (Lines{msg("request-preset", "1 0 -1 -1"), msg("request-preset", "2 0 -1 -1")}));
    CAutoPtr<CAudioPreset> mine(new CAudioPreset());
    mine->name = "QLUS:Mine";
    mine->setEntry("plugin.modMain.uicolor-params.palette", "xyz", 3);
    // No request has the number 7. Such a reply is no error, but it must not write a file.
    ASSERT_EQ(link.data(id, 7, *mine), "");
    EXPECT_FALSE(std::filesystem::exists(dir + "a.ccf"));
    // Request 2 is answered while 1 is still open, so a reply is matched by its number and not by
    // order. Only b.ccf appears, and the request for a.ccf stays pending.
    ASSERT_EQ(link.data(id, 2, *mine), "");
    EXPECT_TRUE(std::filesystem::exists(dir + "b.ccf"));
    EXPECT_FALSE(std::filesystem::exists(dir + "a.ccf"));
    EXPECT_EQ(s->pendingRequests.count(), 1);

    // The saved file loads back into the registry.
    struct Case {
        const char* file;
        bool refuse;
        bool error;
        Lines sent;
        bool logged;
    };
    // Loading sends -1 where picking from the list sends 0. The first two cases need the b.ccf
    // written above.
    const Case cases[] = {
        {"b.ccf", false, false, {msg("activate-preset", "-1 QLUS:Mine")}, false},
        {"b.ccf", true, false, {msg("activate-preset", "-1 QLUS:Mine")}, true},
        {"missing.ccf", false, true, {}, false},
        {"", false, false, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + (c.refuse ? " refused" : ""));
        // A capture for each case, so lines logged by an earlier one are not counted.
        qeltest::CLogCapture log;
        link.end->refuseActivate = c.refuse;
        CAttrMap file = fileAttrs(dir, c.file);
        // A file that cannot be read is the user's to see, not the caller's:
        // the event succeeds and the trace reaches the log.
        EXPECT_EQ(takeAll(s->runEvent("perform-load-preset", &file)), "");
        EXPECT_EQ(link.sent(), c.sent);
        bool found = false, fileError = false;
        for (const std::string& line : log.lines) {
            found = found || line.find("Error loading preset // " + utf8(s->getFullName())) != std::string::npos;
            // An empty name would be found in any line, hence the check that there is one.
            fileError = fileError || (*c.file && line.find(c.file) != std::string::npos);
        }
        EXPECT_EQ(found, c.logged);
        EXPECT_EQ(fileError, c.error);
    }
    // A file that cannot be written keeps its request.
    CAttrMap bad = fileAttrs(dir + "missing/", "c.ccf");
    ASSERT_EQ(takeAll(s->runEvent("perform-save-preset", &bad)), "");
    link.sent();
    // This is the third request, since the empty name used no number. Its folder does not exist,
    // so the reply returns an error and the request stays beside the one for a.ccf, which makes
    // two.
    EXPECT_NE(link.data(id, 3, *mine), "");
    EXPECT_EQ(s->pendingRequests.count(), 2);
}

TEST_F(QuickPresetSelectorTest, DialogsAskForColourFilesAndProposeTheShownName) {
    platform::CScriptedProcessService programs;
    // The scripted answer ends the dialog program with exit code 1, so no file is chosen and only
    // the command line matters.
    platform::CScriptedProcessService::CAnswer cancelled;
    cancelled.exitCode = 1;
    programs.script("zenity", cancelled);
    platform::processSetService(&programs);
    CQuickPresetSelector* s = selector("Dark");
    // Saving is run twice because each case looks for one argument: first the file filter, then
    // the proposed name, taken from the title shown.
    const std::pair<const char*, const char*> cases[] = {
        {"load-preset", "--file-filter=Quelmar compressed color file | *.ccf"},
        {"save-preset", "--file-filter=Quelmar compressed color file | *.ccf"},
        {"save-preset", "--filename=Dark"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.second);
        programs.started.clear();
        ASSERT_EQ(takeAll(s->runEvent(c.first)), "");
        // The dialog program is started from the loop, so the loop has to run before the command
        // line can be read.
        suiteLoop().loop->advance(0.2);
        ASSERT_EQ(programs.started.size(), 1u);
        bool found = false;
        for (const std::string& arg : programs.started[0]) found = found || arg == c.second;
        EXPECT_TRUE(found);
    }
    // Gives the last dialog time to end while the scripted service is still installed; `programs`
    // is local, so the service is taken out before the function returns.
    suiteLoop().loop->advance(1.0);
    platform::processSetService(nullptr);
}
