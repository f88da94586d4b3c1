// Shared set-up of the terminal process tests: a test worker whose output is
// its input scaled by the parameter "level" (index 0) and whose init adds the
// parameter "latency" (index 3) to its output latency, its terminal class,
// and a fixture that creates terminals from tests/Audio/data/ProcessTerminalTest.xml
// and runs blocks from a producer node to consumer nodes.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioModule.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamInfo.h"
#include "Audio/CAudioProcessTerminal.h"
#include "Core/CClassRegistry.h"
#include "Core/CLog.h"
#include "ProcessGraphTestUtil.h"
#include "SharedDescription.h"

extern const unsigned char tesk_desc_process_terminal_test[];

namespace terminaltest {

using namespace qel;
using graphtest::TestNode;
using paramtest::takeAll;

// Value 0 of the worker's group (group 0 when single-group), or the first
// default.
inline double readParam(const CAudioParamStorage* s, int32_t group) {
    if (!s) return 0.0;
    const int32_t g = s->isSingleGroup() ? 0 : group;
    if (s->getElementCount(g) > 0) return s->getValue(g, 0, 0);
    return s->getDefaultCount() > 0 ? s->getDefaults()[0] : 0.0;
}

class TestModule : public CAudioModule {
public:
    static constexpr int32_t kParams = 4;

    TestModule() : id(++created()) {}
    static int32_t& created() {
        static int32_t n = 0;
        return n;
    }

    void bindParams() override {
        ++binds;
        for (int32_t i = 0; i < kParams; ++i) {
            setParamFlag(i, &flags[i]);
            regModuleParam(owner, i, &params[i]);
        }
    }
    void init() override {
        ++inits;
        const int32_t extra = static_cast<int32_t>(readParam(params[3], group));
        for (int32_t k = 0; k < outputCount; ++k) outputs[k].latency += extra;
    }
    void reset() override { ++resets; }
    void prepare() override {
        ++prepares;
        lastPrepareNeeded = prepareNeeded;
        lastFlags.clear();
        for (int32_t i = 0; i < kParams; ++i) lastFlags.push_back(flags[i]);
        level = readParam(params[0], group);
    }
    void process() override {
        ++processes;
        for (int32_t k = 0; k < outputCount; ++k) {
            double* out = static_cast<double*>(sampleBufferAcquire(bufferPool, uint32_t(blockLength) * 8));
            const double* in = inputs[k] ? inputs[k]->buffer : nullptr;
            for (int32_t i = 0; i < blockLength; ++i) out[i] = level * (in ? in[i] : 0.0);
            outputs[k].buffer = out;
        }
    }

    int32_t id;
    int32_t binds = 0, inits = 0, resets = 0, prepares = 0, processes = 0;
    bool lastPrepareNeeded = false;
    std::vector<bool> lastFlags;
    double level = 0.0;
    bool flags[kParams] = {};
    const CAudioParamStorage* params[kParams] = {};
};

class TestTerminal : public CAudioProcessTerminal<TestModule> {
public:
    TestModule* worker(int32_t holder) const { return static_cast<TestModule*>(getHolder(holder)->current); }
    CAudioProcessPort* port0() const { return findPort(0); }
};

class TestTerminalDef : public CAudioProcessDefBase {
public:
    CAudioProcessBase* createInstance() override { return new TestTerminal(); }
};

inline const CClassIdEntry* testClassTable() {
    static const CClassIdEntry table[] = {
        {"test:terminal-def", createObjectOf<TestTerminalDef>, CObject::registerHandlers},
        {"", nullptr, nullptr},
    };
    return table;
}

// Keeps the log lines written while it lives.
class LogCapture : public CConsole {
public:
    LogCapture() { logSetConsole(this); }
    ~LogCapture() override { logSetConsole(nullptr); }
    void clear() override { lines.clear(); }
    void addLine(const CString& text) override { lines.push_back(paramtest::utf8(text)); }
    std::vector<std::string> lines;
};

// The blocks a consumer received in one block, per port-0 slot.
using Received = std::vector<std::vector<double>>;

class TerminalFixture : public graphtest::GraphFixture {
protected:
    TerminalFixture() {
        paramtest::sharedRoot();
        static bool registered = false;
        if (!registered) {
            EXPECT_EQ(takeAll(registerClassTable(testClassTable())), "");
            registered = true;
        }
        tree = audiotest::newInstanceTree(tesk_desc_process_terminal_test, &env, &collector);
    }
    ~TerminalFixture() override {
        terminals.clear();
        nodes.clear();
        tree->destroy();
    }

    CAudioProcessDefBase* def(const char* name) {
        return dynamic_cast<CAudioProcessDefBase*>(tree->findObject((std::string("term.") + name).c_str()));
    }
    // A terminal of the definition, named "plugin.<name>".
    TestTerminal* terminal(CAudioProcessDefBase* d, const char* name, int32_t groupIndex = 0) {
        CAudioProcessBase* slot = nullptr;
        EXPECT_EQ(takeAll(d->createProcess(&slot, CString((std::string("plugin.") + name).c_str()), env, collector,
                                           groupIndex, 0, &pool, false, false)),
                  "");
        terminals.emplace_back(slot);
        collector->beginSubBlock();  // the audio side takes the defaults
        return dynamic_cast<TestTerminal*>(slot);
    }
    TestTerminal* terminal(const char* defName, int32_t groupIndex = 0) {
        return terminal(def(defName), defName, groupIndex);
    }
    // Sets value 0 of one group of "plugin.<name>" and hands it to the audio
    // side.
    void setParam(const char* name, int32_t group, double value) {
        graphtest::setGroupValues(collector, (std::string("plugin.") + name).c_str(), group, {value});
    }
    // One block of n samples: the producer emits, the process runs, each
    // consumer gathers; returns what each consumer's port-0 slots held.
    std::vector<Received> block(TestNode* producer, CAudioProcessBase* process, const std::vector<TestNode*>& consumers,
                                int32_t n) {
        producer->emit(n);
        process->process();
        std::vector<Received> out;
        for (TestNode* c : consumers) {
            c->gatherInputs();
            Received r;
            CAudioProcessPort* p = c->findPort(0);
            for (int32_t s = 0; p && s < p->slotCount; ++s) {
                const double* b = c->slotBlock(0, s);
                r.push_back(b ? std::vector<double>(b, b + n) : std::vector<double>());
            }
            out.push_back(r);
            c->releaseBlockBuffers();
        }
        return out;
    }

    CObject* tree = nullptr;
    CAudioEnv* env = nullptr;
    CAudioParamCollector* collector = nullptr;
    std::vector<std::unique_ptr<CAudioProcessBase>> terminals;
};

}  // namespace terminaltest
