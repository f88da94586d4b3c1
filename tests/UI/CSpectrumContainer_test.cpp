// The spectrum container on a real parameter interface: the views of the
// main, extra, import and static slots and their attributes, the import and
// static label lists, the underlay colour, "freeze", snapshots and reference
// spectra in the static parameters, and spectrum files read into a slot.
#include "UI/Controls/CSpectrumContainer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/SharedDescription.h"
#include "Core/CSystem.h"
#include "SpectrumParamTestUtil.h"
#include "UI/CSpectrumData.h"
#include "UI/Controls/CSpectrum.h"
#include "UI/Controls/CSpectrumCurve.h"
#include "UI/Controls/CSpectrumStaticEditor.h"
#include "support/LogCapture.h"
#include "support/TempFolder.h"

// Builds a spectrum container under the view "main", with its UI params bound to real parameters,
// and checks what it makes of them: views in its slots, labels in two lists and records in the
// static parameters. Tests change a value or call the container, then call drain() so that the
// queued updates arrive before anything is read. Recording classes take the place of views, editor
// and control surface and note what reaches them. Later fixtures add the static-slot editor on
// top; it finds the container by its path, so the container has to be built first.
extern const unsigned char tesk_desc_spectrum_container_test[];

using namespace spectest;
using qeltest::CLogCapture;
using qeltest::takeMessage;

namespace {

// "test:recording-spectrum": notes each "freeze" with its "state".
class CRecordingSpectrum : public CSpectrum {
public:
    // Writes the export slot, an "s" for a secondary view, and the state: "-1s 0" is the secondary
    // view of slot -1 told state 0. The base handler is not called, so nothing is really frozen.
    CErrorTrace* onFreeze(CAttrMap* attrs) override {
        log().push_back(utf8(getAttrString("export-slot")) + (getAttrBool("is-secondary") ? "s " : " ") +
                        utf8(attrs ? attrs->getString("state") : CString()));
        return nullptr;
    }
    // One list shared by all instances, which keeps the order in which different views were
    // reached. It outlives a test, so SetUp empties it.
    static Lines& log() {
        static Lines l;
        return l;
    }
};

// "test:specstatic-editor": notes each error popup as "title|message".
class CRecordingEditor : public CSpectrumStaticEditor {
public:
    // Replaces the base handler, so no popup opens. The list belongs to the one editor, and a new
    // editor starts without entries.
    CErrorTrace* onPopupToggle(CAttrMap* attrs) override {
        popups.push_back(utf8(attrs->getString("title")) + "|" + utf8(attrs->getString("title-message")));
        return nullptr;
    }
    Lines popups;
};

// "test:surface": counts "disable-freeform-drawing".
class CRecordingSurface : public CObject {
public:
    // The count lets a test tell whether a match got as far as the surface, and how often.
    CErrorTrace* onDisableFreeformDrawing() {
        ++disabled;
        return nullptr;
    }
    static void registerHandlers(CClassInfo* info) {
        CObject::registerHandlers(info);
        QEL_BIND_EVENT(info, CRecordingSurface, "disable-freeform-drawing", onDisableFreeformDrawing);
    }
    int disabled = 0;
};

using Pairs = std::vector<std::pair<const char*, const char*>>;

class SpectrumContainerTest : public CSpectrumParamFixture {
protected:
    void SetUp() override {
        // Done once per process and before the base SetUp, so the test tags are known before a
        // description or a test builds from them.
        static const bool registered = [] {
            // The spectrum and the editor register their base classes' handlers unchanged: what
            // they replace are virtual functions, which the base bindings reach.
            static const CClassIdEntry table[] = {
                {"test:recording-spectrum", createObjectOf<CRecordingSpectrum>, CSpectrum::registerHandlers},
                {"test:specstatic-editor", createObjectOf<CRecordingEditor>, CSpectrumStaticEditor::registerHandlers},
                {"test:surface", createObjectOf<CRecordingSurface>, CRecordingSurface::registerHandlers},
                {nullptr, nullptr, nullptr},
            };
            EXPECT_EQ(takeAll(registerClassTable(table)), "");
            return true;
        }();
        (void)registered;
        CSpectrumParamFixture::SetUp();
        audiotest::loadDescription(editorRoot, tesk_desc_spectrum_container_test);
        makeChild(ui, "ui:window-shared-data", "window-shared-data");
        makeChild(ui, "ui:value-list-manual", "palette-colors");
        // The palette names its colour list by path, so the list is made just before it.
        makeChild(ui, "ui:dynamic-palette", "palette", {{"color-list", "ui.palette-colors"}});
        top = makeChild(ui, "ui:view", "main", {{"is-root-view", "true"}});
        // Both label lists exist before any container is built. The test of a list made later uses
        // a path of its own for that reason.
        importList = makeChild(top, "ui:view", "import-spectrums");
        staticList = makeChild(top, "ui:view", "static-spectrums");
        CRecordingSpectrum::log().clear();
    }

    // The container with the shipped attributes changed by `extra` and the
    // UI params `params` (all eight unless given), each made in that order;
    // the first error of a parameter goes to `paramError`.
    std::string build(const Pairs& extra = {}, std::vector<const char*> params = {},
                      std::string* paramError = nullptr) {
        Pairs attrs = {{"color-swatch", "ui.color-swatch-spectrum"},
                       {"import-slot-count", "5"},
                       {"use-underlay", "false"},
                       {"viz-name-extra", "plugin.modMain.modSpectrum-sec"},
                       {"group-selector-extra", ""},
                       {"static-spectrum-count-max", "5"},
                       {"export-specimport-list", "ui.main.import-spectrums"},
                       {"export-specstatic-list", "ui.main.static-spectrums"},
                       {"spectrum-tag", "test:spectrum"},
                       {"export-label-tag", "test:label"}};
        // Replaces values of attributes listed above; a name in `extra` that is not among them is
        // ignored.
        for (const auto& e : extra)
            for (auto& a : attrs)
                if (std::string(a.first) == e.first) a.second = e.second;
        if (params.empty())
            params = {"ui-param-spec-underlay-group", "ui-param-import-color", "ui-param-import-slots",
                      "ui-param-static-color",        "ui-param-static-data",  "ui-param-static-enable",
                      "ui-param-static-name",         "ui-param-static-shift"};
        CObject* o = nullptr;
        // The callback makes the params as children of the container while it is being built, in
        // the order of the list, so an update caused by one param can find only those made before
        // it.
        const std::string error = stagedtest::buildStaged(top, "ui:spectrum-container", "spectra",
                                                          {attrs.begin(), attrs.end()}, &o, [&](CObject* c) {
                                                              for (const char* p : params) {
                                                                  const std::string e = makeParam(c, p);
                                                                  // With paramError given, errors are tolerated until
                                                                  // it holds a text; an error from a param after that
                                                                  // fails the test. Without it, every param has to be
                                                                  // made without an error.
                                                                  if (paramError && paramError->empty())
                                                                      *paramError = e;
                                                                  else
                                                                      EXPECT_EQ(e, "") << p;
                                                              }
                                                          });
        container = dynamic_cast<CSpectrumContainer*>(o);
        drain();
        return error;
    }
    // The bridge is chosen by the param's name. A name that is not in the table gets a param
    // without a bridge.
    static std::string makeParam(CObject* owner, const char* name) {
        static const Pairs bridges = {{"ui-param-import-slots", "spec-import-slot-bridge"},
                                      {"ui-param-import-color", "spec-import-color-bridge"},
                                      {"ui-param-spec-underlay-group", "spec-underlay-group-bridge"},
                                      {"ui-param-static-color", "specstatic-color-bridge"},
                                      {"ui-param-static-data", "specstatic-data-bridge"},
                                      {"ui-param-static-enable", "specstatic-enable-bridge"},
                                      {"ui-param-static-name", "specstatic-name-bridge"},
                                      {"ui-param-static-shift", "specstatic-shift-bridge"}};
        CAttrMap map;
        for (const auto& b : bridges)
            if (std::string(b.first) == name) map.setText("bridge", (std::string("ui.") + b.second).c_str());
        map.setText("element", "0");
        // The container reads import colours of more than the current group: the underlay test
        // sets them in groups 0 and 1 and expects the extra slot to follow either.
        if (std::string(name) == "ui-param-import-color") map.setText("is-update-on-any-group", "true");
        CObject* c = nullptr;
        return takeAll(owner->createChild(&c, CString("ui:ui-param"), CString(name), false, &map));
    }
    // Looked up anew on every call, and null if the container was built without that param.
    CUIParam* param(const char* name) { return dynamic_cast<CUIParam*>(container->findChild(name)); }
    // The data item of a static slot.
    std::vector<uint8_t> staticData(int32_t slot) {
        const CByteBuffer* item = param("ui-param-static-data")->getDataItem(slot, 0);
        // Copied out, so a test can keep the bytes and compare them after the parameter has
        // changed. A missing item and an empty one both give an empty vector.
        return item ? std::vector<uint8_t>(item->data(), item->data() + item->size()) : std::vector<uint8_t>();
    }
    // The record of a static slot's data item; the error text.
    std::string loadStatic(int32_t slot, CSpectrumData& data) {
        const std::vector<uint8_t> stored = staticData(slot);
        // The word "empty" instead of an empty text makes a caller that expects no error fail with
        // the reason.
        if (stored.empty()) return "empty";
        CByteBuffer bytes(static_cast<int32_t>(stored.size()));
        std::copy(stored.begin(), stored.end(), bytes.data());
        return takeAll(CDataSet::loadMemory(data, bytes));
    }
    // A reference record whose block size (32) fails the read checks.
    static std::string badRecord(CByteBuffer& record) {
        CSpectrumData bad;
        CAudioVizDataSpectrum r;
        // Starts from a valid record, so the block size changed below is the one thing wrong with
        // it. Saving does not object to it; the error appears on reading.
        if (!CSpectrumContainer::buildReferenceSpectrum(0, r)) return "no record";
        bad.fromVizData(r, CString("1"), CString("C"), false);
        bad.blockSize = 32;
        return takeAll(CDataSet::saveBuffer(bad, record));
    }
    // "(none)" keeps a missing object apart from an attribute that is empty.
    static std::string attr(CObject* o, const char* name) { return o ? utf8(o->getAttrString(name)) : "(none)"; }
    // The visible labels in list order, each as "title|colour". Hidden ones are left out, as a
    // user would not see them.
    static Lines titles(CObject* list) {
        Lines out;
        for (int32_t i = 0; i < list->getChildCount(); ++i)
            if (!list->getChild(i)->getAttrBool("is-hidden"))
                out.push_back(attr(list->getChild(i), "title") + "|" + attr(list->getChild(i), "color"));
        return out;
    }
    // A present channel record of `bins` bins at `level` (linear) in the view.
    static void fill(CSpectrum* view, double level, int32_t bins = 1025) {
        CSpectrumCurve* curve = view->getCurve();
        curve->setChannelCount(1);
        CAudioVizDataSpectrum* r = curve->records[0];
        r->sampleRate = 48000.0;
        // A spectrum of n bins comes from a block of 2 * (n - 1) samples: 1025 bins give 2048.
        r->blockSize = (bins - 1) * 2;
        ASSERT_TRUE(r->values.setCount(bins));
        for (int32_t i = 0; i < bins; ++i) r->values[i] = level;
        // The record counts only once its channel is marked present. The merge comes last, when
        // values and mark are complete.
        curve->present[0] = 1;
        curve->mergeRecords();
    }

    CObject* top = nullptr;
    CObject* importList = nullptr;
    CObject* staticList = nullptr;
    CSpectrumContainer* container = nullptr;
};

}  // namespace

// --- views of the slots

TEST_F(SpectrumContainerTest, MainExtraAndStaticSlotsGetTheirViews) {
    ASSERT_EQ(build(), "");
    ASSERT_NE(container, nullptr);
    // Kept as a reference into the container, not a copy, so it shows the slot as it is now.
    const CSpectrumSlot& main = container->getMainSlot();
    ASSERT_NE(main.primaryView, nullptr);
    ASSERT_NE(main.secondaryView, nullptr);
    EXPECT_EQ(attr(main.primaryView, "z-index"), "100 ^");
    EXPECT_EQ(attr(main.primaryView, "viz-name"), "plugin.modMain.modSpectrum");
    // The secondary view's name is the container's "viz-name-extra"; the main view has the name
    // without the suffix.
    EXPECT_EQ(attr(main.secondaryView, "viz-name"), "plugin.modMain.modSpectrum-sec");
    EXPECT_TRUE(main.secondaryView->getAttrBool("is-secondary"));
    // No extra selector: no extra views; import slots wait for their elements.
    EXPECT_EQ(container->getExtraSlot().primaryView, nullptr);
    ASSERT_EQ(container->getImportSlotCount(), 5);
    for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(container->getImportSlot(i).primaryView, nullptr) << i;
    // Static slots: a static view each, hidden while not enabled, no secondary.
    ASSERT_EQ(container->getStaticSlotCount(), 5);
    for (int32_t i = 0; i < 5; ++i) {
        const CSpectrumSlot& s = container->getStaticSlot(i);
        ASSERT_NE(s.primaryView, nullptr) << i;
        EXPECT_EQ(s.secondaryView, nullptr);
        EXPECT_TRUE(s.primaryView->isStatic());
        EXPECT_EQ(attr(s.primaryView, "is-hidden"), "1");
        EXPECT_EQ(attr(s.primaryView, "z-index"), "100 ^");
        // Without any colour set by the test, static slots 0 to 4 have the colours 5 to 9. Later
        // tests rely on this for the names of the labels.
        EXPECT_EQ(attr(s.primaryView, "color-index"), std::to_string(5 + i));
    }
    EXPECT_EQ(container->getStaticSpectrum(0), container->getStaticSlot(0).primaryView);
    // The index just below and the one just above the five slots both give null.
    for (int32_t i : {-1, 5}) EXPECT_EQ(container->getStaticSpectrum(i), nullptr) << i;
    // The views exist but no spectrum has reached them, and views alone do not count as data.
    EXPECT_FALSE(container->hasMainSpectrumData(false));
}

TEST_F(SpectrumContainerTest, SlotCountsAndTheSecondaryName) {
    struct Case {
        const char* importCount;
        const char* staticCount;
        const char* extraName;
        const char* extraSelector;
        // What the attributes should lead to. A negative static count ends as 0 slots, while the
        // import slots come out as 5 in every case.
        int32_t imports, statics;
        bool secondary, extra;
    } cases[] = {
        {"5", "5", "plugin.modMain.modSpectrum-sec", "", 5, 5, true, false},
        // No import slots until the import-slots update grows them to its
        // element count; no secondary views without a secondary name.
        {"0", "0", "", "ui.groupsel", 5, 0, false, true},
        {"-1", "-2", "", "", 5, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.importCount);
        CLogCapture quiet;
        ASSERT_EQ(build({{"import-slot-count", c.importCount},
                         {"static-spectrum-count-max", c.staticCount},
                         {"viz-name-extra", c.extraName},
                         {"group-selector-extra", c.extraSelector}}),
                  "");
        EXPECT_EQ(container->getImportSlotCount(), c.imports);
        EXPECT_EQ(container->getStaticSlotCount(), c.statics);
        EXPECT_EQ(container->getMainSlot().secondaryView != nullptr, c.secondary);
        EXPECT_EQ(container->getExtraSlot().primaryView != nullptr, c.extra);
        if (c.extra) {
            // The extra view gets the container's "group-selector-extra" as its own
            // "group-selector", which lets it follow another group than the main view.
            EXPECT_EQ(attr(container->getExtraSlot().primaryView, "group-selector"), c.extraSelector);
        }
        EXPECT_FALSE(container->hasMainSpectrumData(true));
        // The next case builds a container of the same name under the same parent, so this one has
        // to go first.
        container->destroy();
    }
}

TEST_F(SpectrumContainerTest, ImportSlotsFollowTheirElements) {
    ASSERT_EQ(build(), "");
    // An exported entry is a name followed by options, separated by backticks. The checks below
    // find opt1 again as the colour index and opt2 as the fill; entry 6 has no options.
    ASSERT_EQ(publish({{2, "Drums`opt1=3`opt2=1"}, {6, "{/^ name}"}}), "");
    drain();
    CUIParam* slots = param("ui-param-import-slots");
    ASSERT_NE(slots, nullptr);
    // Element 1 shows export slot 2 with the exporter's colour and fill.
    setPlain(slots, 3, 1);
    drain();
    // The param's value is one above the export slot, because 0 means off: 3 shows slot 2, and 7
    // further below shows slot 6. The reference stays valid through the test and shows the slot's
    // present views.
    const CSpectrumSlot& s = container->getImportSlot(1);
    ASSERT_NE(s.primaryView, nullptr);
    ASSERT_NE(s.secondaryView, nullptr);
    // Remembered to tell a view that was kept from one that was made anew.
    CSpectrum* first = s.primaryView;
    EXPECT_EQ(attr(first, "export-slot"), "2");
    EXPECT_EQ(attr(first, "z-index"), "1 ^");
    EXPECT_EQ(attr(first, "is-imported"), "1");
    EXPECT_EQ(attr(first, "color-index"), "3");
    EXPECT_EQ(attr(first, "is-filled"), "1");
    // Colour names count from 1 and indices from 0, so colour 3 is called CustomSpec4.
    EXPECT_EQ(titles(importList), Lines{"Drums|CustomSpec4"});

    // The same value again keeps the views and applies the attributes anew.
    ASSERT_EQ(publish({{2, "Drums`opt1=5`opt2=0"}, {6, "{/^ name}"}}), "");
    drain();
    // The same pointer shows that a change of the exporter's options alone does not rebuild the
    // view.
    EXPECT_EQ(s.primaryView, first);
    EXPECT_EQ(attr(first, "color-index"), "5");
    EXPECT_EQ(attr(first, "is-filled"), "0");

    // Another value releases both views and makes new ones; the label names
    // another instance's text literally.
    setPlain(slots, 7, 1);
    drain();
    ASSERT_NE(s.primaryView, nullptr);
    // By now `first` may point to a released view, so it is compared and not used.
    EXPECT_NE(s.primaryView, first);
    EXPECT_EQ(attr(s.primaryView, "export-slot"), "6");
    // Braces and other signs in another instance's name are shown as they are. Without options
    // there is no colour name either.
    EXPECT_EQ(titles(importList), Lines{"{/^ name}|"});
    // 0 switches the slot off: no views, no label.
    setPlain(slots, 0, 1);
    drain();
    EXPECT_EQ(s.primaryView, nullptr);
    EXPECT_EQ(s.secondaryView, nullptr);
    EXPECT_EQ(titles(importList), Lines{});
    // Counts the container's children directly, so a view that was dropped from its slot but not
    // destroyed would be noticed.
    int32_t views = 0;
    for (int32_t i = 0; i < container->getChildCount(); ++i)
        views += dynamic_cast<CSpectrum*>(container->getChild(i)) != nullptr;
    EXPECT_EQ(views, 2 + 5);  // main and its secondary, the static views
}

TEST_F(SpectrumContainerTest, TheExtraColourComesFromTheUnderlayGroup) {
    ASSERT_EQ(build({{"use-underlay", "true"}, {"group-selector-extra", "ui.groupsel-alt"}}), "");
    CUIParam* color = param("ui-param-import-color");
    CUIParam* underlay = param("ui-param-spec-underlay-group");
    // The arguments after the value are the element and the group. The 9 goes to element 1 and
    // must not turn up below, because both slots read element 0.
    setPlain(color, 3, 0, 0);
    setPlain(color, 7, 0, 1);
    setPlain(color, 9, 1, 0);
    drain();
    // Underlay 0 means no group and gives colour 0. Otherwise the group is the value less one: 1
    // reads group 0 with colour 3, and 2 reads group 1 with colour 7.
    const struct { int32_t group, color; } cases[] = {{0, 0}, {1, 3}, {2, 7}};
    for (const auto& c : cases) {
        setPlain(underlay, c.group);
        drain();
        EXPECT_EQ(container->getExtraSlot().colorIndex, c.color) << c.group;
        EXPECT_EQ(attr(container->getExtraSlot().primaryView, "color-index"), std::to_string(c.color));
        // The main slot stays with the current group's colour whatever the underlay is.
        EXPECT_EQ(container->getMainSlot().colorIndex, 3);
    }
}

TEST_F(SpectrumContainerTest, UnderlayWithoutItsParameterFails) {
    std::string error;
    CLogCapture quiet;
    // Only the colour param is made. Its first update already needs the underlay param, so the
    // error comes out of making the param and not out of the container's build.
    build({{"use-underlay", "true"}}, {"ui-param-import-color"}, &error);
    // The first line of the error is its message; the lines after it tell where it arose, which
    // the last check looks at.
    EXPECT_EQ(error.substr(0, error.find('\n')), "Unable to find underlay group UI parameter.");
    ASSERT_NE(container, nullptr);
    // The main slot's colour was taken first.
    EXPECT_EQ(container->getMainSlot().colorIndex, 0);
    EXPECT_NE(error.find("CSpectrumContainer.cpp"), std::string::npos);
}

TEST_F(SpectrumContainerTest, FreezeReachesLiveViewsOnly) {
    ASSERT_EQ(build(), "");
    // Value 1 in element 0 shows export slot 0, which adds one live pair of views to the main one.
    setPlain(param("ui-param-import-slots"), 1, 0);
    drain();
    CAttrMap attrs;
    attrs.setText("state", "0");
    ASSERT_EQ(takeAll(container->runEvent(CString("freeze"), &attrs)), "");
    // The main slot is logged as -1, then import slot 0, each with its secondary view after it.
    // The five static views exist too but are not told.
    EXPECT_EQ(CRecordingSpectrum::log(), (Lines{"-1 0", "-1s 0", "0 0", "0s 0"}));
}

// --- static slots

TEST_F(SpectrumContainerTest, StaticSlotsShowEnabledDataInTheList) {
    ASSERT_EQ(build(), "");
    CUIParam* names = param("ui-param-static-name");
    CUIParam* shift = param("ui-param-static-shift");
    // Signs that could be taken for markup have to reach the label unchanged.
    names->setValueText(2, CString("{/^ name} [B]"));
    shift->setValueText(2, CString("-6.5"));
    // A text that is not a number counts as a shift of 0 and not as an error, as checked below.
    shift->setValueText(3, CString("loud"));
    for (int32_t slot : {2, 3}) ASSERT_EQ(takeAll(container->setReferenceSpectrum(slot, 0)), "");
    drain();
    // Slot 3's colour 8 is not in the swatch: no colour name.
    EXPECT_EQ(titles(staticList), (Lines{"{/^ name} [B]|CustomSpec8", "Four|"}));
    const CSpectrumSlot& two = container->getStaticSlot(2);
    EXPECT_EQ(two.gainShift, -6.5);
    EXPECT_EQ(container->getStaticSlot(3).gainShift, 0.0);
    EXPECT_EQ(attr(two.primaryView, "is-hidden"), "0");
    EXPECT_TRUE(two.primaryView->getStaticRecord() != nullptr && two.primaryView->getCurve()->present[0]);
    // A reference record carries the group name "1" and the channel name "C", and the view takes
    // both from the record.
    EXPECT_EQ(utf8(two.primaryView->getGroupName()), "1");
    EXPECT_EQ(utf8(two.primaryView->getChannelNames()), "C");

    // Disabled: hidden and out of the list, its view kept.
    CSpectrum* view = two.primaryView;
    // Switches off element 2 alone. The slot's data stays in the parameter, and its view is kept
    // for when it is enabled again.
    setPlain(param("ui-param-static-enable"), 0, 2);
    drain();
    EXPECT_EQ(two.primaryView, view);
    EXPECT_EQ(attr(view, "is-hidden"), "1");
    EXPECT_EQ(titles(staticList), Lines{"Four|"});
}

TEST_F(SpectrumContainerTest, TheStaticListReusesItsLabels) {
    ASSERT_EQ(build(), "");
    // Leaves a gap at slots 2 and 3, so the list has three labels for slots whose numbers do not
    // run on.
    for (int32_t slot : {0, 1, 4}) ASSERT_EQ(takeAll(container->setReferenceSpectrum(slot, slot)), "");
    drain();
    ASSERT_EQ(staticList->getChildCount(), 3);
    // Five labels for three names: the first two go, the other three are
    // retitled.
    std::vector<CObject*> labels;
    for (int32_t i = 0; i < 3; ++i) labels.push_back(staticList->getChild(i));
    // Added behind the three existing labels, which gives the list two more than it needs.
    for (int i = 0; i < 2; ++i) labels.push_back(makeChild(staticList, "test:label", "extra"));
    // Renaming a slot is what makes the container rebuild the list and come upon the surplus
    // labels.
    param("ui-param-static-name")->setValueText(4, CString("Last"));
    drain();
    ASSERT_EQ(staticList->getChildCount(), 3);
    // The survivors are the old entries 2, 3 and 4, so labels are taken from the front and not
    // from the end.
    for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(staticList->getChild(i), labels[2 + i]) << i;
    // Slots 0 and 1 have colours 5 and 6, named one higher. Slot 4 has colour 9, for which there
    // is no name.
    EXPECT_EQ(titles(staticList), (Lines{"One|CustomSpec6", "Two|CustomSpec7", "Last|"}));
}

TEST_F(SpectrumContainerTest, AListMadeLaterIsFilledWhenItAnnouncesItself) {
    // Nothing exists at this path while the container is built, and that is no error.
    ASSERT_EQ(build({{"export-specstatic-list", "ui.main.late-list"}}), "");
    ASSERT_EQ(takeAll(container->setReferenceSpectrum(0, 0)), "");
    drain();
    // The container is not touched after this. Making the list has to be enough for it to be found
    // and filled.
    CObject* late = makeChild(top, "ui:view", "late-list");
    drain();
    EXPECT_EQ(titles(late), Lines{"One|CustomSpec6"});
}

TEST_F(SpectrumContainerTest, SnapshotsStoreTheMainSpectrum) {
    ASSERT_EQ(build(), "");
    CUIParam* enable = param("ui-param-static-enable");
    // A view without a record stores nothing but still enables the slot.
    ASSERT_EQ(takeAll(container->takeSnapshot(1, false)), "");
    drain();
    EXPECT_TRUE(staticData(1).empty());
    EXPECT_EQ(enable->getValues(1)[0], 1.0);

    // Level 1.0 in the default 1025 bins. The `false` below asks for the primary view, which is
    // the one filled here.
    fill(container->getMainSlot().primaryView, 1.0);
    EXPECT_TRUE(container->hasMainSpectrumData(false));
    ASSERT_EQ(takeAll(container->takeSnapshot(3, false)), "");
    drain();
    CSpectrumData data;
    ASSERT_EQ(loadStatic(3, data), "");
    EXPECT_EQ(data.sampleRate, 48000.0);
    // The snapshot keeps the resolution of the live record; it is not brought to the 2049 bins of
    // the reference spectra.
    EXPECT_EQ(data.binCount, 1025u);
    EXPECT_EQ(enable->getValues(3)[0], 1.0);
    // The stored record comes back from the parameter into the slot's own view, so the snapshot is
    // visible at once.
    EXPECT_TRUE(container->getStaticSlot(3).primaryView->getCurve()->present[0]);
}

TEST_F(SpectrumContainerTest, ReferenceSpectraPassMinus45DecibelsAt1kHz) {
    // Kinds 0 to 3 meet -45 dB at 1 kHz exactly. The others come close to it, so each has its own
    // tolerance.
    const struct {
        int32_t kind;
        double at1k, tolerance;
    } cases[] = {{0, -45.0, 1e-12}, {1, -45.0, 1e-12}, {2, -45.0, 1e-12},    {3, -45.0, 1e-12},
                 {4, -45.0, 0.05},  {5, -45.0, 0.05},  {6, -45.002, 0.0005}, {7, -45.019, 0.0005}};
    for (const auto& c : cases)
        EXPECT_NEAR(CSpectrumContainer::referenceLevel(c.kind, 1000.0), c.at1k, c.tolerance) << c.kind;
    // One octave above 1 kHz, kind 1 has dropped by 3 dB and kind 2 by 6 dB.
    EXPECT_NEAR(CSpectrumContainer::referenceLevel(1, 2000.0), -48.0, 0.01);
    EXPECT_NEAR(CSpectrumContainer::referenceLevel(2, 2000.0), -51.0, 0.01);
    EXPECT_NEAR(CSpectrumContainer::referenceLevel(4, 10000.0), -47.5, 0.1);

    CAudioVizDataSpectrum r;
    ASSERT_TRUE(CSpectrumContainer::buildReferenceSpectrum(1, r));
    // Half the block of 4096 samples plus one: 2048 + 1 bins.
    EXPECT_EQ(r.values.count, 2049);
    EXPECT_EQ(r.sampleRate, 44100.0);
    EXPECT_EQ(r.blockSize, 4096);
    EXPECT_EQ(r.spectrumType, 2);
    EXPECT_EQ(r.typeTime, 60.0);
    // Bin 0 lies at 0 Hz, where a slope per octave has no finite level, so it takes the level of
    // bin 1.
    EXPECT_EQ(r.values[0], r.values[1]);
    // The last bin lies at half the sample rate, 44100 / 2 = 22050 Hz.
    EXPECT_DOUBLE_EQ(r.values[2048], CSpectrumContainer::referenceLevel(1, 22050.0));
    // The kinds run from 0 to 7. One step outside on either side is refused by the return value.
    for (int32_t kind : {-1, 8}) EXPECT_FALSE(CSpectrumContainer::buildReferenceSpectrum(kind, r)) << kind;
}

TEST_F(SpectrumContainerTest, AReferenceSpectrumIsStoredAndEnabled) {
    ASSERT_EQ(build(), "");
    CUIParam* enable = param("ui-param-static-enable");
    // Kind 8 changes nothing.
    ASSERT_EQ(takeAll(container->setReferenceSpectrum(0, 8)), "");
    drain();
    EXPECT_TRUE(staticData(0).empty());
    // A refused kind must not enable the slot either, or an empty slot would appear as switched
    // on.
    EXPECT_EQ(enable->getValues(0)[0], 0.0);

    ASSERT_EQ(takeAll(container->setReferenceSpectrum(0, 2)), "");
    drain();
    CSpectrumData data;
    ASSERT_EQ(loadStatic(0, data), "");
    // The stored record is decoded from the parameter's bytes, so these checks cover writing and
    // reading, not just the values in memory.
    EXPECT_EQ(data.sampleRate, 44100.0);
    EXPECT_EQ(data.blockSize, 4096u);
    EXPECT_EQ(data.binCount, 2049u);
    EXPECT_EQ(utf8(data.name), "1");
    EXPECT_EQ(utf8(data.channelNames), "C");
    EXPECT_EQ(enable->getValues(0)[0], 1.0);
}

// --- spectrum files

TEST_F(SpectrumContainerTest, ASpectrumFileRoundTripsIntoAnotherSlot) {
    qeltest::CTempFolder folder("tesk-spectrum-files");
    ASSERT_TRUE(folder.valid());
    ASSERT_EQ(build(), "");
    ASSERT_EQ(takeAll(container->setReferenceSpectrum(0, 4)), "");
    drain();
    const CString path(folder.file("a.csf").c_str());
    // An existing file is replaced whole.
    std::ofstream(folder.file("a.csf")) << std::string(100000, 'x');
    // Writes the spectrum that the slot's view holds. The file has to start from nothing, because
    // 100000 filler bytes were put there just before.
    ASSERT_EQ(takeAll(container->getStaticSpectrum(0)->writeToFile(path)), "");
    CUIParam* data = param("ui-param-static-data");
    // Reading needs no view of the target slot: the record goes into the data param at element 3,
    // and the container follows the param.
    ASSERT_EQ(takeAll(CSpectrum::readFromFile(container, path, data, 3)), "");
    drain();
    // The same record: every code survives the linear magnitudes of the file.
    EXPECT_EQ(staticData(3), staticData(0));
    // If the file had been overwritten from its start without being cut, it would still have the
    // filler's full size.
    int64_t size = 0;
    ASSERT_TRUE(CSystem::getFileSize(path, size));
    EXPECT_LT(size, 100000);
}

TEST_F(SpectrumContainerTest, ABadFileKeepsTheSlotsSpectrum) {
    qeltest::CTempFolder folder("tesk-spectrum-files");
    ASSERT_TRUE(folder.valid());
    ASSERT_EQ(build(), "");
    ASSERT_EQ(takeAll(container->setReferenceSpectrum(2, 1)), "");
    drain();
    // Reading a file must either replace these bytes completely or leave them as they are.
    const std::vector<uint8_t> before = staticData(2);
    ASSERT_FALSE(before.empty());

    // Files: a record with a bad block size, another block tag, no file.
    const struct {
        const char* file;
        uint32_t tag;
        bool write;
        const char* message;
    } cases[] = {
        {"bad.csf", makeTag("aspc"), true, "Invalid block size in spectrum record."},
        {"tag.csf", makeTag("aprs"), true, "Invalid ID encountered"},
        {"none.csf", 0, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const CString path(folder.file(c.file).c_str());
        if (c.write) {
            // A valid block is built around the bad record. With the right tag the reader gets as
            // far as the record's own checks; with the other tag it stops at the tag.
            CByteBuffer record;
            ASSERT_EQ(badRecord(record), "");
            CWriteSeqBuffer block;
            ASSERT_EQ(takeAll(block.writeCompressedData(record, c.tag)), "");
            CByteBuffer bytes;
            block.moveTo(bytes);
            ASSERT_EQ(takeAll(CSystem::writeFileAtomic(path, bytes.data(), bytes.size())), "");
        }
        const std::string error = takeAll(CSpectrum::readFromFile(container, path, param("ui-param-static-data"), 2));
        EXPECT_NE(error, "");
        // The error has to begin with the message. An empty message fits any text, so for the
        // missing file only the check above decides.
        EXPECT_EQ(error.find(c.message), 0u) << error;
        drain();
        EXPECT_EQ(staticData(2), before);
        // The view must go on showing the old spectrum, not just the parameter keep its bytes.
        EXPECT_TRUE(container->getStaticSlot(2).primaryView->getCurve()->present[0]);
    }
}

TEST_F(SpectrumContainerTest, ABadRecordInTheParameterKeepsTheView) {
    ASSERT_EQ(build(), "");
    ASSERT_EQ(takeAll(container->setReferenceSpectrum(2, 1)), "");
    drain();
    CSpectrum* view = container->getStaticSpectrum(2);
    ASSERT_NE(view, nullptr);
    // One level of the good record, to see below that the failed load has not written part of the
    // new one into the curve.
    const double level = view->getCurve()->records[0]->values[10];
    CByteBuffer record;
    ASSERT_EQ(badRecord(record), "");
    CUIParam* data = param("ui-param-static-data");
    {
        CLogCapture quiet;
        // The parameter takes the bytes without checking them. The record is refused only when the
        // view reads it during drain().
        data->setDataItem(2, 0, record);
        drain();
    }
    // Loading again by hand returns the error that the update before it could not hand to the
    // test.
    EXPECT_EQ(takeMessage(view->loadFromParam(data, 2)), "Invalid block size in spectrum record.");
    EXPECT_TRUE(view->getCurve()->present[0]);
    EXPECT_EQ(view->getCurve()->records[0]->blockSize, 4096);
    EXPECT_EQ(view->getCurve()->records[0]->values[10], level);
}

TEST_F(SpectrumContainerTest, AnEmptyItemClearsTheViewsCurve) {
    ASSERT_EQ(build(), "");
    ASSERT_EQ(takeAll(container->setReferenceSpectrum(4, 3)), "");
    drain();
    CSpectrum* view = container->getStaticSpectrum(4);
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(view->getCurve()->present[0]);
    CByteBuffer empty;
    // Only the data is emptied; the enable switch, turned on by the reference spectrum, is not
    // touched.
    param("ui-param-static-data")->setDataItem(4, 0, empty);
    drain();
    EXPECT_TRUE(staticData(4).empty());
    EXPECT_FALSE(view->getCurve()->present[0]);
    // An empty item is a valid state and not an error. The curve keeps its one channel, which is
    // merely no longer marked present.
    EXPECT_EQ(takeAll(view->loadFromParam(param("ui-param-static-data"), 4)), "");
    EXPECT_EQ(view->getCurve()->getChannelCount(), 1);
    // The slot is still enabled but has no data, and a label needs both.
    EXPECT_EQ(titles(staticList), Lines{});
}

TEST_F(SpectrumContainerTest, AViewWithoutSpectrumWritesNoFile) {
    qeltest::CTempFolder folder("tesk-spectrum-files");
    ASSERT_EQ(build(), "");
    const std::string path = folder.file("keep.csf");
    // The temporary stream is closed at the end of the statement, so the text is in the file
    // before the view tries to write.
    std::ofstream(path) << "keep";
    // A static slot without data: nothing that could be read back.
    const std::string error = takeMessage(container->getStaticSpectrum(1)->writeToFile(CString(path.c_str())));
    EXPECT_NE(error, "");
    std::ifstream in(path);
    std::string content;
    in >> content;
    // The write has to fail before the file is opened for writing, or the old content would be
    // lost.
    EXPECT_EQ(content, "keep");
}

// --- spectrum matching

namespace {

// Adds an editor for the static slots beside the container. Both work on the same bridges, so what
// one writes reaches the other through the parameters after drain().
class SpectrumMatchTest : public SpectrumContainerTest {
protected:
    // The editor over the container "spectra", with the slots' data, enable
    // and name params on their bridges, the 'Apply To' and 'Reference' marks
    // as simple values (the same for every slot) and the other activity
    // params as simple values (`values` replaces some); `skip` leaves one
    // param out; `bridgedExtra` adds params on bridges (current group) and
    // `tag` names the template. Rows "view0".."view4" hold the summaries "info"; the two
    // error commands open their popups.
    CRecordingEditor* editor(const char* source, const char* target, Pairs extra = {}, const char* skip = nullptr,
                             const Pairs& values = {}, const Pairs& bridgedExtra = {},
                             const char* tag = "test:specstatic-editor") {
        // "^.spectra" names the container as a sibling of the editor, so withSlot() or build() has
        // to come before editor().
        Pairs attrs = {{"spectrum-container", "^.spectra"},
                       {"interface-client", "ui.interface-client"},
                       {"path-info", ".info"},
                       {"info-format", "[ant] [win] [smp] [blk] [avg] [grp] [chn]"},
                       {"analysis-types", "RT Avg,RT Max,Avg,Max,RT Sigma"},
                       {"path-view0", ".view0"},
                       {"path-view1", ".view1"},
                       {"path-view2", ".view2"},
                       {"path-view3", ".view3"},
                       {"path-view4", ".view4"}};
        // Appended and not replaced, unlike in build(): `extra` is meant for attributes that are
        // not in the list above.
        for (const auto& e : extra) attrs.push_back(e);
        CObject* o = nullptr;
        const std::string error =
            stagedtest::buildStaged(top, tag, "editor", {attrs.begin(), attrs.end()}, &o, [&](CObject* c) {
                for (int32_t i = 0; i < 5; ++i)
                    makeChild(makeChild(c, "ui:view", ("view" + std::to_string(i)).c_str()), "ui:textview", "info");
                const Pairs commands = {{"error-spectrum-load", "Spectrum file load"},
                                        {"error-spectrum-save", "Spectrum file save"}};
                // Each command answers the event of its own name by running "popup-toggle" on the
                // editor, with the title from its params. The recording editor notes this as the
                // title, a bar and the message.
                for (const auto& command : commands) {
                    CObject* cmd = makeChild(c, "ui:view-command", command.first,
                                             {{"on-event", command.first},
                                              {"run-event", "popup-toggle"},
                                              {"run-event-target", "."},
                                              {"run-event-params", ".params"}});
                    CObject* params =
                        makeChild(cmd, "ui:run-event-params", "params", {{"popup-tag", "ui:win-message"}});
                    makeChild(params, "ui:param-data", "p1", {{"attr", "title"}, {"value", command.second}});
                }
                const Pairs bridged = {{"ui-param-specstatic-data", "specstatic-data-bridge"},
                                       {"ui-param-specstatic-enable", "specstatic-enable-bridge"},
                                       {"ui-param-specstatic-name", "specstatic-name-bridge"}};
                // These share their bridges with the container's params, so the editor and the
                // container see the same slots.
                for (const auto& b : bridged) CSpectrumParamFixture::bridged(c, b.first, b.second);
                for (const auto& b : bridgedExtra)
                    CSpectrumParamFixture::bridged(c, b.first, b.second, {"group-selector", "ui.groupsel"});
                const Pairs simple = {{"ui-param-specstatic-source", source}, {"ui-param-specstatic-target", target},
                                      {"ui-param-spectrum-avgtime", "1"},     {"ui-param-spectrum-blocksize", "6"},
                                      {"ui-param-spectrum-window", "0"},      {"ui-param-spectrum-overlap", "0.5"},
                                      {"ui-param-spectrum-type", "0"},        {"ui-param-group-names", "0"},
                                      {"ui-param-host-track-name", "0"},      {"ui-param-instance-name", "0"}};
                // A copy of each pair, because `values` may replace its second part before the
                // param is made.
                for (auto p : simple) {
                    for (const auto& v : values)
                        if (std::string(v.first) == p.first) p.second = v.second;
                    // A simple param holds its value in an attribute and needs no bridge. Leaving
                    // one out makes an editor that is not complete.
                    if (!skip || std::string(skip) != p.first)
                        makeChild(c, "ui:ui-param", p.first,
                                  {{"is-simple-attr", "true"}, {"shared-attribute-value", p.second}});
                }
            });
        EXPECT_EQ(error, "");
        drain();
        return dynamic_cast<CRecordingEditor*>(o);
    }
    // The container with predefined shape `shape` in slot `slot`.
    void withSlot(int32_t slot, int32_t shape) {
        // Builds the container on the first call only, so a test can fill several slots one after
        // another.
        if (!container) {
            ASSERT_EQ(build(), "");
        }
        ASSERT_EQ(takeAll(container->setReferenceSpectrum(slot, shape)), "");
        drain();
    }
};

// A built curve of the given levels (dB) at x = 0, 1, ...
void setLevels(CSpectrumCurve& curve, const std::vector<double>& levels) {
    // Old points are dropped first. The levels go straight into the curve's points, so no records
    // or merging are needed.
    curve.points.resize(0);
    for (size_t i = 0; i < levels.size(); ++i) curve.points.add(CPathPoint{double(i), levels[i]});
}

}  // namespace

TEST_F(SpectrumMatchTest, AMatchPointCountIsHeldToItsBounds) {
    // A text that is no number gives the default of 30, and numbers are held to 2 .. 1000. The
    // prefixes 0x, # and $ mean hexadecimal, so "#20" is 32.
    const struct {
        const char* text;
        int32_t count;
    } cases[] = {{"", 30}, {"abc", 30}, {"12", 12},     {"0x10", 16},     {"#20", 32}, {"$8", 8},
                 {"1", 2}, {"-5", 2},   {"1000", 1000}, {"100000", 1000}, {" 40 ", 40}};
    for (const auto& c : cases) EXPECT_EQ(CSpectrumStaticEditor::matchPointCount(CString(c.text)), c.count) << c.text;
}

TEST_F(SpectrumMatchTest, GainsAreTheDifferenceWithoutItsMean) {
    using Points = CArray<CSpectrumStaticEditor::CMatchPoint>;
    // Gains are reference less apply, with the mean of these differences taken off. For "shape
    // around its mean" the differences are 12, 12, 12 and 0 with mean 9, which leaves 3, 3, 3 and
    // -9.
    struct Case {
        const char* what;
        std::vector<double> apply, reference;
        std::vector<double> gainsDb;  // empty: refused
    } cases[] = {
        {"same curve", {-10, -20, -30}, {-10, -20, -30}, {0, 0, 0}},
        {"raised by 6 dB", {-10, -20, -30}, {-4, -14, -24}, {0, 0, 0}},
        {"tilted", {0, 0, 0}, {-6, 0, 6}, {-6, 0, 6}},
        {"shape around its mean", {-12, -12, -12, -12}, {0, 0, 0, -12}, {3, 3, 3, -9}},
        {"shorter reference", {0, 0, 0, 0}, {0, 6}, {-3, 3}},
        {"one common point", {0, 0, 0}, {5}, {}},
        {"no points", {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CSpectrumCurve apply, reference;
        setLevels(apply, c.apply);
        setLevels(reference, c.reference);
        Points out;
        // Only points that both curves have are matched, and at least two are needed: four against
        // two gives 0 and 6, mean 3, so -3 and 3. The grid stays that of 4 points even then.
        const bool matched = CSpectrumStaticEditor::computeMatchPoints(apply, reference, 4, out);
        EXPECT_EQ(matched, !c.gainsDb.empty());
        // Stops before the loop, which would otherwise read expected gains that do not exist.
        ASSERT_EQ(out.count(), int32_t(c.gainsDb.size()));
        for (int32_t k = 0; k < out.count(); ++k) {
            // The result holds linear factors, so they are turned back into decibels for the
            // comparison. A gain of 1 is 0 dB.
            EXPECT_NEAR(20.0 * std::log10(out[k].gain), c.gainsDb[k], 1e-9) << k;
            // Each point at its own frequency of the 4-point grid 20 .. 20000 Hz.
            EXPECT_NEAR(out[k].frequency, 20.0 * std::pow(10.0, k), 1e-9 * out[k].frequency) << k;
        }
    }
}

TEST_F(SpectrumMatchTest, NothingMarkedOnASideIsShownAndBuildsNoCurves) {
    withSlot(0, 2);
    // source is the 'Apply To' mark and target the 'Reference' mark. If both are missing, only the
    // first is reported, and the popup's title tells which command was run.
    const struct {
        const char *source, *target;
        bool match;
        std::string popup;
    } cases[] = {
        {"0", "0", false, "Mask Spectrum|No 'Apply To' spectrum selected"},
        {"0", "1", false, "Mask Spectrum|No 'Apply To' spectrum selected"},
        {"1", "0", false, "Mask Spectrum|No 'Reference' spectrum selected"},
        {"1", "0", true, "Match Spectrum|No 'Reference' spectrum selected"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.popup);
        CRecordingEditor* e = editor(c.source, c.target, {{"control-surface", "^.surface"}});
        ASSERT_NE(e, nullptr);
        // Made after the editor, which has just been given its path: the surface is looked up when
        // a command needs it.
        CRecordingSurface* surface = static_cast<CRecordingSurface*>(makeChild(top, "test:surface", "surface"));
        const std::vector<uint8_t> before = staticData(0);
        EXPECT_EQ(takeAll(e->runEvent(CString(c.match ? "match-spectrums" : "mask-spectrums"))), "");
        EXPECT_EQ(e->popups, Lines{c.popup});
        EXPECT_EQ(e->getApplyCurve(), nullptr);
        EXPECT_EQ(e->getReferenceCurve(), nullptr);
        // The marks are checked before the surface is told anything, so a refused match leaves
        // freeform drawing as it was.
        EXPECT_EQ(surface->disabled, 0);
        EXPECT_EQ(staticData(0), before);
        surface->destroy();
        e->destroy();
    }
}

TEST_F(SpectrumMatchTest, TheSameSlotOnBothSidesMatchesFlat) {
    withSlot(0, 2);
    // The marks are the same for every slot, but only slot 0 has data, so both sides consist of
    // this one slot.
    CRecordingEditor* e = editor("1", "1");
    ASSERT_EQ(takeAll(e->runEvent(CString("mask-spectrums"))), "");
    EXPECT_TRUE(e->popups.empty());
    ASSERT_NE(e->getApplyCurve(), nullptr);
    ASSERT_NE(e->getReferenceCurve(), nullptr);
    // Without a match-point count: 30 points from 20 Hz to 20 kHz.
    EXPECT_EQ(e->getApplyCurve()->points.count(), 30);
    CArray<CSpectrumStaticEditor::CMatchPoint> out;
    // The difference of a curve from itself is 0 dB at each point, which is a linear gain of 1.
    ASSERT_TRUE(CSpectrumStaticEditor::computeMatchPoints(*e->getApplyCurve(), *e->getReferenceCurve(), 30, out));
    ASSERT_EQ(out.count(), 30);
    EXPECT_NEAR(out[0].frequency, 20.0, 1e-9);
    EXPECT_NEAR(out[29].frequency, 20000.0, 1e-6);
    for (const auto& p : out) EXPECT_NEAR(p.gain, 1.0, 1e-12);
}

TEST_F(SpectrumMatchTest, AnInactiveEditorPreparesNothing) {
    withSlot(0, 2);
    // Without the instance name param the editor is not active. With both marks at 0 an active
    // editor would show the popup for a missing 'Apply To', so the empty list shows that it
    // stopped earlier.
    CRecordingEditor* e = editor("0", "0", {}, "ui-param-instance-name");
    ASSERT_EQ(takeAll(e->runEvent(CString("mask-spectrums"))), "");
    EXPECT_TRUE(e->popups.empty());
    EXPECT_EQ(e->getApplyCurve(), nullptr);
}

TEST_F(SpectrumMatchTest, MatchingStopsBeforeAnyChangeWithoutCurveOrSurface) {
    withSlot(0, 2);
    // An EQ curve outside 0..4.
    CRecordingEditor* e = editor("1", "1", {{"selected-curve-index", "7"}, {"control-surface", "^.surface"}});
    // The same surface serves the whole test, so its count runs on over the three editors.
    CRecordingSurface* surface = static_cast<CRecordingSurface*>(makeChild(top, "test:surface", "surface"));
    ASSERT_EQ(takeAll(e->runEvent(CString("match-spectrums"))), "");
    EXPECT_EQ(e->popups, Lines{"Match Spectrum|No EQ curve selected"});
    // The check of the curve's index comes before the message to the surface.
    EXPECT_EQ(surface->disabled, 0);
    e->destroy();

    // No control surface: nothing happens, no popup.
    e = editor("1", "1", {{"control-surface", "^.nothing"}});
    {
        // The missing surface appears only in the log; the event itself returns no error.
        CLogCapture log;
        ASSERT_EQ(takeAll(e->runEvent(CString("match-spectrums"))), "");
        EXPECT_TRUE(log.contains("NULL pointer usage detected!"));
    }
    EXPECT_TRUE(e->popups.empty());
    e->destroy();

    // The surface leaves freeform drawing; the first EQ curve is missing.
    e = editor("1", "1", {{"control-surface", "^.surface"}});
    EXPECT_EQ(takeMessage(e->runEvent(CString("match-spectrums"))), "Unable to find target EQ curve parameter.");
    // The surface is told before the curve's param is looked up, so it has left freeform drawing
    // even though the match then fails. The two editors before added nothing to the count.
    EXPECT_EQ(surface->disabled, 1);
    EXPECT_TRUE(e->popups.empty());
}

// --- the slot commands of the editor

namespace {

class SpectrumSlotEditorTest : public SpectrumMatchTest {
protected:
    void SetUp() override {
        SpectrumMatchTest::SetUp();
        // Every test here needs a container. An ASSERT that fails in SetUp also keeps the test
        // body from running.
        ASSERT_EQ(build(), "");
    }
    CUIParam* slotParam(CObject* e, const char* name) { return dynamic_cast<CUIParam*>(e->findChild(name)); }
    std::string name(CObject* e, int32_t slot) {
        CString text;
        slotParam(e, "ui-param-specstatic-name")->getValueText(slot, text);
        return utf8(text);
    }
    static std::string info(CObject* e, int32_t slot) {
        // Each slot has a row "viewN" in the editor, and the summary is the title of the text view
        // "info" inside it.
        return attr(e->findObject(CString((".view" + std::to_string(slot) + ".info").c_str())), "title");
    }
    static std::string inactive(CObject* e, int32_t slot) {
        return attr(e->findObject(CString((".view" + std::to_string(slot)).c_str())), "is-inactive");
    }
    // Runs one of the editor's commands and drains, so that data, names, rows and undo steps are
    // settled when it returns. The error is taken before that.
    std::string run(CObject* e, const char* event, const Pairs& attrs) {
        CAttrMap map;
        for (const auto& a : attrs) map.setText(a.first, a.second);
        const std::string error = takeAll(e->runEvent(CString(event), &map));
        drain();
        return error;
    }
    // The names of the undo steps, oldest first. The tests compare the length before and after a
    // command to count the steps it made.
    Lines history() const {
        Lines out;
        const CStringArray& steps = client->getUndoHistory();
        for (int32_t i = 0; i < steps.count(); ++i) out.push_back(utf8(steps[i]));
        return out;
    }
};

}  // namespace

TEST_F(SpectrumSlotEditorTest, TextsOfSummariesFileNamesAndKinds) {
    CAudioVizDataSpectrum r;
    ASSERT_TRUE(r.values.setCount(3));
    // Chosen to show rounding: 44099.5 appears as 44100, and the time below, 59.0005, as 59.001.
    r.sampleRate = 44099.5;
    r.blockSize = 4096;
    r.typeTime = 59.0005;
    // The type picks its text from the comma-separated list and gives nothing when it is outside,
    // as with 7 and -1. Window 5 reads as Blackman, like 1. A group name with braces is inserted
    // as it is.
    const struct {
        int32_t type, window;
        const char* format;
        const char* summary;
    } summaries[] = {
        {2, 0, "[ant] [win] [smp] [blk] [avg] [grp] [chn]", "Avg Hann 44100 4096 59.001 {g} L+R"},
        {0, 1, "[win]/[win]", "Blackman/Blackman"},
        {1, 2, "[ant]:[win]", "RT Max:Hi-Res"},
        {7, 5, "<[ant]> [win]", "<> Blackman"},
        {-1, 0, "[ant][avg]", "59.001"},
    };
    for (const auto& c : summaries) {
        r.spectrumType = c.type;
        r.window = c.window;
        EXPECT_EQ(utf8(CSpectrumStaticEditor::formatSlotInfo(CString(c.format), CString("RT Avg,RT Max,Avg,Max"), r,
                                                             CString("{g}"), CString("L+R"))),
                  c.summary)
            << c.format;
    }
    // The time has at least three digits and is rounded up, so 0.2 becomes 001 while 1234 keeps
    // its four. An unknown type leaves its place empty, which gives two spaces in a row.
    const struct {
        double time;
        int32_t type;
        const char* suggested;
    } names[] = {{60.0, 2, "Slot (4096 Avg 060)"},
                 {0.2, 0, "Slot (4096 RT Avg 001)"},
                 {1234.0, 3, "Slot (4096 Max 1234)"},
                 {0.0, 9, "Slot (4096  000)"}};
    for (const auto& c : names) {
        r.typeTime = c.time;
        r.spectrumType = c.type;
        EXPECT_EQ(utf8(CSpectrumStaticEditor::formatFileName(CString("Slot"), CString("RT Avg,RT Max,Avg,Max"), r)),
                  c.suggested);
    }
    // The slot name loses the part after the last dot, then one group in brackets at the end, then
    // white space around it: "take (1) (2).WAV" gives "take (1)". The kind is that last part in
    // lower case, or empty if there is no dot.
    const struct {
        const char *file, *slotName, *kind;
    } files[] = {{"Unnamed Spectrum (4096 Avg 060).csf", "Unnamed Spectrum", "csf"},
                 {" Drums\t.CSV", "Drums", "csv"},
                 {"take (1) (2).WAV", "take (1)", "wav"},
                 {"noext", "noext", ""},
                 {"a.b.flac", "a.b", "flac"}};
    for (const auto& c : files) {
        EXPECT_EQ(utf8(CSpectrumStaticEditor::slotNameOfFile(CString(c.file))), c.slotName) << c.file;
        EXPECT_EQ(utf8(CSpectrumStaticEditor::fileKind(CString(c.file))), c.kind) << c.file;
    }
}

TEST_F(SpectrumSlotEditorTest, AShapeFillsTheRowAndRemovingEmptiesIt) {
    CRecordingEditor* e = editor("0", "0");
    ASSERT_NE(e, nullptr);
    for (int32_t slot = 0; slot < 5; ++slot) {
        EXPECT_EQ(inactive(e, slot), "1") << slot;
        EXPECT_EQ(info(e, slot), "") << slot;
    }
    const size_t before = history().size();
    // Here "button-index" is the slot, "index" the shape and "text" the new name; the other
    // commands call the slot "slot-index".
    ASSERT_EQ(run(e, "predef-snapshot", {{"button-index", "2"}, {"index", "1"}, {"text", "Pink {x}"}}), "");
    EXPECT_FALSE(staticData(2).empty());
    EXPECT_EQ(name(e, 2), "Pink {x}");
    EXPECT_EQ(inactive(e, 2), "0");
    CSpectrum* view = container->getStaticSpectrum(2);
    // Group and channel names are set as they are.
    EXPECT_EQ(info(e, 2),
              "Avg Hann 44100 4096 60.000 " + utf8(view->getGroupName()) + " " + utf8(view->getChannelNames()));
    // Data, switch and name change together but have to make a single undo step, so that one undo
    // takes the whole command back.
    EXPECT_EQ(history().size(), before + 1);

    ASSERT_EQ(run(e, "reset-snapshot", {{"slot-index", "2"}}), "");
    EXPECT_TRUE(staticData(2).empty());
    EXPECT_EQ(inactive(e, 2), "1");
    // The summary goes with the data, so an empty row does not show the values of the spectrum it
    // had.
    EXPECT_EQ(info(e, 2), "");
    EXPECT_EQ(history().size(), before + 2);
}

TEST_F(SpectrumSlotEditorTest, ASnapshotNamesAnUnnamedSlotAfterTheInstance) {
    // A name that is empty or begins with "unnamed" in any case is replaced: by the instance's
    // name, or the track's if there is none, with the group in brackets if it has a name. With
    // nothing to use, the old name stays, and so does a name like "Kick".
    const struct {
        const char *old, *instance, *track, *group, *named;
    } cases[] = {
        {"Unnamed Spectrum", "Synth", "Track 1", "Front", "Synth (Front)"},
        {"UNNAMED 2", "", "Track 1", "Front", "Track 1 (Front)"},
        {"", "Synth", "", "", "Synth"},
        {"Unnamed Spectrum", "", "", "", "Unnamed Spectrum"},
        {"Kick", "Synth", "Track 1", "Front", "Kick"},
    };
    // Filled once for all cases: the container and its main view stay while the editors come and
    // go.
    fill(container->getMainSlot().primaryView, 1.0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.old);
        CRecordingEditor* e = editor("0", "0", {}, nullptr,
                                     {{"ui-param-instance-name", c.instance},
                                      {"ui-param-host-track-name", c.track},
                                      {"ui-param-group-names", c.group}});
        ASSERT_NE(e, nullptr);
        // The old name is set before the history is measured, so this change is not counted as
        // part of the snapshot's step.
        slotParam(e, "ui-param-specstatic-name")->setValueText(1, CString(c.old));
        drain();
        const size_t before = history().size();
        ASSERT_EQ(run(e, "take-snapshot", {{"slot-index", "1"}, {"is-second", "false"}}), "");
        EXPECT_EQ(name(e, 1), c.named);
        EXPECT_FALSE(staticData(1).empty());
        EXPECT_EQ(inactive(e, 1), "0");
        EXPECT_EQ(history().size(), before + 1);
        // The next case needs an editor with other simple values under the same name.
        e->destroy();
        drain();
    }
}

TEST_F(SpectrumSlotEditorTest, ASnapshotWithoutLiveDataDoesNothing) {
    // The instance has a name, so a snapshot that renamed the slot in spite of missing data would
    // be noticed.
    CRecordingEditor* e = editor("0", "0", {}, nullptr, {{"ui-param-instance-name", "Synth"}});
    const size_t before = history().size();
    const std::string named = name(e, 0);
    // Neither the primary nor the secondary main view has been given a record here.
    for (const char* second : {"false", "true"}) {
        ASSERT_EQ(run(e, "take-snapshot", {{"slot-index", "0"}, {"is-second", second}}), "");
        EXPECT_TRUE(staticData(0).empty());
        EXPECT_EQ(name(e, 0), named);
    }
    EXPECT_EQ(history().size(), before);
}

TEST_F(SpectrumSlotEditorTest, FilesLoadByTheirKindAndFailuresShowThePopup) {
    qeltest::CTempFolder folder("tesk-static-editor");
    CRecordingEditor* e = editor("0", "0");
    // A spectrum file saved from a shape, a CSV table, and files that fail.
    ASSERT_EQ(run(e, "predef-snapshot", {{"button-index", "4"}, {"index", "2"}, {"text", "Shape"}}), "");
    // Ends in a slash because path and file name are simply joined.
    const std::string dir = folder.path() + "/";
    ASSERT_EQ(run(e, "perform-spectrum-save",
                  {{"slot-index", "4"}, {"path", dir.c_str()}, {"filename", "Saved (4096 Avg 060).csf"}}),
              "");
    std::string csv;
    // Twenty rows from 0 to 19000 Hz in steps of 1000, with levels from 0 down to -19. The last
    // frequency counts as half the sample rate, which is why the case below expects 38000.
    for (int i = 0; i < 20; ++i) csv += std::to_string(i * 1000) + ";-" + std::to_string(i) + "\n";
    std::ofstream(folder.file("Table.CSV")) << csv;
    // The same table under the ending of a spectrum file must fail: the name's ending decides how
    // a file is read, not its content.
    std::ofstream(folder.file("Table.csf")) << csv;
    std::ofstream(folder.file("Broken.WAV")) << csv;
    const struct {
        const char* file;
        bool loads;
        const char* named;
        double rate;
    } cases[] = {
        {"Saved (4096 Avg 060).csf", true, "Saved", 44100.0},
        {"Table.CSV", true, "Table", 38000.0},
        {"Table.csf", false, nullptr, 0.0},
        {"Broken.WAV", false, nullptr, 0.0},
        {"Missing.flac", false, nullptr, 0.0},
        {"Missing", false, nullptr, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        e->popups.clear();
        // Puts slot 0 back to a known spectrum and name before each file, so that one case does
        // not depend on the one before.
        ASSERT_EQ(run(e, "predef-snapshot", {{"button-index", "0"}, {"index", "0"}, {"text", "Old"}}), "");
        const std::vector<uint8_t> old = staticData(0);
        // Taken after the slot was reset, so the difference below belongs to the load alone.
        const size_t before = history().size();
        ASSERT_EQ(run(e, "perform-spectrum-load", {{"slot-index", "0"}, {"path", dir.c_str()}, {"filename", c.file}}),
                  "");
        if (!c.loads) {
            // A failed load returns no error from the event. It is reported by the popup, here
            // without a message, and leaves data, name and history as they were.
            EXPECT_EQ(e->popups, Lines{"Spectrum file load|"});
            EXPECT_EQ(staticData(0), old);
            EXPECT_EQ(name(e, 0), "Old");
            EXPECT_EQ(history().size(), before);
            continue;
        }
        EXPECT_TRUE(e->popups.empty());
        CSpectrumData data;
        ASSERT_EQ(loadStatic(0, data), "");
        EXPECT_EQ(data.sampleRate, c.rate);
        // The name comes from the file: the ending and the note in brackets are cut off, so "Saved
        // (4096 Avg 060).csf" gives "Saved".
        EXPECT_EQ(name(e, 0), c.named);
        EXPECT_EQ(history().size(), before + 1);
    }
}

TEST_F(SpectrumSlotEditorTest, SavingWritesTheKindOfItsNameAndFailuresShowThePopup) {
    qeltest::CTempFolder folder("tesk-static-save");
    CRecordingEditor* e = editor("0", "0");
    ASSERT_EQ(run(e, "predef-snapshot", {{"button-index", "1"}, {"index", "3"}, {"text", "Blue"}}), "");
    // The folder "none" is not created, so that saving into it fails.
    const std::string dir = folder.path() + "/", none = dir + "none/";
    // The paths point into `dir` and `none`, which live as long as the table. Slot 1 holds a
    // spectrum and slot 3 does not.
    const struct {
        const char *path, *file;
        int32_t slot;
        bool saves;
        const char* begins;  // the file's first bytes
    } cases[] = {
        {dir.c_str(), "Blue.CSV", 1, true, "Frequency (Hz);Power (dB);44100.0000;4096;2;60.0000;"},
        {dir.c_str(), "Blue", 1, true, nullptr},
        {none.c_str(), "Blue.csv", 1, false, nullptr},
        {dir.c_str(), "Empty.csv", 3, false, nullptr},
        {dir.c_str(), "Empty.csf", 3, false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        e->popups.clear();
        const size_t before = history().size();
        ASSERT_EQ(run(e, "perform-spectrum-save",
                      {{"slot-index", std::to_string(c.slot).c_str()}, {"path", c.path}, {"filename", c.file}}),
                  "");
        std::ifstream in(std::string(c.path) + c.file, std::ios::binary);
        // A file has to be there exactly when the save succeeded; a failed one must not leave an
        // empty file behind.
        EXPECT_EQ(in.good(), c.saves);
        if (!c.saves) {
            EXPECT_EQ(e->popups, Lines{"Spectrum file save|"});
            EXPECT_EQ(history().size(), before);
            continue;
        }
        EXPECT_TRUE(e->popups.empty());
        // The first row of a table holds, after the two column titles, the sample rate, the block
        // size, the type and the time. A case without an expected beginning checks only that the
        // file exists.
        if (c.begins) {
            std::string first;
            std::getline(in, first);
            EXPECT_EQ(first.substr(0, std::string(c.begins).size()), c.begins);
        }
    }
    // The suggested name of a slot with a record, and of one without.
    EXPECT_EQ(utf8(e->makeSnapshotFileName(1)), "Blue (4096 Avg 060)");
    // Without a record there is neither a block size nor a time to build a name from, so the
    // suggestion is empty.
    EXPECT_EQ(utf8(e->makeSnapshotFileName(3)), "");
}

namespace {

// The points of an EQ curve parameter in a group: (frequency, gain) pairs.
std::vector<std::pair<double, double>> curvePoints(CAudioParamCollector* collector, const char* name, int32_t group) {
    CAudioParam* p = collector->findParam(CString((std::string("plugin.modMain.modTESK.eq-params.") + name).c_str()));
    // Held until the function returns, so the points cannot change while they are being copied.
    CAudioParamLock lock(p, nullptr);
    const CAudioParamStorage& s = p->getStorage();
    std::vector<std::pair<double, double>> out;
    // The element count belongs to the group, so the size of the result is the number of points
    // that the curve has there.
    for (int32_t e = 0; e < s.getElementCount(group); ++e)
        out.emplace_back(s.getValue(group, e, 0), s.getValue(group, e, 1));
    return out;
}

}  // namespace

// A match through the EQ curve parameters as the shipped description binds
// them: slot 0 'Apply To' (its enable switch serves as the mark), both
// slots 'Reference'. The selected curve of
// the current group gets one point per match point, each at its frequency
// with the curves' gain, as one undo step "Spectrum match" (its older,
// longer list is replaced); the other curves and groups stay, and undo gives
// the old points back.
TEST_F(SpectrumMatchTest, AMatchWritesTheSelectedCurveAsOneUndoStep) {
    withSlot(0, 2);
    // Another shape than slot 0, so that the average of the reference side differs from the curve
    // of slot 0.
    withSlot(1, 5);
    // Makes group 1 the current one, so a match that wrote to group 0 by mistake would be seen.
    makeChild(ui, "ui:param-group-selector", "groupsel", {{"group-index", "1"}});
    const Pairs bridged = {{"ui-param-specstatic-source", "specstatic-enable-bridge"}};
    const char* const names[] = {"curve", "curve2", "curve3", "curve4", "curve5"};
    auto history = [&] {
        Lines out;
        for (int32_t i = 0; i < client->getUndoHistory().count(); ++i) out.push_back(utf8(client->getUndoHistory()[i]));
        return out;
    };
    // A count of points that is not given leads to 30. The last case uses the smallest count, 2,
    // which puts a point at each end of the range.
    const struct {
        const char* index;  // null: as the template gives it
        int32_t curve;
        const char* points;
        int32_t count;
    } cases[] = {{nullptr, 0, "12", 12}, {"2", 2, nullptr, 30}, {"4", 4, "2", 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(names[c.curve]);
        CRecordingEditor* e = editor("1", "1", {{"control-surface", "^.surface"}}, "ui-param-specstatic-source", {},
                                     bridged, "test:specstatic-editor-curves");
        ASSERT_NE(e, nullptr);
        // The template's index (0) unless the case gives one.
        EXPECT_EQ(utf8(e->getAttrString("selected-curve-index")), "0");
        if (c.index) {
            // Set on the finished editor and not while building it, so the index has to be read
            // when the match runs.
            ASSERT_EQ(takeAll(e->setAttribute(CString("selected-curve-index"), CString(c.index), true)), "");
        }
        if (c.points)
            makeChild(e, "ui:ui-param", "ui-param-match-points",
                      {{"is-simple-attr", "true"}, {"shared-attribute-value", c.points}});
        auto* surface = static_cast<CRecordingSurface*>(makeChild(top, "test:surface", "surface"));
        auto* enable = static_cast<CUIParam*>(e->findChild("ui-param-specstatic-source"));
        // Slot 0 alone is marked 'Apply To'. Switching slot 1 off does not take it out of the
        // reference, whose mark is a simple value of 1 for every slot.
        setPlain(enable, 1.0, 0);
        setPlain(enable, 0.0, 1);
        // Forty points in the selected curve of group 1 before the match.
        const std::string selectedName =
            c.curve == 0 ? "ui-param-curve-eq" : "ui-param-curve-eq" + std::to_string(c.curve + 1);
        auto* selected = static_cast<CUIParam*>(e->findChild(CString(selectedName.c_str())));
        ASSERT_NE(selected, nullptr);
        // Forty points are more than any case writes, so points left over from the old list would
        // show in the count afterwards.
        std::vector<CUIParamValues> old(40);
        for (size_t k = 0; k < old.size(); ++k) {
            old[k][0] = 0.01 * double(k);
            old[k][1] = 0.25;
        }
        selected->setNormalizedElements(0, int32_t(old.size()), old.data(), true);
        drain();
        // Ten lists, the five curves of group 0 first and then those of group 1, so the selected
        // curve is found at 5 + c.curve.
        std::vector<std::vector<std::pair<double, double>>> before;
        for (int32_t group : {0, 1})
            for (const char* name : names) before.push_back(curvePoints(collector, name, group));
        ASSERT_EQ(before[size_t(5 + c.curve)].size(), 40u);
        const int32_t position = client->getUndoHistoryPos();

        ASSERT_EQ(takeAll(e->runEvent(CString("match-spectrums"))), "");
        drain();
        EXPECT_TRUE(e->popups.empty());
        EXPECT_EQ(surface->disabled, 1);
        ASSERT_NE(e->getApplyCurve(), nullptr);
        // Computed by the same function from the curves that the editor used. The test therefore
        // checks what is written to the parameter, not the calculation itself.
        CArray<CSpectrumStaticEditor::CMatchPoint> expected;
        ASSERT_TRUE(
            CSpectrumStaticEditor::computeMatchPoints(*e->getApplyCurve(), *e->getReferenceCurve(), c.count, expected));
        ASSERT_EQ(expected.count(), c.count);
        // Not flat: slot 1 differs from slot 0.
        double spread = 0.0;
        // Measured as a natural logarithm: 0.01 is a little less than 0.1 dB. Flat gains would be
        // 1 everywhere and would not show whether gains are written at all.
        for (int32_t k = 0; k < expected.count(); ++k) spread = std::max(spread, std::fabs(std::log(expected[k].gain)));
        EXPECT_GT(spread, 0.01);

        const auto written = curvePoints(collector, names[c.curve], 1);
        ASSERT_EQ(written.size(), size_t(c.count));
        // The parameter stores its values in its own range and precision, so they are compared
        // relative to their size. The limits for the gain follow from 48 / 20 = 2.4 as a power of
        // ten.
        for (int32_t k = 0; k < c.count; ++k) {
            EXPECT_NEAR(written[size_t(k)].first, expected[k].frequency, 1e-6 * expected[k].frequency) << k;
            // Within the range of -48 .. 48 dB the gain is kept.
            const double gain = std::clamp(expected[k].gain, std::pow(10.0, -2.4), std::pow(10.0, 2.4));
            EXPECT_NEAR(written[size_t(k)].second, gain, 1e-6 * gain) << k;
        }
        EXPECT_NEAR(written.front().first, 20.0, 1e-6);
        EXPECT_NEAR(written.back().first, 20000.0, 1e-3);
        // Nothing else changed.
        size_t i = 0;
        // `i` runs through the lists in the order in which they were saved and has to advance for
        // the selected curve too, which is merely not compared.
        for (int32_t group : {0, 1})
            for (int32_t n = 0; n < 5; ++n, ++i)
                if (group != 1 || n != c.curve) {
                    EXPECT_EQ(curvePoints(collector, names[n], group), before[i]) << i;
                }

        // One step after the current position (a redo step there is gone);
        // one parameter changed, so it is named after it and its group.
        EXPECT_EQ(client->getUndoHistoryPos(), position + 1);
        // The position is the index of the present step. With the new step at position + 1 as the
        // last one, the list has position + 2 entries.
        ASSERT_EQ(history().size(), size_t(position) + 2);
        EXPECT_EQ(history().back(), "EQ curve " + std::to_string(c.curve + 1) + " change (Rear)");
        // One step back has to restore all forty points, so the shorter list and its values belong
        // to the same step.
        client->setUndoHistoryPos(client->getUndoHistoryPos() - 1);
        drain();
        EXPECT_EQ(curvePoints(collector, names[c.curve], 1), before[size_t(5 + c.curve)]);
        // Surface and editor are made again under the same names in the next round, which also
        // starts its count of the surface at 0.
        surface->destroy();
        e->destroy();
        drain();
    }
}
