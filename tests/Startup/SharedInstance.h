// The embedded shared description loaded into the shared root once per test
// binary, and a plug-in instance built from it as the wrapper builds one.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Audio/AudioClassTable.h"
#include "Audio/CAudioEnv.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamRegistry.h"
#include "Audio/CAudioPresetList.h"
#include "Audio/CAudioProcess.h"
#include "Audio/CAudioProcessDefBase.h"
#include "Audio/CAudioVizCollector.h"
#include "Audio/LinkTestUtil.h"
#include "Audio/Processes/CModNode.h"
#include "Audio/SharedDescription.h"
#include "Core/CMemPool.h"
#include "Core/CObject.h"
#include "Core/CResourceReader.h"
#include "Core/CSystem.h"
#include "fft/FFT.h"
#include "support/ErrorText.h"
#include "support/PrivatePrefs.h"

namespace sharedtest {

using namespace qel;
using qeltest::takeAll;

inline const unsigned char* sharedDataBlob() {
    for (const CResourceTableEntry* e = resourceEmbeddedTable(); e->blob; ++e)
        if (std::string(e->name) == "SharedData.xml") return e->blob;
    return nullptr;
}

// The error lines of loading the description into the shared root.
inline std::string& loadErrors() {
    static std::string text;
    return text;
}

// The loaded shared root, or null before the first sharedRoot().
inline CObject*& loadedRoot() {
    static CObject* root = nullptr;
    return root;
}

// Destroys the shared root after the last test, while the memory pools that
// hold its records still stand.
class SharedRootTearDown : public ::testing::Environment {
public:
    void TearDown() override {
        CObject* root = loadedRoot();
        if (!root) return;
        loadedRoot() = nullptr;
        CObject::setSharedRoot(nullptr);
        root->destroy();
    }
};
inline ::testing::Environment* const sharedRootTearDown = ::testing::AddGlobalTestEnvironment(new SharedRootTearDown());

inline CObject* sharedRoot() {
    static CObject* root = [] {
        // Settings come from an empty private folder, so every store item
        // reads its embedded default.
        qeltest::usePrivatePrefsFolder("tesk-shared");
        // As at start-up: the FFT engine first, so that set-ups made while
        // loading use the engine's level.
        fft::fftInit();
        EXPECT_EQ(takeAll(registerClassTable(coreClassTable())), "");
        EXPECT_EQ(takeAll(registerClassTable(audioClassTable())), "");
        // The embedded defaults, as at start-up: the output-metering type
        // reads its state names from one of them while the description loads.
        resourceRegisterTable(resourceEmbeddedTable());
        presetListInstallReader();
        const unsigned char* blob = sharedDataBlob();
        EXPECT_NE(blob, nullptr);
        if (!blob) return static_cast<CObject*>(nullptr);
        auto* r = new CObject();
        r->initRoot(nullptr);
        CObject::setSharedRoot(r);
        const uint32_t size = blob[0] | blob[1] << 8 | blob[2] << 16 | static_cast<uint32_t>(blob[3]) << 24;
        loadErrors() = takeAll(r->loadXMLDataFromMemory(blob + 4, size, true, true));
        loadedRoot() = r;
        return r;
    }();
    return root;
}

// An instance as the wrapper builds it: "plugin" stamped from the run-time
// template (environment, parameter collector, visualisation collector,
// interface base and the five registries), the root "plugin.modMain" and the
// sink "plugin.modOutput" from the shared definitions, the host input on the
// root's port 0 and the sink joined to the root; then the collector's
// bindings (the master applies its first program) and one silent sample
// through the graph, which makes the processes that the root builds on its
// first run. Built and destroyed on the main thread of a link fixture.
class CSharedInstance {
public:
    CSharedInstance() = default;
    CSharedInstance(const CSharedInstance&) = delete;
    CSharedInstance& operator=(const CSharedInstance&) = delete;
    ~CSharedInstance() { destroy(); }

    // Fatal failures end the caller's test (ASSERT_NO_FATAL_FAILURE).
    void build(double sampleRate, int32_t hostChannels) {
        ASSERT_NE(sharedRoot(), nullptr);
        fft::fftInit();
        stampRoot = linktest::newRoot();
        ASSERT_EQ(takeAll(stampRoot->createChild(&stamped, "plugin", "plugin", true)), "");
        ASSERT_NE(stamped, nullptr);
        env = dynamic_cast<CAudioEnv*>(stamped->findChild("audio-env"));
        ASSERT_NE(env, nullptr);
        env->sampleRate = sampleRate;
        params = dynamic_cast<CAudioParamCollector*>(stamped->findChild("param-collector"));
        ASSERT_NE(params, nullptr);
        viz = dynamic_cast<CAudioVizCollector*>(stamped->findChild("viz-collector"));
        ASSERT_NE(viz, nullptr);
        master = registry("param-registry");
        ASSERT_NE(master, nullptr);

        auto* mainDef = audiotest::findShared<CAudioProcessDefBase>(sharedRoot(), "shared::audio.modMain");
        auto* outDef = audiotest::findShared<CModOutputDef>(sharedRoot(), "shared::audio.modOutput");
        ASSERT_NE(mainDef, nullptr);
        ASSERT_NE(outDef, nullptr);
        ASSERT_EQ(takeAll(mainDef->createProcess(&root, "plugin.modMain", env, params, 0, 0, &pool, false, false)), "");
        ASSERT_EQ(takeAll(outDef->createProcess(&sink, "plugin.modOutput", env, params, 0, 0, &pool, false, false)),
                  "");
        input = root->addOutputLink(0, 0);
        ASSERT_NE(input, nullptr);
        channels = hostChannels;
        std::vector<CAudioChannelDesc> format(static_cast<size_t>(channels));
        for (int32_t ch = 0; ch < channels; ++ch) format[size_t(ch)] = CAudioChannelDesc{ch, 0, 0, 0, nullptr, nullptr};
        ASSERT_TRUE(input->setFormat(format.data(), channels, sampleRate));
        root->addInput(sink, 0, 0);

        params->bindAll();
        params->beginSubBlock();
        viz->beginBlock(1);
        for (int32_t ch = 0; ch < channels; ++ch) {
            auto* b = static_cast<double*>(sampleBufferAcquire(&pool, 512));
            b[0] = 0.0;
            input->findEntry(ch)->buffer = b;
        }
        input->blockLength = 1;
        root->process();
        sink->gatherInputs();
        sink->releaseBlockBuffers();
        env->advanceClock(1);
    }

    // Processes first, then the tree; again does nothing.
    void destroy() {
        delete root;
        delete sink;
        root = sink = nullptr;
        if (stampRoot) stampRoot->destroy();
        stampRoot = stamped = nullptr;
    }

    CAudioParamRegistry* registry(const char* name) const {
        return stamped ? dynamic_cast<CAudioParamRegistry*>(stamped->findChild(name)) : nullptr;
    }
    // A record below "plugin.modMain".
    CAudioParam* param(const char* name) const { return params->findParam(CString("plugin.modMain.").concat(name)); }

    CSampleBufferPool pool;
    CObject* stampRoot = nullptr;
    CObject* stamped = nullptr;
    CAudioEnv* env = nullptr;
    CAudioParamCollector* params = nullptr;
    CAudioVizCollector* viz = nullptr;
    CAudioParamRegistry* master = nullptr;
    CAudioProcessBase* root = nullptr;
    CAudioProcessBase* sink = nullptr;
    CAudioProcessLink* input = nullptr;
    int32_t channels = 0;
};

}  // namespace sharedtest
