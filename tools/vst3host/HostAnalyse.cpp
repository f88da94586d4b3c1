/*
 * Runs planar audio through an in-process plug-in instance and turns the analysis it sends into
 * readings and text. startHostApplication has to succeed first; runAnalyse then builds a wrapper
 * and a small editor tree on a manual-clock loop, feeds blocks, and pulls records into
 * CReadingsCollector, which keeps the last one for each slot and channel. Only after the last pull
 * are those records and the current parameter values combined into a CAnalyseResult. formatAnalyse
 * works on that result alone, so it can be called at any time later.
 */
#include "HostAnalyse.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>

#include "Audio/CAudioExtParam.h"
#include "Audio/CAudioInterfaceClient.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioVizData.h"
#include "Audio/CAudioWrapper.h"
#include "Core/CApplication.h"
#include "Core/CAttrMap.h"
#include "Core/CLog.h"
#include "Core/CObject.h"
#include "Core/CResourceReader.h"
#include "Core/CSystem.h"
#include "Other/CParamMessage.h"
#include "Startup/AppLayers.h"
#include "UI/CLevelMeterBase.h"
#include "UI/Controls/CSpectrumCurve.h"
#include "platform/MainLoop.h"

namespace qel {
namespace host {

namespace {

// The slot constants serve twice: runAnalyse registers listeners with them, and the collected
// records are filtered or looked up by the same text. Both uses have to go on sharing one
// constant, or records arrive and are never found.
const char* const kSpectrumSlot = "plugin.modMain.modSpectrum";
const char* const kMeterSlot = "plugin.modMain.modMeterOut";
const char* const kPeakSlot = "plugin.modMain.modTESK.modStatsPeak";
const char* const kLevelSlot = "plugin.modMain.modTESK.modStatsRMS";
const char* const kCorrelationSlot = "plugin.modMain.modCorrelation.modMeterCorr";
// These paths are read through paramValue, which answers a fallback when a path is not found. A
// misspelt path therefore gives no error: a switch reads as off and a gain as 1.
const char* const kTruePeakParam = "plugin.modMain.modTESK.true-peak";
const char* const kLoudnessParam = "plugin.modMain.modTESK.outmeter-params.ebu128enable";
const char* const kGainParam = "plugin.modMain.modTESK.outmeter-params.gain";
const char* const kPeakGainParam = "plugin.modMain.modTESK.outmeter-params.peakgain";
const char* const kAlign0dBParam = "plugin.modMain.modTESK.spectrum-params.align0db";
const char* const kMeterExtName = "Meterin";
// The "out-format" of the editor's output meter read-outs.
const char* const kMeterReadOutFormat = "%0.1f";

// Pulls per second of audio, and also the loop's time step of 1/40 = 0.025 s. The connector in
// openEditorTree is given the same rate as the text "40", so the two change together.
constexpr double kPullRate = 40.0;
// The error text in runAnalyse spells this limit out as 4096, so a new value has to be entered
// there too.
constexpr int32_t kMaxBlockSize = 4096;
constexpr int32_t kPeakCount = 5;
// Seconds of audio the integrated loudness covers at most.
constexpr double kLoudnessSpan = 300.0;
// Steps per bin at which a peak's top is looked for on the drawn curve.
constexpr int32_t kPeakSteps = 64;

// The UTF-8 string is held in a local because c8() points into it until std::string has made its
// copy.
std::string text(const CString& s) {
    const CString u = s.toUtf8();
    return std::string(u.c8(), static_cast<size_t>(u.length()));
}

// For amplitudes, not powers: 1.0 gives 0 dB and 0.5 about -6.02 dB. Zero, negative and NaN input
// all fail the comparison and give -inf, so callers need no check of their own.
double dB(double v) { return v > 0.0 ? 20.0 * std::log10(v) : -std::numeric_limits<double>::infinity(); }

// A meter record's value as the editor's meter read-outs show it.
std::string meterReadOut(double linear) {
    return text(CLevelMeterBase::formatLevel(CString(kMeterReadOutFormat), levelMeterToDb(linear)));
}

// Stand-in host binding (passes nothing on) until the VST3 binding replaces it.
class CHostWrapper : public CAudioWrapper {
protected:
    void onProgramChanged(const CUpdateRecord*) override {}
    void beginEdit(int32_t) override {}
    void endEdit(int32_t) override {}

public:
    void updateHostParam(int32_t, double) override {}
};

// Keeps the last record of each listened slot and channel.
class CReadingsCollector : public CAudioInterfaceVizProcessor, CAudioVizDataSink {
public:
    struct CSpectrum {
        std::vector<double> values;
        double sampleRate = 0.0;
        int32_t blockSize = 0;
    };
    struct CMeter {
        double primary = 0.0;
        double secondary = 0.0;
    };

    void onStartViz() override {}
    void onStopViz() override {}
    void onClearClient() override {}
    // The collector passes itself as the sink, so the records read from the message come back
    // through takeVizData. The time stamp has to be read but is not used.
    CErrorTrace* onVizData(CInputStream& in) override {
        double time = 0.0;
        return QEL_PASS(readVizDataBody(in, time, *this));
    }
    // Owns the record and deletes it whether or not take kept something, so take has to copy
    // whatever should outlive this call.
    void takeVizData(const CString& slot, CAudioVizData* record) override {
        if (record) take(text(slot), *record);
        delete record;
    }
    // The slot names are not wanted here, so the rest of the message is skipped. Only a
    // CParamMessageReader can tell how much is left; another kind of stream is left at its
    // position.
    CErrorTrace* onExportSlotNames(CInputStream& in) override {
        if (auto* reader = dynamic_cast<CParamMessageReader*>(&in))
            return QEL_PASS(in.skip(reader->size() - reader->position()));
        return nullptr;
    }

    // Keyed by channel. Each new record overwrites the entry, so after the run it holds the last
    // one received.
    std::map<int32_t, CSpectrum> spectra;
    // Keyed by slot name first, then by channel; a slot that sent nothing has no entry at all.
    std::map<std::string, std::map<int32_t, CMeter>> meters;

private:
    // Sorts a record by its dynamic type. Records of other types, and records of any group but 0,
    // are dropped without an error.
    void take(const std::string& slot, const CAudioVizData& r) {
        if (const auto* s = dynamic_cast<const CAudioVizDataSpectrum*>(&r)) {
            if (slot != kSpectrumSlot || r.group != 0) return;
            CSpectrum& to = spectra[r.channel];
            // Copies the bins themselves, since the record's own array goes away with the record
            // in takeVizData.
            to.values.assign(s->values.data, s->values.data + s->values.count);
            to.sampleRate = s->sampleRate;
            to.blockSize = s->blockSize;
        } else if (const auto* m = dynamic_cast<const CAudioVizDataMeter*>(&r)) {
            if (r.group != 0) return;
            meters[slot][r.channel] = CMeter{m->primaryValue, m->secondaryValue};
        }
    }
};

// Reads the first stored value of the parameter. `otherwise` covers two cases alike: the name
// leads to no parameter, or the parameter's storage holds no element.
double paramValue(CAudioWrapper& wrapper, const char* name, double otherwise) {
    CAudioParam* p = wrapper.getParamCollector()->findParamRemapped(CString(name));
    if (!p || p->getStorage().getElementCount(0) < 1) return otherwise;
    return p->getStorage().getValue(0, 0, 0);
}

// Compares the names as UTF-8 and answers the first match, or null when there is none. A null list
// simply ends the loop before its first turn.
CAudioExtParam* findExtParam(CAudioWrapper& wrapper, const char* extName) {
    CAudioExtParamList* list = wrapper.getExtParamList();
    for (int32_t i = 0; list && i < list->getCount(); ++i) {
        CAudioExtParam* p = list->getItem(i);
        if (p && text(p->getExtName()) == extName) return p;
    }
    return nullptr;
}

// Sets the host parameter of the output-metering type to `mode` as a host would; the
// main loop carries the type's settings on.
CErrorTrace* selectMeterMode(CAudioWrapper& wrapper, platform::CMainLoop& loop, const char* mode) {
    CAudioExtParam* meter = findExtParam(wrapper, kMeterExtName);
    if (!meter) return QEL_ERROR("the instance has no host parameter \"%1\"", kMeterExtName);
    // Parsing gives no sign of an unknown text, so the value is formatted back and compared. A
    // mode the parameter does not know comes back as some other text and is refused before
    // anything is set.
    const double x = meter->parseNormalized(CString(mode));
    if (text(meter->formatNormalized(x)) != mode)
        return QEL_ERROR("the host parameter \"%1\" has no state \"%2\"", kMeterExtName, mode);
    meter->setNormalized(x);
    // One step of 25 ms lets the loop carry the change on; the text is then read once more, this
    // time from the parameter's current value, to see that it held.
    loop.advance(1.0 / kPullRate);
    if (text(meter->formatCurrent()) != mode)
        return QEL_ERROR("the host parameter \"%1\" did not take \"%2\"", kMeterExtName, mode);
    return nullptr;
}

CErrorTrace* makeChild(CObject* owner, const char* tag, const char* name, const CAttrMap* attrs, CObject** out) {
    *out = nullptr;
    return QEL_PASS(owner->createChild(out, CString(tag), CString(name), false, attrs));
}

// The editor side: a root naming the instance root, its event bridge, the
// client connector and the interface client.
CErrorTrace* openEditorTree(CObject* instanceRoot, CObject** root, CAudioInterfaceClient** client) {
    *client = nullptr;
    *root = nullptr;
    // From here on *root may hold an object even when a later step fails. The caller destroys
    // whatever it finds there, so the error returns below need no clean-up.
    if (CErrorTrace* e = CApplication::initRootObject(CApplication::getInstance(), root, CString())) return QEL_PASS(e);
    // Set before any child is created, so that the instance root is already known to the tree when
    // the connector is made.
    if (CErrorTrace* e = (*root)->setAttrPointer(CString("BaseConnectorRootPtr"), instanceRoot, true))
        return QEL_PASS(e);
    CObject* ui = nullptr;
    if (CErrorTrace* e = makeChild(*root, "ui:ui-event-bridge", "ui", nullptr, &ui)) return QEL_PASS(e);
    CAttrMap connector;
    connector.setString("base-connector", "plugin.interface-base-connector");
    connector.setString("timer-tag", "core:timer");
    connector.setString("fps", "40");
    CObject* made = nullptr;
    if (CErrorTrace* e = makeChild(ui, "other:param-interface-client-connector-uni", "interface-client-connector",
                                   &connector, &made))
        return QEL_PASS(e);
    CAttrMap c;
    // Names the child made just above. The connector has to exist first, and the two strings have
    // to change together.
    c.setString("client-connector", "^interface-client-connector");
    if (CErrorTrace* e = makeChild(ui, "audio:interface-client", "interface-client", &c, &made)) return QEL_PASS(e);
    *client = dynamic_cast<CAudioInterfaceClient*>(made);
    if (!*client) return QEL_ERROR("the interface client has the wrong class");
    return nullptr;
}

}  // namespace

// A channel without a peak reading takes no part. One with a peak of 0 gives -inf, which never
// exceeds the starting value, so silence and missing readings answer alike.
double CAnalyseResult::peakDb() const {
    double best = -std::numeric_limits<double>::infinity();
    for (const CChannelReadings& c : channels)
        if (c.hasPeak && dB(c.peak) > best) best = dB(c.peak);
    return best;
}

// Squares each linear level to get its power and sums over the channels that have one. With two
// channels at 0.1 the sum is 0.02: about -16.99 dB as loudness, but -20 dB as RMS, where the sum
// is halved first.
double CAnalyseResult::levelDb() const {
    double sum = 0.0;
    int32_t n = 0;
    for (const CChannelReadings& c : channels) {
        if (!c.hasLevel) continue;
        sum += c.level * c.level;
        ++n;
    }
    // Written as !(sum > 0.0) so that a NaN sum ends here as well, and the division by n below
    // never sees zero.
    if (n == 0 || !(sum > 0.0)) return -std::numeric_limits<double>::infinity();
    // Loudness: channels add in power, as the "Integrated" read-out adds a
    // group's. RMS: the mean power.
    return 10.0 * std::log10(loudnessOn ? sum : sum / n);
}

double CAnalyseResult::crestDb() const {
    double best = -std::numeric_limits<double>::infinity();
    for (const CChannelReadings& c : channels)
        if (c.hasLevel && dB(c.crest) > best) best = dB(c.crest);
    return best;
}

// The static is initialised by the first call only, so a different settingsFolder in a later call
// has no effect.
CErrorTrace* startHostApplication(const char* settingsFolder) {
    static CErrorTrace* const failure = [settingsFolder] {
        // No settings folder: every setting reads its embedded default and
        // nothing is written.
        const CString folder(settingsFolder ? settingsFolder : "");
        // The folder is set before the layers, the statics and the application come up, so that
        // whatever settings they read already follow it.
        CSystem::overrideUserPrefsFolder(&folder);
        appInstallLayers();
        appInitStatics();
        logStartAppLog();
        resourceSetAppTable(resourceEmbeddedTable());
        return CApplication::createInstance();
    }();
    if (!failure) return nullptr;
    // The first failure stays in the static for the life of the process. Each call builds a new
    // trace from its first line, because the caller takes over the trace it is given.
    CString message = failure->lines.count() > 0 ? failure->lines[0] : CString("start-up failed");
    return QEL_ERROR("application start-up failed: %1", message);
}

std::vector<CSpectrumPeak> findSpectrumPeaks(const double* levels, int32_t n, double sampleRate, int32_t blockSize,
                                             int32_t count) {
    std::vector<CSpectrumPeak> peaks;
    // A peak needs a neighbour on both sides, hence at least three bins; the first and last bin
    // are never reported as peaks.
    if (!levels || n < 3 || blockSize <= 0 || !(sampleRate > 0.0)) return peaks;
    for (int32_t k = 1; k + 1 < n; ++k) {
        const double a = levels[k - 1], b = levels[k], g = levels[k + 1];
        // Strict on the left and not on the right, so two equal top bins count once: in -20, -10,
        // -10, -20 only the first -10 passes.
        if (!(b > a && b >= g)) continue;
        // Vertex of the parabola through the three bins, as an offset from bin k. For -12, -6, -8:
        // d = -8, and p = 0.5 * (-4) / (-8) = 0.25, so the top lies a quarter bin to the right.
        // The test above keeps p within half a bin.
        const double d = a - 2.0 * b + g;
        const double p = d < 0.0 ? 0.5 * (a - g) / d : 0.0;
        // The top of the curve the editor draws through the bins around.
        double top = b;
        // Samples the drawn curve from bin k - 1 to bin k + 1 at 129 points. The search starts
        // from b, so the result is never below the bin's own level.
        for (int32_t j = 0; j <= 2 * kPeakSteps; ++j)
            top = std::max(top, CSpectrumCurve::interpolate(levels, n, k - 1 + double(j) / kPeakSteps));
        // One bin is sampleRate / blockSize wide: at 48000 Hz and 4096 points, k = 10 with p =
        // 0.25 gives 10.25 * 11.71875, about 120.1 Hz.
        peaks.push_back(CSpectrumPeak{(k + p) * sampleRate / blockSize, top});
    }
    // Stable, so peaks of equal level stay in ascending order of frequency. The cut to `count`
    // comes after it, or strong peaks at high frequencies would be lost.
    std::stable_sort(peaks.begin(), peaks.end(),
                     [](const CSpectrumPeak& x, const CSpectrumPeak& y) { return x.db > y.db; });
    if (static_cast<int32_t>(peaks.size()) > count) peaks.resize(static_cast<size_t>(count));
    return peaks;
}

// The argument checks return at once, as nothing has been set up yet. Past them, failures are
// carried in e to the end of the function, so that the tree, the wrapper and the main loop are
// always put away. `out` is filled only when every step of the set-up succeeded.
CErrorTrace* runAnalyse(const CHostAudio& audio, int32_t blockSize, bool is64Bit, CAnalyseResult& out,
                        const char* meterMode) {
    out = CAnalyseResult();
    const int32_t channels = static_cast<int32_t>(audio.channels.size());
    if (channels < 1 || channels > CAudioWrapper::kMaxHostChannels)
        return QEL_ERROR("%1 channels: 1 to 16 are supported", CString::fromInt(channels));
    // The processing loop uses one position for all channels, so a shorter one would be read past
    // its end.
    for (const std::vector<double>& ch : audio.channels)
        if (ch.size() != audio.channels[0].size()) return QEL_ERROR("channels of different lengths");
    // Stated as the accepted range and then negated, so that a NaN rate is refused too.
    if (!(audio.sampleRate >= 8000.0 && audio.sampleRate <= 768000.0))
        return QEL_ERROR("sample rate out of range (8000 to 768000 Hz)");
    if (blockSize < 1 || blockSize > kMaxBlockSize)
        return QEL_ERROR("block size %1 out of range (1 to 4096)", CString::fromInt(blockSize));

    platform::CMainThreadGuard mainThread;
    platform::CMainLoop loop(platform::CMainLoop::Clock::manual);
    // The manual loop has to be the main loop before the wrapper is created, and the previous one
    // is kept to be put back at the end.
    platform::CMainLoop* previousLoop = platform::setMainLoop(&loop);

    CReadingsCollector readings;
    CHostWrapper* wrapper = new CHostWrapper();
    CObject* editorRoot = nullptr;
    CAudioInterfaceClient* client = nullptr;
    CErrorTrace* e = wrapper->init();
    if (!e) {
        // Rate, channel counts and sample formats are set between init and finishInit, so the
        // instance is completed with the format of this run.
        wrapper->setSampleRate(audio.sampleRate);
        wrapper->setChannelCounts(channels, channels, 0);
        wrapper->setInputFormat(is64Bit, false);
        wrapper->setOutputFormat(is64Bit, false);
        wrapper->finishInit();
        if (meterMode) e = selectMeterMode(*wrapper, loop, meterMode);
    }
    if (!e) e = openEditorTree(wrapper->getRootObject(), &editorRoot, &client);
    if (!e) {
        client->setVizProcessor(&readings);
        for (const char* slot : {kSpectrumSlot, kMeterSlot, kPeakSlot, kLevelSlot, kCorrelationSlot})
            client->addVizListener(-1, CString(slot));
        // Gives the loop one turn with the listeners already added, before the first block is
        // processed.
        loop.advance(1.0 / kPullRate);

        const int64_t frames = audio.frameCount();
        std::vector<std::vector<float>> in32, out32;
        std::vector<std::vector<double>> out64(static_cast<size_t>(channels), std::vector<double>(blockSize));
        // 32-bit input is converted a block at a time.
        if (!is64Bit) {
            in32.assign(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(blockSize)));
            out32.assign(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(blockSize)));
        }
        // Entries past `channels` stay null. The output pointers are set once, since those buffers
        // never change size; the input pointers are set anew for each block.
        const void* inputs[CAudioWrapper::kMaxHostChannels] = {};
        void* outputs[CAudioWrapper::kMaxHostChannels] = {};
        for (int32_t c = 0; c < channels; ++c)
            outputs[c] = is64Bit ? static_cast<void*>(out64[size_t(c)].data()) : out32[size_t(c)].data();

        // Audio time drives the clock: a pull after every 1/40 s of audio.
        const double pullFrames = audio.sampleRate / kPullRate;
        // At 48000 Hz a pull is due every 1200 frames. With blocks of 512 the first comes after
        // the third block (1536) and the second after the fifth (2560). Kept as a double, because
        // 44100 Hz gives 1102.5 frames and rounding would drift.
        double nextPull = pullFrames;
        wrapper->startProcessing();
        for (int64_t pos = 0; pos < frames;) {
            // The last block may be shorter: 48000 frames in blocks of 512 end with one of 384.
            const int32_t n = static_cast<int32_t>(frames - pos < blockSize ? frames - pos : blockSize);
            for (int32_t c = 0; c < channels; ++c) {
                const double* from = audio.channels[size_t(c)].data() + pos;
                // In 64-bit mode the plug-in reads the caller's audio directly; only 32-bit mode
                // goes through the scratch buffers.
                if (!is64Bit) std::transform(from, from + n, in32[size_t(c)].begin(), toFloatSample);
                inputs[c] = is64Bit ? static_cast<const void*>(from) : in32[size_t(c)].data();
            }
            wrapper->processBlock(inputs, outputs, n);
            pos += n;
            // A loop and not a single test, because one block can span several pulls: 4096 frames
            // at 48000 Hz pass 1200, 2400 and 3600, which makes three.
            while (static_cast<double>(pos) >= nextPull) {
                client->requestVizData(kPullRate);
                loop.advance(1.0 / kPullRate);
                nextPull += pullFrames;
            }
        }
        wrapper->stopProcessing();
        // Fetches what was analysed since the last regular pull; without it the end of the audio
        // would be missing from the readings.
        client->requestVizData(kPullRate);
        loop.advance(1.0 / kPullRate);
        // The collector is a local, so the client is made to let go of it before the tree is taken
        // down.
        client->setVizProcessor(nullptr);

        out.sampleRate = audio.sampleRate;
        out.frames = frames;
        out.blockSize = blockSize;
        out.is64Bit = is64Bit;
        out.truePeakOn = paramValue(*wrapper, kTruePeakParam, 0.0) >= 0.5;
        out.loudnessOn = paramValue(*wrapper, kLoudnessParam, 0.0) >= 0.5;
        out.spectrumAligned = paramValue(*wrapper, kAlign0dBParam, 0.0) >= 0.5;
        // The statistics carry the meter's gains; the readings are without.
        const double gain = paramValue(*wrapper, kGainParam, 1.0);
        // A peak carries both factors and a level only the first: with gains of 2.0 and 1.5 a peak
        // is divided by 3.0 and a level by 2.0.
        const double peakGain = gain * paramValue(*wrapper, kPeakGainParam, 1.0);
        if (CAudioExtParam* meter = findExtParam(*wrapper, kMeterExtName)) out.meterMode = text(meter->formatCurrent());
        // One record stream for the pair: its first channel's.
        auto corr = readings.meters.find(kCorrelationSlot);
        // The inner map is ordered by channel, so begin() is the lowest channel that sent a
        // record.
        if (corr != readings.meters.end() && !corr->second.empty()) {
            out.hasCorrelation = true;
            out.correlation = corr->second.begin()->second.primary;
        }
        out.channels.resize(static_cast<size_t>(channels));
        for (int32_t c = 0; c < channels; ++c) {
            CChannelReadings& r = out.channels[size_t(c)];
            auto s = readings.spectra.find(c);
            if (s != readings.spectra.end()) {
                const auto& sp = s->second;
                r.spectrumRate = sp.sampleRate;
                r.spectrumBlock = sp.blockSize;
                // Levels as the editor's spectrum draws them at slope 0.
                const double correction = CSpectrumCurve::levelCorrection(sp.blockSize, out.spectrumAligned);
                std::vector<double> levels(sp.values.size());
                // Converts each bin to dB before the peaks are sought, since both the parabola and
                // the drawn curve work on dB levels.
                for (size_t k = 0; k < levels.size(); ++k) levels[k] = CSpectrumCurve::toDb(sp.values[k]) + correction;
                r.peaks = findSpectrumPeaks(levels.data(), static_cast<int32_t>(levels.size()), sp.sampleRate,
                                            sp.blockSize, kPeakCount);
            }
            // Looks up with find and not with [], so that asking for an absent slot or channel
            // adds no empty entry that would pass for a reading.
            auto find = [&](const char* slot, CReadingsCollector::CMeter& m) {
                auto bySlot = readings.meters.find(slot);
                if (bySlot == readings.meters.end()) return false;
                auto byChannel = bySlot->second.find(c);
                if (byChannel == bySlot->second.end()) return false;
                m = byChannel->second;
                return true;
            };
            CReadingsCollector::CMeter m;
            // The assignment inside the condition is meant: it stores the flag and tests it in one
            // go.
            if ((r.hasMeter = find(kMeterSlot, m))) {
                r.meterPrimary = m.primary;
                r.meterSecondary = m.secondary;
            }
            if ((r.hasPeak = find(kPeakSlot, m))) {
                r.clips = m.primary;
                // A gain of zero has wiped out the value, so the reading becomes 0, which dB turns
                // into -inf, in place of a division by zero.
                r.peak = peakGain > 0.0 ? m.secondary / peakGain : 0.0;
            }
            if ((r.hasLevel = find(kLevelSlot, m))) {
                r.level = gain > 0.0 ? m.primary / gain : 0.0;
                r.crest = m.secondary;
            }
        }
    }

    // The editor tree goes first, as it points at the instance root; then the wrapper. One more
    // pass lets the loop finish work they left behind while it is still the main loop, and the
    // previous loop returns before this one goes out of scope.
    if (editorRoot) editorRoot->destroy();
    delete wrapper;
    loop.runOnePass();
    platform::setMainLoop(previousLoop);
    return e;
}

std::string formatAnalyse(const CAnalyseResult& r) {
    std::string s;
    char line[256];
    // Appends one formatted piece. The buffer is shared by all calls and cuts a piece at 255
    // characters.
    auto add = [&](const char* fmt, auto... args) {
        std::snprintf(line, sizeof line, fmt, args...);
        s += line;
    };
    add("analyse: %.2f s, %d channels at %.0f Hz in %d-frame blocks, %s\n",
        r.sampleRate > 0.0 ? static_cast<double>(r.frames) / r.sampleRate : 0.0, static_cast<int>(r.channels.size()),
        r.sampleRate, r.blockSize, r.is64Bit ? "64-bit" : "32-bit");
    // Goes over the channels once for each kind of reading, so the lines are grouped by kind and
    // not by channel. Channels are numbered from 0 in the text.
    for (size_t c = 0; c < r.channels.size(); ++c) {
        const CChannelReadings& ch = r.channels[c];
        add("spectrum peaks (ch %d):", static_cast<int>(c));
        if (ch.peaks.empty()) s += " none";
        for (size_t i = 0; i < ch.peaks.size(); ++i)
            add("%s %.1f Hz %.1f dB", i ? "," : "", ch.peaks[i].hz, ch.peaks[i].db);
        if (!ch.peaks.empty())
            add(" (dB as the editor's spectrum draws them at slope 0, Align 0 dB %s; %d-point spectrum)",
                r.spectrumAligned ? "on" : "off", ch.spectrumBlock);
        s += "\n";
    }
    for (size_t c = 0; c < r.channels.size(); ++c) {
        const CChannelReadings& ch = r.channels[c];
        if (!ch.hasMeter) {
            add("meter (ch %d): none\n", static_cast<int>(c));
            continue;
        }
        // The strings made by meterReadOut live until the end of this statement, which is long
        // enough for the pointers passed to add.
        add("meter \"%s\" (ch %d): level %s, peak %s (as displayed)\n", r.meterMode.c_str(), static_cast<int>(c),
            meterReadOut(ch.meterPrimary).c_str(), meterReadOut(ch.meterSecondary).c_str());
    }
    const char* peakUnit = r.truePeakOn ? "dBTP" : "dBFS";
    for (size_t c = 0; c < r.channels.size(); ++c) {
        const CChannelReadings& ch = r.channels[c];
        if (ch.hasPeak)
            add("%s (ch %d): %.2f %s, %.0f clipped\n", r.truePeakOn ? "true peak" : "peak", static_cast<int>(c),
                dB(ch.peak), peakUnit, ch.clips);
        if (ch.hasLevel && r.loudnessOn)
            add("loudness (ch %d): %.2f LUFS of this channel alone, crest %.2f dB\n", static_cast<int>(c), dB(ch.level),
                dB(ch.crest));
        else if (ch.hasLevel)
            add("RMS (ch %d): %.2f dBFS, crest %.2f dB\n", static_cast<int>(c), dB(ch.level), dB(ch.crest));
    }
    // The summary lines are written even when no channel had a reading; they then show -inf.
    add("%s: %.2f %s\n", r.truePeakOn ? "true peak" : "peak", r.peakDb(), peakUnit);
    if (r.loudnessOn) {
        // Past 3,000 gating blocks the statistics keep the newest.
        const bool windowed = r.sampleRate > 0.0 && static_cast<double>(r.frames) > kLoudnessSpan * r.sampleRate;
        // The note on the last five minutes appears only for longer audio: at 48000 Hz, above
        // 14,400,000 frames.
        add("integrated loudness: %.2f LUFS of the %d channel%s together, as \"Integrated\" shows them%s\n",
            r.levelDb(), static_cast<int>(r.channels.size()), r.channels.size() == 1 ? "" : "s",
            windowed ? ": the last 5 minutes, gated against the whole file" : "");
    } else {
        add("RMS: %.2f dBFS\n", r.levelDb());
    }
    add("maximum crest: %.2f dB\n", r.crestDb());
    if (r.hasCorrelation) add("correlation: %.2f\n", r.correlation);
    return s;
}

}  // namespace host
}  // namespace qel
