// The bundle loaded as a host loads it, its blocks run on threads the host
// makes: no system allocation, mutex wait or file call, from the first block
// of each thread on.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "HostLoader.h"
#include "HostObjects.h"
#include "HostPlugin.h"
#include "Signal.h"
#include "Startup/RealtimeCounter.h"
#include "support/ErrorText.h"

using namespace qel;
using namespace qel::host;
using qeltest::takeMessage;

namespace {

// The bundle loaded, its effect opened and started in stereo with `frames`
// frame blocks, 20 blocks run; then `test`, the stop and the unload.
void withStartedPlugin(int32_t frames, const std::function<void(CPluginInstance&, CProcessRig&)>& test) {
    CHostLoader loader;
    ASSERT_EQ(takeMessage(loader.load(TESK_VST3_BUNDLE)), "");
    {
        vst::PClassInfo info{};
        ASSERT_TRUE(findEffectClass(loader.factory(), info));
        CPluginInstance plugin;
        ASSERT_EQ(takeMessage(plugin.open(loader.factory(), info.cid)), "");
        const CHostAudio signal = makeDefaultSignal(48000.0, 48000);
        CProcessRig rig(signal, frames, false);
        ASSERT_EQ(takeMessage(rig.start(plugin.processor, plugin.component)), "");
        for (int i = 0; i < 20; ++i) ASSERT_EQ(rig.process(plugin.processor, frames), vst::kResultOk);
        test(plugin, rig);
        EXPECT_TRUE(rig.outputFinite());
        rig.stop(plugin.processor, plugin.component);
    }
    EXPECT_EQ(takeMessage(loader.unload()), "");
}

std::string describe(const rtcount::Counts& counts) {
    return "allocations " + std::to_string(counts.allocations) + ", mutex waits " + std::to_string(counts.mutexWaits) +
           ", file calls " + std::to_string(counts.fileCalls);
}

TEST(HostRealtime, FirstBlockOnEachNewThreadIsQuiet) {
    withStartedPlugin(512, [](CPluginInstance& plugin, CProcessRig& rig) {
        for (int t = 0; t < 4; ++t) {
            rtcount::Counts counts;
            vst::tresult result = vst::kResultFalse;
            std::thread audio([&] {
                rtcount::Armed armed;
                for (int i = 0; i < 4; ++i) result = rig.process(plugin.processor, 512);
                counts = armed.counts();
            });
            audio.join();
            EXPECT_EQ(result, vst::kResultOk);
            EXPECT_TRUE(counts.isZero()) << "thread " << t << ": " << describe(counts);
        }
    });
}

// Every parameter a host automates (all but the program).
std::vector<vst::ParamID> automatedParams(CPluginInstance& plugin) {
    std::vector<vst::ParamID> ids;
    for (vst::int32 i = 0; i < plugin.controller->getParameterCount(); ++i) {
        vst::ParameterInfo p{};
        EXPECT_EQ(plugin.controller->getParameterInfo(i, p), vst::kResultTrue);
        if (!(p.flags & vst::ParameterInfo::kIsProgramChange)) ids.push_back(p.id);
    }
    return ids;
}

// Dense automation in `calls` calls of `frames` frames each: every
// externalised parameter with as many points as a queue holds, several at
// each offset. What the calls cost on the host's audio thread, counted.
void runDenseAutomation(CPluginInstance& plugin, CProcessRig& rig, int calls, int32_t frames) {
    const std::vector<vst::ParamID> automated = automatedParams(plugin);
    ASSERT_GE(automated.size(), 2u);
    rtcount::Counts counts;
    std::thread audio([&] {
        for (int call = 0; call < calls; ++call) {
            for (vst::ParamID id : automated) {
                CHostParamQueue& queue = rig.changes->queue(id);
                for (vst::int32 point = 0; point < 64; ++point) {
                    vst::int32 index = 0;
                    queue.addPoint(point / 4 * 16, ((call + point) % 5) / 4.0, index);
                }
            }
            rtcount::Armed armed;
            EXPECT_EQ(rig.process(plugin.processor, frames), vst::kResultOk);
            counts += armed.counts();
        }
    });
    audio.join();
    EXPECT_TRUE(counts.isZero()) << describe(counts);
}

// A host that writes dense automation in every block. The blocks allocate,
// wait and touch files never.
TEST(HostRealtime, DenseAutomationIsQuiet) {
    withStartedPlugin(256, [](CPluginInstance& plugin, CProcessRig& rig) { runDenseAutomation(plugin, rig, 40, 256); });
}

// A host may split a parameter's points over many queues or send far more
// points than a block takes: whatever it sends, the blocks allocate, wait and
// touch files never, and every parameter ends each block at the host's last
// value.
TEST(HostRealtime, AnyNumberOfQueuesAndPointsIsQuiet) {
    const struct {
        const char* what;
        bool everyParameter;
        int queues, points;
    } cases[] = {{"one parameter in 40 queues of 32 points", false, 40, 32},
                 {"one parameter in 400 queues of 4 points", false, 400, 4},
                 {"every parameter in 3 queues of 32 points", true, 3, 32},
                 {"every parameter in 2 queues of 1,000 points", true, 2, 1000}};
    constexpr int32_t kFrames = 256;
    withStartedPlugin(kFrames, [&](CPluginInstance& plugin, CProcessRig& rig) {
        const std::vector<vst::ParamID> automated = automatedParams(plugin);
        ASSERT_GE(automated.size(), 2u);
        for (const auto& c : cases) {
            const std::vector<vst::ParamID> ids =
                c.everyParameter ? automated : std::vector<vst::ParamID>{automated.front()};
            std::vector<double> last(ids.size(), -1.0);
            rtcount::Counts counts;
            std::thread audio([&] {
                for (int block = 0; block < 4; ++block) {
                    // Offsets rise over the queues and through the block.
                    const int total = c.queues * c.points;
                    for (size_t k = 0; k < ids.size(); ++k) {
                        for (int q = 0; q < c.queues; ++q) {
                            CHostParamQueue& queue = rig.changes->addQueue(ids[k]);
                            for (int point = 0; point < c.points; ++point) {
                                const int n = q * c.points + point;
                                last[k] = double((block + n + int(k)) % 5) / 4.0;
                                vst::int32 index = 0;
                                queue.addPoint(vst::int32(int64_t(n) * kFrames / total), last[k], index);
                            }
                        }
                    }
                    rtcount::Armed armed;
                    EXPECT_EQ(rig.process(plugin.processor, kFrames), vst::kResultOk);
                    counts += armed.counts();
                }
            });
            audio.join();
            EXPECT_TRUE(counts.isZero()) << c.what << ": " << describe(counts);
            for (size_t k = 0; k < ids.size(); ++k)
                EXPECT_EQ(plugin.controller->getParamNormalized(ids[k]), last[k]) << c.what << ", parameter " << ids[k];
        }
    });
}

// Hosts flush parameter changes in calls without samples: 2,000 of them with
// dense automation, buses present, hold nothing back for a later block, so
// nothing grows, allocates, waits or touches files.
TEST(HostRealtime, CallsWithoutSamplesAreQuiet) {
    withStartedPlugin(256, [](CPluginInstance& plugin, CProcessRig& rig) { runDenseAutomation(plugin, rig, 2000, 0); });
}

// Hosts that play automation of plain values convert them on their audio
// thread (plainParamToNormalized each block), and may read values there:
// those calls answer as on the host's UI thread, without allocating,
// waiting or touching files.
TEST(HostRealtime, ConversionsOnTheAudioThreadAreQuiet) {
    withStartedPlugin(256, [](CPluginInstance& plugin, CProcessRig& rig) {
        vst::IEditController* controller = plugin.controller;
        struct CAnswer {
            vst::ParamID id;
            double value, plain, normalized, current;
        };
        std::vector<CAnswer> expected;
        for (vst::int32 i = 0; i < controller->getParameterCount(); ++i) {
            vst::ParameterInfo p{};
            ASSERT_EQ(controller->getParameterInfo(i, p), vst::kResultTrue);
            for (double v : {0.0, 0.25, 1.0}) {
                const double plain = controller->normalizedParamToPlain(p.id, v);
                expected.push_back({p.id, v, plain, controller->plainParamToNormalized(p.id, plain),
                                    controller->getParamNormalized(p.id)});
            }
        }
        rtcount::Counts counts;
        std::vector<CAnswer> got;
        got.reserve(expected.size() * 20);
        std::thread audio([&] {
            for (int block = 0; block < 20; ++block) {
                rtcount::Armed armed;
                for (const CAnswer& e : expected) {
                    const double plain = controller->normalizedParamToPlain(e.id, e.value);
                    got.push_back({e.id, e.value, plain, controller->plainParamToNormalized(e.id, plain),
                                   controller->getParamNormalized(e.id)});
                }
                EXPECT_EQ(rig.process(plugin.processor, 256), vst::kResultOk);
                counts += armed.counts();
            }
        });
        audio.join();
        EXPECT_TRUE(counts.isZero()) << describe(counts);
        ASSERT_EQ(got.size(), expected.size() * 20);
        for (size_t i = 0; i < got.size(); ++i) {
            const CAnswer& e = expected[i % expected.size()];
            EXPECT_EQ(got[i].plain, e.plain) << "parameter " << e.id << " at " << e.value;
            EXPECT_EQ(got[i].normalized, e.normalized) << "parameter " << e.id << " at " << e.value;
            EXPECT_EQ(got[i].current, e.current) << "parameter " << e.id;
        }
    });
}

}  // namespace
