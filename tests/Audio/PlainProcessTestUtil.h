// Shared set-up of the tests of the processes without workers: the shared
// root loaded from the compiled tests/Audio/data/PlainProcessTest.xml, one
// plug-in instance's parameter side, processes created from the shared
// definitions, test producers and consumers from the graph tests, and
// parameter changes as the main thread makes them.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Audio/AudioClassTable.h"
#include "Audio/CAudioEnv.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamStorage.h"
#include "Audio/CAudioProcessDefBase.h"
#include "Core/CAttrMap.h"
#include "Core/CNotifyServer.h"
#include "ProcessGraphTestUtil.h"
#include "SharedDescription.h"

extern const unsigned char tesk_desc_plain_process_test[];

namespace plaintest {

using namespace qel;
using graphtest::TestNode;

inline CObject* sharedRoot() {
    static CObject* root =
        audiotest::loadSharedRoot(tesk_desc_plain_process_test, {coreClassTable(), audioClassTable()});
    return root;
}

// Samples of one test block.
constexpr int32_t kBlock = 64;

class PlainProcessFixture : public graphtest::GraphFixture {
protected:
    // The shared root the definitions come from.
    virtual CObject* definitions() { return sharedRoot(); }

    void SetUp() override {
        definitions();
        instance = new CObject();
        instance->initRoot(new CNotifyServer());
        EXPECT_EQ(qeltest::takeAll(instance->createChild(&env, "audio:audio-env", "env", false)), "");
        CAttrMap attrs;
        CAttrMap::setText(attrs.findOrAdd("env"), "env");
        EXPECT_EQ(qeltest::takeAll(
                      instance->createChild(&collector, "audio:param-collector", "param-collector", false, &attrs)),
                  "");
    }
    void TearDown() override {
        // Processes unbind before the collector goes.
        processes.clear();
        nodes.clear();
        instance->destroy();
    }

    // A process made from "shared::audio.<def>" as "plugin.<name>".
    template <class T>
    T* create(const char* def, const char* name, int32_t groupIndex = 0) {
        CAudioProcessBase* slot = nullptr;
        const std::string path = std::string("shared::audio.") + def;
        const std::string full = std::string("plugin.") + name;
        auto* d = audiotest::findShared<CAudioProcessDefBase>(definitions(), path.c_str());
        EXPECT_EQ(
            qeltest::takeAll(d->createProcess(&slot, full.c_str(), env, collector, groupIndex, 0, &pool, false, false)),
            "");
        processes.emplace_back(slot);
        T* t = dynamic_cast<T*>(slot);
        EXPECT_NE(t, nullptr) << def;
        return t;
    }

    // Wires source -> process -> a new sink node and returns the sink.
    TestNode* wire(TestNode* source, CAudioProcessBase* process) {
        TestNode* sink = node();
        source->addInput(process, 0, 0);
        process->addInput(sink, 0, 0);
        return sink;
    }

    CAudioParam* param(const std::string& name) { return collector->findParam(("plugin." + name).c_str()); }

    // Group `group` of the parameter becomes exactly these values; the audio
    // side takes them up as at a sub-block start.
    void setParam(const std::string& name, const std::vector<double>& values, int32_t group = 0) {
        ASSERT_TRUE(param(name)->getStorage().isValid()) << name;
        graphtest::setGroupValues(collector, ("plugin." + name).c_str(), group, values);
    }

    // Input channels 0 .. count - 1 (group = channel % 3) at 48 kHz.
    TestNode* channels(int32_t count, int32_t latency = 0) {
        std::vector<TestNode::Entry> entries;
        for (int32_t c = 0; c < count; ++c) entries.push_back({c, c % 3, latency});
        return producer(entries, 48000.0);
    }
    TestNode* channels(const std::vector<int32_t>& codes) {
        std::vector<TestNode::Entry> entries;
        for (int32_t c : codes) entries.push_back({c, c % 3, 0});
        return producer(entries, 48000.0);
    }

    CObject* instance = nullptr;
    CAudioEnv* env = nullptr;
    CAudioParamCollector* collector = nullptr;
    std::vector<std::unique_ptr<CAudioProcessBase>> processes;
};

// The block the producer handed on for a code in its first link.
inline double* sent(TestNode* source, int32_t code) {
    CAudioChannelDesc* e = source->getOutputLink(0)->findEntry(code);
    return e ? e->buffer : nullptr;
}

// Sample i of the producer's last block of a code.
inline double sample(const TestNode* source, int32_t code, int32_t i) {
    return source->signal(code, source->time - kBlock + i);
}

}  // namespace plaintest
