// The bundle loaded as a host loads it, its blocks run on threads the host
// makes: no system allocation, mutex wait or file call, from the first block
// of each thread on.
#include <gtest/gtest.h>

#include <thread>

#include "HostLoader.h"
#include "HostPlugin.h"
#include "Signal.h"
#include "Startup/RealtimeCounter.h"
#include "support/ErrorText.h"

using namespace qel;
using namespace qel::host;
using qeltest::takeMessage;

namespace {

TEST(HostRealtime, FirstBlockOnEachNewThreadIsQuiet) {
    CHostLoader loader;
    ASSERT_EQ(takeMessage(loader.load(TESK_VST3_BUNDLE)), "");
    {
        vst::PClassInfo info{};
        ASSERT_TRUE(findEffectClass(loader.factory(), info));
        CPluginInstance plugin;
        ASSERT_EQ(takeMessage(plugin.open(loader.factory(), info.cid)), "");
        const CHostAudio signal = makeDefaultSignal(48000.0, 48000);
        CProcessRig rig(signal, 512, false);
        ASSERT_EQ(takeMessage(rig.start(plugin.processor, plugin.component)), "");
        for (int i = 0; i < 20; ++i) ASSERT_EQ(rig.process(plugin.processor, 512), vst::kResultOk);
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
            EXPECT_EQ(counts.allocations, 0) << "thread " << t;
            EXPECT_EQ(counts.mutexWaits, 0) << "thread " << t;
            EXPECT_EQ(counts.fileCalls, 0) << "thread " << t;
        }
        EXPECT_TRUE(rig.outputFinite());
        rig.stop(plugin.processor, plugin.component);
    }
    EXPECT_EQ(takeMessage(loader.unload()), "");
}

}  // namespace
