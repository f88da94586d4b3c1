// The embedded shared description: it loads without errors, holds the product
// record the wrapper needs and every object of the audio graph, and an
// instance stamped from its root process passes a stereo sine through
// unchanged while posting spectrum, output meter and statistics records.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "Audio/AudioClassTable.h"
#include "Audio/CAudioEnv.h"
#include "Audio/CAudioExtParam.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamStorage.h"
#include "Audio/CAudioProcess.h"
#include "Audio/CAudioProcessDefBase.h"
#include "Audio/CAudioVizCollector.h"
#include "Audio/CAudioVizData.h"
#include "Audio/LinkTestUtil.h"
#include "Audio/Processes/CModNode.h"
#include "Audio/SharedDescription.h"
#include "Audio/VizTestUtil.h"
#include "Core/CAttrMap.h"
#include "Core/CMemPool.h"
#include "Core/CObject.h"
#include "Core/CResourceReader.h"
#include "Core/CWriteSeqBuffer.h"
#include "Other/CParamMessage.h"
#include "SharedInstance.h"
#include "UI/CDynListWhatsNew.h"
#include "fft/FFT.h"
#include "support/ErrorText.h"
#include "support/Utf8.h"

using namespace qel;
using qeltest::takeAll;
using sharedtest::loadErrors;
using sharedtest::sharedRoot;

namespace {

constexpr double kRate = 48000.0;
constexpr int32_t kBlock = 512;
constexpr int32_t kHostChannels = 2;
constexpr double kPi = 3.14159265358979323846;
// 1500 Hz sits on bin 64 of the default 2048-point spectrum at 48 kHz.
constexpr double kFreq = 1500.0;
constexpr int32_t kSineBin = 64;
constexpr double kAmp[kHostChannels] = {0.5, 0.25};

std::string classOf(CObject* root, const char* path) {
    CObject* o = root->findObject(path);
    return o ? qeltest::utf8(o->getClassTag()) : std::string("(missing)");
}

TEST(SharedData, LoadsIntoTheSharedRootWithoutErrors) {
    ASSERT_NE(sharedRoot(), nullptr);
    EXPECT_EQ(loadErrors(), "");
    EXPECT_EQ(CObject::getSharedRoot(), sharedRoot());
}

// What the wrapper refuses at initialisation: empty names, a plug-in code of
// other than four characters, a version of other than two or three numbers,
// counts out of range, an unparsable class id.
TEST(SharedData, ProjectRecordPassesTheWrapperChecks) {
    CObject* project = audiotest::findShared(sharedRoot(), "shared::project");
    ASSERT_NE(project, nullptr);
    EXPECT_FALSE(project->getAttrString("app-name").isEmpty());
    EXPECT_FALSE(project->getAttrString("app-vendor").isEmpty());
    EXPECT_EQ(project->getAttrString("plugin-code").length(), 4);
    const int32_t channels = project->getAttrInt("plugin-intchannel-count");
    EXPECT_TRUE(channels >= 1 && channels <= 16) << channels;
    const int32_t groups = project->getAttrInt("plugin-group-count");
    EXPECT_TRUE(groups >= 1 && groups <= 8) << groups;

    const std::string version = qeltest::utf8(project->getAttrString("app-version"));
    int32_t parts = 0;
    bool digits = false, valid = !version.empty();
    for (char c : version) {
        if (c == '.') {
            valid = valid && digits;
            digits = false;
            ++parts;
        } else {
            valid = valid && c >= '0' && c <= '9';
            digits = true;
        }
    }
    EXPECT_TRUE(valid && digits && (parts == 1 || parts == 2)) << version;

    const std::string uuid = qeltest::utf8(project->getAttrString("plugin-uuid"));
    ASSERT_EQ(uuid.size(), 36u) << uuid;
    for (size_t i = 0; i < uuid.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23)
            EXPECT_EQ(uuid[i], '-') << i;
        else
            EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(uuid[i]))) << i;
    }
    // The wrapper stamps the instance from the template that "audio" names.
    CObject* audio = audiotest::findShared(sharedRoot(), "shared::audio");
    ASSERT_NE(audio, nullptr);
    EXPECT_FALSE(audio->getAttrString("plugin-tag").isEmpty());
}

// The release notes lead the shared root, the newest for the current
// version; each release says something.
TEST(SharedData, ReleaseNotesLeadWithTheCurrentVersion) {
    CObject* root = sharedRoot();
    ASSERT_NE(root, nullptr);
    ASSERT_GT(root->getChildCount(), 0);
    EXPECT_EQ(qeltest::utf8(root->getChild(0)->getName()), "whatsnew");
    CObject* project = audiotest::findShared(root, "shared::project");
    ASSERT_NE(project, nullptr);

    CDynListWhatsNew notes;
    CStringArray texts;
    notes.fillItemTexts(0, texts);
    ASSERT_GT(texts.count(), 1);
    const std::string heading = qeltest::utf8(texts[0]);
    EXPECT_EQ(heading.rfind("[B]Version " + qeltest::utf8(project->getAttrString("app-version")) + ", ", 0), 0u)
        << heading;
    for (int32_t i = 0; i < texts.count(); ++i) {
        if (qeltest::utf8(texts[i]).rfind("[B]Version ", 0) != 0) continue;
        ASSERT_LT(i + 1, texts.count());
        EXPECT_EQ(qeltest::utf8(texts[i + 1]).rfind("[IMG=is.button#DynListCircle:ListItemMarker] ", 0), 0u)
            << qeltest::utf8(texts[i]);
    }
}

TEST(SharedData, EveryGraphObjectHasItsClass) {
    const struct {
        const char* path;
        const char* classId;
    } cases[] = {
        {"shared::audio.paramcvt.gain", "audio:cvt-gain"},
        {"shared::audio.paramcvt.freq", "audio:cvt-freq"},
        {"shared::audio.paramcvt.bw", "audio:cvt-bw"},
        {"shared::audio.paramcvt.text", "audio:cvt-text"},
        {"shared::audio.paramcvt.real", "audio:cvt-real"},
        {"shared::audio.paramcvt.percent", "audio:cvt-percent"},
        {"shared::audio.paramcvt.time", "audio:cvt-time"},
        {"shared::audio.paramcvt.time-sec", "audio:cvt-time"},
        {"shared::audio.paramcvt.enum", "audio:cvt-enum"},
        {"shared::audio.paramcvt.enum-enable", "audio:cvt-enum"},
        {"shared::audio.flt.bypass", "audio:fltgen-bypass"},
        {"shared::audio.flt.bp2_orlimA", "audio:fltgen-orlim"},
        {"shared::audio.bpfilter", "audio:fltgen-array"},
        {"shared::audio.flt-points.points", "audio:fltgen-points"},
        {"shared::audio.pointsfilter", "audio:fltgen-array"},
        {"shared::audio.param-enable-viz", "audio:param"},
        {"shared::audio.modOutput", "audio:modOutput"},
        {"shared::audio.modMain", "audio:process-def"},
        {"shared::audio.modMain.modInputNode", "audio:modNode"},
        {"shared::audio.modMain.modInRouter", "audio:modRouter"},
        {"shared::audio.modMain.modMSEncoder", "audio:modMSCoder"},
        {"shared::audio.modMain.modPreUpsampler", "audio:modNode"},
        {"shared::audio.modMain.modMainPre", "audio:modNode"},
        {"shared::audio.modMain.modTESK", "audio:process-def"},
        {"shared::audio.modMain.modTESK.modStatsPeak", "audio:modStatsPeak"},
        {"shared::audio.modMain.modTESK.modStatsRMS", "audio:modStatsRMS"},
        {"shared::audio.modMain.modTESK.modStatsRMS.peak-rms-time", "audio:param"},
        {"shared::audio.modMain.modTESK.modFilter", "audio:modFilterIIR"},
        {"shared::audio.modMain.modPostDownsampler", "audio:modNode"},
        {"shared::audio.modMain.modMSDecoder", "audio:modMSCoder"},
        {"shared::audio.modMain.modMSDecoder.mode", "audio:param"},
        {"shared::audio.modMain.modOutRouter", "audio:modRouter"},
        {"shared::audio.modMain.modOutRouter.grouping", "audio:param"},
        {"shared::audio.modMain.modGroupSolo", "audio:modBypass"},
        {"shared::audio.modMain.modBypass", "audio:modBypass"},
        {"shared::audio.modMain.modSpectrum", "audio:modSpectrum"},
        {"shared::audio.modMain.modMeterOut", "audio:modMeter"},
        {"shared::audio.modMain.modMeterIODiff", "audio:modMeter"},
        {"shared::audio.modMain.modCorrelation", "audio:process-def"},
        {"shared::audio.modMain.modCorrelation.modMeterCorr", "audio:modMeterCorr"},
        {"shared::audio.modMain.modCorrelation.modMeterCorr.avg-time", "audio:param"},
        {"shared::audio.modMain.modCorrelation.modMeterRLDiff", "audio:modMeter"},
    };
    for (const auto& c : cases) EXPECT_EQ(classOf(sharedRoot(), c.path), c.classId) << c.path;
}

// One posted record, as the interface reads it.
struct Record {
    int32_t channel = 0, group = 0;
    double value1 = 0, value2 = 0;  // meters
    int32_t blockSize = 0;          // spectra
    std::vector<double> bins;
};

// The instance of SharedInstance.h with the host's stereo input.
class SharedDataGraph : public linktest::CLinkFixture {
protected:
    void SetUp() override {
        ASSERT_NE(sharedRoot(), nullptr);
        CLinkFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(instance.build(kRate, kHostChannels));
        stamped = instance.stamped;
        env = instance.env;
        params = instance.params;
        viz = instance.viz;
        root = instance.root;
        sink = instance.sink;
        input = instance.input;
        container = dynamic_cast<CAudioProcess*>(root);
        ASSERT_NE(container, nullptr);
    }
    void TearDown() override {
        instance.destroy();
        CLinkFixture::TearDown();
    }

    static double hostSample(int32_t ch, int64_t t) { return kAmp[ch] * std::sin(2.0 * kPi * kFreq * t / kRate); }

    CAudioParam* param(const char* name) { return params->findParam(CString("plugin.modMain.").concat(name)); }
    void change(const char* name, const std::vector<double>& values) {
        CAudioParam* p = param(name);
        p->setValues(CAudioParamUpdate::numbers(0, values.data(), int32_t(values.size()),
                                                p->getStorage().isSingleGroup(), p->getStorage().isSingleElement()),
                     nullptr, CAudioParamChangeContext());
    }
    void listen(const char* slot) { viz->listenSlot(viz->acquireSlot(CString(slot))); }

    // One host block; the largest difference between what reached the sink
    // and the host input is kept.
    void block() {
        params->beginSubBlock();
        viz->beginBlock(kBlock);
        for (int32_t ch = 0; ch < kHostChannels; ++ch) {
            auto* b = static_cast<double*>(sampleBufferAcquire(instance.pool, uint32_t(kBlock) * 8));
            for (int32_t i = 0; i < kBlock; ++i) b[i] = hostSample(ch, time + i);
            input->findEntry(ch)->buffer = b;
        }
        input->blockLength = kBlock;
        root->process();
        sink->gatherInputs();
        const CAudioProcessPort* port = sink->findPort(0);
        slotCount = port ? port->slotCount : 0;
        for (int32_t s = 0; s < slotCount; ++s) {
            const double* b = port->slotSource[s] ? port->slotSource[s]->buffer : nullptr;
            const int32_t ch = port->slots[s].channel;
            for (int32_t i = 0; i < kBlock; ++i) {
                const double d = b && ch < kHostChannels ? std::fabs(b[i] - hostSample(ch, time + i)) : INFINITY;
                if (!(d <= maxError)) maxError = d;
            }
        }
        sink->releaseBlockBuffers();
        env->advanceClock(kBlock);
        time += kBlock;
    }
    void blocks(int32_t n) {
        for (; n > 0; --n) block();
    }
    void run(double seconds) {
        for (int64_t n = int64_t(seconds * kRate / kBlock); n > 0; --n) block();
    }

    // The records queued since the last pull, by slot name.
    std::map<std::string, std::vector<Record>> pull() {
        std::map<std::string, std::vector<Record>> out;
        viztest::pullRecords(viz, [&](const std::string& slot, int32_t, CAudioVizData* data) {
            Record rec;
            rec.channel = data->channel;
            rec.group = data->group;
            if (auto* m = dynamic_cast<CAudioVizDataMeter*>(data)) {
                rec.value1 = m->primaryValue;
                rec.value2 = m->secondaryValue;
            }
            if (auto* sp = dynamic_cast<CAudioVizDataSpectrum*>(data)) {
                rec.blockSize = sp->blockSize;
                rec.bins.assign(sp->values.data, sp->values.data + sp->values.count);
            }
            out[slot].push_back(rec);
            delete data;
        });
        return out;
    }
    // The newest record of each channel of group 0 in `list`.
    static std::map<int32_t, Record> newest(const std::vector<Record>& list) {
        std::map<int32_t, Record> last;
        for (const Record& r : list)
            if (r.group == 0) last[r.channel] = r;
        return last;
    }

    // The instance of a child in use (every child is made at init).
    CAudioProcessBase* child(const char* name) {
        CAudioProcessEntry* e = container->findEntry(name);
        return e && container->getUseCount(e) > 0 ? e->instance : nullptr;
    }

    sharedtest::CSharedInstance instance;
    CObject* stamped = nullptr;
    CAudioEnv* env = nullptr;
    CAudioParamCollector* params = nullptr;
    CAudioVizCollector* viz = nullptr;
    CAudioProcessBase* root = nullptr;
    CAudioProcessBase* sink = nullptr;
    CAudioProcess* container = nullptr;
    CAudioProcessLink* input = nullptr;
    int64_t time = 0;
    int32_t slotCount = 0;
    double maxError = 0.0;
};

// The run-time template gives every instance its objects, each of its class,
// in an order in which each finds the siblings it names.
TEST_F(SharedDataGraph, TemplateStampsTheInstanceObjects) {
    const struct {
        const char* name;
        const char* tag;
    } objects[] = {
        {"audio-env", "audio:audio-env"},
        {"param-collector", "audio:param-collector"},
        {"viz-collector", "audio:viz-collector"},
        {"interface-base-connector", "other:param-interface-base-connector-uni"},
        {"interface-base", "audio:interface-base"},
        {"ext-param-list", "audio:ext-param-list"},
        {"cctable", "audio:cctable"},
        {"param-registry", "audio:param-registry"},
        {"param-registry-io", "audio:param-registry"},
        {"param-registry-uicolor", "audio:param-registry"},
        {"param-registry-spectrum", "audio:param-registry"},
        {"param-registry-outmeter", "audio:param-registry"},
    };
    for (const auto& o : objects) {
        CObject* child = stamped->findChild(o.name);
        ASSERT_NE(child, nullptr) << o.name;
        EXPECT_EQ(qeltest::utf8(child->getClassTag()), o.tag) << o.name;
    }
    EXPECT_EQ(CAudioVizCollector::findForEnv(env), viz);
}

// The host's parameters in host-index order, each bound to a defined
// parameter of the instance: a host write sets the element and an interface
// change comes back as the normalised value.
TEST_F(SharedDataGraph, HostParametersInTemplateOrder) {
    auto* list = dynamic_cast<CAudioExtParamList*>(stamped->findChild("ext-param-list"));
    ASSERT_NE(list, nullptr);
    const struct {
        const char* extName;
        const char* param;
        double plainOfOne;
    } expected[] = {
        {"Meterin", "modTESK.outmeter-type", 13.0},
        {"Bypass", "bypass-enable", 1.0},
    };
    ASSERT_EQ(list->getCount(), 2);
    for (int32_t i = 0; i < 2; ++i) {
        const auto& x = expected[i];
        CAudioExtParam* e = list->getItem(i);
        ASSERT_NE(e, nullptr) << i;
        EXPECT_EQ(qeltest::utf8(e->getExtName()), x.extName);
        EXPECT_EQ(e->getParam(), param(x.param)) << x.extName;
        ASSERT_NE(e->getParam()->getInfo(), nullptr) << x.extName;
        e->setNormalized(1.0);
        EXPECT_DOUBLE_EQ(e->getParam()->getStorage().getValue(0, 0, 0), x.plainOfOne) << x.extName;
        change(x.param, {0.0});
        EXPECT_DOUBLE_EQ(e->getNormalized(), 0.0) << x.extName;
    }
    CAudioExtParam* bypass = list->getItem(1);
    EXPECT_EQ(qeltest::utf8(bypass->formatNormalized(0.0)), "Off");
    EXPECT_EQ(qeltest::utf8(bypass->formatNormalized(1.0)), "On");
}

// Every parameter a module takes from elsewhere is remapped, and the target
// is bound to a definition: a module parameter whose target name has no
// definition would read a block of zeros.
TEST_F(SharedDataGraph, RemappedModuleParametersReachDefinitions) {
    // Every child made: each analysis slot listened to, a mid/side pair and a
    // soloed group.
    for (const char* slot :
         {"plugin.modMain.modSpectrum", "plugin.modMain.modMeterOut", "plugin.modMain.modMeterIODiff",
          "plugin.modMain.modTESK.modStatsPeak", "plugin.modMain.modTESK.modStatsRMS",
          "plugin.modMain.modCorrelation.modMeterCorr", "plugin.modMain.modCorrelation.modMeterRLDiff"})
        listen(slot);
    change("io-params.ms-pairs", {1, 1});
    change("io-params.channel-group-solo", {1});
    blocks(2);
    for (const char* name : {"modMSEncoder", "modMSDecoder", "modGroupSolo", "modSpectrum", "modMeterOut",
                             "modMeterIODiff", "modCorrelation"})
        EXPECT_NE(child(name), nullptr) << name;
    const char* const remapped[] = {
        "modInRouter.routing",
        "modInRouter.grouping",
        "modOutRouter.routing",
        "modMSEncoder.pairs",
        "modMSDecoder.pairs",
        "modGroupSolo.group-solo",
        "modBypass.enable",
        "modSpectrum.disable",
        "modSpectrum.block-size",
        "modSpectrum.window",
        "modSpectrum.overlap",
        "modSpectrum.avg-time",
        "modSpectrum.type",
        "modSpectrum.reset",
        "modSpectrum.sec-type",
        "modSpectrum.sec-enable",
        "modMeterOut.peak-time",
        "modMeterOut.rms-time",
        "modMeterOut.gain",
        "modMeterOut.release",
        "modMeterOut.peak-gain",
        "modMeterOut.rms-time2",
        "modMeterOut.release2",
        "modMeterOut.use-time2",
        "modMeterOut.use-ebu128",
        "modTESK.modStatsPeak.reset",
        "modTESK.modStatsPeak.gain",
        "modTESK.modStatsPeak.peak-gain",
        "modTESK.modStatsPeak.true-peak",
        "modTESK.modStatsRMS.reset",
        "modTESK.modStatsRMS.gain",
        "modTESK.modStatsRMS.use-ebu128",
        "modTESK.modFilter.index",
        "modTESK.modFilter.freq",
        "modTESK.modFilter.gain",
        "modTESK.modFilter.bw",
    };
    for (const char* name : remapped) {
        const CString full = CString("plugin.modMain.").concat(name);
        EXPECT_TRUE(params->isRemapped(full)) << name;
        CAudioParam* target = params->findParamRemapped(full);
        ASSERT_NE(target, nullptr) << name;
        EXPECT_NE(target->getInfo(), nullptr) << name;
    }
    // The parameters that the bypass states, the filters and the filter stack
    // read are bound too.
    for (const char* name : {"mid-side-bypass", "group-solo-bypass", "io-params.ms-pairs",
                             "io-params.channel-group-solo", "modTESK.eq-params.band-count", "bypass-enable"})
        EXPECT_NE(param(name)->getInfo(), nullptr) << name;
}

// By default no pair is coded and no group soloed: the filters derive both
// bypass switches, so the coders and the solo module are not made, and the
// stereo sine reaches the sink unchanged; with a mid/side pair the encoder
// and decoder run and the output is still the input.
TEST_F(SharedDataGraph, OutputEqualsInput) {
    block();
    EXPECT_EQ(param("mid-side-bypass")->getStorage().getValue(0, 0, 0), 1.0);
    EXPECT_EQ(param("group-solo-bypass")->getStorage().getValue(0, 0, 0), 1.0);
    EXPECT_EQ(child("modMSEncoder"), nullptr);
    EXPECT_EQ(child("modMSDecoder"), nullptr);
    EXPECT_EQ(child("modGroupSolo"), nullptr);
    ASSERT_NE(child("modTESK"), nullptr);
    ASSERT_NE(child("modBypass"), nullptr);

    const struct {
        const char* what;
        std::vector<double> pairs;
        bool coders;
        double tolerance;
    } cases[] = {
        {"plain", {0, 0}, false, 0.0},
        {"mid/side", {1, 1}, true, 1e-12},
        {"plain again", {0, 0}, false, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        change("io-params.ms-pairs", c.pairs);
        block();  // the rebuild
        maxError = 0.0;
        run(0.25);
        EXPECT_EQ(child("modMSEncoder") != nullptr, c.coders);
        EXPECT_EQ(child("modMSDecoder") != nullptr, c.coders);
        EXPECT_EQ(slotCount, kHostChannels);
        EXPECT_LE(maxError, c.tolerance);
    }
}

// Listened to, the analysis modules post: the spectrum peaks at the sine's
// bin, the output meter and the statistics read the sine's RMS and peak.
TEST_F(SharedDataGraph, AnalysisPostsTheSinesLevels) {
    const char* const spectrum = "plugin.modMain.modSpectrum";
    const char* const meter = "plugin.modMain.modMeterOut";
    const char* const peak = "plugin.modMain.modTESK.modStatsPeak";
    const char* const rms = "plugin.modMain.modTESK.modStatsRMS";
    for (const char* slot : {spectrum, meter, peak, rms}) listen(slot);
    // The first program averages over 2 s; a short time lets the start of
    // the sine fade from the curve within the run.
    change("modTESK.spectrum-params.avgtime", {0.5});
    run(2.0);
    EXPECT_EQ(maxError, 0.0);
    const std::map<std::string, std::vector<Record>> posted = pull();
    for (const char* slot : {spectrum, meter, peak, rms}) {
        SCOPED_TRACE(slot);
        auto it = posted.find(slot);
        ASSERT_NE(it, posted.end());
        const std::map<int32_t, Record> last = newest(it->second);
        ASSERT_EQ(last.size(), size_t(kHostChannels));
        for (const auto& [ch, r] : last) {
            SCOPED_TRACE("channel " + std::to_string(ch));
            ASSERT_TRUE(ch >= 0 && ch < kHostChannels);
            const double a = kAmp[ch];
            if (slot == spectrum) {
                EXPECT_EQ(r.blockSize, 2048);
                ASSERT_EQ(r.bins.size(), size_t(r.blockSize / 2 + 1));
                size_t top = 0;
                for (size_t k = 1; k < r.bins.size(); ++k)
                    if (r.bins[k] > r.bins[top]) top = k;
                EXPECT_EQ(top, size_t(kSineBin));
                // Far from the sine the Hann window leaves next to nothing.
                for (size_t k : {size_t(0), size_t(kSineBin / 2), size_t(kSineBin * 4)})
                    EXPECT_LT(r.bins[k], 1e-6 * r.bins[top]) << k;
            } else if (slot == meter) {
                EXPECT_NEAR(r.value1, a / std::sqrt(2.0), 0.01 * a);
                EXPECT_NEAR(r.value2, a, 1e-9);
            } else if (slot == peak) {
                EXPECT_EQ(r.value1, 0.0);            // no clipped sample
                EXPECT_NEAR(r.value2, a, 2e-3 * a);  // true peak of a sampled peak
                EXPECT_GE(r.value2, a * (1.0 - 1e-9));
            } else {
                EXPECT_NEAR(r.value1, a / std::sqrt(2.0), 1e-3 * a);
            }
        }
    }
    // Not listened to: nothing posted.
    EXPECT_EQ(posted.count("plugin.modMain.modMeterIODiff"), 0u);
}

}  // namespace
