// Shared pieces of the processing-graph tests: a test process that can act as
// a producer (fills its output links with known blocks), a consumer (counts
// its prepare calls) or a container (no direct output), and sample-pool
// helpers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamFilter.h"
#include "Audio/CAudioParamInfo.h"
#include "Audio/CAudioProcessBase.h"
#include "Audio/CAudioProcessDefBase.h"
#include "Core/CMemPool.h"
#include "Core/CNotifyServer.h"
#include "Core/CObject.h"
#include "ParamTestUtil.h"

namespace graphtest {

using namespace qel;

// Free blocks on the pool's list for blocks of `samples` doubles.
inline int32_t freeBlocks(const CSampleBufferPool& pool, int32_t samples) {
    const int32_t bucket = (samples * 8 - 1) / CSampleBufferPool::kBucketBytes;
    int32_t n = 0;
    for (void* b = pool.buckets[bucket]; b; b = *static_cast<void**>(b)) ++n;
    return n;
}

inline uint32_t refCount(double* block) { return sampleBlockHeader(block)->refCount; }

// Group `group` of a parameter becomes exactly these numbers (element size
// 1), and the audio side takes them up as at a sub-block start.
inline void setGroupValues(CAudioParamCollector* collector, const CString& name, int32_t group,
                           const std::vector<double>& values) {
    CAudioParam* p = collector->findParam(name);
    const CAudioParamInfo* info = p->getInfo();
    p->setValues(CAudioParamUpdate::numbers(group, values.data(), int32_t(values.size()), info && info->isSingleGroup,
                                            info && info->isSingleElement),
                 nullptr, CAudioParamChangeContext());
    collector->beginSubBlock();
}

// The default signal: distinct per code and growing with the stream time t.
inline double rampSignal(int32_t code, int64_t t) { return code * 100000.0 + static_cast<double>(t) + 1.0; }

class TestNode : public CAudioProcessBase {
public:
    explicit TestNode(bool directOutput) { m_directOutput = directOutput; }

    void prepare() override {
        ++prepares;
        lastReconfigured = m_reconfigured;
        if (onPrepare) onPrepare(*this);
    }

    // Output format of (code, group, latency) entries at a rate; updates the
    // existing output links.
    struct Entry {
        int32_t code, group, latency;
    };
    void setFormat(const std::vector<Entry>& entries, double rate) {
        clearOutputFormat();
        for (const Entry& e : entries) EXPECT_TRUE(addOutputFormatEntry(e.code, e.group, e.latency));
        setOutputSampleRate(rate);
        updateOutputLinks();
    }

    // Producer: one block of n samples per format entry and output link,
    // sample t of code c reading signal(c, t) and the block carrying
    // replaced(c) replaced samples. With `share`, the links get references to
    // one block per code.
    void emit(int32_t n, bool share = false) {
        for (int32_t f = 0; f < getOutputFormatCount(); ++f) {
            const int32_t code = getOutputFormatEntry(f).channel;
            double* shared = nullptr;
            for (int32_t r = 0; r < getOutputCount(); ++r) {
                CAudioProcessLink* link = getOutputLink(r);
                CAudioChannelDesc* entry = link ? link->findEntry(code) : nullptr;
                if (!entry) continue;
                double* block = nullptr;
                if (share && shared) {
                    block = shared;
                    refBlockRetain(block);
                } else {
                    block = static_cast<double*>(sampleBufferAcquire(getSampleBufferPool(), uint32_t(n) * 8));
                    for (int32_t i = 0; i < n; ++i) block[i] = signal(code, time + i);
                    sampleBlockReplaced(block) = replaced(code);
                    shared = block;
                }
                entry->buffer = block;
            }
        }
        for (int32_t r = 0; r < getOutputCount(); ++r)
            if (CAudioProcessLink* link = getOutputLink(r)) link->blockLength = n;
        time += n;
    }

    // Consumer: the block of slot i of a port after gathering (null when none).
    double* slotBlock(int32_t port, int32_t slot) const {
        CAudioProcessPort* p = findPort(port);
        if (!p || slot >= p->slotCount || !p->slotSource[slot]) return nullptr;
        return p->slotSource[slot]->buffer;
    }
    CAudioInputDelay* inputDelay(int32_t i) const { return getInputDelays()[i]; }
    int32_t inputDelayCount() const {
        int32_t n = 0;
        while (getInputDelays()[n]) ++n;
        return n;
    }
    int32_t incomingLinkCount() const {
        int32_t n = 0;
        while (getIncomingLinks()[n]) ++n;
        return n;
    }
    int32_t passThroughCount() const {
        int32_t n = 0;
        while (getPassThroughList()[n].link) ++n;
        return n;
    }
    uint8_t& changePendingFlag() { return m_changePending; }
    CAudioParamListenerRecord* firstListener() const { return m_listeners; }
    int32_t filterCount() const { return m_filters.count(); }
    CAudioParamFilter* filter(int32_t i) const { return m_filters[i]; }

    int32_t prepares = 0;
    bool lastReconfigured = false;
    std::function<void(TestNode&)> onPrepare;
    std::function<double(int32_t, int64_t)> signal = rampSignal;
    std::function<uint32_t(int32_t)> replaced = [](int32_t) { return 0u; };
    int64_t time = 0;
};

// Owns a sample pool (outliving the nodes) and the nodes of one test, and a
// process definition for the tests that need one.
class GraphFixture : public ::testing::Test {
protected:
    ~GraphFixture() override {
        nodes.clear();
        if (root) root->destroy();
    }

    TestNode* node(bool directOutput = true, CAudioProcessDefBase* def = nullptr) {
        nodes.emplace_back(new TestNode(directOutput));
        TestNode* n = nodes.back().get();
        n->setIdentity(CString(("node" + std::to_string(nodes.size())).c_str()), def, nullptr, nullptr, 0, 0, &pool,
                       false);
        return n;
    }
    TestNode* producer(const std::vector<TestNode::Entry>& entries, double rate = 44100.0) {
        TestNode* p = node(true);
        p->setFormat(entries, rate);
        return p;
    }
    // A definition of the container class whose members the test sets.
    CAudioProcessDefBase* definition() {
        paramtest::sharedRoot();
        if (!root) {
            root = new CObject();
            root->initRoot(new CNotifyServer());
        }
        CAudioProcessDefBase* def = nullptr;
        EXPECT_EQ(paramtest::takeAll(root->createChild(&def, "audio:process-def",
                                                       CString(("def" + std::to_string(++defCount)).c_str()), false)),
                  "");
        return def;
    }

    CSampleBufferPool pool;
    std::vector<std::unique_ptr<TestNode>> nodes;
    CObject* root = nullptr;
    int32_t defCount = 0;
};

}  // namespace graphtest
