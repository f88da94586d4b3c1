// What the whole-instance benchmarks share: the analysis slots of the default
// instance, a settings folder of the run, the plug-in module's start-up, a
// host binding that passes nothing on, deterministic pink noise and a count
// of the records of a pull.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "Audio/CAudioVizCollector.h"
#include "Audio/CAudioVizData.h"
#include "Audio/CAudioWrapper.h"
#include "BenchUtil.h"
#include "Core/CApplication.h"
#include "Core/CResourceReader.h"
#include "Core/CString.h"
#include "Core/CSystem.h"
#include "Core/CWriteSeqBuffer.h"
#include "Other/CParamMessage.h"
#include "Startup/AppLayers.h"

namespace instancebench {

inline const char* const kSlots[] = {"plugin.modMain.modSpectrum",
                                     "plugin.modMain.modMeterOut",
                                     "plugin.modMain.modMeterIODiff",
                                     "plugin.modMain.modTESK.modStatsPeak",
                                     "plugin.modMain.modTESK.modStatsRMS",
                                     "plugin.modMain.modCorrelation.modMeterCorr",
                                     "plugin.modMain.modCorrelation.modMeterRLDiff"};

// The settings folder of the run: new and empty, removed at exit.
struct CPrefsFolder {
    CPrefsFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tesk-bench-XXXXXX").string();
        if (mkdtemp(pattern.data())) path = pattern + "/";
    }
    ~CPrefsFolder() {
        if (!path.empty()) std::filesystem::remove_all(path);
    }
    std::string path;
};

// The plug-in module's start-up, once: layers, embedded resources, the
// application and its shared description, with settings from an empty
// folder. `before` runs first (once), on the calling thread; what it returns
// lives until the start-up is done.
template <class F>
bool startApplication(F before) {
    static const bool started = [&before] {
        static CPrefsFolder prefs;
        if (prefs.path.empty()) return false;
        [[maybe_unused]] const auto scope = before();
        const qel::CString folder(prefs.path.c_str());
        qel::CSystem::overrideUserPrefsFolder(&folder);
        qel::appInstallLayers();
        qel::appInitStatics();
        qel::resourceSetAppTable(qel::resourceEmbeddedTable());
        return benchutil::check(qel::CApplication::createInstance(), "application");
    }();
    return started;
}

// A host binding that passes nothing on.
class CBenchWrapper : public qel::CAudioWrapper {
public:
    void updateHostParam(int32_t, double) override {}
    void onProgramChanged(const qel::CUpdateRecord*) override {}
    void beginEdit(int32_t) override {}
    void endEdit(int32_t) override {}
};

// Deterministic pink noise (white noise through a three-pole pinking filter)
// at about -18 dBFS RMS; the seed makes each channel its own.
inline std::vector<float> pinkNoise(int32_t frames, uint64_t seed) {
    std::vector<float> out(static_cast<size_t>(frames));
    uint64_t s = seed;
    double b0 = 0.0, b1 = 0.0, b2 = 0.0;
    for (int32_t i = 0; i < frames; ++i) {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        const double white = static_cast<double>(s >> 11) * 0x1p-53 * 2.0 - 1.0;
        b0 = 0.99765 * b0 + white * 0.0990460;
        b1 = 0.96300 * b1 + white * 0.2965164;
        b2 = 0.57000 * b2 + white * 1.0526913;
        out[size_t(i)] = static_cast<float>(0.045 * (b0 + b1 + b2 + white * 0.1848));
    }
    return out;
}

// The number of records in one pull, or -1 when it cannot be read.
inline int32_t countRecords(qel::CAudioVizCollector* viz) {
    qel::CWriteSeqBuffer buffer;
    if (!benchutil::check(viz->writeVizData(buffer, 30.0), "pull")) return -1;
    std::vector<uint8_t> bytes(buffer.getSize());
    buffer.copyTo(bytes.data());
    qel::CParamMessageReader in;
    in.point(bytes.data(), static_cast<int32_t>(bytes.size()), 0);
    struct Counter : qel::CAudioVizDataSink {
        void takeVizData(const qel::CString&, qel::CAudioVizData* record) override {
            delete record;
            ++total;
        }
        int32_t total = 0;
    } counter;
    double time = 0.0;
    if (!benchutil::check(qel::readVizDataBody(in, time, counter), "pull")) return -1;
    return counter.total;
}

}  // namespace instancebench
