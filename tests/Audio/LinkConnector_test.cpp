// Same-process connectors of the audio/interface link: client registration,
// per-client queues, broadcasts, draining on the connector's timer, the round
// trip of a request and its reply, removal of a client, and connectors that
// could not find their base connector.
#include "Other/CParamInterfaceUni.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Audio/AudioClassTable.h"
#include "Core/CNotifyServer.h"
#include "Core/CObject.h"
#include "Core/CTimerQueued.h"
#include "LinkTestUtil.h"
#include "platform/MainLoop.h"
#include "support/ErrorText.h"
#include "support/LogCapture.h"
#include "support/Utf8.h"

using namespace qel;
using linktest::clientConnectorAttrs;
using linktest::make;
using linktest::newRoot;
using qeltest::CLogCapture;
using qeltest::takeAll;
using qeltest::takeMessage;
using qeltest::utf8;

namespace {

// Drives both ends of a same-process message link and checks what arrives, and in which order.
// Messages from the base go through sendToClient into a queue for each client index and reach the
// client end when its connector polls, directly or from its timer; messages from a client go
// through sendToBase, which runs the base's handler before it returns. The two test ends record
// the integers they receive, so a test compares plain vectors. SetUp has to connect the base end
// before an editor sends anything. makeMessage leaves the text field out when the text is empty.
CParamMessage makeMessage(const char* name, int32_t value, const std::string& text = std::string()) {
    CParamMessageWriter w(name);
    w.writeInt(value);
    if (!text.empty()) w.writeString(CString(text.c_str()));
    CParamMessage m;
    w.finish(m);
    return m;
}

// Copies the bytes, so the result can still be compared after a send has emptied the message.
std::string bytesOf(const CParamMessage& m) {
    return std::string(reinterpret_cast<const char*>(m.data()), static_cast<size_t>(m.size()));
}

// Audio-side end: "ping" (id) answers "note" (id) to the client that owns
// the id; "fail" refuses.
class CTestBaseEnd : public CObject, public CParamMessageEnd {
public:
    CObject* getMessageReceiver() override { return this; }
    // Records the id and queues a reply instead of calling the client. The id itself names its
    // owner, so 65537 is answered to client 1, which sees the note when its connector pops the
    // queue.
    CErrorTrace* onPing() {
        int32_t id = 0;
        if (CErrorTrace* e = m_messageReader.readInt32(id)) return QEL_PASS(e);
        seen.push_back(id);
        CParamMessage reply = makeMessage("note", id);
        connector->sendToClient(paramMessageIdClient(id), reply);
        return nullptr;
    }
    CErrorTrace* onFail() { return QEL_ERROR("base refused"); }

    static void registerHandlers(CClassInfo* info) {
        CObject::registerHandlers(info);
        QEL_BIND_EVENT(info, CTestBaseEnd, "ping", onPing);
        QEL_BIND_EVENT(info, CTestBaseEnd, "fail", onFail);
    }

    // Must be set before the first ping, since onPing dereferences it.
    CParamInterfaceBaseConnector* connector = nullptr;
    // Ids in order of arrival; an empty list shows that no ping reached the base.
    std::vector<int32_t> seen;
};

// Interface-side end: "note" (value) records the value; "ask" (counter)
// sends "ping" with its id for that counter; "fail" refuses.
class CTestClientEnd : public CObject, public CParamMessageEnd {
public:
    CObject* getMessageReceiver() override { return this; }
    CErrorTrace* onNote() {
        int32_t value = 0;
        if (CErrorTrace* e = m_messageReader.readInt32(value)) return QEL_PASS(e);
        notes.push_back(value);
        return nullptr;
    }
    // Builds a request id from the counter and this client's index, then sends it from inside the
    // handler: counter 4 at index 0 gives id 5. Because sendToBase runs the base's handler at
    // once, the reply is queued while the poll that delivered the ask is still going.
    CErrorTrace* onAsk() {
        int32_t counter = 0;
        if (CErrorTrace* e = m_messageReader.readInt32(counter)) return QEL_PASS(e);
        CParamMessage ping = makeMessage("ping", makeParamMessageId(counter, index));
        if (!connector->sendToBase(ping)) return QEL_ERROR("ping not taken");
        return nullptr;
    }
    CErrorTrace* onFail() { return QEL_ERROR("client refused"); }

    static void registerHandlers(CClassInfo* info) {
        CObject::registerHandlers(info);
        QEL_BIND_EVENT(info, CTestClientEnd, "note", onNote);
        QEL_BIND_EVENT(info, CTestClientEnd, "ask", onAsk);
        QEL_BIND_EVENT(info, CTestClientEnd, "fail", onFail);
    }

    CParamInterfaceClientConnector* connector = nullptr;
    // Stays -1 until the index from attachClient is stored; onAsk builds ids from it, so it must
    // be set before an ask arrives.
    int32_t index = -1;
    std::vector<int32_t> notes;
};

// One open editor: its own tree whose root names the instance root, a client
// connector and a client end attached to it.
struct Editor {
    CObject* root = nullptr;
    CParamInterfaceClientConnectorUni* connector = nullptr;
    CTestClientEnd* client = nullptr;
};

class LinkConnectorTest : public linktest::CLinkFixture {
protected:
    void SetUp() override {
        static const CClassIdEntry table[] = {
            {"test:link-base-end", createObjectOf<CTestBaseEnd>, CTestBaseEnd::registerHandlers},
            {"test:link-client-end", createObjectOf<CTestClientEnd>, CTestClientEnd::registerHandlers},
            {"", nullptr, nullptr},
        };
        // The classes must be known before make creates the base end by its class id below.
        registerClasses(table);
        CLinkFixture::SetUp();
        base = static_cast<CTestBaseEnd*>(make(plugin, "test:link-base-end", "base"));
        base->connector = baseConnector;
        baseConnector->setBaseObject(base);
    }

    // A client connector under `owner` whose init ran, kept even when it failed.
    static CParamInterfaceClientConnectorUni* addConnector(CObject* owner, const CAttrMap& attrs,
                                                           std::string* initError) {
        // Adding the child, applying the attributes and running init are separate steps, so that a
        // failing init leaves a connector to examine. The attributes come before init because it
        // looks up the base connector by the path in them.
        CObject* c = nullptr;
        EXPECT_EQ(takeAll(owner->addChild(&c, "other:param-interface-client-connector-uni",
                                          "interface-client-connector", false)),
                  "");
        auto* connector = dynamic_cast<CParamInterfaceClientConnectorUni*>(c);
        EXPECT_NE(connector, nullptr);
        if (!connector) return nullptr;
        EXPECT_EQ(takeAll(connector->applyAttrMap(attrs, false)), "");
        *initError = takeAll(connector->init());
        // Children are created only after a successful init; otherwise the caller gets the
        // connector as it is, with the error text in initError.
        if (initError->empty()) {
            EXPECT_EQ(takeAll(connector->createChilds()), "");
            EXPECT_EQ(takeAll(connector->initChilds()), "");
        }
        return connector;
    }

    // A new editor registered with the instance's base connector.
    Editor& openEditor(const char* path = "plugin.interface-base-connector") {
        // The connector must exist and be initialised before the client is attached, and the
        // client keeps the returned index for its ids. The result refers to the entry inside
        // editors, not to this local copy.
        Editor e;
        CObject* ui = openEditorTree(&e.root);
        std::string error;
        e.connector = addConnector(ui, clientConnectorAttrs(path), &error);
        EXPECT_EQ(error, "");
        e.client = static_cast<CTestClientEnd*>(make(ui, "test:link-client-end", "client"));
        e.client->connector = e.connector;
        e.client->index = e.connector->attachClient(e.client);
        editors.push_back(e);
        return editors.back();
    }
    void closeEditor(Editor& e) {
        // The client is detached before its tree is closed. The entry stays in editors with a null
        // root, so the other entries keep their positions.
        e.connector->detachClient();
        closeEditorTree(e.root);
        e.root = nullptr;
    }

    CTestBaseEnd* base = nullptr;
    std::vector<Editor> editors;  // reserved so that references stay valid
    // Room for eight editors; opening more in one test could move the entries and invalidate the
    // references openEditor has handed out.
    LinkConnectorTest() { editors.reserve(8); }
};

}  // namespace

TEST_F(LinkConnectorTest, ClientIndicesCountUpAndAreNeverReused) {
    Editor& a = openEditor();
    Editor& b = openEditor();
    EXPECT_EQ(a.client->index, 0);
    EXPECT_EQ(b.client->index, 1);
    EXPECT_EQ(a.connector->getClientIndex(), 0);

    // Removing a client drops what was queued for it, and later messages to
    // its index go nowhere.
    CParamMessage m = makeMessage("note", 1);
    baseConnector->sendToClient(0, m);
    EXPECT_GT(baseConnector->peekClientDataSize(0), 0);
    closeEditor(a);
    EXPECT_EQ(baseConnector->peekClientDataSize(0), 0);
    CParamMessage late = makeMessage("note", 2);
    baseConnector->sendToClient(0, late);
    EXPECT_EQ(baseConnector->peekClientDataSize(0), 0);
    EXPECT_EQ(late.size(), makeMessage("note", 2).size());  // not taken: left with the caller

    // Client 0 is gone by now, yet the new one gets 2, so a late message for the old index cannot
    // reach a different editor.
    Editor& c = openEditor();
    EXPECT_EQ(c.client->index, 2);
}

TEST_F(LinkConnectorTest, SingleClientSendsQueueOrDrop) {
    openEditor();
    struct Case {
        const char* what;
        int32_t index;
        bool empty;
        bool queued;
    };
    // The empty message goes to a registered client, so its refusal can only come from its size.
    const Case cases[] = {
        {"registered client", 0, false, true},
        {"never registered", 7, false, false},
        {"empty message", 0, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CParamMessage m;
        if (!c.empty) m = makeMessage("note", 5);
        const int32_t size = m.size();
        baseConnector->sendToClient(c.index, m);
        EXPECT_EQ(baseConnector->peekClientDataSize(c.index), c.queued ? size : 0);
        EXPECT_EQ(m.size(), c.queued ? 0 : size);
        CParamMessage out;
        EXPECT_EQ(baseConnector->popClientData(c.index, out), c.queued);
        EXPECT_EQ(out.size(), c.queued ? size : 0);
    }
}

TEST_F(LinkConnectorTest, QueuedMessagesComeOutInOrder) {
    openEditor();
    for (int32_t i = 0; i < 12; ++i) {  // more than the queue's inline entries
        // The text grows by ten bytes a step, so each message has its own size and
        // peekClientDataSize shows which one is at the front. Message 0 carries no text field.
        CParamMessage m = makeMessage("note", i, std::string(static_cast<size_t>(i * 10), 'x'));
        baseConnector->sendToClient(0, m);
    }
    for (int32_t i = 0; i < 12; ++i) {
        CParamMessage expected = makeMessage("note", i, std::string(static_cast<size_t>(i * 10), 'x'));
        EXPECT_EQ(baseConnector->peekClientDataSize(0), expected.size());
        CParamMessage out;
        ASSERT_TRUE(baseConnector->popClientData(0, out));
        EXPECT_EQ(bytesOf(out), bytesOf(expected)) << i;
    }
    CParamMessage out = makeMessage("note", 99);
    EXPECT_FALSE(baseConnector->popClientData(0, out));
    EXPECT_EQ(out.size(), 0);  // emptied even when nothing came out
}

TEST_F(LinkConnectorTest, BroadcastCopiesForAllButTheLastClient) {
    // No client: the caller keeps the message.
    CParamMessage alone = makeMessage("note", 1);
    const std::string aloneBytes = bytesOf(alone);
    baseConnector->sendToClient(kParamMessageAllClients, alone);
    EXPECT_EQ(bytesOf(alone), aloneBytes);

    // Client 0 comes and goes first, so the broadcast has to cope with a gap at the start of the
    // index range.
    openEditor();
    closeEditor(editors[0]);  // indices 1..3 remain after this
    for (int i = 0; i < 3; ++i) openEditor();

    for (size_t textBytes : {size_t(10), size_t(200)}) {  // inline and pooled messages
        SCOPED_TRACE(textBytes);
        CParamMessage m = makeMessage("note", 7, std::string(textBytes, 'b'));
        const std::string bytes = bytesOf(m);
        // Taken before the send to tell the moved block from the copies. It is compared for pooled
        // messages only, since an inline one holds its bytes in the message object itself.
        const uint8_t* original = m.data();
        baseConnector->sendToClient(kParamMessageAllClients, m);
        EXPECT_EQ(m.size(), 0);
        EXPECT_EQ(baseConnector->peekClientDataSize(0), 0);
        for (int32_t index = 1; index <= 3; ++index) {
            CParamMessage out;
            ASSERT_TRUE(baseConnector->popClientData(index, out)) << index;
            EXPECT_EQ(bytesOf(out), bytes);
            // The last client in index order got the original block itself.
            if (!out.isInline()) {
                EXPECT_EQ(out.data() == original, index == 3) << index;
            }
            EXPECT_FALSE(baseConnector->popClientData(index, out)) << "one entry per client";
        }
    }
}

TEST_F(LinkConnectorTest, RepliesFindTheClientThatOwnsTheId) {
    Editor& first = openEditor();
    Editor& second = openEditor();
    // Client 1's first request id.
    CParamMessage ping = makeMessage("ping", makeParamMessageId(0, second.client->index));
    ASSERT_TRUE(second.connector->sendToBase(ping));
    EXPECT_GT(ping.size(), 0);  // the message stays with the sender
    ASSERT_EQ(base->seen.size(), 1u);
    // 65537 is 65536 for client index 1, plus 1 for counter 0.
    EXPECT_EQ(base->seen[0], 65537);
    EXPECT_GT(baseConnector->peekClientDataSize(1), 0);
    EXPECT_EQ(baseConnector->peekClientDataSize(0), 0);

    // The note reaches the client only here; until this poll it waited in the queue for index 1.
    EXPECT_EQ(takeAll(second.connector->pollBaseData()), "");
    EXPECT_EQ(second.client->notes, std::vector<int32_t>{65537});
    EXPECT_TRUE(first.client->notes.empty());

    // A message that the base refuses reports false; nothing is logged.
    CLogCapture log;
    EXPECT_FALSE(first.connector->sendToBase(makeMessage("fail", 0)));
    EXPECT_FALSE(first.connector->sendToBase(makeMessage("no-such-message", 0)));
    EXPECT_TRUE(log.lines.empty());
}

TEST_F(LinkConnectorTest, RepliesQueuedDuringAPollAreDrainedByIt) {
    Editor& e = openEditor();
    // Each "ask" makes the base queue a "note" for this client while the poll runs.
    for (int32_t counter : {0, 1, 2}) {
        CParamMessage ask = makeMessage("ask", counter);
        baseConnector->sendToClient(0, ask);
    }
    EXPECT_EQ(takeAll(e.connector->pollBaseData()), "");
    // Counters 0, 1 and 2 at client index 0 become ids 1, 2 and 3. One poll was enough, so it pops
    // until the queue is empty and does not stop at the messages present when it began.
    EXPECT_EQ(e.client->notes, (std::vector<int32_t>{1, 2, 3}));
    EXPECT_EQ(baseConnector->peekClientDataSize(0), 0);
}

TEST_F(LinkConnectorTest, TheTimerDrainsTheQueueAtTheFrameRate) {
    Editor& e = openEditor();
    auto* timer = dynamic_cast<CTimerQueued*>(e.connector->findChild("timer"));
    ASSERT_NE(timer, nullptr);
    EXPECT_DOUBLE_EQ(timer->getInterval(), 1.0 / 40);

    CParamMessage m = makeMessage("note", 3);
    baseConnector->sendToClient(0, m);
    // At 40 ticks a second the first tick is due at 0.025 s: 0.02 s falls short of it, and another
    // 0.01 s passes it.
    loop.advance(0.02);
    EXPECT_TRUE(e.client->notes.empty());  // nothing before the first tick
    loop.advance(0.01);
    EXPECT_EQ(e.client->notes, std::vector<int32_t>{3});

    // A new rate retunes the same timer.
    const int32_t children = e.connector->getChildCount();
    // An unchanged child count and the same pointer show that no second timer was added. With 0.1
    // s between ticks, 0.05 s brings nothing and 0.11 s does.
    EXPECT_EQ(takeAll(e.connector->setAttribute("fps", "10", true)), "");
    EXPECT_EQ(e.connector->getChildCount(), children);
    EXPECT_EQ(e.connector->findChild("timer"), timer);
    EXPECT_DOUBLE_EQ(timer->getInterval(), 0.1);
    CParamMessage next = makeMessage("note", 4);
    baseConnector->sendToClient(0, next);
    loop.advance(0.05);
    EXPECT_EQ(e.client->notes.size(), 1u);
    loop.advance(0.06);
    EXPECT_EQ(e.client->notes, (std::vector<int32_t>{3, 4}));
}

TEST_F(LinkConnectorTest, FailedClientMessagesAreLogged) {
    Editor& e = openEditor();
    CLogCapture log;
    for (const char* name : {"note", "fail", "note"}) {
        CParamMessage m = makeMessage(name, 8);
        baseConnector->sendToClient(0, m);
    }
    // A refusal by the client end goes to the log while the poll itself succeeds, unlike
    // sendToBase, which reports a refusal by returning false. The note queued behind the refused
    // message still runs.
    EXPECT_EQ(takeAll(e.connector->pollBaseData()), "");
    EXPECT_TRUE(log.contains("client refused"));
    EXPECT_TRUE(log.contains("interface-client-connector"));
    // Each message is delivered and run as it is popped on this thread.
    EXPECT_EQ(e.client->notes, (std::vector<int32_t>{8, 8}));

    // Without a client object the message is dropped with a log line.
    e.connector->detachClient();
    log.clear();
    CParamMessage m = makeMessage("note", 9);
    baseConnector->sendToClient(0, m);
    EXPECT_EQ(takeAll(e.connector->pollBaseData()), "");
    EXPECT_TRUE(log.contains("No client object defined."));
    EXPECT_EQ(e.client->notes.size(), 2u);
    EXPECT_EQ(baseConnector->peekClientDataSize(0), 0);
}

TEST_F(LinkConnectorTest, ABaseConnectorWithoutBaseObjectRefusesClientMessages) {
    Editor& e = openEditor();
    baseConnector->setBaseObject(nullptr);
    CParamMessage ping = makeMessage("ping", 1);
    EXPECT_FALSE(e.connector->sendToBase(ping));
    // sendToBase reduces the failure to false, so the message is also given straight to
    // processClientData to get the error text. ping can be used again because sendToBase leaves it
    // with the sender.
    CParamMessageReader reader;
    reader.point(ping.data(), ping.size(), 0);
    const std::string error = takeAll(baseConnector->processClientData(reader));
    EXPECT_NE(error.find("No base object defined."), std::string::npos);
    EXPECT_NE(error.find("plugin.interface-base-connector"), std::string::npos);
    EXPECT_TRUE(base->seen.empty());
}

TEST_F(LinkConnectorTest, AConnectorWithoutBaseConnectorDoesNothing) {
    struct Case {
        const char* path;
        const char* error;
    };
    // plugin.base exists, but it is the test's base end and not a connector, so it fails on its
    // type and not on the lookup.
    const Case cases[] = {
        {"plugin.missing", "Unable to find object"},
        {"plugin.base", "Incompatible type of object"},
        {"", "Unable to find object"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        CObject* root = newRoot();
        // Makes the instance the start of the path, so the failures come from the paths themselves
        // and not from searching the editor's own tree.
        EXPECT_EQ(takeAll(root->setAttrPointer("BaseConnectorRootPtr", instance, true)), "");
        CObject* ui = make(root, "ui:ui-event-bridge", "ui");
        std::string error;
        CParamInterfaceClientConnectorUni* connector = addConnector(ui, clientConnectorAttrs(c.path), &error);
        ASSERT_NE(connector, nullptr);
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        EXPECT_FALSE(connector->isRegistered());

        auto* client = static_cast<CTestClientEnd*>(make(ui, "test:link-client-end", "client"));
        connector->attachClient(client);
        CParamMessage ping = makeMessage("ping", 1);
        EXPECT_FALSE(connector->sendToBase(ping));
        EXPECT_EQ(takeAll(connector->pollBaseData()), "");
        EXPECT_EQ(takeAll(connector->onTimer()), "");
        EXPECT_TRUE(base->seen.empty());
        root->destroy();
    }
    // None of them took an index.
    Editor& e = openEditor();
    EXPECT_EQ(e.client->index, 0);
}

TEST_F(LinkConnectorTest, WithoutInstanceRootPointerThePathStartsAtTheOwnRoot) {
    std::string error;
    // The bridge is created inside the instance's own tree, and this test sets no
    // BaseConnectorRootPtr.
    CObject* ui = make(instance, "ui:ui-event-bridge", "ui");
    CParamInterfaceClientConnectorUni* connector =
        addConnector(ui, clientConnectorAttrs("plugin.interface-base-connector"), &error);
    EXPECT_EQ(error, "");
    ASSERT_NE(connector, nullptr);
    EXPECT_TRUE(connector->isRegistered());
    auto* client = static_cast<CTestClientEnd*>(make(ui, "test:link-client-end", "client"));
    client->connector = connector;
    client->index = connector->attachClient(client);
    EXPECT_EQ(client->index, 0);
    CParamMessage ask = makeMessage("ask", 4);
    baseConnector->sendToClient(0, ask);
    // One advance of 0.03 s covers the tick at 0.025 s, which handles both the ask and the reply
    // it causes. Counter 4 at index 0 comes back as 5.
    loop.advance(0.03);
    EXPECT_EQ(client->notes, std::vector<int32_t>{5});
}

TEST_F(LinkConnectorTest, MessagesSentFromAnotherThreadArriveInOrder) {
    Editor& e = openEditor();
    constexpr int32_t kCount = 2000;
    std::atomic<bool> done{false};
    std::thread audio([&] {
        for (int32_t i = 0; i < kCount; ++i) {
            // Every third message carries 100 bytes of text, so short and long ones are mixed in
            // the queue.
            CParamMessage m = makeMessage("note", i, i % 3 == 0 ? std::string(100, 'a') : std::string());
            baseConnector->sendToClient(kParamMessageAllClients, m);
        }
        // Set after the last send. The loop below may see it before the last messages have been
        // polled, so the poll after the join collects what is left.
        done = true;
    });
    while (!done) EXPECT_EQ(takeAll(e.connector->pollBaseData()), "");
    audio.join();
    EXPECT_EQ(takeAll(e.connector->pollBaseData()), "");
    ASSERT_EQ(e.client->notes.size(), static_cast<size_t>(kCount));
    for (int32_t i = 0; i < kCount; ++i) ASSERT_EQ(e.client->notes[static_cast<size_t>(i)], i);
}

TEST_F(LinkConnectorTest, AFailingMessageDoesNotStopTheRestOfItsBatch) {
    Editor& e = openEditor();
    CLogCapture log;
    // Delivered from another thread, the three wait for this thread as one
    // batch.
    std::thread other([&] {
        // The values run 5, 6, 7 and the refused message takes 6, so the notes must be 5 and 7.
        int32_t value = 5;
        for (const char* name : {"note", "fail", "note"}) {
            CParamMessage m = makeMessage(name, value++);
            // Hands the message to the connector directly, past the base's queue. On this thread
            // no handler runs, which the empty notes after the join confirm.
            e.connector->deliverBaseData(m);
        }
    });
    other.join();
    EXPECT_TRUE(e.client->notes.empty());
    loop.runOnePass();
    EXPECT_EQ(e.client->notes, (std::vector<int32_t>{5, 7}));
    EXPECT_TRUE(log.contains("client refused"));
}
