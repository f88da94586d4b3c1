// The audio messages of the link: the interface client against a recording
// audio side (requests, ids, reply handlers, the analysis consumer, group
// names) and the audio interface base against recording editors and the
// visualisation collector (defaults, provider values, listener counting,
// pulls, export-slot names), then both ends together.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "Audio/CAudioInterfaceBase.h"
#include "Audio/CAudioInterfaceClient.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioVizCollector.h"
#include "Core/CObject.h"
#include "LinkTestUtil.h"
#include "Other/CParamInterfaceUni.h"
#include "VizTestUtil.h"
#include "support/ErrorText.h"
#include "support/Utf8.h"

using namespace qel;
using linktest::Bytes;
using linktest::clientConnectorAttrs;
using linktest::CMessageRecorderEnd;
using linktest::make;
using linktest::messageName;
using qeltest::takeAll;
using qeltest::takeMessage;
using qeltest::utf8;

namespace {

// The layout and rate a client holds.
struct Layout {
    int32_t internal, groups, inputs, outputs, sidechain;
    double rate;
    // The rates are compared exactly, which works because the tests use whole numbers such as
    // 44100.0 that a double holds without rounding.
    bool operator==(const Layout& o) const {
        return internal == o.internal && groups == o.groups && inputs == o.inputs && outputs == o.outputs &&
               sidechain == o.sidechain && rate == o.rate;
    }
};
// gtest prints a Layout through this operator when a comparison fails, for example as 2/2/2/2/0 @
// 44100.
std::ostream& operator<<(std::ostream& os, const Layout& l) {
    return os << l.internal << "/" << l.groups << "/" << l.inputs << "/" << l.outputs << "/" << l.sidechain << " @ "
              << l.rate;
}
Layout layoutOf(const CAudioInterfaceClient* c) {
    return Layout{c->getInternalChannelCount(),  c->getGroupCount(),
                  c->getInputChannelCount(),     c->getOutputChannelCount(),
                  c->getSidechainChannelCount(), c->getSampleRate()};
}

// The message names the fake audio side is registered for. Besides the layout and viz requests
// they hold request-undo-history and listen-param, which the client already sends while it is
// being made.
const char* const kRequests[] = {
    "request-undo-history",
    "listen-param",
    "unlisten-param",
    "listen-viz",
    "unlisten-viz",
    "request-viz-data",
    "request-export-slot-names",
    "request-group-count",
    "request-internal-channel-count",
    "request-io-channel-counts",
    "request-sample-rate",
    "import-channel-labels",
};

// Audio-side end that records every whole message it receives.
class CFakeAudioBase : public CMessageRecorderEnd {
public:
    static void registerHandlers(CClassInfo* info) { registerNames(info, kRequests); }
};

// Counts the client's four local events.
class CLayoutWatcher : public CObject {
public:
    CErrorTrace* onInternal() { return seen("internal"); }
    CErrorTrace* onGroups() { return seen("groups"); }
    CErrorTrace* onIO() { return seen("io"); }
    CErrorTrace* onRate() { return seen("rate"); }
    // Appends in order of arrival, so a test can check both which events came and their sequence.
    // Null tells the caller that there was no error.
    CErrorTrace* seen(const char* what) {
        events.push_back(what);
        return nullptr;
    }
    static void registerHandlers(CClassInfo* info) {
        CObject::registerHandlers(info);
        QEL_BIND_EVENT(info, CLayoutWatcher, "on-internal", onInternal);
        QEL_BIND_EVENT(info, CLayoutWatcher, "on-groups", onGroups);
        QEL_BIND_EVENT(info, CLayoutWatcher, "on-io", onIO);
        QEL_BIND_EVENT(info, CLayoutWatcher, "on-rate", onRate);
    }
    // Ties the client's four update events to the handlers above through the client's full name,
    // so the client must exist before this is called.
    void watch(CObject* client) {
        listenObject(client->getFullName(), "update-internal-channel-count", "on-internal");
        listenObject(client->getFullName(), "update-group-count", "on-groups");
        listenObject(client->getFullName(), "update-io-channel-counts", "on-io");
        listenObject(client->getFullName(), "update-sample-rate", "on-rate");
    }
    std::vector<std::string> events;
};

// Records what the client hands on; the payloads are read as int32 words
// to their end, and a payload may be refused.
class CRecordingVizProcessor : public CAudioInterfaceVizProcessor {
public:
    void onStartViz() override { calls.push_back("start"); }
    void onStopViz() override { calls.push_back("stop"); }
    void onClearClient() override { calls.push_back("clear"); }
    CErrorTrace* onVizData(CInputStream& in) override { return payload("viz-data", in); }
    CErrorTrace* onExportSlotNames(CInputStream& in) override { return payload("export-slot-names", in); }

    // A refusal comes before anything is read or recorded, so it leaves no entry in calls.
    // Otherwise the entry holds the count of unread bytes: a double and an int32 after the name
    // give "viz-data 12".
    CErrorTrace* payload(const char* what, CInputStream& in) {
        if (refuse) return QEL_ERROR("payload refused");
        std::string text = what;
        // The cast holds only as long as the client hands on a CParamMessageReader as its stream;
        // the size and position are needed to know how much is left.
        auto& reader = static_cast<CParamMessageReader&>(in);
        text += " " + std::to_string(reader.size() - reader.position());
        calls.push_back(text);
        // Consumes the rest of the payload in one step, so the message counts as fully read.
        if (CErrorTrace* e = in.skip(reader.size() - reader.position())) return QEL_PASS(e);
        return nullptr;
    }
    std::vector<std::string> calls;
    bool refuse = false;
};

// Host facts of a test instance; records the edits and label imports.
class CTestProvider : public CAudioInterfaceDataProvider {
public:
    // The five counts differ from one another, and each differs from the default of its field on
    // both ends, so swapped fields or a reply that still uses defaults show up in the comparisons.
    int32_t getInternalChannelCount() override { return 8; }
    int32_t getGroupCount() override { return 4; }
    int32_t getInputChannelCount() override { return 6; }
    int32_t getOutputChannelCount() override { return 5; }
    int32_t getSidechainChannelCount() override { return 2; }
    double getSampleRate() override { return rate; }
    // Edits are kept as text in the form "begin name group/element", so that order and arguments
    // can be checked together with the label imports.
    void beginParamEdit(CAudioParam* param, int32_t group, int32_t element) override {
        calls.push_back("begin " + utf8(param->getName()) + " " + std::to_string(group) + "/" +
                        std::to_string(element));
    }
    void endParamEdit(CAudioParam* param, int32_t group, int32_t element) override {
        calls.push_back("end " + utf8(param->getName()) + " " + std::to_string(group) + "/" + std::to_string(element));
    }
    void updateChannelNames() override { calls.push_back("labels"); }
    double rate = 96000.0;
    std::vector<std::string> calls;
};

struct Reply {
    std::string name;
    std::string fields;  // everything after the name
};

// An editor end that keeps every audio reply it is sent.
class CRecordingEnd : public CObject, public CParamMessageEnd {
public:
    CObject* getMessageReceiver() override { return this; }
    // The reader holds the whole message, with its position already behind the name when a handler
    // runs. The name is therefore taken from all the bytes and the fields from the position
    // onwards.
    CErrorTrace* record() {
        const std::string bytes(reinterpret_cast<const char*>(m_messageReader.data()),
                                static_cast<size_t>(m_messageReader.size()));
        replies.push_back(Reply{messageName(bytes), bytes.substr(static_cast<size_t>(m_messageReader.position()))});
        return nullptr;
    }
    static void registerHandlers(CClassInfo* info) {
        CObject::registerHandlers(info);
        // All these names share one handler, since record() finds the name in the message itself.
        for (const char* name : {"clear-client", "start-viz", "stop-viz", "update-internal-channel-count",
                                 "update-group-count", "update-io-channel-counts", "update-sample-rate", "viz-data",
                                 "export-slot-names", "update-param-info", "update-param", "update-undo-history"})
            QEL_BIND_EVENT(info, CRecordingEnd, name, record);
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const Reply& r : replies) out.push_back(r.name);
        return out;
    }
    // The replies of that name.
    std::vector<Reply> named(const std::string& name) const {
        std::vector<Reply> out;
        for (const Reply& r : replies)
            if (r.name == name) out.push_back(r);
        return out;
    }
    // The client index that attachClient() returned; -1 until openEditor() has attached this end.
    int32_t index = -1;
    std::vector<Reply> replies;
};

// Reads the fields of one reply.
class Fields {
public:
    // The reader is pointed at this object's own copy of the bytes, so the fields stay readable
    // when the list of replies is cleared.
    explicit Fields(const Reply& r) : m_bytes(r.fields) {
        m_reader.point(reinterpret_cast<const uint8_t*>(m_bytes.data()), static_cast<int32_t>(m_bytes.size()), 0);
    }
    // A field cut short fails the test with the error text and gives 0, so the test goes on to its
    // other checks.
    int32_t i32() {
        int32_t v = 0;
        EXPECT_EQ(takeAll(m_reader.readInt32(v)), "");
        return v;
    }
    double f64() {
        double v = 0;
        EXPECT_EQ(takeAll(m_reader.readDouble(v)), "");
        return v;
    }
    // Bytes not read yet; a test expects 0 here to show that a reply carries no further fields.
    int32_t left() const { return m_reader.size() - m_reader.position(); }

private:
    std::string m_bytes;
    CParamMessageReader m_reader;
};

// Pairs the names given to make() below with a factory and a handler registration; the entry with
// null functions closes the table.
const CClassIdEntry kTestClasses[] = {
    {"test:fake-audio-base", createObjectOf<CFakeAudioBase>, CFakeAudioBase::registerHandlers},
    {"test:layout-watcher", createObjectOf<CLayoutWatcher>, CLayoutWatcher::registerHandlers},
    {"test:recording-end", createObjectOf<CRecordingEnd>, CRecordingEnd::registerHandlers},
    {"", nullptr, nullptr},
};

const char* const kGroupNamesParam = "plugin.modMain.io-params.group-names";

// The editor side: a client connector and an audio interface client.
class AudioLinkFixture : public linktest::CLinkFixture {
protected:
    void SetUp() override {
        viztest::sharedRoot(kTestClasses);
        CLinkFixture::SetUp();
    }

    struct Editor {
        CObject* root = nullptr;
        CAudioInterfaceClient* client = nullptr;
        CLayoutWatcher* watcher = nullptr;
    };
    // The order matters: the client's attributes refer to the connector by name, so the connector
    // is made first, and the watcher can listen only once the client exists. When this returns,
    // the client's start-up requests have reached the audio side, but replies to them wait until
    // drain().
    Editor openClient() {
        Editor e;
        CObject* ui = openEditorTree(&e.root);
        const CAttrMap a = clientConnectorAttrs();
        make(ui, "other:param-interface-client-connector-uni", "interface-client-connector", &a);
        e.watcher = static_cast<CLayoutWatcher*>(make(ui, "test:layout-watcher", "watcher"));
        CAttrMap c;
        c.setString("client-connector", "^interface-client-connector");
        c.setString("group-names-param", kGroupNamesParam);
        e.client = static_cast<CAudioInterfaceClient*>(make(ui, "audio:interface-client", "interface-client", &c));
        e.watcher->watch(e.client);
        return e;
    }
    // Runs one reply on the client as its connector does; the error message.
    static std::string run(CAudioInterfaceClient* client, const Bytes& bytes) {
        // The dispatch below is given the client's own message reader, so the client's message
        // mutex is held until it is done and the error text has been taken.
        std::lock_guard<std::recursive_mutex> lock(client->getMessageMutex());
        return takeMessage(runParamMessage(client, client->getMessageReader(),
                                           reinterpret_cast<const uint8_t*>(bytes.s.data()),
                                           static_cast<int32_t>(bytes.s.size()), 0));
    }
    // Moves the test's loop forward so that queued replies are delivered; until then an editor
    // sees nothing of what the base has sent it.
    void drain() { loop.advance(0.05); }
};

// ---------------------------------------------------------------------------
// The client against a recording audio side

class AudioInterfaceClientTest : public AudioLinkFixture {
protected:
    // The recorder becomes the connector's base object in place of a real audio interface. It
    // keeps requests without answering them, so the tests feed replies to a client by hand with
    // run().
    void SetUp() override {
        AudioLinkFixture::SetUp();
        base = static_cast<CFakeAudioBase*>(make(plugin, "test:fake-audio-base", "base"));
        baseConnector->setBaseObject(base);
    }
    CFakeAudioBase* base = nullptr;
};

TEST_F(AudioInterfaceClientTest, InitUsesDefaultsAndAsksForLayoutAndRateInOrder) {
    Editor e = openClient();
    CAudioInterfaceClient* c = e.client;
    // Nothing has answered yet, so these are the client's own defaults, which are not those of the
    // audio interface base (1/1/1/1/0).
    EXPECT_EQ(layoutOf(c), (Layout{2, 2, 2, 2, 0, 44100.0}));
    // The messages are compared byte for byte and in order. The number after each request name is
    // the client index, 0 for the first editor. The 1 that ends listen-param is the id under which
    // later update-param messages arrive.
    EXPECT_EQ(base->received, (std::vector<std::string>{
                                  Bytes().str("request-undo-history").i32(0).s,
                                  Bytes().str("request-internal-channel-count").i32(0).s,
                                  Bytes().str("request-group-count").i32(0).s,
                                  Bytes().str("request-io-channel-counts").i32(0).s,
                                  Bytes().str("request-sample-rate").i32(0).s,
                                  Bytes().str("listen-param").str(kGroupNamesParam).i32(1).s,
                              }));

    // The second editor asks with its own index.
    base->received.clear();
    Editor f = openClient();
    // Entry 1 is the second message, the one after request-undo-history; its index field is now 1.
    EXPECT_EQ(base->received[1], Bytes().str("request-internal-channel-count").i32(1).s);
    EXPECT_EQ(f.client->getClientIndex(), 1);
}

TEST_F(AudioInterfaceClientTest, SendersWriteTheirFields) {
    // Two editors are opened first so that the tested client has index 2, which cannot be mistaken
    // for a zero or for a field that was never set.
    openClient();
    openClient();
    Editor g = openClient();
    CAudioInterfaceClient* c = g.client;
    ASSERT_EQ(c->getClientIndex(), 2);
    struct Case {
        std::function<void()> send;
        Bytes expected;
    };
    // Each case pairs one call with the full message it must produce. The label import is started
    // by an event and is the one message here without a client index.
    const Case cases[] = {
        {[&] { c->requestVizData(31.0); }, Bytes().str("request-viz-data").i32(2).f64(31.0)},
        {[&] { c->requestExportSlotNames(); }, Bytes().str("request-export-slot-names").i32(2)},
        {[&] { c->requestInternalChannelCount(); }, Bytes().str("request-internal-channel-count").i32(2)},
        {[&] { c->requestGroupCount(); }, Bytes().str("request-group-count").i32(2)},
        {[&] { c->requestIOChannelCounts(); }, Bytes().str("request-io-channel-counts").i32(2)},
        {[&] { c->requestSampleRate(); }, Bytes().str("request-sample-rate").i32(2)},
        {[&] { EXPECT_EQ(takeAll(c->runEvent("import-channel-labels")), ""); }, Bytes().str("import-channel-labels")},
    };
    // The list is cleared before each call, so the size check proves that a call sends exactly one
    // message, and sends it at once without a drain().
    for (const Case& k : cases) {
        base->received.clear();
        k.send();
        ASSERT_EQ(base->received.size(), 1u);
        EXPECT_EQ(base->received[0], k.expected.s) << messageName(k.expected.s);
    }
}

TEST_F(AudioInterfaceClientTest, VizListenerIdsCarryTheClientIndexAndRemovalNeedsAKnownId) {
    Editor a = openClient();
    Editor b = openClient();
    base->received.clear();
    // An id is the client index times 65536 plus a number that counts up from 1 within the client.
    // Client 0 gets 1, 2 and 3 whatever the name or export slot; client 1 gets 65536 + 1 = 65537
    // and then 65538. Ids of different editors therefore do not collide on the audio side.
    EXPECT_EQ(a.client->addVizListener(-1, "spectrum"), 1);
    EXPECT_EQ(a.client->addVizListener(5, "spectrum"), 2);
    EXPECT_EQ(a.client->addVizListener(-1, "meter"), 3);
    EXPECT_EQ(b.client->addVizListener(-1, "spectrum"), 65537);
    EXPECT_EQ(b.client->addVizListener(-1, "meter"), 65538);
    ASSERT_EQ(base->received.size(), 5u);
    // The fields are the export slot, the slot's name and the listener id, in this order.
    EXPECT_EQ(base->received[1], Bytes().str("listen-viz").i32(5).str("spectrum").i32(2).s);
    EXPECT_EQ(base->received[4], Bytes().str("listen-viz").i32(-1).str("meter").i32(65538).s);

    base->received.clear();
    // Both ids are unknown to this client, so it drops the calls itself and the audio side hears
    // nothing.
    a.client->removeVizListener(65537);  // another client's id
    a.client->removeVizListener(99);
    EXPECT_TRUE(base->received.empty());
    // The second removal of the same id finds no entry any more, so one message goes out for the
    // two calls.
    a.client->removeVizListener(2);
    a.client->removeVizListener(2);
    EXPECT_EQ(base->received, std::vector<std::string>{Bytes().str("unlisten-viz").i32(2).s});
    // Three listeners were added and one was removed; ids 1 and 3 are left.
    EXPECT_EQ(a.client->vizListenerCount(), 2);

    // Closing the editor unlistens each remaining listener once.
    base->received.clear();
    // The remaining ids are sent in the order they were added, ahead of any other message of the
    // closing. The listeners of the second editor are not touched.
    closeEditorTree(a.root);
    EXPECT_EQ(base->count("unlisten-viz"), 2);
    EXPECT_EQ(base->received[0], Bytes().str("unlisten-viz").i32(1).s);
    EXPECT_EQ(base->received[1], Bytes().str("unlisten-viz").i32(3).s);
}

TEST_F(AudioInterfaceClientTest, LayoutRepliesUpdateTheValuesAndTellTheListeners) {
    Editor e = openClient();
    CAudioInterfaceClient* c = e.client;
    // An empty string from run() means that the message was handled without an error.
    EXPECT_EQ(run(c, Bytes().str("update-internal-channel-count").i32(6)), "");
    EXPECT_EQ(run(c, Bytes().str("update-group-count").i32(3)), "");
    // The fields are inputs, outputs and sidechain, so the layout below reads 4, 6 and 2 in its
    // last three counts.
    EXPECT_EQ(run(c, Bytes().str("update-io-channel-counts").i32(4).i32(6).i32(2)), "");
    // A sample rate reply carries the update count before the rate; the count decides whether the
    // client takes the rate at all.
    EXPECT_EQ(run(c, Bytes().str("update-sample-rate").i32(1).f64(48000.0)), "");
    EXPECT_EQ(layoutOf(c), (Layout{6, 3, 4, 6, 2, 48000.0}));
    EXPECT_EQ(e.watcher->events, (std::vector<std::string>{"internal", "groups", "io", "rate"}));
}

TEST_F(AudioInterfaceClientTest, SampleRateRepliesWithALowerCountAreIgnored) {
    struct Case {
        int32_t secondCount;
        double expectedRate;
        int32_t expectedCount;
        size_t expectedEvents;
    };
    // The client keeps the count of the last rate it took and drops a reply with a lower one.
    // Starting from count 5 at 48000, a reply with 4 leaves rate, count and the single event as
    // they were, while 5 or 6 brings in 96000 and a second event.
    const Case cases[] = {
        {4, 48000.0, 5, 1},  // stale: dropped without error
        {5, 96000.0, 5, 2},  // equal: applied
        {6, 96000.0, 6, 2},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.secondCount);
        // Each case opens its own client, whose count starts at 0, so the first reply with count 5
        // is taken whatever the case before left behind.
        Editor e = openClient();
        EXPECT_EQ(run(e.client, Bytes().str("update-sample-rate").i32(5).f64(48000.0)), "");
        EXPECT_EQ(run(e.client, Bytes().str("update-sample-rate").i32(k.secondCount).f64(96000.0)), "");
        EXPECT_EQ(e.client->getSampleRate(), k.expectedRate);
        EXPECT_EQ(e.client->getSampleRateUpdateCount(), k.expectedCount);
        EXPECT_EQ(e.watcher->events.size(), k.expectedEvents);
    }
}

TEST_F(AudioInterfaceClientTest, ShortLayoutRepliesFailAndChangeNothing) {
    // The replies end at different points: before the only field, after one of its four bytes,
    // before the third count, before the rate, and one byte short of the rate's eight.
    const Bytes cases[] = {
        Bytes().str("update-internal-channel-count"),
        Bytes().str("update-group-count").raw("\x07"),
        Bytes().str("update-io-channel-counts").i32(4).i32(6),
        Bytes().str("update-sample-rate").i32(3),
        Bytes().str("update-sample-rate").i32(3).raw(std::string(7, '\x01')),
    };
    Editor e = openClient();
    CAudioInterfaceClient* c = e.client;
    for (const Bytes& k : cases) {
        SCOPED_TRACE(messageName(k.s));
        EXPECT_NE(run(c, k).find("Premature end of memory resource"), std::string::npos);
        // The values must be stored only after all fields have been read. Otherwise the third case
        // would leave 4 inputs and 6 outputs behind, and the rate cases a count of 3 that would
        // make later replies with 1 or 2 look stale. One client serves all cases, so a leftover
        // would also show in those that follow.
        EXPECT_EQ(layoutOf(c), (Layout{2, 2, 2, 2, 0, 44100.0}));
        EXPECT_EQ(c->getSampleRateUpdateCount(), 0);
        EXPECT_TRUE(e.watcher->events.empty());
    }
}

TEST_F(AudioInterfaceClientTest, VizMessagesReachTheProcessorOnlyWhileOneIsSet) {
    Editor e = openClient();
    CAudioInterfaceClient* c = e.client;
    const Bytes messages[] = {
        Bytes().str("start-viz"),
        Bytes().str("stop-viz"),
        Bytes().str("clear-client"),
        Bytes().str("viz-data").f64(1.5).i32(0),
        Bytes().str("export-slot-names").i32(0),
    };
    // Without a processor the messages succeed and are dropped, even those that carry a payload.
    for (const Bytes& m : messages) EXPECT_EQ(run(c, m), "") << messageName(m.s);

    CRecordingVizProcessor processor;
    c->setVizProcessor(&processor);
    for (const Bytes& m : messages) EXPECT_EQ(run(c, m), "") << messageName(m.s);
    // The numbers are payload sizes: a double and an int32 make 8 + 4 = 12 bytes, a single int32
    // makes 4.
    EXPECT_EQ(processor.calls,
              (std::vector<std::string>{"start", "stop", "clear", "viz-data 12", "export-slot-names 4"}));

    // A processor's error comes back with the client's location.
    processor.refuse = true;
    // Called directly and not through run(), which returns only the message of an error; takeAll()
    // below also gives the location that the client added.
    CErrorTrace* err = runParamMessage(c, c->getMessageReader(), reinterpret_cast<const uint8_t*>(messages[3].s.data()),
                                       static_cast<int32_t>(messages[3].s.size()), 0);
    ASSERT_NE(err, nullptr);
    const std::string all = takeAll(err);
    EXPECT_NE(all.find("payload refused"), std::string::npos);
    EXPECT_NE(all.find("CAudioInterfaceClient"), std::string::npos);

    // The processor is a local object, so the client must let go of it before the test ends. It
    // still refuses payloads at this point, so a message that reached it would also bring an
    // error.
    c->setVizProcessor(nullptr);
    processor.calls.clear();
    for (const Bytes& m : messages) EXPECT_EQ(run(c, m), "");
    EXPECT_TRUE(processor.calls.empty());
}

// ---------------------------------------------------------------------------
// The base against recording editors and the collector

class AudioInterfaceBaseTest : public AudioLinkFixture {
protected:
    void SetUp() override {
        AudioLinkFixture::SetUp();
        // The parts come before the interface base, because its attributes name the parameter and
        // visualisation collectors and its creation fails when the latter cannot be found.
        instanceParts.build(plugin, false);
        // A registry that is not the master binds definitions only when it
        // captures or applies values: the group names get theirs here.
        const CAudioParamDefRemap remap{"plugin", "audio"};
        EXPECT_TRUE(instanceParts.params->findParam(kGroupNamesParam)
                        ->bindDefinition(&remap, 1, nullptr, CAudioParamChangeContext()));
        const CAttrMap a = baseAttrs();
        base = static_cast<CAudioInterfaceBase*>(make(plugin, "audio:interface-base", "interface-base", &a));
    }
    // The other attributes stay valid when a test passes its own collector name, so an error can
    // be traced to that one attribute.
    static CAttrMap baseAttrs(const char* vizCollector = "^viz-collector") {
        CAttrMap a;
        a.setText("base-connector", "^interface-base-connector");
        a.setText("param-collector", "^param-collector");
        a.setText("viz-collector", vizCollector);
        a.setText("undo-count-max", "32");
        return a;
    }
    // Attaches a recording end to a real client connector in place of an interface client. The
    // first editor gets index 0 and the second 1, which are the indexes the tests write into their
    // requests.
    CRecordingEnd* openEditor() {
        CObject* root = nullptr;
        CObject* ui = openEditorTree(&root);
        const CAttrMap a = clientConnectorAttrs();
        auto* connector = static_cast<CParamInterfaceClientConnectorUni*>(
            make(ui, "other:param-interface-client-connector-uni", "interface-client-connector", &a));
        auto* end = static_cast<CRecordingEnd*>(make(ui, "test:recording-end", "client"));
        end->index = connector->attachClient(end);
        return end;
    }
    // Runs a client message on the base; the error message.
    std::string send(const Bytes& bytes) {
        CParamMessageReader reader;
        reader.point(reinterpret_cast<const uint8_t*>(bytes.s.data()), static_cast<int32_t>(bytes.s.size()), 0);
        // The message is handled within this call, so effects on the base can be checked at once;
        // replies to an editor still need drain().
        return takeMessage(baseConnector->processClientData(reader));
    }
    // The id is the test's own choice here, as no interface client takes part that would hand one
    // out.
    std::string listen(int32_t exportSlot, const char* name, int32_t id) {
        return send(Bytes().str("listen-viz").i32(exportSlot).str(name).i32(id));
    }
    // The slot's listener count once the pending changes are applied.
    int32_t slotListeners(const char* name) {
        instanceParts.viz->beginBlock(64);
        // A name that has no listener can be asked for as well and gives 0, which the tests of
        // refused and detached listeners rely on.
        return instanceParts.viz->acquireSlot(name)->listenerCount;
    }

    viztest::Instance instanceParts;
    CAudioInterfaceBase* base = nullptr;
};

TEST_F(AudioInterfaceBaseTest, LayoutAndRateRepliesUseDefaultsUntilAProviderIsSet) {
    CRecordingEnd* a = openEditor();
    const Bytes requests[] = {
        Bytes().str("request-internal-channel-count").i32(0),
        Bytes().str("request-group-count").i32(0),
        Bytes().str("request-io-channel-counts").i32(0),
        Bytes().str("request-sample-rate").i32(0),
    };
    struct Expected {
        int32_t internal, groups, in, out, side, count;
        double rate;
    };
    CTestProvider provider;
    // The first row holds the base's own defaults, the second the values of CTestProvider. The
    // count is the sample rate update count, which goes up by one with each rate message the base
    // sends, so it is 1 in the first pass and 2 in the second.
    const Expected cases[] = {{1, 1, 1, 1, 0, 1, 44100.0}, {8, 4, 6, 5, 2, 2, 96000.0}};
    for (const Expected& x : cases) {
        SCOPED_TRACE(x.count);
        // Setting the provider sends nothing by itself and leaves the count alone: the pass still
        // sees just the four replies and count 2.
        if (x.count == 2) base->setDataProvider(&provider);
        a->replies.clear();
        for (const Bytes& r : requests) EXPECT_EQ(send(r), "");
        drain();
        // A fatal check, because the lines below index the replies.
        ASSERT_EQ(a->names(), (std::vector<std::string>{"update-internal-channel-count", "update-group-count",
                                                        "update-io-channel-counts", "update-sample-rate"}));
        Fields internal(a->replies[0]);
        EXPECT_EQ(internal.i32(), x.internal);
        EXPECT_EQ(internal.left(), 0);
        Fields groups(a->replies[1]);
        EXPECT_EQ(groups.i32(), x.groups);
        Fields io(a->replies[2]);
        EXPECT_EQ(io.i32(), x.in);
        EXPECT_EQ(io.i32(), x.out);
        EXPECT_EQ(io.i32(), x.side);
        EXPECT_EQ(io.left(), 0);
        Fields rate(a->replies[3]);
        EXPECT_EQ(rate.i32(), x.count);
        EXPECT_EQ(rate.f64(), x.rate);
        EXPECT_EQ(rate.left(), 0);
    }
    // A rate change in between: the later message carries the later count.
    provider.rate = 48000.0;
    // Raises the count to 3 and the request that follows raises it to 4. Both messages are queued
    // before the drain and must arrive in that order, so that a client which drops lower counts
    // ends on the newer one.
    base->updateSampleRate(kParamMessageAllClients);
    EXPECT_EQ(send(Bytes().str("request-sample-rate").i32(0)), "");
    a->replies.clear();
    drain();
    ASSERT_EQ(a->replies.size(), 2u);
    EXPECT_EQ(Fields(a->replies[0]).i32(), 3);
    EXPECT_EQ(Fields(a->replies[1]).i32(), 4);
    EXPECT_EQ(base->getSampleRateUpdateCount(), 4);
}

TEST_F(AudioInterfaceBaseTest, RepliesGoToTheClientThatAskedOrToTheAddressedOnes) {
    CRecordingEnd* a = openEditor();
    CRecordingEnd* b = openEditor();
    ASSERT_EQ(b->index, 1);
    // The number is the client index to answer, so both replies go to the second editor.
    EXPECT_EQ(send(Bytes().str("request-group-count").i32(1)), "");
    EXPECT_EQ(send(Bytes().str("request-export-slot-names").i32(1)), "");
    // Addressed to the second editor alone, while startViz() with the all-clients value and
    // clearClient() reach both. The first editor therefore sees only the last two messages.
    base->stopViz(1);
    base->startViz(kParamMessageAllClients);
    base->clearClient();
    drain();
    EXPECT_EQ(a->names(), (std::vector<std::string>{"start-viz", "clear-client"}));
    EXPECT_EQ(b->names(), (std::vector<std::string>{"update-group-count", "export-slot-names", "stop-viz", "start-viz",
                                                    "clear-client"}));
    // No export slots here: the collector writes an empty list.
    EXPECT_EQ(b->replies[1].fields, Bytes().i32(0).s);
    // A stop message has a name and no fields.
    EXPECT_EQ(b->replies[2].fields, "");
}

TEST_F(AudioInterfaceBaseTest, ProviderReceivesEditsAndLabelImports) {
    CAudioParam* param = instanceParts.params->findParam(kGroupNamesParam);
    // Without a provider nothing happens and nothing fails.
    EXPECT_EQ(send(Bytes().str("import-channel-labels")), "");
    base->beginParamEdit(param, 0, 1);

    CTestProvider provider;
    base->setDataProvider(&provider);
    // The provider is set by now, so edits are passed on with group and element unchanged.
    base->beginParamEdit(param, 0, 3);
    base->endParamEdit(param, 1, 2);
    // Trailing bytes after the name are not read.
    EXPECT_EQ(send(Bytes().str("import-channel-labels").i32(77)), "");
    // The edit of element 1 made before the provider was set is absent: it was dropped, not held
    // back for later.
    EXPECT_EQ(provider.calls, (std::vector<std::string>{"begin plugin.modMain.io-params.group-names 0/3",
                                                        "end plugin.modMain.io-params.group-names 1/2", "labels"}));
}

TEST_F(AudioInterfaceBaseTest, ListenersAreCountedOncePerIdAndRemovedById) {
    EXPECT_EQ(listen(-1, "spec-a", 1), "");
    // The same id again is accepted without an error but adds neither an entry nor a second count
    // on the slot. Otherwise a repeated request would need two removals.
    EXPECT_EQ(listen(-1, "spec-a", 1), "");
    EXPECT_EQ(base->vizListenerCount(), 1);
    EXPECT_EQ(slotListeners("spec-a"), 1);

    // A second client's id on the same slot.
    EXPECT_EQ(listen(-1, "spec-a", 65537), "");
    EXPECT_EQ(slotListeners("spec-a"), 2);

    // An unknown id is no error and leaves the count alone.
    EXPECT_EQ(send(Bytes().str("unlisten-viz").i32(42)), "");
    EXPECT_EQ(slotListeners("spec-a"), 2);
    EXPECT_EQ(send(Bytes().str("unlisten-viz").i32(1)), "");
    // Removing id 1 twice takes away one listener, so that of the second client stays.
    EXPECT_EQ(send(Bytes().str("unlisten-viz").i32(1)), "");
    EXPECT_EQ(slotListeners("spec-a"), 1);
    EXPECT_EQ(base->vizListenerCount(), 1);

    // Export slots at both ends of the range are taken.
    EXPECT_EQ(listen(0, "spec-a", 2), "");
    EXPECT_EQ(listen(47, "spec-a", 3), "");
    // The listener with id 65537 and the two new ones.
    EXPECT_EQ(base->vizListenerCount(), 3);
}

TEST_F(AudioInterfaceBaseTest, ListenRequestsOutsideTheExportRangeOrCutShortChangeNothing) {
    struct Case {
        Bytes request;
        const char* error;
    };
    // The accepted range runs from -1 to 47, so 48 and -2 are the nearest values outside it. The
    // last two requests end before the id and before the name.
    const Case cases[] = {
        {Bytes().str("listen-viz").i32(48).str("spec-a").i32(1), "Invalid export slot 48."},
        {Bytes().str("listen-viz").i32(-2).str("spec-a").i32(1), "Invalid export slot -2."},
        {Bytes().str("listen-viz").i32(-1).str("spec-a"), "Premature end of memory resource"},
        {Bytes().str("listen-viz").i32(-1), "Premature end of memory resource"},
    };
    for (const Case& k : cases) {
        EXPECT_NE(send(k.request).find(k.error), std::string::npos) << k.error;
        EXPECT_EQ(base->vizListenerCount(), 0);
    }
    // The collector must be unchanged too: a listener added before the whole request had been read
    // and checked would show here.
    EXPECT_EQ(slotListeners("spec-a"), 0);
}

TEST_F(AudioInterfaceBaseTest, VizDataGoesToTheAskingClientWithTheCollectorsBody) {
    CRecordingEnd* a = openEditor();
    CRecordingEnd* b = openEditor();
    // The fields are the index of the client to answer and the pull rate.
    EXPECT_EQ(send(Bytes().str("request-viz-data").i32(1).f64(30.0)), "");
    drain();
    EXPECT_TRUE(a->replies.empty());
    ASSERT_EQ(b->names(), std::vector<std::string>{"viz-data"});
    // Audio time, then no groups.
    EXPECT_EQ(b->replies[0].fields.size(), 12u);
    Fields f(b->replies[0]);
    EXPECT_EQ(f.f64(), instanceParts.env->chunkEndTime);
    EXPECT_EQ(f.i32(), 0);
    // The pull rate became the requested frame rate.
    EXPECT_EQ(instanceParts.env->vizFrameRateRequested, 30.0);

    // The rate is absent, so the request fails before a reply is made, and the second editor still
    // has just the one from above.
    EXPECT_NE(send(Bytes().str("request-viz-data").i32(1)).find("Premature end"), std::string::npos);
    drain();
    EXPECT_EQ(b->replies.size(), 1u);
}

TEST_F(AudioInterfaceBaseTest, NameChangesOfTheCollectorReachEveryClient) {
    CRecordingEnd* a = openEditor();
    CRecordingEnd* b = openEditor();
    // Fires the collector's notifier directly, as a change of names would. No editor has asked for
    // anything, so the replies come from the base's own listening to the collector.
    static_cast<CUpdateNotifier*>(instanceParts.viz)->notify(nullptr);
    drain();
    EXPECT_EQ(a->names(), std::vector<std::string>{"export-slot-names"});
    EXPECT_EQ(b->names(), std::vector<std::string>{"export-slot-names"});
    // The int32 0 is the empty list, the same body that a request for the names gets.
    EXPECT_EQ(a->replies[0].fields, Bytes().i32(0).s);
}

TEST_F(AudioInterfaceBaseTest, DetachingUnlistensEverySlotAndTheNames) {
    CRecordingEnd* a = openEditor();
    EXPECT_EQ(listen(-1, "spec-a", 1), "");
    EXPECT_EQ(listen(-1, "spec-a", 65537), "");
    EXPECT_EQ(listen(-1, "meter", 2), "");
    EXPECT_EQ(slotListeners("spec-a"), 2);
    EXPECT_EQ(slotListeners("meter"), 1);
    // Gives back the base's listeners on the slots, two on "spec-a" and one on "meter", and stops
    // listening to the names.
    base->detachAll();
    EXPECT_EQ(slotListeners("spec-a"), 0);
    EXPECT_EQ(slotListeners("meter"), 0);
    // The base keeps its three entries after detaching, so this count does not tell whether the
    // slots are still held; the slot counts above do.
    EXPECT_EQ(base->vizListenerCount(), 3);
    EXPECT_EQ(static_cast<CUpdateNotifier*>(instanceParts.viz)->listenerCount(0), 0);
    // With the base detached, a change of names must no longer reach the editor.
    static_cast<CUpdateNotifier*>(instanceParts.viz)->notify(nullptr);
    drain();
    EXPECT_TRUE(a->replies.empty());

    // A second detach (the tree's teardown) takes nothing from listeners
    // that came later.
    instanceParts.viz->listenSlot(instanceParts.viz->acquireSlot("spec-a"));
    EXPECT_EQ(slotListeners("spec-a"), 1);
    base->detachAll();
    EXPECT_EQ(slotListeners("spec-a"), 1);
}

TEST_F(AudioInterfaceBaseTest, InitNeedsAVisualisationCollector) {
    struct Case {
        const char* attr;
        const char* message;
    };
    // The three cases are an empty name, a name that no object has, and an object that exists but
    // is not a visualisation collector.
    const Case cases[] = {
        {"", "Object name attribute 'viz-collector' cannot be empty."},
        {"^nothing", "Name attribute 'viz-collector' refers to a non-existent object '^nothing'"},
        {"^param-collector", "Name attribute 'viz-collector' refers to object '^param-collector'"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.attr);
        const CAttrMap a = baseAttrs(k.attr);
        CAudioInterfaceBase* other = nullptr;
        const std::string m = takeMessage(plugin->createChild(&other, "audio:interface-base", "other-base", false, &a));
        EXPECT_NE(m.find(k.message), std::string::npos) << m;
        // The one listener left is the fixture's own base, so a failed creation has left none of
        // its own on the collector.
        EXPECT_EQ(static_cast<CUpdateNotifier*>(instanceParts.viz)->listenerCount(0), 1);
        // A child whose creation failed may still be in the tree; it is destroyed so that the next
        // case can use the name again.
        if (CObject* o = plugin->findChild("other-base")) o->destroy();
        // The other base was given the same connector, so the fixture's base is made its base
        // object again after each case.
        baseConnector->setBaseObject(base);
    }
}

// ---------------------------------------------------------------------------
// Both ends

class AudioInterfaceLinkTest : public AudioInterfaceBaseTest {};

TEST_F(AudioInterfaceLinkTest, ClientLearnsTheProvidersLayoutAndTheGroupNames) {
    CTestProvider provider;
    // Set before the editor opens, so that the client's start-up requests are already answered
    // with the provider's values.
    base->setDataProvider(&provider);
    Editor e = openClient();
    CAudioInterfaceClient* c = e.client;
    // The replies are still queued, so the client knows no names and shows the index plus one: 0
    // gives "1" and 2 gives "3".
    EXPECT_EQ(utf8(c->getGroupName(0)), "1");
    EXPECT_EQ(utf8(c->getGroupName(2)), "3");
    drain();
    EXPECT_EQ(layoutOf(c), (Layout{8, 4, 6, 5, 2, 96000.0}));
    // One rate request has been answered so far, and the client has taken over the base's count
    // with the rate.
    EXPECT_EQ(c->getSampleRateUpdateCount(), 1);
    // The events follow the order of the start-up requests, as the replies keep that order.
    EXPECT_EQ(e.watcher->events, (std::vector<std::string>{"internal", "groups", "io", "rate"}));
    // The names now come from the parameter's definition, which SetUp() bound; index 7 gives "G8".
    EXPECT_EQ(utf8(c->getGroupName(0)), "Main");
    EXPECT_EQ(utf8(c->getGroupName(1)), "Side");
    EXPECT_EQ(utf8(c->getGroupName(7)), "G8");

    // One current name: the others come from the defaults, an index beyond
    // them from the first default.
    CAudioParamData items;
    // String values travel as numbers: addString() returns the id of the text as a double, the
    // update's values hold that id, and its data points to the items with the text.
    const double id = items.addString("Solo");
    CAudioParamUpdate u;
    u.count = 1;
    u.resize = true;
    u.elementSize = 1;
    u.dataType = CAudioParamStorage::kString;
    u.singleGroup = true;
    u.values = &id;
    u.data = &items;
    CWriteSeqBuffer record;
    ASSERT_EQ(takeAll(CAudioParamStorage::save(u, record)), "");
    CByteBuffer flat;
    // The record is written to a sequence buffer first and then moved to a flat one, so that its
    // bytes can be appended to the message as they are.
    record.moveTo(flat);
    const std::string values(reinterpret_cast<const char*>(flat.data()), static_cast<size_t>(flat.size()));
    // The 1 is the id under which the client listens to the group names parameter.
    EXPECT_EQ(run(c, Bytes().str("update-param").i32(1).raw(values)), "");
    EXPECT_EQ(utf8(c->getGroupName(0)), "Solo");
    EXPECT_EQ(utf8(c->getGroupName(1)), "Side");
    EXPECT_EQ(utf8(c->getGroupName(12)), "Main");

    // Info withdrawn: numbers again.
    EXPECT_EQ(run(c, Bytes().str("update-param-info").i32(1).i32(0).i32(0)), "");
    EXPECT_EQ(utf8(c->getGroupName(0)), "1");
    EXPECT_EQ(utf8(c->getGroupName(1)), "2");
}

// Runs real clients against the real base, so the ids, indexes and payload sizes that the tests
// above write by hand must also agree between the two ends.
TEST_F(AudioInterfaceLinkTest, ClientListenersAndPullsReachTheCollector) {
    Editor e = openClient();
    Editor f = openClient();
    CRecordingVizProcessor processor;
    e.client->setVizProcessor(&processor);
    const int32_t id = e.client->addVizListener(-1, "spec-a");
    f.client->addVizListener(-1, "spec-a");
    // The clients' ids are 1 and 65537, so the base keeps two entries and the shared slot counts
    // both.
    EXPECT_EQ(base->vizListenerCount(), 2);
    EXPECT_EQ(slotListeners("spec-a"), 2);
    e.client->removeVizListener(id);
    EXPECT_EQ(slotListeners("spec-a"), 1);

    e.client->requestVizData(25.0);
    e.client->requestExportSlotNames();
    drain();
    // The payloads have the sizes seen before: 12 bytes for a time and no groups, 4 for an empty
    // list of names.
    EXPECT_EQ(processor.calls, (std::vector<std::string>{"viz-data 12", "export-slot-names 4"}));
    EXPECT_EQ(instanceParts.env->vizFrameRateRequested, 25.0);

    // Closing the second editor takes its listener away.
    closeEditorTree(f.root);
    EXPECT_EQ(slotListeners("spec-a"), 0);
    // The client lives on until the fixture is torn down, while the processor ends with this test,
    // so the client must let go of it first.
    e.client->setVizProcessor(nullptr);
}

}  // namespace
