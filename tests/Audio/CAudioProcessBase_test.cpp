// The process graph node: ports, links, link formats, output records,
// containers passing their input through, unlinking and the fixed limits.
#include <gtest/gtest.h>

#include "ProcessGraphTestUtil.h"
#include "support/LogCapture.h"

using namespace qel;
using graphtest::GraphFixture;
using graphtest::TestNode;

namespace {

using NodeTest = GraphFixture;

TEST_F(NodeTest, NewNodeReconfiguresOnItsFirstBlock) {
    TestNode* consumer = node();
    // The counter starts at 1 rather than 0, which makes the first gather reconfigure even if
    // nothing else has changed.
    EXPECT_EQ(consumer->getChangeCounter(), 1);
    ASSERT_EQ(consumer->getPortCount(), 1);
    EXPECT_EQ(consumer->getPortAt(0)->number, 0);
    EXPECT_EQ(consumer->getPortAt(0)->changeCounter, 1);
    // The input rate has no real value until a gather takes it from the incoming link; below it
    // becomes the producer's 44100.
    EXPECT_EQ(consumer->getInputSampleRate(), 1.0);
    EXPECT_EQ(consumer->getOutputSampleRate(), 44100.0);
    EXPECT_EQ(consumer->incomingLinkCount(), 0);

    // Each entry is code, group and latency. Codes 0 and 1 are channels 0 and 1 of output port 0,
    // so both reach the consumer and give two slots.
    TestNode* p = producer({{0, 0, 0}, {1, 0, 0}});
    p->addInput(consumer, 0, 0);
    p->emit(32);
    consumer->gatherInputs();
    EXPECT_EQ(consumer->prepares, 1);
    // lastReconfigured keeps what prepare saw; isReconfigured and both counters are already reset
    // when gatherInputs returns.
    EXPECT_TRUE(consumer->lastReconfigured);
    EXPECT_FALSE(consumer->isReconfigured());
    EXPECT_EQ(consumer->getChangeCounter(), 0);
    EXPECT_EQ(consumer->getPortAt(0)->changeCounter, 0);
    EXPECT_EQ(consumer->getPortAt(0)->slotCount, 2);
    EXPECT_EQ(consumer->getInputSampleRate(), 44100.0);
    EXPECT_EQ(consumer->getBlockLength(), 32);
    consumer->releaseBlockBuffers();

    // An unchanged configuration does not prepare again.
    p->emit(32);
    // The counters are 0 and the producer's format is the same, so the gather goes through without
    // a second prepare.
    consumer->gatherInputs();
    EXPECT_EQ(consumer->prepares, 1);
    consumer->releaseBlockBuffers();
}

TEST_F(NodeTest, OutputLinkCarriesTheProducerFormat) {
    TestNode* consumer = node();
    // A code packs two numbers: the low four bits are the channel and the rest is the output port.
    // 17 = 16 + 1 is therefore channel 1 of output port 1.
    TestNode* p = producer({{0, 2, 5}, {17, 3, 7}}, 48000.0);
    // The arguments are the destination, its port and the source port: port 3 of the consumer is
    // fed from output port 1.
    p->addInput(consumer, 3, 1);
    ASSERT_EQ(p->getOutputCount(), 1);
    CAudioProcessLink* link = p->getOutputLink(0);
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(consumer->findPort(3)->links[0], link);
    EXPECT_EQ(link->sourcePort, 1);
    EXPECT_EQ(link->sampleRate, 48000.0);
    // The link carries the whole format of the producer, including the entry for port 0; the
    // choice by source port is made when the consumer gathers.
    ASSERT_EQ(link->entryCount, 2);
    const CAudioChannelDesc& e0 = link->entries[0];
    const CAudioChannelDesc& e1 = link->entries[1];
    EXPECT_EQ(e0.channel, 0);
    EXPECT_EQ(e0.aux, 0);
    EXPECT_EQ(e0.group, 2);
    EXPECT_EQ(e0.latency, 5);
    EXPECT_EQ(e1.channel, 1);
    EXPECT_EQ(e1.aux, 1);
    EXPECT_EQ(e1.group, 3);
    EXPECT_EQ(e1.latency, 7);
    EXPECT_EQ(link->findEntry(17), &link->entries[1]);
    // The lookup takes the full code, not the channel. Entry 17 has channel 1, yet searching for 1
    // finds nothing.
    EXPECT_EQ(link->findEntry(1), nullptr);

    // Only the entries of the link's source port reach the slots.
    p->emit(16);
    consumer->gatherInputs();
    CAudioProcessPort* port = consumer->findPort(3);
    // The link asks for source port 1, so the entry with aux 1 gets a slot and the one with aux 0
    // is skipped.
    ASSERT_EQ(port->slotCount, 1);
    EXPECT_EQ(port->slots[0].channel, 1);
    EXPECT_EQ(port->slots[0].group, 3);
    EXPECT_EQ(consumer->getLatency(), 7);
    consumer->releaseBlockBuffers();
}

TEST_F(NodeTest, SetFormatRaisesTheCounterOnlyForAChange) {
    // In the input array the channel field holds the packed code; setFormat splits it into channel
    // and aux in the link's own entries.
    const CAudioChannelDesc base[2] = {{0, 1, 10, 0, nullptr, nullptr}, {17, 2, 20, 0, nullptr, nullptr}};
    struct Case {
        const char* what;
        // Index of the entry that the next three fields replace in the second call; with -1 those
        // fields are ignored and the count or the rate may differ instead.
        int32_t index;  // entry changed (-1: none)
        int32_t code, group, latency;
        int32_t count;
        double rate;
        bool raises;
    } cases[] = {
        {"identical", -1, 0, 0, 0, 2, 44100.0, false},
        {"rate alone", -1, 0, 0, 0, 2, 48000.0, true},
        {"count", -1, 0, 0, 0, 1, 44100.0, true},
        {"group", 1, 17, 3, 20, 2, 44100.0, true},
        {"latency", 0, 0, 1, 11, 2, 44100.0, true},
        {"channel", 0, 1, 1, 10, 2, 44100.0, true},
        {"output port of the code", 1, 1, 2, 20, 2, 44100.0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CAudioProcessLink link;
        int32_t counter = 0;
        // The link raises a counter owned by someone else through this pointer; in this test a
        // local stands in its place.
        link.changeCounter = &counter;
        ASSERT_TRUE(link.setFormat(base, 2, 44100.0));
        // The first format differs from that of a new link, so each case starts from 1 and a
        // second raise gives 2.
        EXPECT_EQ(counter, 1);
        CAudioChannelDesc next[2] = {base[0], base[1]};
        if (c.index >= 0) next[c.index] = CAudioChannelDesc{c.code, c.group, c.latency, 0, nullptr, nullptr};
        EXPECT_TRUE(link.setFormat(next, c.count, c.rate));
        // One call raises the counter at most once. Code 17 replaced by 1 keeps channel 1 and
        // changes just the output port from 1 to 0, and that alone must count as a change.
        EXPECT_EQ(counter, c.raises ? 2 : 1);
        EXPECT_EQ(link.sampleRate, c.rate);
        EXPECT_EQ(link.entryCount, c.count);
        for (int32_t i = 0; i < c.count; ++i) {
            // The lookup by code has to follow the new format too, so that an entry is found under
            // its new code.
            EXPECT_EQ(link.findEntry(next[i].channel), &link.entries[i]);
            EXPECT_EQ(link.entries[i].channel, next[i].channel & 15);
            EXPECT_EQ(link.entries[i].aux, next[i].channel >> 4);
            EXPECT_EQ(link.entries[i].group, next[i].group);
            EXPECT_EQ(link.entries[i].latency, next[i].latency);
        }
    }
}

TEST_F(NodeTest, ContainerPassesPortZeroThroughUntilItHasOutputProcesses) {
    TestNode* container = node(false);
    TestNode* d1 = node();
    TestNode* d2 = node();
    container->addInput(d1, 0, 0);
    container->addInput(d2, 2, 0);
    CAudioProcessPort* port0 = container->findPort(0);
    // Both records sit on the container's port 0, the source port they asked for, although d2
    // receives on its own port 2.
    ASSERT_EQ(port0->passThrough.count(), 2);
    EXPECT_EQ(container->passThroughCount(), 2);
    EXPECT_EQ(d1->findPort(0)->links.count(), 1);
    EXPECT_EQ(d2->findPort(2)->links.count(), 1);
    // The record and the destination port refer to the same link object, so both sides have to be
    // updated together when it is removed.
    EXPECT_EQ(port0->passThrough[0].link, d1->findPort(0)->links[0]);
    EXPECT_EQ(port0->passThrough[1].link, d2->findPort(2)->links[0]);

    // The first output process takes the destinations over.
    TestNode* inner1 = node();
    container->addOutputProcess(inner1);
    // The destinations are moved, not copied: the pass-through records go, and each destination
    // still has one link, which now belongs to inner1.
    EXPECT_EQ(port0->passThrough.count(), 0);
    EXPECT_EQ(container->passThroughCount(), 0);
    ASSERT_EQ(inner1->getOutputCount(), 2);
    EXPECT_EQ(d1->findPort(0)->links.count(), 1);
    EXPECT_EQ(d1->findPort(0)->links[0], inner1->getOutputLink(0));
    EXPECT_EQ(d2->findPort(2)->links[0], inner1->getOutputLink(1));

    // A second one is forwarded every destination as well.
    TestNode* inner2 = node();
    container->addOutputProcess(inner2);
    EXPECT_EQ(inner2->getOutputCount(), 2);
    // Each output process links to each destination, so two output processes give d1 two incoming
    // links.
    EXPECT_EQ(d1->findPort(0)->links.count(), 2);

    // New destinations reach every output process.
    TestNode* d3 = node();
    container->addInput(d3, 0, 0);
    EXPECT_EQ(d3->findPort(0)->links.count(), 2);
    // While there are output processes, a new destination is not recorded on port 0 as well, or it
    // would get the input twice.
    EXPECT_EQ(port0->passThrough.count(), 0);

    // Removing the last output process gives the destinations back.
    container->removeOutputProcess(inner1);
    // Removing inner1 takes its links away from the destinations; inner2 still feeds them, so
    // nothing returns to port 0 yet.
    EXPECT_EQ(inner1->getOutputCount(), 0);
    EXPECT_EQ(d1->findPort(0)->links.count(), 1);
    EXPECT_EQ(port0->passThrough.count(), 0);
    container->removeOutputProcess(inner2);
    EXPECT_EQ(inner2->getOutputCount(), 0);
    EXPECT_EQ(container->getOutputProcessCount(), 0);
    // All three destinations come back, including d3, which was added when the container had
    // output processes and had not been on this list before.
    ASSERT_EQ(port0->passThrough.count(), 3);
    EXPECT_EQ(container->passThroughCount(), 3);
    // d2 is checked separately below because its link is on port 2.
    for (TestNode* d : {d1, d3}) {
        ASSERT_EQ(d->findPort(0)->links.count(), 1);
        EXPECT_EQ(d->findPort(0)->links[0]->sourcePort, 0);
    }
    EXPECT_EQ(d2->findPort(2)->links.count(), 1);
    // Removing a process that is not an output process changes nothing.
    container->removeOutputProcess(inner1);
    EXPECT_EQ(port0->passThrough.count(), 3);
}

TEST_F(NodeTest, RemoveInputWithoutAMatchingRecordChangesNothing) {
    // A direct node keeps its own output records and a container keeps pass-through records, so
    // both ways of removing are covered.
    for (bool direct : {true, false}) {
        SCOPED_TRACE(direct ? "direct output" : "container");
        TestNode* src = node(direct);
        TestNode* dst = node();
        TestNode* other = node();
        src->addInput(dst, 1, 0);
        // Taken after the link is made, so that the raise caused by adding it is not counted
        // below.
        const int32_t counter = dst->getChangeCounter();
        // Each case differs from the existing record (dst, port 1, source port 0) in one field, so
        // a removal that skips the comparison of that field would fail here.
        struct Case {
            TestNode* destination;
            int32_t port, sourcePort;
        } cases[] = {{other, 1, 0}, {dst, 0, 0}, {dst, 1, 1}};
        for (const Case& c : cases) {
            src->removeInput(c.destination, c.port, c.sourcePort);
            EXPECT_EQ(src->getOutputCount(), 1);
            EXPECT_EQ(dst->findPort(1)->links.count(), 1);
            EXPECT_EQ(dst->getChangeCounter(), counter);
            EXPECT_EQ(dst->incomingLinkCount(), 1);
        }
        src->removeInput(dst, 1, 0);
        EXPECT_EQ(src->getOutputCount(), 0);
        EXPECT_EQ(dst->findPort(1)->links.count(), 0);
        // A real removal raises the destination's counter by exactly one, so that its next gather
        // reconfigures.
        EXPECT_EQ(dst->getChangeCounter(), counter + 1);
        EXPECT_EQ(dst->incomingLinkCount(), 0);
    }
}

TEST_F(NodeTest, RemovedOutputLinksMoveDown) {
    TestNode* p = producer({{0, 0, 0}});
    TestNode* d[3] = {node(), node(), node()};
    for (TestNode* n : d) p->addInput(n, 0, 0);
    // Both pointers are taken before the removal to show that the records move down while the link
    // objects stay the same; the destination ports refer to those objects.
    CAudioProcessLink* second = p->getOutputLink(1);
    CAudioProcessLink* third = p->getOutputLink(2);
    p->removeInput(d[0], 0, 0);
    EXPECT_EQ(p->getOutputLink(0), second);
    EXPECT_EQ(p->getOutputLink(1), third);
    // An index at or past the count gives null, not the stale record that was moved down.
    EXPECT_EQ(p->getOutputLink(2), nullptr);
    EXPECT_EQ(p->getOutput(0).destination, d[1]);
}

TEST_F(NodeTest, EmptyPortIsDroppedAtTheNextReconfiguration) {
    TestNode* consumer = node();
    TestNode* p = producer({{0, 0, 0}});
    p->addInput(consumer, 0, 0);
    TestNode* q = producer({{0, 0, 0}});
    q->addInput(consumer, 4, 0);
    ASSERT_EQ(consumer->getPortCount(), 2);
    // This empties port 4 but leaves the port itself in place; the gather below drops it.
    q->removeInput(consumer, 4, 0);
    p->emit(8);
    consumer->gatherInputs();
    consumer->releaseBlockBuffers();
    EXPECT_EQ(consumer->getPortCount(), 1);
    EXPECT_EQ(consumer->findPort(4), nullptr);
    // Port 0 is still linked to p and survives the reconfiguration.
    EXPECT_NE(consumer->findPort(0), nullptr);
}

TEST_F(NodeTest, UnlinkAllLeavesTheIncomingLinks) {
    TestNode* p = producer({{0, 0, 0}});
    TestNode* container = node(false);
    TestNode* d1 = node();
    TestNode* d2 = node();
    p->addInput(container, 0, 0);
    container->addInput(d1, 0, 0);
    TestNode* inner = node();
    // Adds a pass-through record on port 1, so that unlinkAll has more than port 0 to clear.
    container->addPortInput(1, d2, 3);
    container->unlinkAll();
    EXPECT_EQ(container->getOutputCount(), 0);
    EXPECT_EQ(container->passThroughCount(), 0);
    EXPECT_EQ(container->findPort(1)->passThrough.count(), 0);
    EXPECT_EQ(d1->incomingLinkCount(), 0);
    EXPECT_EQ(d2->incomingLinkCount(), 0);
    // The incoming link belongs to p, which must still be able to deliver to the container;
    // unlinkAll takes down what leads out.
    EXPECT_EQ(container->incomingLinkCount(), 1);
    EXPECT_EQ(container->findPort(0)->links[0], p->getOutputLink(0));

    // With output processes the records go from them too, and the list is
    // cleared.
    container->addInput(d1, 0, 0);
    // Destinations can be added again after unlinkAll. The record of d1 moves from port 0 to
    // inner, so the next unlinkAll has to remove it there.
    container->addOutputProcess(inner);
    ASSERT_EQ(inner->getOutputCount(), 1);
    container->unlinkAll();
    EXPECT_EQ(inner->getOutputCount(), 0);
    EXPECT_EQ(container->getOutputProcessCount(), 0);
    EXPECT_EQ(d1->incomingLinkCount(), 0);
    EXPECT_EQ(container->incomingLinkCount(), 1);
}

TEST_F(NodeTest, RemovePortInputRaisesTheCounterForAnEmptiedPort) {
    TestNode* container = node(false);
    TestNode* d = node();
    container->addPortInput(2, d, 0);
    container->addPortInput(0, d, 1);
    // Read after both records exist, so that just the removals are measured.
    const int32_t before = container->getChangeCounter();
    container->removePortInput(0, d, 1);
    EXPECT_EQ(container->getChangeCounter(), before);  // port 0 stays
    container->removePortInput(2, d, 0);
    // Port 2 is now empty and can be dropped, which needs a reconfiguration; port 0 is kept even
    // when empty and so needs none.
    EXPECT_EQ(container->getChangeCounter(), before + 1);
    EXPECT_EQ(d->incomingLinkCount(), 0);
    // A port that does not exist: nothing.
    container->removePortInput(9, d, 0);
    // The lookup for a removal must not create the port it is looking for.
    EXPECT_EQ(container->findPort(9), nullptr);
}

// Every fixed-size table refuses an insert beyond its limit and stays as it was.
TEST_F(NodeTest, LimitsRefuseInsteadOfOverflowing) {
    TestNode* p = producer({{0, 0, 0}});
    std::vector<TestNode*> dsts;
    for (int32_t i = 0; i < CAudioProcessBase::kMaxOutputs; ++i) {
        dsts.push_back(node());
        p->addInput(dsts.back(), 0, 0);
    }
    TestNode* extra = node();
    p->addInput(extra, 0, 0);
    EXPECT_EQ(p->getOutputCount(), CAudioProcessBase::kMaxOutputs);
    EXPECT_EQ(extra->incomingLinkCount(), 0);
    // Still the initial 1: the refused link must not touch the destination, or it would
    // reconfigure for nothing.
    EXPECT_EQ(extra->getChangeCounter(), 1);
    EXPECT_EQ(p->getOutputLink(CAudioProcessBase::kMaxOutputs), nullptr);

    TestNode* f = node();
    for (int32_t i = 0; i < CAudioProcessBase::kMaxFormatEntries; ++i) EXPECT_TRUE(f->addOutputFormatEntry(i, 0, 0));
    EXPECT_FALSE(f->addOutputFormatEntry(0, 0, 0));
    EXPECT_EQ(f->getOutputFormatCount(), CAudioProcessBase::kMaxFormatEntries);
    // The table is emptied first, so the refusals below are due to the codes and not to a full
    // table; codes run from 0 to 31.
    f->clearOutputFormat();
    EXPECT_FALSE(f->addOutputFormatEntry(32, 0, 0));
    EXPECT_FALSE(f->addOutputFormatEntry(-1, 0, 0));
    EXPECT_EQ(f->getOutputFormatCount(), 0);

    std::vector<CAudioChannelDesc> many(CAudioProcessLink::kMaxEntries + 1);
    // The remainder keeps each code within 0 to 31, so it is the number of entries that gets this
    // format refused.
    for (size_t i = 0; i < many.size(); ++i) many[i] = {int32_t(i % 32), 0, 0, 0, nullptr, nullptr};
    struct Case {
        const char* what;
        std::vector<CAudioChannelDesc> descs;
    } cases[] = {
        {"33 entries", many},
        {"code 32", {{0, 0, 0, 0, nullptr, nullptr}, {32, 0, 0, 0, nullptr, nullptr}}},
        {"negative code", {{-1, 0, 0, 0, nullptr, nullptr}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CAudioProcessLink link;
        int32_t counter = 0;
        link.changeCounter = &counter;
        // A valid format goes in first, so the checks below can show that a refused one leaves the
        // entries, the rate and the counter as they were.
        const CAudioChannelDesc one = {5, 1, 2, 0, nullptr, nullptr};
        ASSERT_TRUE(link.setFormat(&one, 1, 44100.0));
        // All or nothing: in the "code 32" case the first entry is valid, but it must not be
        // stored before the second one is rejected.
        EXPECT_FALSE(link.setFormat(c.descs.data(), int32_t(c.descs.size()), 48000.0));
        EXPECT_EQ(counter, 1);
        EXPECT_EQ(link.entryCount, 1);
        EXPECT_EQ(link.sampleRate, 44100.0);
        EXPECT_EQ(link.findEntry(5), &link.entries[0]);
        // A code outside the range is answered with null.
        EXPECT_EQ(link.findEntry(32), nullptr);
    }
}

// A process whose own port received no link (left by pruning) gathers an
// empty block instead of reading a link that is not there.
TEST_F(NodeTest, GatheringWithoutIncomingLinksHasNoSamples) {
    TestNode* consumer = node();
    TestNode* p = producer({{0, 0, 0}});
    p->addInput(consumer, 0, 0);
    p->emit(64);
    consumer->gatherInputs();
    consumer->releaseBlockBuffers();
    // The length of the last gathered block remains readable after its buffers are released, so
    // the 0 below comes from the new gather.
    EXPECT_EQ(consumer->getBlockLength(), 64);
    p->removeInput(consumer, 0, 0);
    // The removal raised the counter, so this gather reconfigures; port 0 stays but ends up with
    // no slots and no block to read.
    consumer->gatherInputs();
    EXPECT_EQ(consumer->getBlockLength(), 0);
    EXPECT_EQ(consumer->findPort(0)->slotCount, 0);
    EXPECT_EQ(consumer->slotBlock(0, 0), nullptr);
    consumer->releaseBlockBuffers();

    // The same for a node that was never linked: its initial counter of 1 makes it reconfigure
    // with nothing to read from.
    TestNode* lonely = node();
    lonely->gatherInputs();
    EXPECT_EQ(lonely->getBlockLength(), 0);
    lonely->releaseBlockBuffers();
}

}  // namespace
