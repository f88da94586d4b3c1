// The visualisation exchange against a recording audio side: requests and
// their smoothed rate, inactivity resets, delivery at the audio time with the
// held-back queue, listener matching and registration, clearing, export slot
// names and the client's hand-over of its messages.
#include "UI/CVizExchange.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Core/CMemoryReader.h"
#include "Core/CWriteSeqBuffer.h"
#include "Other/CParamMessage.h"
#include "RangeTestUtil.h"
#include "support/ErrorText.h"
#include "support/Utf8.h"

using namespace qel;
using linktest::Bytes;
using qeltest::takeAll;
using qeltest::takeMessage;
using Strings = std::vector<std::string>;
using AttrList = std::vector<std::pair<const char*, const char*>>;

namespace {

// Audio-side end that records the analysis requests it receives.
class CVizRequestRecorder : public linktest::CMessageRecorderEnd {
public:
    static constexpr const char* kNames[] = {"listen-viz", "unlisten-viz", "request-viz-data",
                                             "request-export-slot-names"};
    static void registerHandlers(CClassInfo* info) { registerNames(info, kNames); }
    // The rates of the "request-viz-data" messages.
    std::vector<double> rates() const {
        // The rate is taken from the last 8 bytes of each message, so nothing in front of it has
        // to be parsed. memcpy is used because that position in the string need not be aligned for
        // a double.
        std::vector<double> out;
        for (const std::string& b : received) {
            if (linktest::messageName(b) != "request-viz-data") continue;
            double r = 0.0;
            std::memcpy(&r, b.data() + b.size() - 8, 8);
            out.push_back(r);
        }
        return out;
    }
};

// Turns each call into one line of text, so a test can check the content and the order of
// deliveries in a single comparison. A record on channel 3 at time 2.0 with the default group and
// slot reads "spec c3 g0 s-1 t2"; %g drops trailing zeros. The text is built during the call, so
// no record pointer is kept.
class CTestListener : public CVizListener {
public:
    void resetViz() override { events.push_back("reset"); }
    void receiveVizData(const CString& name, CAudioVizData* r) override {
        char text[96];
        std::snprintf(text, sizeof(text), "%s c%d g%d s%d t%g", qeltest::utf8(name).c_str(), r->channel, r->group,
                      r->exportSlot, r->time);
        events.push_back(text);
    }
    // Swapping empties the log, so each expectation sees just the events since the previous
    // take().
    Strings take() {
        Strings out;
        out.swap(events);
        return out;
    }
    Strings events;
};

// The field order matters to the brace lists in the tests: time, channel, group, slot. Trailing
// fields may be left out, so {1.0} is a record on channel 0, group 0, with slot -1.
struct Rec {
    double time;
    int32_t channel = 0;
    int32_t group = 0;
    int32_t slot = -1;
};

// A "viz-data" payload: the audio time and runs of records by name.
class Reply {
public:
    explicit Reply(double audioTime) { m_bytes.f64(audioTime); }
    // Writes the record count, the name, then each record as framed by its own writer, so the
    // bytes follow the real record format. Returns itself so that several runs can be chained.
    Reply& run(const char* name, std::initializer_list<Rec> records) {
        m_bytes.i32(static_cast<int32_t>(records.size())).str(name);
        for (const Rec& r : records) {
            CAudioVizDataMeter m;
            m.time = r.time;
            m.channel = r.channel;
            m.group = r.group;
            m.exportSlot = r.slot;
            CWriteSeqBuffer out;
            // EXPECT rather than ASSERT, because ASSERT returns without a value and this method
            // has to return a reference.
            EXPECT_EQ(takeAll(m.writeFramed(out)), "");
            std::string framed(static_cast<size_t>(out.getSize()), '\0');
            out.copyTo(framed.data());
            m_bytes.raw(framed);
        }
        return *this;
    }
    // A zero stands where the next run's count would be and so closes the list of runs.
    Reply& end() {
        m_bytes.i32(0);
        return *this;
    }
    const std::string& bytes() const { return m_bytes.s; }

private:
    Bytes m_bytes;
};

class VizExchangeTest : public linktest::CLinkFixture {
protected:
    void SetUp() override {
        // The classes have to be registered before linktest::make below can create the recorder by
        // its class name.
        uiparamtest::registerWithSharedRoot({uiparamtest::classEntry<CVizRequestRecorder>("test:viz-request-recorder"),
                                             uiparamtest::classEntry<rangetest::CEventCounter>("test:event-counter")},
                                            [](CObject*) {});
        CLinkFixture::SetUp();
        base = static_cast<CVizRequestRecorder*>(linktest::make(plugin, "test:viz-request-recorder", "base"));
        baseConnector->setBaseObject(base);
        ui = openEditorTree(&editorRoot);
        client = uiparamtest::openClient(ui);
    }

    // An exchange on a core timer with the attributes `attrs` added.
    CVizExchange* exchange(const AttrList& attrs = {{"fps", "40"}}) {
        CAttrMap map;
        for (const auto& a : attrs) map.setText(a.first, a.second);
        map.setText("interface-client", "^interface-client");
        map.setText("timer-tag", "core:timer");
        return static_cast<CVizExchange*>(linktest::make(ui, "ui:viz-exchange", "viz-exchange", &map));
    }
    // Feeds a reply straight to the exchange, past the client, and returns the error text, which
    // is empty on success.
    static std::string read(CVizExchange* x, const Reply& reply) {
        CMemoryReader in(reply.bytes().data(), static_cast<int32_t>(reply.bytes().size()));
        return takeMessage(x->readVizData(in));
    }
    // Runs an audio reply through the client, as its connector does.
    std::string runOnClient(const Bytes& bytes) {
        // The client's message mutex is held for the whole run of the message, including any
        // listener calls made from it.
        std::lock_guard<std::recursive_mutex> lock(client->getMessageMutex());
        return takeMessage(runParamMessage(client, client->getMessageReader(),
                                           reinterpret_cast<const uint8_t*>(bytes.s.data()),
                                           static_cast<int32_t>(bytes.s.size()), 0));
    }

    CVizRequestRecorder* base = nullptr;
    CObject* editorRoot = nullptr;
    CObject* ui = nullptr;
    CAudioInterfaceClient* client = nullptr;
};

}  // namespace

TEST_F(VizExchangeTest, InitAsksForSlotNamesAndTicksRequestData) {
    CVizExchange* x = exchange({{"fps", "0"}});
    // The slot names are asked for while the exchange is being created, before any tick has run.
    EXPECT_EQ(base->count("request-export-slot-names"), 1);
    EXPECT_EQ(client->getVizProcessor(), x);
    // "fps" 0 ticks once a second and asks for 1.
    loop.advance(1.0);
    EXPECT_EQ(base->rates(), std::vector<double>{1.0});
}

TEST_F(VizExchangeTest, WithoutFpsTheFirstRequestCarriesOne) {
    CVizExchange* x = exchange({});
    // The tick is called by hand with no time passed on the loop and no earlier tick to measure
    // from.
    EXPECT_EQ(takeAll(x->onTimer()), "");
    EXPECT_EQ(base->rates(), std::vector<double>{1.0});
}

TEST_F(VizExchangeTest, RequestedRateFollowsTheTicksWithinBounds) {
    struct Case {
        const char* fps;
        double interval;  // seconds between ticks on the loop's clock
        double rate;
    };
    // The first and last cases tick at their nominal rate. A tick every 3 s would be a third per
    // second and is raised to 1; one every 1/400 s would be 400 and is held at 144.
    const Case cases[] = {{"60", 1.0 / 60, 60.0}, {"60", 3.0, 1.0}, {"60", 1.0 / 400, 144.0}, {"30", 1.0 / 30, 30.0}};
    for (const Case& k : cases) {
        CVizExchange* x = exchange({{"fps", k.fps}});
        // The rate is smoothed over the ticks, so it needs a long run to settle. The comparison
        // below is exact, which means that 2000 ticks must bring it to the expected value itself
        // and not just near it.
        for (int i = 0; i < 2000; ++i) {
            loop.jump(k.interval);
            ASSERT_EQ(takeAll(x->onTimer()), "");
        }
        EXPECT_EQ(base->rates().back(), k.rate) << k.fps << " every " << k.interval;
        // Each case gets a fresh exchange and an empty log, so no smoothed state or recorded rate
        // carries over.
        x->destroy();
        base->received.clear();
    }
}

TEST_F(VizExchangeTest, SilentListenerIsResetOnceAfterTheTimeOut) {
    struct Case {
        const char* timeout;
        int32_t ticks;
    };
    // At 40 fps a time-out of 1.0 s is 40 ticks. A missing time-out and "0" both give 20 ticks,
    // which is half a second.
    for (const Case& k : {Case{nullptr, 20}, Case{"0", 20}, Case{"1.0", 40}}) {
        AttrList attrs = {{"fps", "40"}};
        if (k.timeout) attrs.push_back({"inactive-timeout", k.timeout});
        CVizExchange* x = exchange(attrs);
        EXPECT_EQ(x->getInactivityTicks(), k.ticks);
        CTestListener quiet, fed;
        x->addListener(&quiet, "spec-sec", -1, -1, -1);
        x->addListener(&fed, "spec", -1, -1, 0);
        ASSERT_EQ(read(x, Reply(1.0).run("spec", {{1.0, 0}}).end()), "");
        EXPECT_EQ(fed.take(), Strings{"spec c0 g0 s-1 t1"});
        // The limit itself is still quiet: with 20 ticks allowed, the reset comes on the 21st tick
        // after the data. The 50 ticks after that show that it is not repeated while no new data
        // comes.
        for (int32_t t = 1; t <= k.ticks; ++t) ASSERT_EQ(takeAll(x->onTimer()), "");
        EXPECT_EQ(fed.take(), Strings{});
        ASSERT_EQ(takeAll(x->onTimer()), "");
        EXPECT_EQ(fed.take(), Strings{"reset"});
        for (int32_t t = 0; t < 50; ++t) ASSERT_EQ(takeAll(x->onTimer()), "");
        EXPECT_EQ(fed.take(), Strings{});
        // A listener that never had data is never reset.
        EXPECT_EQ(quiet.take(), Strings{});
        // The listeners are locals registered by pointer, so they are removed before they go out
        // of scope.
        x->removeListener(&quiet, "spec-sec");
        x->removeListener(&fed, "spec");
        x->destroy();
    }
}

TEST_F(VizExchangeTest, StopVizHaltsResetsButNotRequests) {
    CVizExchange* x = exchange();
    CTestListener l;
    x->addListener(&l, "spec", -1, -1, -1);
    ASSERT_EQ(read(x, Reply(1.0).run("spec", {{1.0}}).end()), "");
    // Drops the delivered record, so that anything logged later could only come from the ticks.
    l.take();
    ASSERT_EQ(runOnClient(Bytes().str("stop-viz")), "");
    EXPECT_FALSE(x->isVizActive());
    // 100 ticks are well past the 20 after which a silent listener would be reset, yet each one
    // still sends its request.
    for (int32_t t = 0; t < 100; ++t) ASSERT_EQ(takeAll(x->onTimer()), "");
    EXPECT_EQ(l.take(), Strings{});
    EXPECT_EQ(base->rates().size(), 100u);
    ASSERT_EQ(runOnClient(Bytes().str("start-viz")), "");
    EXPECT_TRUE(x->isVizActive());
    x->removeListener(&l, "spec");
}

TEST_F(VizExchangeTest, RecordsWaitForTheirAudioTime) {
    CVizExchange* x = exchange();
    CTestListener l;
    x->addListener(&l, "spec", -1, -1, -1);
    // Now, ahead twice at 2.5 and at 2.0, and a time that is no number.
    ASSERT_EQ(read(x, Reply(1.0)
                          .run("spec", {{1.0, 0}, {2.5, 1}, {2.5, 2}, {2.0, 3}, {NAN, 4}, {INFINITY, 5}})
                          .run("other", {{0.5}})
                          .end()),
              "");
    EXPECT_EQ(l.take(), Strings{"spec c0 g0 s-1 t1"});
    EXPECT_EQ(x->getHeldRecordCount(), 3);
    // A reply of its time only delivers what it reaches, in time and arrival order.
    ASSERT_EQ(read(x, Reply(2.0).end()), "");
    EXPECT_EQ(l.take(), Strings{"spec c3 g0 s-1 t2"});
    // Held records go out before the new one at 2.9, and the two at 2.5 keep the order in which
    // they arrived.
    ASSERT_EQ(read(x, Reply(3.0).run("spec", {{2.9, 6}}).end()), "");
    EXPECT_EQ(l.take(), (Strings{"spec c1 g0 s-1 t2.5", "spec c2 g0 s-1 t2.5", "spec c6 g0 s-1 t2.9"}));
    EXPECT_EQ(x->getHeldRecordCount(), 0);
    // A truncated reply keeps what it delivered or queued.
    std::string cut = Reply(3.0).run("spec", {{3.0, 7}, {9.0, 8}, {3.0, 9}}).bytes();
    cut.resize(cut.size() - 10);
    CMemoryReader in(cut.data(), static_cast<int32_t>(cut.size()));
    EXPECT_NE(takeMessage(x->readVizData(in)), "");
    EXPECT_EQ(l.take(), Strings{"spec c7 g0 s-1 t3"});
    EXPECT_EQ(x->getHeldRecordCount(), 1);
    x->removeListener(&l, "spec");
}

// A restarted listener is reset and asks for a reply at once. The reply to
// an earlier request (written before the restart), the one asked for (no
// block since: its time 2.0) and a later one of that time bring it nothing;
// once a reply shows a later block, records timed from 2.0 on reach it. A
// listener not restarted gets every record.
TEST_F(VizExchangeTest, ARestartedListenerTakesOnlyWhatCameAfter) {
    CVizExchange* x = exchange();
    CTestListener restarted, other;
    x->addListener(&restarted, "meter", -1, -1, -1);
    x->addListener(&other, "meter", -1, -1, -1);
    // Two ticks leave two requests open, so that one is still unanswered when the listener
    // restarts.
    ASSERT_EQ(takeAll(x->onTimer()), "");
    ASSERT_EQ(takeAll(x->onTimer()), "");
    ASSERT_EQ(base->count("request-viz-data"), 2);
    // The first request answered, the second not yet.
    ASSERT_EQ(read(x, Reply(1.0).run("meter", {{1.0, 0}}).end()), "");
    EXPECT_EQ(restarted.take(), Strings{"meter c0 g0 s-1 t1"});
    other.take();
    x->restartListener(&restarted);
    EXPECT_EQ(restarted.take(), Strings{"reset"});
    EXPECT_EQ(base->count("request-viz-data"), 3);
    // Replies are matched to requests in order: 1.9 answers the second tick's request, and the
    // first 2.0 answers the one sent by the restart, which sets the boundary at 2.0. The second
    // 2.0 shows no progress beyond it.
    ASSERT_EQ(read(x, Reply(1.9).run("meter", {{1.9, 1}}).end()), "");
    ASSERT_EQ(read(x, Reply(2.0).run("meter", {{1.95, 2}}).end()), "");
    ASSERT_EQ(read(x, Reply(2.0).end()), "");
    EXPECT_EQ(restarted.take(), Strings{});
    // The reply time has now passed the boundary, but each record is still judged by its own time:
    // 1.99 is withheld from the restarted listener and 2.05 gets through.
    ASSERT_EQ(read(x, Reply(2.1).run("meter", {{1.99, 3}, {2.05, 4}}).end()), "");
    EXPECT_EQ(restarted.take(), Strings{"meter c4 g0 s-1 t2.05"});
    EXPECT_EQ(other.take(), (Strings{"meter c1 g0 s-1 t1.9", "meter c2 g0 s-1 t1.95", "meter c3 g0 s-1 t1.99",
                                     "meter c4 g0 s-1 t2.05"}));
    x->removeListener(&restarted, "meter");
    x->removeListener(&other, "meter");
}

TEST_F(VizExchangeTest, HeldQueueDropsTheRecordsFurthestAhead) {
    CVizExchange* x = exchange();
    CTestListener l;
    x->addListener(&l, "spec", -1, -1, -1);
    // Times 1 .. 1034 in a scrambled order.
    const int32_t total = CVizExchange::kMaxHeldRecords + 10;
    // 7919 shares no factor with the total of 1034, so the products modulo 1034 hit each value
    // once and every time from 1 to 1034 occurs exactly once. The order starts 1, 682. With the
    // audio time at 0 all of them lie ahead and have to be queued.
    for (int32_t i = 0; i < total; ++i)
        ASSERT_EQ(read(x, Reply(0.0).run("spec", {{1.0 + (i * 7919) % total}}).end()), "");
    EXPECT_EQ(x->getHeldRecordCount(), CVizExchange::kMaxHeldRecords);
    // An audio time beyond all records releases the whole queue at once.
    ASSERT_EQ(read(x, Reply(1e9).end()), "");
    const Strings got = l.take();
    ASSERT_EQ(got.size(), static_cast<size_t>(CVizExchange::kMaxHeldRecords));
    // The ten latest are gone.
    EXPECT_EQ(got.front(), "spec c0 g0 s-1 t1");
    // Times 1025 to 1034 were dropped wherever they stood in the arrival order, so the limit keeps
    // the earliest records and not the first to arrive.
    EXPECT_EQ(got.back(), "spec c0 g0 s-1 t1024");
    x->removeListener(&l, "spec");
}

TEST_F(VizExchangeTest, ListenersMatchSlotGroupAndChannel) {
    CVizExchange* x = exchange();
    CTestListener any, group2, channel1, slot3;
    // The last three arguments are export slot, group and channel, an order that differs from the
    // fields of Rec; -1 leaves the group or channel open.
    x->addListener(&any, "spec", -1, -1, -1);
    x->addListener(&group2, "spec", -1, 2, -1);
    x->addListener(&channel1, "spec", -1, -1, 1);
    x->addListener(&slot3, "spec", 3, 1, -1);
    ASSERT_EQ(read(x, Reply(5.0)
                          .run("spec", {{1, 0, 2}, {2, 1, 0}, {3, -1, 1}, {4, 0, 7, 3}, {5, 0, 0, 2}})
                          .run("spec-sec", {{6, 0, 2}})
                          .end()),
              "");
    // A listener with slot -1 gets only records without an export slot, so those of slots 3 and 2
    // are missing even here.
    EXPECT_EQ(any.take(), (Strings{"spec c0 g2 s-1 t1", "spec c1 g0 s-1 t2", "spec c-1 g1 s-1 t3"}));
    EXPECT_EQ(group2.take(), Strings{"spec c0 g2 s-1 t1"});
    // A record on channel -1 also reaches a listener that asked for channel 1.
    EXPECT_EQ(channel1.take(), (Strings{"spec c1 g0 s-1 t2", "spec c-1 g1 s-1 t3"}));
    // This listener asked for group 1 but gets a record of group 7: once the export slot matches,
    // the group is not compared.
    EXPECT_EQ(slot3.take(), Strings{"spec c0 g7 s3 t4"});
    for (CTestListener* l : {&any, &group2, &channel1, &slot3}) x->removeListener(l, "spec");
}

TEST_F(VizExchangeTest, ListenersRegisterOnceAndUnlisten) {
    CVizExchange* x = exchange();
    CTestListener a, b;
    x->addListener(&a, "spec", -1, -1, -1);
    // The same listener and name again is no new registration, even with another slot, group and
    // channel. That leaves three: a and b on "spec", and a on "spec-sec".
    x->addListener(&a, "spec", 4, 2, 1);
    x->addListener(&b, "spec", -1, -1, -1);
    x->addListener(&a, "spec-sec", -1, -1, -1);
    EXPECT_EQ(base->count("listen-viz"), 3);
    EXPECT_EQ(client->vizListenerCount(), 3);
    x->removeListener(&a, "spec");
    // Removing a listener twice, or under a name it was not added for, sends nothing to the audio
    // side, so the count stays at 1.
    x->removeListener(&a, "spec");
    x->removeListener(&b, "nothing");
    EXPECT_EQ(base->count("unlisten-viz"), 1);
    ASSERT_EQ(read(x, Reply(5.0).run("spec", {{1}}).run("spec-sec", {{2}}).end()), "");
    EXPECT_EQ(a.take(), Strings{"spec-sec c0 g0 s-1 t2"});
    EXPECT_EQ(b.take(), Strings{"spec c0 g0 s-1 t1"});
    // Leaving the tree unhooks the exchange from the client.
    x->destroy();
    EXPECT_EQ(client->getVizProcessor(), nullptr);
    // The two registrations still open, b on "spec" and a on "spec-sec", are given up on leaving:
    // 1 + 2 = 3.
    EXPECT_EQ(base->count("unlisten-viz"), 3);
}

TEST_F(VizExchangeTest, ClearClientResetsEveryListenerAndDropsHeldRecords) {
    CVizExchange* x = exchange();
    CTestListener l, never;
    x->addListener(&l, "spec", -1, -1, -1);
    x->addListener(&never, "spec-sec", -1, -1, -1);
    ASSERT_EQ(read(x, Reply(1.0).run("spec", {{1.0}, {4.0}}).end()), "");
    l.take();
    ASSERT_EQ(runOnClient(Bytes().str("clear-client")), "");
    EXPECT_EQ(l.take(), Strings{"reset"});
    // Unlike the inactivity reset, clearing also reaches a listener that has had no data.
    EXPECT_EQ(never.take(), Strings{"reset"});
    EXPECT_EQ(x->getHeldRecordCount(), 0);
    // The record at 4.0 was held and would be due by 9.0, so silence here shows that it was really
    // discarded.
    ASSERT_EQ(read(x, Reply(9.0).end()), "");
    EXPECT_EQ(l.take(), Strings{});
    x->removeListener(&l, "spec");
    x->removeListener(&never, "spec-sec");
}

TEST_F(VizExchangeTest, VizDataReachesListenersThroughTheClient) {
    CVizExchange* x = exchange();
    CTestListener l;
    x->addListener(&l, "spec", -1, -1, -1);
    // The payload follows the message name directly, and the client's dispatch has to leave the
    // reader at its first byte.
    ASSERT_EQ(runOnClient(Bytes().str("viz-data").raw(Reply(2.0).run("spec", {{2.0, 1}}).end().bytes())), "");
    EXPECT_EQ(l.take(), Strings{"spec c1 g0 s-1 t2"});
    x->removeListener(&l, "spec");
}

TEST_F(VizExchangeTest, ExportSlotNamesReplaceTheTable) {
    CVizExchange* x = exchange();
    auto* counter = static_cast<rangetest::CEventCounter*>(uiparamtest::makeChild(ui, "test:event-counter", "counter"));
    counter->listenObject(x->getFullName(), "export-slot-names-changed", "count");
    ASSERT_EQ(
        runOnClient(Bytes().str("export-slot-names").i32(3).i32(2).str("Bass").i32(0).str("Kick").i32(2).str("Bass 2")),
        "");
    // A reference to the exchange's own table, so the last check sees what the short message did
    // to it.
    const CIntMap<CString>& names = x->getExportSlotNames();
    ASSERT_EQ(names.count(), 2);
    // A missing entry is read as an empty string, so the test fails on the comparison instead of
    // dereferencing null.
    EXPECT_EQ(qeltest::utf8(names.get(0) ? *names.get(0) : CString()), "Kick");
    EXPECT_EQ(qeltest::utf8(names.get(2) ? *names.get(2) : CString()), "Bass 2");
    // One event for the whole message, not one per name.
    EXPECT_EQ(counter->events, Strings{"export-slot-names-changed"});
    // A short payload is an error.
    EXPECT_NE(runOnClient(Bytes().str("export-slot-names").i32(2).i32(1).str("A")), "");
    EXPECT_EQ(names.count(), 1);
}
