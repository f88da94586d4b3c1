// The embedded shared description loaded into the shared root once per test
// binary, and a plug-in instance built from it by the wrapper.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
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
#include "Audio/CAudioWrapper.h"
#include "Audio/LinkTestUtil.h"
#include "Audio/Processes/CModNode.h"
#include "Audio/SharedDescription.h"
#include "Core/CApplication.h"
#include "Core/CMemPool.h"
#include "Core/CObject.h"
#include "Core/CResourceReader.h"
#include "Core/CSystem.h"
#include "UI/Resources/GfxClassTable.h"
#include "UI/UIClassTable.h"
#include "fft/FFT.h"
#include "platform/MainLoop.h"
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
        EXPECT_EQ(takeAll(registerClassTable(gfxClassTable())), "");
        EXPECT_EQ(takeAll(registerClassTable(audioClassTable())), "");
        EXPECT_EQ(takeAll(registerClassTable(uiClassTable())), "");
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

// A project attribute of the shared root for the scope.
class CProjectAttr {
public:
    CProjectAttr(const char* name, const char* text) : m_name(name) {
        m_project = sharedRoot()->findObject("shared::project");
        EXPECT_NE(m_project, nullptr);
        if (!m_project) return;
        m_saved = m_project->getAttrString(name);
        EXPECT_EQ(takeAll(m_project->setAttribute(name, text, true)), "");
    }
    ~CProjectAttr() {
        if (m_project) {
            EXPECT_EQ(takeAll(m_project->setAttribute(m_name, m_saved, true)), "");
        }
    }
    CProjectAttr(const CProjectAttr&) = delete;
    CProjectAttr& operator=(const CProjectAttr&) = delete;

private:
    const char* m_name;
    CObject* m_project = nullptr;
    CString m_saved;
};

// A host binding that passes nothing on: the instances of the shared tests.
class CBareWrapper : public CAudioWrapper {
public:
    void updateHostParam(int32_t, double) override {}
    void onProgramChanged(const CUpdateRecord*) override {}
    void beginEdit(int32_t) override {}
    void endEdit(int32_t) override {}
};

// The shared root loaded and the application made, once per suite: the set-up
// of suites whose tests build instances through the wrapper.
inline void prepareApplication() {
    ASSERT_NE(sharedRoot(), nullptr);
    // The shared root is loaded already: the application's own attempt to
    // load it is only logged.
    if (!CApplication::getInstance()) errorTracePrintFree(CApplication::createInstance());
}

// Tests drive their instances from the test thread, as a host entry does:
// they hold the main-thread role throughout, so the process-wide loop thread
// runs no timer of an instance while the test uses or destroys it. Suites
// that override SetUp without calling it take the role their own way.
class SharedSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() { prepareApplication(); }
    void SetUp() override { qel::platform::mainThreadLock(); }
    void TearDown() override { qel::platform::mainThreadUnlock(); }
};

// A wrapper of type `W` after init, with the sample rate and the host
// channels set (no side-chain); finishInit is the caller's.
template <class W = CBareWrapper>
std::unique_ptr<W> initWrapper(double sampleRate, int32_t in = 2, int32_t out = 2) {
    auto w = std::make_unique<W>();
    EXPECT_EQ(takeAll(w->init()), "");
    w->setSampleRate(sampleRate);
    w->setChannelCounts(in, out, 0);
    return w;
}

// The same with its init finished.
template <class W = CBareWrapper>
std::unique_ptr<W> liveWrapper(double sampleRate, int32_t in = 2, int32_t out = 2) {
    auto w = initWrapper<W>(sampleRate, in, out);
    w->finishInit();
    return w;
}

// An instance built by the wrapper: "plugin" stamped from the run-time
// template, the root "plugin.modMain" and the sink "plugin.modOutput", the
// host input on the root's port 0 with `hostChannels` channels, the
// collector's bindings (the master applies its first program) and one
// start/stop cycle, whose silent sample makes the processes that the root
// builds on its first run. Built and destroyed on the main thread of a link
// fixture; tests drive the root and the sink directly.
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
        ASSERT_NO_FATAL_FAILURE(prepareApplication());
        wrapper = new CBareWrapper();
        ASSERT_EQ(takeAll(wrapper->init()), "");
        wrapper->setSampleRate(sampleRate);
        wrapper->setChannelCounts(hostChannels, hostChannels, 0);
        wrapper->finishInit();
        stampRoot = wrapper->getRootObject();
        stamped = wrapper->getPluginObject();
        env = wrapper->getAudioEnv();
        params = wrapper->getParamCollector();
        viz = wrapper->getVizCollector();
        master = registry("param-registry");
        ASSERT_NE(master, nullptr);
        root = wrapper->getRootProcess();
        sink = wrapper->getOutputProcess();
        input = wrapper->getRootInputLink();
        pool = wrapper->getBufferPool();
        channels = wrapper->getInputChannelCount();
        ASSERT_EQ(channels, hostChannels);
    }

    // The wrapper takes the processes and the tree; again does nothing.
    void destroy() {
        delete wrapper;
        wrapper = nullptr;
        stampRoot = stamped = nullptr;
        root = sink = nullptr;
    }

    CAudioParamRegistry* registry(const char* name) const {
        return stamped ? dynamic_cast<CAudioParamRegistry*>(stamped->findChild(name)) : nullptr;
    }
    // A record below "plugin.modMain".
    CAudioParam* param(const char* name) const { return params->findParam(CString("plugin.modMain.").concat(name)); }

    CBareWrapper* wrapper = nullptr;
    CSampleBufferPool* pool = nullptr;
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
