// Terminal processes: parameter bindings, workers per channel or for the whole
// input, output publishing, crossfaded worker replacement and the audio
// path's allocations.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "AllocCounter.h"
#include "Audio/CAudioProcessStack.h"
#include "TerminalTestUtil.h"

using namespace qel;
using namespace terminaltest;

namespace {

constexpr double kPi = 3.14159265358979323846;

std::vector<double> constant(int32_t n, double v) { return std::vector<double>(size_t(n), v); }

TestNode* constantProducer(graphtest::GraphFixture&, TestNode* p) {
    p->signal = [](int32_t, int64_t) { return 1.0; };
    return p;
}

class TerminalTest : public TerminalFixture {};

// Names the node's reconfigured flag, so that a test can run prepare as after
// a reconfiguration for port contents that no link produces.
struct ReconfiguredFlag : CAudioProcessBase {
    static bool CAudioProcessBase::*member() { return &ReconfiguredFlag::m_reconfigured; }
};

void prepareReconfigured(CAudioProcessBase* process) {
    process->*ReconfiguredFlag::member() = true;
    process->prepare();
    process->*ReconfiguredFlag::member() = false;
}

TEST_F(TerminalTest, InitBindsTheAllocationsInIndexOrder) {
    TestTerminal* t = terminal("plain");
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->getBindingCount(), 3);
    struct Expect {
        int32_t index;
        bool smooth, allGroups;
        const char* param;
    } expect[] = {{0, false, false, "plugin.plain.level"},
                  {1, true, true, "plugin.plain.solo"},
                  {3, false, false, "plugin.plain.latency"}};
    for (int32_t i = 0; i < 3; ++i) {
        const CAudioParamBindingRecord& b = t->getBinding(i);
        EXPECT_EQ(b.index, expect[i].index);
        EXPECT_EQ(b.smooth, expect[i].smooth);
        EXPECT_EQ(b.allGroups, expect[i].allGroups);
        EXPECT_EQ(b.storage, &collector->findParam(expect[i].param)->getAudioStorage()) << expect[i].param;
    }
    EXPECT_EQ(t->getMaxParamIndex(), 3);
    EXPECT_EQ(t->getRunCount(), 0);
    ASSERT_NE(t->getRunList(), nullptr);
    EXPECT_EQ(t->getRunList()[0], nullptr);
}

TEST_F(TerminalTest, WorkersGetTheirStoragesAndUnallocatedIndexesAreLogged) {
    LogCapture log;
    TestTerminal* t = terminal("plain");
    TestNode* p = producer({{0, 0, 0}});
    p->addInput(t, 0, 0);
    block(p, t, {}, 8);
    ASSERT_EQ(t->getHolderCount(), 1);
    TestModule* m = t->worker(0);
    EXPECT_EQ(m->paramChanged.count(), 4);
    EXPECT_EQ(m->params[0], t->findBinding(0)->storage);
    EXPECT_EQ(m->params[1], t->findBinding(1)->storage);
    EXPECT_EQ(m->params[2], nullptr);
    EXPECT_EQ(m->params[3], t->findBinding(3)->storage);
    // Once for each worker made (the spares made at init included).
    ASSERT_FALSE(log.lines.empty());
    for (const std::string& line : log.lines) EXPECT_EQ(line, "regModuleParam error 2 // plugin.plain");
    // Without an owner nothing is written and no name is appended.
    log.lines.clear();
    const CAudioParamStorage* untouched = m->params[0];
    regModuleParam(nullptr, 7, &untouched);
    EXPECT_EQ(untouched, m->params[0]);
    EXPECT_EQ(log.lines, std::vector<std::string>{"regModuleParam error 7"});
}

// The crossfade length in samples: "xfade-length" (at least 0.0001 s) at the
// rate of the inputs, halves rounded away from zero.
TEST_F(TerminalTest, CrossfadeLengthFollowsLengthAndRate) {
    struct Case {
        const char* xfade;  // null: no attribute
        double rate;
        double seconds;
        int32_t samples;
    };
    const Case cases[] = {
        {nullptr, 44100, 0.0001, 4},  {nullptr, 96000, 0.0001, 10},  {"0.015", 48000, 0.015, 720},
        {"0.015", 44100, 0.015, 662}, {"0.00001", 48000, 0.0001, 5}, {"-1", 48000, 0.0001, 5},
        {"0.0005", 1000, 0.0005, 1},  {"0.0001", 1000, 0.0001, 0},   {"0.5", 22050, 0.5, 11025},
    };
    int32_t k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.xfade ? c.xfade : "absent") + " at " + std::to_string(c.rate));
        CAudioProcessDefBase* d = nullptr;
        const std::string name = "x" + std::to_string(++k);
        CAttrMap attrs;
        if (c.xfade) CAttrMap::setText(attrs.findOrAdd("xfade-length"), c.xfade);
        ASSERT_EQ(takeAll(tree->createChild(&d, "test:terminal-def", CString(name.c_str()), false, &attrs)), "");
        TestTerminal* t = terminal(d, name.c_str());
        EXPECT_DOUBLE_EQ(t->getXfadeLength(), c.seconds);
        TestNode* p = producer({{0, 0, 0}}, c.rate);
        p->addInput(t, 0, 0);
        block(p, t, {}, 16);
        EXPECT_EQ(t->getFadeLength(), c.samples);
    }
}

// One worker per channel id: groups follow the slots, a lost channel's worker
// retires and is the one reused when a channel comes back.
TEST_F(TerminalTest, PerChannelWorkersFollowThePort) {
    TestTerminal* t = terminal("plain");
    TestNode* a = producer({{0, 0, 0}, {1, 1, 0}, {3, 2, 0}});
    TestNode* out = node();
    a->addInput(t, 0, 0);
    t->addInput(out, 0, 0);
    std::vector<Received> r = block(a, t, {out}, 4);
    ASSERT_EQ(t->getHolderCount(), 3);
    const int32_t channels[] = {0, 1, 3};
    const int32_t groups[] = {0, 1, 2};
    for (int32_t i = 0; i < 3; ++i) {
        TestModule* m = t->worker(i);
        EXPECT_EQ(m->channel, channels[i]);
        EXPECT_EQ(m->group, groups[i]);
        EXPECT_EQ(m->inputCount, 1);
        EXPECT_EQ(m->outputCount, 1);
        EXPECT_EQ(m->channelCapacity(), 1) << "a worker of one channel keeps room for one";
        EXPECT_EQ(m->inits, 1);
        EXPECT_EQ(m->element, 0);
        EXPECT_EQ(m->sampleRate, 44100.0);
        // The reconfiguration prepares every worker with every flag set.
        EXPECT_TRUE(m->lastPrepareNeeded);
        EXPECT_EQ(m->lastFlags, (std::vector<bool>{true, true, false, true}));
        EXPECT_EQ(m->flags[0], false);
        // Level 1 passes the input.
        EXPECT_EQ(r[0][i][0], graphtest::rampSignal(channels[i], 0));
    }
    EXPECT_EQ(t->getOutputFormatCount(), 3);
    EXPECT_EQ(t->getOutputFormatEntry(2).channel, 3);
    EXPECT_EQ(t->getOutputFormatEntry(2).group, 2);
    TestModule* lost = t->worker(1);
    // Workers made ahead at init wait in the retired list.
    const int32_t spare = t->getRetiredCount();
    EXPECT_GT(spare, 0);

    a->setFormat({{0, 0, 0}, {3, 2, 0}}, 44100);
    block(a, t, {out}, 4);
    ASSERT_EQ(t->getHolderCount(), 2);
    EXPECT_EQ(t->getRetiredCount(), spare + 1);
    EXPECT_EQ(t->getRetired(spare), lost);
    EXPECT_EQ(t->getRunCount(), 2);

    a->setFormat({{0, 0, 0}, {3, 2, 0}, {5, 4, 0}}, 44100);
    r = block(a, t, {out}, 4);
    ASSERT_EQ(t->getHolderCount(), 3);
    EXPECT_EQ(t->worker(2), lost);
    EXPECT_EQ(lost->channel, 5);
    EXPECT_EQ(lost->group, 4);
    EXPECT_EQ(lost->inits, 2);
    EXPECT_EQ(lost->binds, 1);
    EXPECT_EQ(t->getRetiredCount(), spare);
    EXPECT_EQ(r[0][2][0], graphtest::rampSignal(5, 8));
}

// Two sources of one channel id meet in one slot and one worker.
TEST_F(TerminalTest, OneWorkerServesAChannelIdFedTwice) {
    TestTerminal* t = terminal("plain");
    TestNode* a = producer({{2, 0, 0}});
    TestNode* b = producer({{2, 0, 0}});
    a->addInput(t, 0, 0);
    b->addInput(t, 0, 0);
    a->emit(4);
    block(b, t, {}, 4);
    ASSERT_EQ(t->getHolderCount(), 1);
    EXPECT_EQ(t->worker(0)->channel, 2);
}

TEST_F(TerminalTest, WholeTerminalHasOneWorkerForAllChannels) {
    TestTerminal* t = terminal("whole", 3);
    TestNode* a = producer({{0, 3, 0}, {1, 3, 0}, {7, 3, 0}});
    TestNode* out = node();
    a->addInput(t, 0, 0);
    t->addInput(out, 0, 0);
    std::vector<Received> r = block(a, t, {out}, 4);
    ASSERT_EQ(t->getHolderCount(), 1);
    TestModule* m = t->worker(0);
    EXPECT_EQ(m->channel, -1);
    EXPECT_EQ(m->group, 3);
    EXPECT_EQ(m->inputCount, 3);
    EXPECT_EQ(m->outputCount, 3);
    ASSERT_EQ(r[0].size(), 3u);
    EXPECT_EQ(r[0][2][1], graphtest::rampSignal(7, 1));
    a->setFormat({{0, 3, 0}}, 44100);
    block(a, t, {out}, 4);
    EXPECT_EQ(t->getHolderCount(), 1);
    EXPECT_EQ(t->worker(0), m);
    EXPECT_EQ(m->inputCount, 1);
    EXPECT_EQ(m->inits, 1);

    // Every slot of the port at once.
    std::vector<TestNode::Entry> all;
    for (int32_t c = 0; c < CAudioProcessPort::kMaxSlots; ++c) all.push_back({c, 3, 0});
    a->setFormat(all, 44100);
    r = block(a, t, {out}, 4);
    ASSERT_EQ(t->worker(0), m);
    EXPECT_EQ(m->channelCapacity(), CAudioModule::kMaxInputs);
    EXPECT_EQ(m->inputCount, CAudioProcessPort::kMaxSlots);
    EXPECT_EQ(m->outputCount, CAudioProcessPort::kMaxSlots);
    ASSERT_EQ(r[0].size(), size_t(CAudioProcessPort::kMaxSlots));
    EXPECT_EQ(r[0][15][1], graphtest::rampSignal(15, 9));
}

// No link: every output block goes back to the pool. Two links: both get the
// same block, with one reference each.
TEST_F(TerminalTest, PublishingFollowsTheNumberOfLinks) {
    TestTerminal* t = terminal("plain");
    TestNode* a = producer({{0, 0, 0}});
    a->addInput(t, 0, 0);
    block(a, t, {}, 64);
    const int32_t freeBefore = graphtest::freeBlocks(pool, 64);
    block(a, t, {}, 64);
    EXPECT_EQ(graphtest::freeBlocks(pool, 64), freeBefore);

    TestNode* c1 = node();
    TestNode* c2 = node();
    t->addInput(c1, 0, 0);
    t->addInput(c2, 0, 0);
    a->emit(64);
    t->process();
    CAudioChannelDesc* e1 = t->getOutputLink(0)->findEntry(0);
    CAudioChannelDesc* e2 = t->getOutputLink(1)->findEntry(0);
    ASSERT_NE(e1, nullptr);
    ASSERT_NE(e2, nullptr);
    EXPECT_EQ(e1->buffer, e2->buffer);
    EXPECT_EQ(graphtest::refCount(e1->buffer), 2u);
    EXPECT_EQ(t->getOutputLink(0)->blockLength, 64);
    EXPECT_EQ(t->getOutputLink(1)->blockLength, 64);
    for (TestNode* c : {c1, c2}) {
        c->gatherInputs();
        c->releaseBlockBuffers();
    }
    EXPECT_EQ(graphtest::freeBlocks(pool, 64), freeBefore);
}

// A change without crossfade prepares the workers of the changed group only.
TEST_F(TerminalTest, PlainChangeReachesTheWorkersOfItsGroup) {
    TestTerminal* t = terminal("plain", 1);
    TestNode* a = producer({{0, 0, 0}, {1, 1, 0}});
    TestNode* out = node();
    a->addInput(t, 0, 0);
    t->addInput(out, 0, 0);
    block(a, t, {out}, 4);
    TestModule* g0 = t->worker(0);
    TestModule* g1 = t->worker(1);
    setParam("plain.level", 1, 2.0);
    std::vector<Received> r = block(a, t, {out}, 4);
    EXPECT_EQ(g0->prepares, 1);
    ASSERT_EQ(g1->prepares, 2);
    EXPECT_FALSE(g1->lastPrepareNeeded);
    EXPECT_EQ(g1->lastFlags, (std::vector<bool>{true, false, false, false}));
    EXPECT_FALSE(g1->flags[0]);
    EXPECT_FALSE(g1->paramsChanged);
    EXPECT_EQ(r[0][1][0], 2.0 * graphtest::rampSignal(1, 4));
    EXPECT_EQ(t->getFadingCount(), 0);
    EXPECT_EQ(t->getHolder(1)->current, g1);
}

// The fresh worker's gain rises as 0.5 - 0.5 cos(pi j / N), the old one's
// falls as its complement; then the fresh worker alone, the old one retired.
TEST_F(TerminalTest, SmoothChangeCrossfadesToAFreshWorker) {
    TestTerminal* t = terminal("smooth");
    TestNode* a = constantProducer(*this, producer({{0, 0, 0}}, 8000));  // N = 8
    TestNode* out = node();
    a->addInput(t, 0, 0);
    t->addInput(out, 0, 0);
    block(a, t, {out}, 6);
    ASSERT_EQ(t->getFadeLength(), 8);
    TestModule* old = t->worker(0);
    const int32_t spare = t->getRetiredCount();
    setParam("smooth.level", 0, 3.0);
    std::vector<double> got;
    for (int b = 0; b < 4; ++b) {
        std::vector<Received> r = block(a, t, {out}, 6);
        got.insert(got.end(), r[0][0].begin(), r[0][0].end());
        if (b == 0) {
            EXPECT_EQ(t->getFadingCount(), 1);
            EXPECT_EQ(t->getRunCount(), 2);
            EXPECT_EQ(t->getHolder(0)->previous, old);
        }
    }
    for (int32_t j = 0; j < 24; ++j) {
        const double up = j < 8 ? 0.5 - 0.5 * std::cos(kPi * j / 8) : 1.0;
        EXPECT_NEAR(got[size_t(j)], (1 - up) * 1.0 + up * 3.0, 1e-12) << j;
    }
    TestModule* fresh = t->worker(0);
    EXPECT_NE(fresh, old);
    EXPECT_EQ(fresh->inits, 1);
    EXPECT_TRUE(fresh->lastPrepareNeeded);
    EXPECT_EQ(t->getFadingCount(), 0);
    EXPECT_EQ(t->getRunCount(), 1);
    // The fresh worker came from the spares, the old one took its place.
    EXPECT_EQ(t->getRetiredCount(), spare);
    EXPECT_EQ(t->getRetired(spare - 1), old);
    EXPECT_EQ(t->getTimedFlagCount(), 0);
}

// Changes during a fade give exactly one follow-up fade, started when the
// running one has finished.
TEST_F(TerminalTest, ChangesDuringAFadeGiveOneFollowUpFade) {
    TestTerminal* t = terminal("smooth");
    TestNode* a = constantProducer(*this, producer({{0, 0, 0}}, 8000));
    TestNode* out = node();
    a->addInput(t, 0, 0);
    t->addInput(out, 0, 0);
    block(a, t, {out}, 4);
    const int32_t createdBefore = TestModule::created();
    setParam("smooth.level", 0, 2.0);
    block(a, t, {out}, 4);
    setParam("smooth.level", 0, 3.0);
    block(a, t, {out}, 4);
    setParam("smooth.level", 0, 4.0);
    block(a, t, {out}, 4);
    EXPECT_TRUE(t->getHolder(0)->restartPending);
    // The fresh workers come from the spares made at init.
    EXPECT_EQ(TestModule::created() - createdBefore, 0);
    int32_t fades = 1;
    bool wasFading = true;
    std::vector<double> last;
    for (int b = 0; b < 20; ++b) {
        CAudioModule* before = t->getHolder(0)->current;
        last = block(a, t, {out}, 4)[0][0];
        if (t->getHolder(0)->current != before) ++fades;
        wasFading = t->getHolder(0)->isFading;
    }
    EXPECT_EQ(fades, 2);
    EXPECT_FALSE(wasFading);
    EXPECT_EQ(last, constant(4, 4.0));
    EXPECT_EQ(TestModule::created() - createdBefore, 0);
}

// A fresh worker with more latency than the input keeps the old output for
// that many samples before the fade; the announced latency follows.
TEST_F(TerminalTest, LatencyOfTheFreshWorkerDelaysTheFade) {
    TestTerminal* t = terminal("smooth");
    TestNode* a = constantProducer(*this, producer({{0, 0, 0}}, 4000));  // N = 4
    TestNode* out = node();
    a->addInput(t, 0, 0);
    t->addInput(out, 0, 0);
    block(a, t, {out}, 4);
    setParam("smooth.latency", 0, 5.0);
    setParam("smooth.level", 0, 2.0);
    std::vector<double> got;
    for (int b = 0; b < 4; ++b) {
        std::vector<Received> r = block(a, t, {out}, 4);
        got.insert(got.end(), r[0][0].begin(), r[0][0].end());
    }
    EXPECT_EQ(t->getOutputLink(0)->entries[0].latency, 5);
    for (int32_t j = 0; j < 16; ++j) {
        const int32_t f = j - 5;
        const double up = f < 0 ? 0.0 : f < 4 ? 0.5 - 0.5 * std::cos(kPi * f / 4) : 1.0;
        EXPECT_NEAR(got[size_t(j)], 1.0 + up, 1e-12) << j;
    }
}

// A fade of 0 samples passes the old worker during the delay, then the new.
TEST_F(TerminalTest, ZeroLengthFadeSwitchesAfterTheDelay) {
    TestTerminal* t = terminal("smooth");
    TestNode* a = constantProducer(*this, producer({{0, 0, 0}}, 400));  // N = 0.4 -> 0
    TestNode* out = node();
    a->addInput(t, 0, 0);
    t->addInput(out, 0, 0);
    block(a, t, {out}, 4);
    ASSERT_EQ(t->getFadeLength(), 0);
    setParam("smooth.latency", 0, 3.0);
    setParam("smooth.level", 0, 2.0);
    EXPECT_EQ(block(a, t, {out}, 4)[0][0], (std::vector<double>{1, 1, 1, 2}));
    EXPECT_EQ(block(a, t, {out}, 4)[0][0], constant(4, 2.0));
}

// A reset or a new input format ends a running fade at once.
TEST_F(TerminalTest, ResetAndReconfigurationEndRunningFades) {
    for (bool reset : {true, false}) {
        SCOPED_TRACE(reset ? "reset" : "reconfiguration");
        TestTerminal* t = terminal(def("smooth"), reset ? "smooth" : "smooth");
        TestNode* a = constantProducer(*this, producer({{0, 0, 0}}, 8000));
        TestNode* out = node();
        a->addInput(t, 0, 0);
        t->addInput(out, 0, 0);
        block(a, t, {out}, 4);
        setParam("smooth.level", 0, 2.0 + reset);
        block(a, t, {out}, 2);
        ASSERT_EQ(t->getFadingCount(), 1);
        TestModule* fresh = t->worker(0);
        if (reset) {
            t->reset();
            EXPECT_EQ(fresh->resets, 1);
        } else {
            a->setFormat({{0, 0, 0}}, 16000);
        }
        std::vector<Received> r = block(a, t, {out}, 4);
        if (reset) {
            EXPECT_EQ(t->getTimedFlagCount(), 0);
            EXPECT_EQ(r[0][0], constant(4, 3.0));
        }
        EXPECT_EQ(t->getFadingCount(), 0);
        EXPECT_EQ(t->getHolder(0)->previous, nullptr);
        EXPECT_FALSE(t->getHolder(0)->isFading);
        EXPECT_EQ(t->getRunCount(), 1);
        EXPECT_EQ(t->worker(0), fresh);
        terminals.clear();
    }
}

// Values the terminal indexes with are kept to their ranges: a worker's group
// outside 0..31 is in no change mask, channel ids outside 0..15 get no
// worker, and a fresh worker with less latency than the input fades at once.
TEST_F(TerminalTest, ValuesOutsideTheirRangesAreClamped) {
    struct Slot {
        int32_t channel, group;
    };
    struct Change {
        const char* param;
        double value;
    };
    struct Case {
        const char* name;
        const char* def;
        int32_t groupIndex;  // of the terminal; the changes are made to this group
        int32_t latency;     // of the input, at 8 kHz
        std::vector<Slot> slots;
        // Written into port 0 after the first block (ids a link cannot carry).
        std::vector<Slot> handSlots;
        std::vector<Change> changes;
        std::vector<int32_t> served;  // channel ids with a worker afterwards
        std::vector<bool> reached;    // per served channel: the change reached its worker
        // Blocks of 3 samples during which the fade runs (0: none).
        int32_t fadeBlocks;
    };
    const Case cases[] = {
        {"group-above", "plain", 1, 0, {{0, 1}, {1, 33}}, {}, {{"level", 2.0}}, {0, 1}, {true, false}, 0},
        {"group-negative", "plain", 31, 0, {{0, 31}, {1, -1}}, {}, {{"level", 2.0}}, {0, 1}, {true, false}, 0},
        {"channels", "plain", 0, 0, {{0, 0}, {1, 0}, {2, 0}}, {{16, 0}, {-1, 0}, {15, 0}}, {}, {15}, {false}, 0},
        // The fresh worker's latency is 2, the input's 5: no delay, and the
        // fade of 8 samples ends at the start of the fourth block after it
        // began (a delay of -3 would end it one block early).
        {"delay", "smooth", 0, 5, {{0, 0}}, {}, {{"latency", -3.0}, {"level", 2.0}}, {0}, {true}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestTerminal* t = terminal(def(c.def), c.name, c.groupIndex);
        std::vector<TestNode::Entry> entries;
        for (const Slot& s : c.slots) entries.push_back({s.channel, s.group, c.latency});
        TestNode* in = constantProducer(*this, producer(entries, 8000));
        TestNode* out = node();
        in->addInput(t, 0, 0);
        t->addInput(out, 0, 0);
        block(in, t, {out}, 3);
        if (!c.handSlots.empty()) {
            CAudioProcessPort* port = t->port0();
            port->slotCount = int32_t(c.handSlots.size());
            for (int32_t i = 0; i < port->slotCount; ++i) {
                port->slots[i].channel = c.handSlots[size_t(i)].channel;
                port->slots[i].group = c.handSlots[size_t(i)].group;
            }
            prepareReconfigured(t);
        }
        std::vector<CAudioModule*> workers;
        std::vector<int32_t> prepares;
        for (int32_t h = 0; h < t->getHolderCount(); ++h) {
            workers.push_back(t->worker(h));
            prepares.push_back(t->worker(h)->prepares);
        }
        for (const Change& ch : c.changes)
            setParam((std::string(c.name) + "." + ch.param).c_str(), c.groupIndex, ch.value);
        int32_t fading = 0;
        if (!c.changes.empty()) {
            for (int32_t b = 0; b < 10; ++b) {
                block(in, t, {out}, 3);
                if (b == 0 && c.fadeBlocks > 0) {
                    EXPECT_EQ(t->getHolder(0)->delayLeft, 0);
                }
                if (t->getFadingCount() == 0) break;
                ++fading;
            }
        }
        EXPECT_EQ(fading, c.fadeBlocks);
        ASSERT_EQ(t->getHolderCount(), int32_t(c.served.size()));
        for (int32_t h = 0; h < t->getHolderCount(); ++h) {
            TestModule* m = t->worker(h);
            EXPECT_EQ(m->channel, c.served[size_t(h)]) << h;
            const bool reached =
                h < int32_t(workers.size()) && (m != workers[size_t(h)] || m->prepares > prepares[size_t(h)]);
            EXPECT_EQ(reached, c.reached[size_t(h)]) << "channel " << m->channel;
        }
    }
}

// Steady state allocates nothing; after the first crossfade, further
// crossfades allocate nothing either.
TEST_F(TerminalTest, AudioPathAllocatesNothingInSteadyState) {
    TestTerminal* t = terminal("smooth");
    TestNode* a = constantProducer(*this, producer({{0, 0, 0}, {1, 1, 0}}, 8000));
    TestNode* out = node();
    a->addInput(t, 0, 0);
    t->addInput(out, 0, 0);
    auto run = [&](int blocks) {
        for (int b = 0; b < blocks; ++b) {
            a->emit(32);
            t->process();
            out->gatherInputs();
            out->releaseBlockBuffers();
        }
    };
    run(2);
    setParam("smooth.level", 0, 2.0);
    run(4);
    int64_t before = alloccount::count();
    run(8);
    EXPECT_EQ(alloccount::count() - before, 0);
    setParam("smooth.level", 0, 3.0);
    before = alloccount::count();
    run(4);
    EXPECT_EQ(alloccount::count() - before, 0);
    EXPECT_EQ(t->getFadingCount(), 0);
}

}  // namespace

namespace {

// The levels of one depth in a stack's group slots share one reserve of
// spare workers, made at init: the workers follow the channels from group to
// group, a group that leaves gives its workers back, and nothing is made nor
// taken from the system on the way.
TEST_F(TerminalTest, StackLevelsShareTheirSpareWorkersAcrossGroups) {
    const int32_t before = TestModule::created();
    CAudioProcessBase* made = nullptr;
    ASSERT_EQ(takeAll(def("stacked")->createProcess(&made, CString("plugin.stacked"), env, collector, 0, 0, &pool,
                                                    false, false)),
              "");
    terminals.emplace_back(made);
    collector->beginSubBlock();
    auto* stack = dynamic_cast<CAudioProcessStack*>(made);
    ASSERT_NE(stack, nullptr);
    ASSERT_EQ(stack->getLevelCount(), 2);
    EXPECT_EQ(TestModule::created() - before, 2 * CAudioWorkerReserve::kWorkers);

    TestNode* in = producer({{0, 0, 0}, {1, 0, 0}, {2, 1, 0}, {3, 1, 0}});
    TestNode* out = node();
    in->addInput(stack, 0, 0);
    stack->addInput(out, 0, 0);
    int64_t time = 0;
    // System blocks (pool refills included) the block takes.
    int64_t systemBlocks = 0;
    auto check = [&](const char* what) {
        in->emit(4);
        const int64_t mark = memThreadSystemBlocks();
        stack->process();
        systemBlocks = memThreadSystemBlocks() - mark;
        out->gatherInputs();
        CAudioProcessPort* port = out->findPort(0);
        ASSERT_TRUE(port && port->slotCount == 4) << what;
        for (int32_t s = 0; s < 4; ++s) {
            const double* b = out->slotBlock(0, s);
            ASSERT_NE(b, nullptr) << what << ", slot " << s;
            EXPECT_EQ(b[0], graphtest::rampSignal(port->slots[s].channel, time)) << what << ", slot " << s;
        }
        out->releaseBlockBuffers();
        time += 4;
    };
    check("two groups");
    ASSERT_EQ(stack->getSlotCount(), 2);
    for (int32_t level = 0; level < 2; ++level) {
        auto* a = dynamic_cast<TestTerminal*>(stack->getInstance(0, level, 0));
        auto* b = dynamic_cast<TestTerminal*>(stack->getInstance(1, level, 0));
        ASSERT_TRUE(a && b);
        EXPECT_TRUE(a->sharesWorkers());
        EXPECT_EQ(a->getHolderCount() + b->getHolderCount(), 4);
        // One list: both see the workers that neither uses.
        EXPECT_EQ(a->getRetiredCount(), CAudioWorkerReserve::kWorkers - 4);
        EXPECT_EQ(b->getRetiredCount(), a->getRetiredCount());
    }

    const std::vector<std::vector<TestNode::Entry>> groupings = {
        {{0, 3, 0}, {1, 3, 0}, {2, 3, 0}, {3, 3, 0}},
        {{0, 0, 0}, {1, 1, 0}, {2, 2, 0}, {3, 3, 0}},
        {{0, 5, 0}, {1, 5, 0}, {2, 6, 0}, {3, 6, 0}},
        {{0, 0, 0}, {1, 0, 0}, {2, 1, 0}, {3, 1, 0}},
    };
    const int32_t afterInit = TestModule::created();
    for (int32_t pass = 0; pass < 2; ++pass) {
        for (const std::vector<TestNode::Entry>& grouping : groupings) {
            in->setFormat(grouping, 44100.0);
            ASSERT_NO_FATAL_FAILURE(check("regrouped"));
            if (pass == 1) {
                EXPECT_EQ(systemBlocks, 0);
            }
            auto* first = dynamic_cast<TestTerminal*>(stack->getInstance(0, 0, 0));
            ASSERT_NE(first, nullptr);
            // The groups that left gave their workers back.
            EXPECT_EQ(first->getRetiredCount(), CAudioWorkerReserve::kWorkers - 4);
        }
    }
    EXPECT_EQ(TestModule::created(), afterInit);
}

}  // namespace
