// The meters column on a live default instance fed with the host's default
// signal: the output meter's threshold of the current group, set on the meter
// and in the stats bar, the loudness-density display switched on and off, the
// current group's metering scale shown, and the channel labels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "EditorFixture.h"
#include "Signal.h"
#include "UI/CLevelMeterBase.h"
#include "UI/CMinMax.h"
#include "UI/Controls/CLevelMeter.h"
#include "UI/Controls/CRuler.h"

using namespace editortest;

namespace {

::testing::Environment* const gPrivatePrefs =
    ::testing::AddGlobalTestEnvironment(new qeltest::CPrivatePrefsEnvironment("tesk-editor-meters"));

const char* const kMeters = "ui.main-window.c.meters.";
const char* const kMeterType = "plugin.modMain.modTESK.outmeter-type";
const char* const kThreshold = "plugin.modMain.modTESK.outmeter-threshold";
const char* const kThresholdShown = "plugin.modMain.modTESK.outmeter-threshold-enable";
const char* const kDensitySetting = "ui.local-data.is-meter-density-mode";
constexpr double kRate = 44100.0;

class EditorMetersTest : public PaintedEditorTest {
protected:
    void SetUp() override {
        PaintedEditorTest::SetUp();
        if (HasFatalFailure()) return;
        m_signal = host::makeDefaultSignal(kRate, int64_t(kRate));
        wrapper->startProcessing();
    }
    void TearDown() override {
        if (wrapper) wrapper->stopProcessing();
        PaintedEditorTest::TearDown();
    }
    // The default signal, block by block, with the editor's main loop between.
    void play(double seconds, int32_t blockFrames = 512) {
        const int64_t total = m_signal.frameCount();
        playBlocks(
            seconds, kRate, &m_frame,
            [this, total](int c, int64_t frame) {
                return host::toFloatSample(m_signal.channels[size_t(c)][size_t(frame % total)]);
            },
            blockFrames);
    }
    CLevelMeter* meter(const char* name) {
        return dynamic_cast<CLevelMeter*>(root->findObject((std::string(kMeters) + "meter-area." + name).c_str()));
    }
    CObject* view(const char* path) { return root->findObject((std::string(kMeters) + path).c_str()); }
    // The centre of `v` in the window; false while it has no place.
    static bool centre(CObject* o, double* x, double* y) {
        auto* v = dynamic_cast<CView*>(o);
        if (!v || !v->area || v->area->totalRect.width <= 0.0) return false;
        *x = v->area->totalRect.x + v->area->totalRect.width / 2;
        *y = v->area->totalRect.y + v->area->totalRect.height / 2;
        return true;
    }
    // A press at the centre of `o`, moves `dy` pixels up in steps, a release.
    using LiveEditorTest::dragUp;
    void dragUp(CObject* o, double dy) {
        double x = 0.0, y = 0.0;
        ASSERT_TRUE(centre(o, &x, &y));
        dragUp(x, y, dy);
    }
    // A click at the centre of `o`.
    void click(CObject* o) {
        double x = 0.0, y = 0.0;
        ASSERT_TRUE(centre(o, &x, &y));
        sendPointer(platform::CWindowEvent::Type::pointerMove, x, y, false);
        sendPointer(platform::CWindowEvent::Type::buttonDown, x, y, true);
        sendPointer(platform::CWindowEvent::Type::buttonUp, x, y, false);
    }
    // The filled rectangles of the meter's next frame: its threshold markers.
    static std::vector<CLevelMeter::CDrawItem> markers(CLevelMeter* m) {
        std::vector<CLevelMeter::CDrawItem> out;
        if (!m->prepareDraw()) return out;
        for (const CLevelMeter::CDrawItem& item : m->getDrawItems())
            if (!item.image) out.push_back(item);
        return out;
    }
    // Whether the next frame of a vertical meter lights its bottom lamp at
    // least half, as a bar from the bottom of the scale does.
    static bool litFromTheBottom(CLevelMeter* m) {
        if (!m->prepareDraw()) return false;
        double bottom = 0.0, litBottom = 0.0;
        for (const CLevelMeter::CDrawItem& item : m->getDrawItems()) {
            if (!item.image) continue;
            bottom = std::max(bottom, item.clip.y + item.clip.height);
            if (item.opacity > 0.5) litBottom = std::max(litBottom, item.clip.y + item.clip.height);
        }
        return bottom > 0.0 && litBottom >= bottom - 0.5;
    }

    // A metering scale as the output meter shows it: the gains in dB that it
    // adds to the RMS (or loudness) and the true peak read-outs, its range.
    struct CScale {
        int32_t type;
        const char* name;
        double gain, peakGain, min, max;
        bool loudness;
    };
    static constexpr CScale kScales[] = {{0, "dBFS", 0, 0, -60, 6, false},      {2, "K-20", 23, -3, -32, 20, false},
                                         {8, "dBFS.30", 0, 0, -30, 3, false},   {4, "K-12", 15, -3, -40, 12, false},
                                         {10, "LUFS-ML", 3, -3, -59, -5, true}, {1, "dBFS+3", 3, -3, -60, 6, false}};
    // The signal's RMS and true peak in dBFS, as dBFS shows them.
    void measureSignal() {
        play(2.0);
        ASSERT_TRUE(number(text(view("meter-area.out-box.readings.level.value"), "title"), &m_rms));
        ASSERT_TRUE(number(text(view("stats-bar.peak.value"), "title"), &m_peak));
    }
    // The main side's metering type becomes `type`.
    void setMeterType(int32_t type) {
        CAudioParam* p = param(kMeterType);
        ASSERT_NE(p, nullptr);
        CAudioParamLock lock(p, nullptr);
        p->setValue(0, nullptr, &lock, type);
    }
    // The frame's scale name, its range and the values beside it belong to
    // one scale (see ThePanelShowsOneScaleAtATime).
    void checkOneScale(const char* when) {
        ++m_frames;
        auto* range = dynamic_cast<CMinMax*>(root->findObject("ui.meter-min-max-out"));
        auto* bars = dynamic_cast<CLevelMeterBase*>(view("meter-area.meter-out-base"));
        ASSERT_NE(range, nullptr);
        ASSERT_NE(bars, nullptr);
        const std::string name = text(view("meter-area.out-box.readings.scale"), "title");
        const CScale* scale = nullptr;
        for (const CScale& s : kScales)
            if (name == s.name) scale = &s;
        ASSERT_NE(scale, nullptr) << when << ": " << name;
        SCOPED_TRACE(testing::Message() << when << ", " << name);
        EXPECT_NEAR(range->getMin(), scale->min, 1e-4);
        EXPECT_NEAR(range->getMax(), scale->max, 1e-4);
        double v = 0.0;
        if (number(text(view("meter-area.out-box.readings.level.value"), "title"), &v)) {
            ++m_values;
            EXPECT_NEAR(v, m_rms, scale->loudness ? 2.5 : 1.0) << "RMS or loudness";
        }
        if (number(text(view("stats-bar.peak.value"), "title"), &v)) {
            ++m_values;
            EXPECT_NEAR(v, m_peak + scale->gain + scale->peakGain, 1.0) << "true peak";
        }
        if (bars->getSumValue() > -200.0) {
            ++m_values;
            EXPECT_LT(bars->getSumValue() - scale->gain, m_peak + 1.0) << "the bars";
        }
    }
    static bool number(const std::string& text, double* v) {
        char* end = nullptr;
        *v = std::strtod(text.c_str(), &end);
        return end != text.c_str() && text.find("inf") == std::string::npos;
    }

    host::CHostAudio m_signal;
    int64_t m_frame = 0;
    double m_rms = 0.0, m_peak = 0.0;
    // Frames checked, values they showed.
    int32_t m_frames = 0, m_values = 0;
};

// The threshold is off until the user shows it: the meter draws no marker
// and a drag on it changes nothing. Shown, a drag up on the meter raises the
// current group's threshold only, and the marker follows it; the field and
// the knob of the stats bar show the same value, and another group keeps its
// own setting.
TEST_F(EditorMetersTest, AThresholdSetByTheUserIsStoredForTheCurrentGroupAndShown) {
    play(1.0);
    CLevelMeter* out = meter("out-box.meter-out");
    ASSERT_NE(out, nullptr);
    ASSERT_GE(out->getStripeCount(), 1);
    CObject* show = view("stats-bar.controls.threshold.column.show");
    ASSERT_NE(show, nullptr);

    EXPECT_EQ(out->getThresholds().count(), 0);
    EXPECT_TRUE(markers(out).empty());
    ASSERT_NO_FATAL_FAILURE(dragUp(out, 40.0));
    EXPECT_EQ(value(kThreshold, 0), 0.0) << "a hidden threshold moved";

    ASSERT_NO_FATAL_FAILURE(click(show));
    EXPECT_EQ(value(kThresholdShown, 0), 1.0);
    EXPECT_EQ(value(kThresholdShown, 1), 0.0);
    EXPECT_TRUE(show->getAttrBool("is-active"));
    const std::vector<CLevelMeter::CDrawItem> before = markers(out);
    ASSERT_EQ(int32_t(before.size()), out->getStripeCount());

    ASSERT_NO_FATAL_FAILURE(dragUp(out, 40.0));
    const double raised = value(kThreshold, 0);
    EXPECT_GT(raised, 0.0);
    EXPECT_EQ(value(kThreshold, 1), 0.0);
    const auto* entry = out->getThresholds().find(out->getCurrentThresholdIndex());
    ASSERT_NE(entry, nullptr);
    EXPECT_NEAR(entry->value, raised, 0.05);
    const std::vector<CLevelMeter::CDrawItem> after = markers(out);
    ASSERT_EQ(after.size(), before.size());
    EXPECT_LT(after[0].clip.y, before[0].clip.y) << "the marker did not rise with the threshold";

    CObject* field = view("stats-bar.controls.threshold.column.field");
    ASSERT_NE(field, nullptr);
    EXPECT_NEAR(std::stod(text(field, "title")), raised, 0.05) << text(field, "title");

    // The second group shows its own, hidden threshold; the first keeps its.
    CSelector* selector = groupSelector();
    ASSERT_NE(selector, nullptr);
    ASSERT_NO_FATAL_FAILURE(click(selector->getButton(1)));
    EXPECT_FALSE(show->getAttrBool("is-active"));
    ASSERT_NO_FATAL_FAILURE(click(selector->getButton(0)));
    EXPECT_TRUE(show->getAttrBool("is-active"));
    EXPECT_EQ(value(kThreshold, 0), raised);

    // Hidden again: no marker.
    ASSERT_NO_FATAL_FAILURE(click(show));
    EXPECT_EQ(value(kThresholdShown, 0), 0.0);
    EXPECT_TRUE(markers(out).empty());
}

// The output meter's scale follows the current group's metering scale: its
// range, its name and what the statistics read-out measures change with the
// group shown, each group keeping its own.
TEST_F(EditorMetersTest, TheScaleShownIsTheCurrentGroupsOwn) {
    setValue(kMeterType, 11, 1);  // LUFS-SL in the second group
    play(0.5);
    auto* range = dynamic_cast<CMinMax*>(root->findObject("ui.meter-min-max-out"));
    CLevelMeter* out = meter("out-box.meter-out");
    CSelector* selector = groupSelector();
    ASSERT_NE(range, nullptr);
    ASSERT_NE(out, nullptr);
    ASSERT_NE(selector, nullptr);
    const struct {
        int32_t group;
        const char* name;
        double min, max;
        const char* kind;
        const char* unit;
    } kGroups[] = {{1, "LUFS-SL", -59, -5, "Integrated", "LUFS"}, {0, "dBFS", -60, 6, "RMS", "dBFS"}};
    for (const auto& g : kGroups) {
        SCOPED_TRACE(g.name);
        ASSERT_NO_FATAL_FAILURE(click(selector->getButton(g.group)));
        play(0.2);
        EXPECT_EQ(range->getMin(), g.min);
        EXPECT_EQ(range->getMax(), g.max);
        EXPECT_TRUE(out->isRangeValid());
        EXPECT_EQ(text(view("meter-area.out-box.readings.scale"), "title"), g.name);
        EXPECT_EQ(text(view("meter-area.out-box.readings.level-label"), "title"), g.kind);
        EXPECT_EQ(text(view("meter-area.out-box.readings.level.unit"), "title"), g.unit);
    }
}

// The metering scale changes every 0.15 s, with 0.2 s of the editor's loop
// between each change and the audio that takes it (the host's audio comes
// later than the change): at every frame the scale's name, its range and the
// values beside it belong to one scale. The RMS read-out shows the level
// without the scale's gain, the peak read-out and the bars with it; a value
// measured under another scale's gain would stand 3 to 23 dB off. "-inf" is
// a measure that has no value yet. In host blocks of 512 frames, and in
// blocks a little shorter than 512 frames plus half a display frame, which
// a block must reach for a reading measured before the change to be timed
// after its first 512 frames: 1,024 frames at 40 frames per second (1,063
// would reach it) and 640 at 144 (665).
TEST_F(EditorMetersTest, ThePanelShowsOneScaleAtATime) {
    ASSERT_NO_FATAL_FAILURE(measureSignal());
    const struct {
        int32_t blockFrames;
        int32_t fps;  // 0: the default
    } kHosts[] = {{512, 0}, {1024, 40}, {640, 144}};
    int32_t current = 0;
    for (const auto& host : kHosts) {
        SCOPED_TRACE(testing::Message() << host.blockFrames << " frames, " << host.fps << " fps");
        if (host.fps > 0) {
            CObject* fps = root->findObject("ui.global-data.frames-per-second");
            ASSERT_NE(fps, nullptr);
            ASSERT_EQ(takeAll(fps->setAttrInt(CString("frames-per-second"), host.fps, true)), "");
            play(1.0, host.blockFrames);
            EXPECT_NEAR(wrapper->getAudioEnv()->vizFrameRate, host.fps, host.fps * 0.1);
        }
        for (int32_t round = 0; round < 2; ++round) {
            for (const CScale& s : kScales) {
                if (s.type == current) continue;
                current = s.type;
                ASSERT_NO_FATAL_FAILURE(setMeterType(s.type));
                for (int32_t turn = 0; turn < 10; ++turn) {
                    loop.advance(0.02);
                    checkOneScale("before the audio took the change");
                }
                for (int32_t played = 0; played < 13 * 512; played += host.blockFrames) {
                    play(host.blockFrames / kRate, host.blockFrames);
                    checkOneScale("after the audio took the change");
                }
            }
        }
    }
    EXPECT_GT(m_values, m_frames / 2) << "values shown at " << m_values << " of " << m_frames << " frames";
}

// A wrapper whose block start meets the main side when it takes the
// environment's lock right after the block took its time (while `armed`),
// and holds it to the end of that block start.
class CLockAfterTimeWrapper : public sharedtest::CBareWrapper {
public:
    bool armed = false;
    // Block starts that met the main side there.
    int32_t met = 0;

protected:
    void onBlockTimeTaken() override {
        if (armed && getAudioEnv()->spinLock.tryLock()) m_holding = true;
        met += armed;
    }
    void beginSubBlock(bool first, int32_t length) override {
        CBareWrapper::beginSubBlock(first, length);
        if (!m_holding) return;
        m_holding = false;
        getAudioEnv()->spinLock.unlock();
    }

private:
    bool m_holding = false;
};

class EditorMetersLockTest : public EditorMetersTest {
protected:
    CObject* sideRoot() override {
        sharedtest::prepareApplication();
        auto w = sharedtest::liveWrapper<CLockAfterTimeWrapper>(44100.0);
        hooked = w.get();
        wrapper = std::move(w);
        return wrapper->getRootObject();
    }
    CLockAfterTimeWrapper* hooked = nullptr;
};

// A new metering scale waits in the main side's changes while the main side
// takes the environment's lock right after a block took its time: the
// meter's next frames show no value that block measured under the old scale
// (a value measured under another scale's gain stands 3 to 23 dB off), and
// once a later block took the change they show the new scale's values.
TEST_F(EditorMetersLockTest, ABlockThatMissedANewScaleShowsNothingUnderIt) {
    ASSERT_NO_FATAL_FAILURE(measureSignal());
    constexpr int32_t kHeldFrames = 4096;
    int32_t current = 0;
    for (int32_t round = 0; round < 2; ++round) {
        for (const CScale& s : kScales) {
            if (s.type == current) continue;
            current = s.type;
            SCOPED_TRACE(s.name);
            ASSERT_NO_FATAL_FAILURE(setMeterType(s.type));
            for (int32_t turn = 0; turn < 10; ++turn) loop.advance(0.02);
            const int32_t met = hooked->met;
            hooked->armed = true;
            play(kHeldFrames / kRate, kHeldFrames);
            hooked->armed = false;
            ASSERT_GT(hooked->met, met);
            for (int32_t turn = 0; turn < 10; ++turn) {
                loop.advance(0.02);
                checkOneScale("after the block that missed the change");
            }
            const int32_t values = m_values;
            play(0.3);
            checkOneScale("after the audio took the change");
            EXPECT_GT(m_values, values) << "no value of the new scale";
        }
    }
}

// The density switch turns both meters to the density display and back, and
// keeps the choice in the product's settings. Fed the default signal, the
// output meter's heaviest lamp lies at the level it shows, while the bottom
// of the scale stays dark.
TEST_F(EditorMetersTest, TheDensityDisplayBuildsFromTheSignalAndSwitchesBack) {
    CLevelMeter* out = meter("out-box.meter-out");
    CLevelMeter* corr = meter("corr-box.meter-corr");
    CObject* button = view("stats-bar.density");
    ASSERT_NE(out, nullptr);
    ASSERT_NE(corr, nullptr);
    ASSERT_NE(button, nullptr);
    EXPECT_FALSE(out->isDensityMode());
    EXPECT_FALSE(button->getAttrBool("is-active"));

    ASSERT_NO_FATAL_FAILURE(click(button));
    EXPECT_EQ(stored(kDensitySetting), "true");
    EXPECT_TRUE(button->getAttrBool("is-active"));
    EXPECT_TRUE(out->isDensityMode());
    EXPECT_TRUE(corr->isDensityMode());

    play(2.0);
    ASSERT_GE(out->getListenerCount(), 1);
    double level = 0.0;
    ASSERT_TRUE(out->getListener(0)->getChannelLevel(0, false, level));
    ASSERT_FALSE(out->getDensityHistory().empty());
    const std::vector<double>& weights = out->getDensityHistory()[0];
    ASSERT_EQ(int32_t(weights.size()), out->getLampCount());
    size_t heaviest = 0;
    for (size_t j = 1; j < weights.size(); ++j)
        if (weights[j] > weights[heaviest]) heaviest = j;
    const CLevelMeter::CLampRange at = out->getLampRange(level, level);
    EXPECT_GE(int32_t(heaviest), at.lo - 1) << "level " << level;
    EXPECT_LE(int32_t(heaviest), at.hi + 1) << "level " << level;
    EXPECT_GE(weights[heaviest], 1.0) << "a steady level is drawn at full intensity";
    EXPECT_LT(weights[out->isFromStart() ? 0 : weights.size() - 1], 0.01);
    EXPECT_FALSE(litFromTheBottom(out)) << "density drawn as a bar";

    ASSERT_NO_FATAL_FAILURE(click(button));
    EXPECT_EQ(stored(kDensitySetting), "false");
    EXPECT_FALSE(button->getAttrBool("is-active"));
    EXPECT_FALSE(out->isDensityMode());
    EXPECT_FALSE(corr->isDensityMode());
    play(0.5);
    EXPECT_TRUE(litFromTheBottom(out)) << "no bar after the switch back";
}

}  // namespace

// Every label of the meter rulers is no wider than its box, so that it is
// centred on its mark and the label area, the union of the boxes, shows it
// whole: the end labels of the correlation ruler ("-1.0" and "1.0") and the
// output meter's channel labels (the input names "L" and "R") included.
TEST_F(EditorMetersTest, EveryMeterRulerLabelFitsItsBox) {
    play(0.5);
    const struct {
        const char* path;
        std::vector<std::string> ends;
        size_t atLeast;
    } kRulers[] = {
        {"meter-area.out-box.ruler-out.label-area", {}, 3},
        {"meter-area.corr-box.ruler-corr.label-area", {"-1.0", "1.0"}, 3},
        {"meter-area.out-box.ruler-channels.label-area", {"L", "R"}, 2},
    };
    for (const auto& r : kRulers) {
        auto* labels = dynamic_cast<CRulerArea*>(view(r.path));
        ASSERT_NE(labels, nullptr) << r.path;
        std::vector<std::string> texts;
        for (int32_t i = 0; i < labels->itemCount(); ++i) {
            const CCaptionText& item = labels->item(i);
            if (item.text.isEmpty()) continue;
            texts.push_back(item.text.toUtf8().c8());
            EXPECT_GT(item.width, 0.0) << r.path << " " << texts.back();
            EXPECT_LE(item.width, item.boxWidth) << r.path << " " << texts.back();
        }
        EXPECT_GE(texts.size(), r.atLeast) << r.path;
        for (const std::string& end : r.ends)
            EXPECT_NE(std::find(texts.begin(), texts.end(), end), texts.end()) << r.path << " lacks " << end;
    }
}

// The output meter names its channels under their stripes: the input names
// of the current group's channels, each label centred on its stripe.
TEST_F(EditorMetersTest, TheOutputMeterNamesEachStripeUnderIt) {
    play(0.5);
    CLevelMeter* out = meter("out-box.meter-out");
    auto* labels = dynamic_cast<CRulerArea*>(view("meter-area.out-box.ruler-channels.label-area"));
    ASSERT_NE(out, nullptr);
    ASSERT_NE(labels, nullptr);
    ASSERT_EQ(out->getStripeCount(), 2);
    const char* const kNames[] = {"L", "R"};
    int32_t found = 0;
    for (int32_t i = 0; i < labels->itemCount(); ++i) {
        const CCaptionText& item = labels->item(i);
        if (item.text.isEmpty()) continue;
        ASSERT_LT(found, 2) << item.text.toUtf8().c8();
        EXPECT_EQ(std::string(item.text.toUtf8().c8()), kNames[found]);
        int32_t x = 0, y = 0;
        out->getLampPosition(found, 0, true, x, y);
        const double stripeCentre = x + out->getStripeWidth() / 2.0;
        EXPECT_NEAR(item.x + item.boxWidth / 2, stripeCentre, 1.5) << kNames[found];
        EXPECT_GE(item.y, out->area->totalRect.y + out->area->totalRect.height - 0.5) << "label over the meter";
        ++found;
    }
    EXPECT_EQ(found, 2);
}
