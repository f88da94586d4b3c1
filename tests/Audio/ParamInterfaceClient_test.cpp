// The interface side of the parameter link: id scheme, the bytes of the
// client messages, the five reply handlers and their routing to listeners,
// truncated replies, detaching, and a client whose init found no connector.
// A fake audio-side end records what arrives and queues replies by hand.
#include "Other/CParamInterfaceClient.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Audio/AudioClassTable.h"
#include "Core/CNotifyServer.h"
#include "Core/CObject.h"
#include "LinkTestUtil.h"
#include "Other/CParamInterfaceUni.h"
#include "platform/MainLoop.h"
#include "support/ErrorText.h"
#include "support/LogCapture.h"
#include "support/Utf8.h"

using namespace qel;
using linktest::Bytes;
using linktest::clientConnectorAttrs;
using linktest::make;
using qeltest::CLogCapture;
using qeltest::takeAll;
using qeltest::takeMessage;
using qeltest::utf8;

namespace {

// The write's result is checked with EXPECT, not ASSERT, so a failed write is reported and the
// message is still assigned and returned.
CParamMessage toMessage(const std::string& bytes) {
    CWriteSeqBuffer buffer;
    EXPECT_EQ(takeAll(buffer.write(bytes.data(), static_cast<int32_t>(bytes.size()))), "");
    CParamMessage m;
    m.assign(buffer);
    return m;
}

// Each name here is bound to the one recording handler. The table in SendersWriteTheFieldsInOrder
// has one case for each of them in the same order, so a new client message needs an entry in both
// places.
const char* const kBaseMessages[] = {
    "create-undo-data",
    "remove-undo-data",
    "submit-undo-data",
    "request-undo-history",
    "set-undo-history-pos",
    "listen-param",
    "unlisten-param",
    "change-param",
    "reset-param",
    "listen-registry",
    "unlisten-registry",
    "set-current-program",
    "rename-preset",
    "activate-factory-preset",
    "activate-preset",
    "request-preset",
    "request-bank",
    "set-default-preset",
    "activate-default-preset",
    "exchange-shadow-preset",
    "update-shadow-preset",
};

// Audio-side end: records every message it receives (whole block) and
// refuses "activate-preset" on demand.
class CFakeBase : public CObject, public CParamMessageEnd {
public:
    // The fake is its own receiver, so messages addressed to this end run the handlers that
    // registerHandlers binds on the same object.
    CObject* getMessageReceiver() override { return this; }
    // Copies the whole block, name included, into a string of its own, so a test can compare
    // complete messages byte for byte after the call has returned. The message is recorded before
    // the refusal is decided, so a refused one still shows up in received.
    CErrorTrace* onMessage() {
        const std::string bytes(reinterpret_cast<const char*>(m_messageReader.data()),
                                static_cast<size_t>(m_messageReader.size()));
        received.push_back(bytes);
        // A block starts with the name's 4-byte length, so the name itself begins at offset 4. The
        // longer "activate-factory-preset" does not match at that place and is never refused.
        if (refuseActivate && bytes.find("activate-preset") == 4) return QEL_ERROR("activation refused");
        return nullptr;
    }
    static void registerHandlers(CClassInfo* info) {
        CObject::registerHandlers(info);
        for (const char* name : kBaseMessages) QEL_BIND_EVENT(info, CFakeBase, name, onMessage);
    }

    // The name of each received message.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        // The length is little-endian, so its first byte is the whole length as long as names stay
        // below 128 characters. For "unlisten-param" b[0] is 14 and substr(4, 14) yields the name
        // without the fields behind it.
        for (const std::string& b : received) out.push_back(b.substr(4, static_cast<size_t>(b[0])));
        return out;
    }
    // Only hands the message to the base connector. The client sees it once its own connector
    // polls, either from the timer while the loop advances or through a direct pollBaseData call.
    // The connector member must be set first, which SetUp does.
    void reply(int32_t clientIndex, const Bytes& bytes) {
        CParamMessage m = toMessage(bytes.s);
        connector->sendToClient(clientIndex, m);
    }

    CParamInterfaceBaseConnector* connector = nullptr;
    std::vector<std::string> received;
    bool refuseActivate = false;
};

// Counts "undo-history-changed" of the client it listens to.
class CHistoryWatcher : public CObject {
public:
    CErrorTrace* onHistoryChanged() {
        ++changes;
        return nullptr;
    }
    static void registerHandlers(CClassInfo* info) {
        CObject::registerHandlers(info);
        // "history-changed" is the watcher's own event name. The listenObject call in openEditor
        // maps the client's "undo-history-changed" to it, so the two strings must stay in step.
        QEL_BIND_EVENT(info, CHistoryWatcher, "history-changed", onHistoryChanged);
    }
    int32_t changes = 0;
};

// Keeps its own copy of the values, because an update carries only a pointer to them and a test
// looks at the change after the callback has ended.
struct SeenChange {
    int32_t group, first, count;
    std::vector<double> values;
};

class CFakeParamListener : public CParamInterfaceParamListener {
public:
    // Stands in for the information record: a string after a flag of 1.
    CErrorTrace* onParamInfo(CParamMessageReader& reader) override {
        // Must consume exactly the information part of the message: the client goes on with the
        // has-values flag from the same reader. Reading too much or too little here would shift
        // everything behind it. A read error is passed up and nothing is recorded.
        bool hasInfo = false;
        if (CErrorTrace* e = reader.readFlag(hasInfo)) return QEL_PASS(e);
        CString info;
        if (hasInfo) {
            if (CErrorTrace* e = reader.readString(info)) return QEL_PASS(e);
        }
        // The marker keeps a reply without information apart from one that carries an empty
        // string.
        infos.push_back(hasInfo ? utf8(info) : std::string("<none>"));
        return nullptr;
    }
    void onParamChange(const CAudioParamUpdate& u) override {
        SeenChange c{u.group, u.first, u.count, {}};
        // The values lie flat, elementSize of them for each element. The sample update has count 2
        // and elementSize 1, so two values are copied.
        for (int32_t i = 0; i < u.count * u.elementSize; ++i) c.values.push_back(u.values[i]);
        changes.push_back(c);
    }
    std::vector<std::string> infos;
    std::vector<SeenChange> changes;
};

// Overrides only what it must; the base bodies answer the rest.
class CBareRegistryListener : public CParamInterfaceRegistryListener {
public:
    void onRegistryListen() override { ++listens; }
    int32_t listens = 0;
};

class CFakeRegistryListener : public CBareRegistryListener {
public:
    // Takes a snapshot at the moment of the callback, which a test could not reconstruct
    // afterwards: the id as the caller's variable holds it and the number of messages the base has
    // received so far. Both pointers are optional, and a null one skips its snapshot.
    void onRegistryListen() override {
        CBareRegistryListener::onRegistryListen();
        if (idOut) idAtListen = *idOut;
        if (base) messagesAtListen = base->received.size();
    }
    // Flattens an update into one line so that a whole sequence can be compared at once. Current
    // program 2 with names A, B and C becomes "programs f9c2 2: A B C"; an empty list ends at the
    // colon.
    void onRegistryUpdate(bool isFactory, const CString& registryId, const CStringArray& names,
                          int32_t current) override {
        std::string text =
            std::string(isFactory ? "factory " : "programs ") + utf8(registryId) + " " + std::to_string(current) + ":";
        for (int32_t i = 0; i < names.count(); ++i) text += " " + utf8(names[i]);
        updates.push_back(text);
    }
    // Records the request id, the name and the number of entries, enough to tell which request was
    // answered and that the record was read to its end.
    CErrorTrace* onPresetData(int32_t requestId, CAudioPreset& preset) override {
        data.push_back("preset " + std::to_string(requestId) + " " + utf8(preset.name) + " " +
                       std::to_string(preset.getEntryCount()));
        return nullptr;
    }
    CErrorTrace* onBankData(int32_t requestId, CAudioPresetBank& bank) override {
        data.push_back("bank " + std::to_string(requestId) + " " + utf8(bank.name) + " " +
                       std::to_string(bank.presets.count()));
        return nullptr;
    }
    // Points at the caller's id variable, not at a copy, so that variable must outlive the
    // callback that reads it.
    const int32_t* idOut = nullptr;
    CFakeBase* base = nullptr;
    int32_t idAtListen = 0;
    size_t messagesAtListen = 0;
    std::vector<std::string> updates;
    std::vector<std::string> data;
};

// A values record: group 1, elements 2..3 of one double each.
CAudioParamUpdate sampleUpdate() {
    // Static because the update only points at the array; a local one would be gone when the
    // function returns.
    static const double values[] = {0.25, 0.5};
    CAudioParamUpdate u;
    u.group = 1;
    u.first = 2;
    u.count = 2;
    u.elementSize = 1;
    u.values = values;
    return u;
}
// The same update as it travels: eight 32-bit fields, then two doubles, 32 + 16 = 48 bytes. It
// must be changed together with sampleUpdate, since the "change-param" case compares the two. The
// truncation cases count on these sizes too.
Bytes sampleUpdateBytes() { return Bytes().i32(1).i32(2).i32(2).i32(0).i32(1).i32(0).i32(0).i32(0).f64(0.25).f64(0.5); }

// One entry of three bytes, the smallest preset that still exercises the entry list. Its encoded
// form in samplePresetBytes has to follow any change here.
void samplePreset(CAudioPreset& p, const char* name) {
    p.name = name;
    p.setEntry("plugin.gain", "xyz", 3);
}
// Name, number of entries, then for each entry its key, its data length and the bare data. Nothing
// pads the three bytes, so records can follow each other directly, as they do in the bank of the
// registry test.
Bytes samplePresetBytes(const char* name) { return Bytes().str(name).i32(1).str("plugin.gain").i32(3).raw("xyz"); }

// The objects belong to the tree under root; these are plain pointers into it. Once a test closes
// the tree, none of them may be used, and the test sets root to null.
struct Editor {
    CObject* root = nullptr;
    CParamInterfaceClientConnectorUni* connector = nullptr;
    CParamInterfaceClient* client = nullptr;
    CHistoryWatcher* watcher = nullptr;
};

// Sets up one audio side, the fake base, to which a test can connect several editors. Client
// messages reach the fake during the sending call, while replies wait in the connector until they
// are polled.
class ParamInterfaceClientTest : public linktest::CLinkFixture {
protected:
    void SetUp() override {
        static const CClassIdEntry table[] = {
            {"test:fake-param-base", createObjectOf<CFakeBase>, CFakeBase::registerHandlers},
            {"test:param-client", createObjectOf<CParamInterfaceClient>, CParamInterfaceClient::registerHandlers},
            {"test:history-watcher", createObjectOf<CHistoryWatcher>, CHistoryWatcher::registerHandlers},
            {"", nullptr, nullptr},
        };
        // The classes must be known before make can create objects by their ids. The client is
        // registered under a test id but runs its real code and handlers.
        registerClasses(table);
        CLinkFixture::SetUp();
        // The link is tied in both directions: the fake needs the connector to send replies, and
        // the connector needs the fake as the object that runs the clients' messages.
        base = static_cast<CFakeBase*>(make(plugin, "test:fake-param-base", "base"));
        base->connector = baseConnector;
        baseConnector->setBaseObject(base);
    }

    // An editor tree: its connector registered with the instance's base
    // connector, a client on it and a watcher of the client's history event.
    Editor& openEditor() {
        // Builds the tree in the order the objects depend on each other: the connector first,
        // since the client looks it up by name in its init, and the watcher last, since it needs
        // the client's full name. Each opened editor leaves one "request-undo-history" in
        // base->received, so tests count from there or clear the list.
        Editor e;
        CObject* ui = openEditorTree(&e.root);
        const CAttrMap connectorAttrs = clientConnectorAttrs();
        e.connector = static_cast<CParamInterfaceClientConnectorUni*>(
            make(ui, "other:param-interface-client-connector-uni", "interface-client-connector", &connectorAttrs));
        CAttrMap clientAttrs;
        // The path leads to a sibling below ui. It has to match the name the connector was given
        // just above, or the client's init fails.
        clientAttrs.setString("client-connector", "^interface-client-connector");
        e.client = static_cast<CParamInterfaceClient*>(make(ui, "test:param-client", "interface-client", &clientAttrs));
        e.watcher = static_cast<CHistoryWatcher*>(make(ui, "test:history-watcher", "watcher"));
        e.watcher->listenObject(e.client->getFullName(), "undo-history-changed", "history-changed");
        editors.push_back(e);
        return editors.back();
    }

    // Runs one reply on the client as its connector does; the error.
    static std::string run(CParamInterfaceClient* client, const Bytes& bytes) {
        // The message is parsed with the client's one shared reader, so the client's message mutex
        // is held for the whole run. Calling the handler directly skips queue and timer and gives
        // the test the error itself, as an empty string on success.
        std::lock_guard<std::recursive_mutex> lock(client->getMessageMutex());
        return takeMessage(runParamMessage(client, client->getMessageReader(),
                                           reinterpret_cast<const uint8_t*>(bytes.s.data()),
                                           static_cast<int32_t>(bytes.s.size()), 0));
    }

    CFakeBase* base = nullptr;
    std::vector<Editor> editors;  // reserved so that references stay valid
    // Room for eight editors in one test. A ninth would make the vector move its elements and
    // leave the references returned earlier dangling.
    ParamInterfaceClientTest() { editors.reserve(8); }
};

}  // namespace

// An id is the client index times 65536 plus a counter that starts at 1. Client 0 therefore hands
// out 1, 2 and client 1 hands out 65537, 65538, so ids of different editors cannot collide on the
// audio side.
TEST_F(ParamInterfaceClientTest, IdsCountPerKindWithTheClientIndexInTheHighHalf) {
    Editor& a = openEditor();
    Editor& b = openEditor();
    ASSERT_EQ(a.client->getClientIndex(), 0);
    ASSERT_EQ(b.client->getClientIndex(), 1);
    // Each client asked for the history with its own index at init.
    EXPECT_EQ(base->received, (std::vector<std::string>{Bytes().str("request-undo-history").i32(0).s,
                                                        Bytes().str("request-undo-history").i32(1).s}));

    CFakeParamListener p;
    CFakeRegistryListener r;
    struct Case {
        Editor* editor;
        int32_t first;
    };
    // Parameter listeners, registry listeners and undo records each have a counter of their own:
    // after two parameter listeners the first registry id is still the first number, and so is the
    // first undo id.
    for (const Case& c : {Case{&a, 1}, Case{&b, 65537}}) {
        SCOPED_TRACE(c.first);
        CParamInterfaceClient* client = c.editor->client;
        EXPECT_EQ(client->addParamListener("plugin.gain", &p), c.first);
        EXPECT_EQ(client->addParamListener("plugin.gain", &p), c.first + 1);
        int32_t registryId = 0;
        client->addRegistryListener("plugin.registry", &r, registryId);
        EXPECT_EQ(registryId, c.first);
        EXPECT_EQ(client->createUndoData("Edit", false, -1), c.first);
        EXPECT_EQ(client->createUndoData("Edit", false, -1), c.first + 1);
    }
    // Entries 0 and 1 are the two history requests from init, so entry 2 is the first message of
    // client a.
    EXPECT_EQ(base->received[2], Bytes().str("listen-param").str("plugin.gain").i32(1).s);
    // The last message is client b's second undo record: 65536 + 2 = 65538. The false flag travels
    // as a 32-bit 0.
    EXPECT_EQ(base->received.back(), Bytes().str("create-undo-data").i32(65538).str("Edit").i32(0).i32(-1).s);
}

// Sends every client message once and compares the complete block, so a swapped, missing or extra
// field shows up at once.
TEST_F(ParamInterfaceClientTest, SendersWriteTheFieldsInOrder) {
    Editor& e = openEditor();
    CParamInterfaceClient* c = e.client;
    CAudioPreset preset;
    samplePreset(preset, "f9c2:Mine");
    struct Case {
        const char* what;
        // The lambdas capture by reference and run only in the loop below, so the client and the
        // preset must live until then.
        std::function<void()> send;
        Bytes expected;
    };
    // "create-undo-data" expects id 1 and so must stay the client's first undo record. The
    // "unlisten-param" bytes are spelled out by hand to pin the encoding without the helper: 14 is
    // 0E 00 00 00, and 65539 = 0x00010003 becomes 03 00 01 00. In "activate-preset" the preset
    // record goes last, although the call takes it before the number.
    const Case cases[] = {
        {"create-undo-data", [&] { c->createUndoData("Gain", true, 7); },
         Bytes().str("create-undo-data").i32(1).str("Gain").i32(1).i32(7)},
        {"remove-undo-data", [&] { c->removeUndoData(3); }, Bytes().str("remove-undo-data").i32(3)},
        {"submit-undo-data", [&] { c->submitUndoData(3, ""); }, Bytes().str("submit-undo-data").i32(3).str("")},
        {"request-undo-history", [&] { c->requestUndoHistory(); }, Bytes().str("request-undo-history").i32(0)},
        {"set-undo-history-pos", [&] { c->setUndoHistoryPos(4); }, Bytes().str("set-undo-history-pos").i32(4)},
        {"listen-param", [&] { c->listenParam("plugin.gain", 5); },
         Bytes().str("listen-param").str("plugin.gain").i32(5)},
        {"unlisten-param", [&] { c->unlistenParam(65539); },
         Bytes().raw(std::string("\x0E\0\0\0", 4)).raw("unlisten-param").raw(std::string("\x03\0\x01\0", 4))},
        {"change-param", [&] { c->changeParam(5, -1, sampleUpdate()); },
         Bytes().str("change-param").i32(5).i32(-1).raw(sampleUpdateBytes().s)},
        {"reset-param", [&] { c->resetParam(5, -1, 3, 2, true); },
         Bytes().str("reset-param").i32(5).i32(-1).i32(3).i32(2).i32(1)},
        {"listen-registry", [&] { c->listenRegistry("plugin.registry", 6); },
         Bytes().str("listen-registry").str("plugin.registry").i32(6)},
        {"unlisten-registry", [&] { c->unlistenRegistry(6); }, Bytes().str("unlisten-registry").i32(6)},
        {"set-current-program", [&] { c->setCurrentProgram(6, 2); }, Bytes().str("set-current-program").i32(6).i32(2)},
        {"rename-preset", [&] { c->renamePreset(6, 2, "Loud"); },
         Bytes().str("rename-preset").i32(6).i32(2).str("Loud")},
        {"activate-factory-preset", [&] { c->activateFactoryPreset(6, 9); },
         Bytes().str("activate-factory-preset").i32(6).i32(9)},
        {"activate-preset", [&] { c->activatePreset(6, preset, -1); },
         Bytes().str("activate-preset").i32(6).i32(-1).raw(samplePresetBytes("f9c2:Mine").s)},
        {"request-preset", [&] { c->requestPreset(6, 40, true, -1, 1); },
         Bytes().str("request-preset").i32(6).i32(40).i32(1).i32(-1).i32(1)},
        {"request-bank", [&] { c->requestBank(6, 41, false); }, Bytes().str("request-bank").i32(6).i32(41).i32(0)},
        {"set-default-preset", [&] { c->setDefaultPreset(6, preset); },
         Bytes().str("set-default-preset").i32(6).raw(samplePresetBytes("f9c2:Mine").s)},
        {"activate-default-preset", [&] { c->activateDefaultPreset(6); },
         Bytes().str("activate-default-preset").i32(6)},
        {"exchange-shadow-preset", [&] { c->exchangeShadowPreset(6); }, Bytes().str("exchange-shadow-preset").i32(6)},
        {"update-shadow-preset", [&] { c->updateShadowPreset(6); }, Bytes().str("update-shadow-preset").i32(6)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // Drops the request from init and the message of the previous case, so exactly one message
        // can be expected.
        base->received.clear();
        k.send();
        ASSERT_EQ(base->received.size(), 1u);
        EXPECT_EQ(base->received[0], k.expected.s);
    }
}

// The result is known when the call returns, without any polling: the base runs the message within
// the call, and an error it returns turns into false.
TEST_F(ParamInterfaceClientTest, ActivatePresetReportsWhetherTheBaseRanIt) {
    Editor& e = openEditor();
    CAudioPreset preset;
    samplePreset(preset, "f9c2:Mine");
    EXPECT_TRUE(e.client->activatePreset(1, preset, -1));
    base->refuseActivate = true;
    CLogCapture log;
    EXPECT_FALSE(e.client->activatePreset(1, preset, 0));
    // A refusal is an answer for the caller and not a fault, so the client reports it by its
    // result alone and leaves the log empty.
    EXPECT_TRUE(log.lines.empty());
    EXPECT_EQ(base->names(), (std::vector<std::string>{"request-undo-history", "activate-preset", "activate-preset"}));
}

TEST_F(ParamInterfaceClientTest, UndoHistoryRepliesReplaceTheTextsAndTellTheWatchers) {
    Editor& e = openEditor();
    struct Case {
        int32_t position;
        std::vector<std::string> texts;
        // Kept apart from the number of texts so that a case can send a count that does not match.
        // The count of -4 is taken as an empty history: the position is still stored and the
        // watcher still told.
        int32_t count;  // as sent
    };
    // The order matters: a full list is followed by empty ones and then by a shorter list, which
    // shows that old texts are replaced and not appended to.
    const Case cases[] = {
        {2, {"Undo history start", "Gain", "Mode"}, 3},
        {0, {}, 0},
        {1, {}, -4},
        {1, {"Undo history start", "Gain"}, 2},
    };
    int32_t changes = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        Bytes b = Bytes().str("update-undo-history").i32(c.position).i32(c.count);
        for (const std::string& t : c.texts) b.str(t);
        // Addressed to all clients instead of one index; the single open editor must get it like a
        // reply of its own.
        base->reply(kParamMessageAllClients, b);
        loop.advance(0.03);  // the connector's timer drains the queue
        EXPECT_EQ(e.client->getUndoHistoryPos(), c.position);
        std::vector<std::string> texts;
        for (int32_t i = 0; i < e.client->getUndoHistory().count(); ++i)
            texts.push_back(utf8(e.client->getUndoHistory()[i]));
        EXPECT_EQ(texts, c.texts);
        // Exactly one event for each reply, the empty and the negative one included. The count
        // starts at 0 because the fake never answers the request sent at init.
        EXPECT_EQ(e.watcher->changes, ++changes);
    }
}

TEST_F(ParamInterfaceClientTest, ParamRepliesReachTheListenerOfTheirId) {
    Editor& e = openEditor();
    CFakeParamListener first, second;
    const int32_t id1 = e.client->addParamListener("plugin.gain", &first);
    const int32_t id2 = e.client->addParamListener("plugin.mode", &second);

    // No information and no values: onParamInfo reads the 0 flag, no change.
    base->reply(0, Bytes().str("update-param-info").i32(id1).i32(0).i32(0));
    // Information and values.
    base->reply(0, Bytes().str("update-param-info").i32(id2).i32(1).str("info").i32(1).raw(sampleUpdateBytes().s));
    base->reply(0, Bytes().str("update-param").i32(id1).raw(sampleUpdateBytes().s));
    // One poll drains all three queued replies, without waiting for the timer. An empty result
    // means that none of them failed.
    EXPECT_EQ(takeAll(e.connector->pollBaseData()), "");

    // The first listener got its information from the first reply and its values from the third,
    // while the second got both from one message. Each has exactly one entry, so nothing reached
    // the wrong listener.
    EXPECT_EQ(first.infos, std::vector<std::string>{"<none>"});
    ASSERT_EQ(first.changes.size(), 1u);
    EXPECT_EQ(second.infos, std::vector<std::string>{"info"});
    ASSERT_EQ(second.changes.size(), 1u);
    for (const SeenChange& c : {first.changes[0], second.changes[0]}) {
        EXPECT_EQ(c.group, 1);
        EXPECT_EQ(c.first, 2);
        EXPECT_EQ(c.count, 2);
        EXPECT_EQ(c.values, (std::vector<double>{0.25, 0.5}));
    }

    // Replies for a removed listener, or an id never handed out, are ignored
    // without reading further and without an error.
    e.client->removeParamListener(id1);
    // The bodies are far too short on purpose: a single number where a values record should be,
    // and no flags at all. Any attempt to read on would end in an error, so the empty result
    // proves that the client stops after the id.
    for (int32_t id : {id1, 77}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(run(e.client, Bytes().str("update-param").i32(id).i32(123)), "");
        EXPECT_EQ(run(e.client, Bytes().str("update-param-info").i32(id)), "");
    }
    EXPECT_EQ(first.changes.size(), 1u);
    EXPECT_EQ(first.infos.size(), 1u);

    // A listener that unregisters while it takes the information gets no
    // values afterwards.
    struct CQuitter : CFakeParamListener {
        CErrorTrace* onParamInfo(CParamMessageReader& reader) override {
            CErrorTrace* e = CFakeParamListener::onParamInfo(reader);
            // Unregisters from inside the callback, after the information has been read. The
            // client must therefore look again whether the listener is still registered before it
            // delivers the values from the same message.
            client->removeParamListener(id);
            return e;
        }
        CParamInterfaceClient* client = nullptr;
        int32_t id = 0;
    } quitter;
    quitter.client = e.client;
    quitter.id = e.client->addParamListener("plugin.gain", &quitter);
    base->reply(0, Bytes().str("update-param-info").i32(quitter.id).i32(0).i32(1).raw(sampleUpdateBytes().s));
    EXPECT_EQ(takeAll(e.connector->pollBaseData()), "");
    EXPECT_EQ(quitter.infos.size(), 1u);
    EXPECT_TRUE(quitter.changes.empty());
}

TEST_F(ParamInterfaceClientTest, RegistryRepliesReachTheListenerOfTheirId) {
    Editor& e = openEditor();
    CFakeRegistryListener listener;
    CBareRegistryListener bare;
    int32_t id = 0;
    listener.idOut = &id;
    listener.base = base;
    // The same variable is the output argument and the one the listener watches through idOut, so
    // the listener sees whether the client filled it in before calling back.
    e.client->addRegistryListener("plugin.registry", &listener, id);
    // The id was written before "listen-registry", which had been sent when
    // the listener heard of it.
    EXPECT_EQ(listener.idAtListen, 1);
    // Two messages: the history request from init and the "listen-registry" just sent.
    EXPECT_EQ(listener.messagesAtListen, 2u);
    EXPECT_EQ(base->received.back(), Bytes().str("listen-registry").str("plugin.registry").i32(1).s);
    int32_t bareId = 0;
    e.client->addRegistryListener("plugin.other", &bare, bareId);
    EXPECT_EQ(bare.listens, 1);

    // A bank is its name, the number of presets and the preset records one after the other.
    Bytes bank = Bytes().str("f9c2:Bank").i32(2).raw(samplePresetBytes("f9c2:A").s).raw(samplePresetBytes("f9c2:B").s);
    CLogCapture log;
    // After the id come the factory flag, the registry id, the current index and the counted
    // names. This one arrives as "programs f9c2 2: A B C".
    base->reply(0, Bytes().str("update-registry").i32(id).i32(0).str("f9c2").i32(2).i32(3).str("A").str("B").str("C"));
    base->reply(0, Bytes().str("update-registry").i32(id).i32(1).str("f9c2").i32(-1).i32(2).str("X").str("Y"));
    base->reply(0, Bytes().str("update-registry").i32(id).i32(0).str("f9c2").i32(0).i32(0));
    base->reply(0, Bytes().str("registry-data").i32(id).i32(40).i32(1).raw(samplePresetBytes("f9c2:Mine").s));
    base->reply(0, Bytes().str("registry-data").i32(id).i32(41).i32(0).raw(bank.s));
    // The audio side failed to produce the record: no data, and the batch goes on.
    base->reply(0, Bytes().str("registry-data").i32(id).i32(42).i32(1));
    // The same for a bank: the message ends right after the kind, and that counts as no data, not
    // as a truncated reply.
    base->reply(0, Bytes().str("registry-data").i32(id).i32(43).i32(0));
    // A listener without overrides takes presets, banks and names quietly.
    base->reply(0, Bytes().str("registry-data").i32(bareId).i32(44).i32(1).raw(samplePresetBytes("f9c2:Mine").s));
    base->reply(0, Bytes().str("registry-data").i32(bareId).i32(45).i32(0).raw(bank.s));
    base->reply(0, Bytes().str("update-registry").i32(bareId).i32(1).str("f9c2").i32(-1).i32(1).str("X"));
    // A removed listener hears nothing.
    base->reply(0, Bytes().str("registry-data").i32(99).i32(46).i32(1).raw("junk"));
    // Sent last so that its arrival shows that the empty records and the unknown id before it did
    // not stop the batch.
    base->reply(0, Bytes().str("update-registry").i32(id).i32(0).str("f9c2").i32(1).i32(1).str("last"));
    EXPECT_EQ(takeAll(e.connector->pollBaseData()), "");
    // The streamed lines[0] is evaluated only when the check fails, and then the list has at least
    // one line.
    EXPECT_TRUE(log.lines.empty()) << log.lines[0];

    EXPECT_EQ(listener.updates, (std::vector<std::string>{"programs f9c2 2: A B C", "factory f9c2 -1: X Y",
                                                          "programs f9c2 0:", "programs f9c2 1: last"}));
    // Requests 42 and 43 do not appear, since their records were missing.
    EXPECT_EQ(listener.data, (std::vector<std::string>{"preset 40 f9c2:Mine 1", "bank 41 f9c2:Bank 2"}));
    CParamInterfaceRegistryListener& asBase = bare;
    CAudioPreset p;
    CAudioPresetBank b;
    EXPECT_EQ(takeAll(asBase.onPresetData(1, p)), "");
    EXPECT_EQ(takeAll(asBase.onBankData(1, b)), "");

    // The reply that follows stops after the kind, yet gives no error: once the id is unknown, the
    // rest is not read. The count of updates stays at 4.
    e.client->removeRegistryListener(id);
    EXPECT_EQ(run(e.client, Bytes().str("update-registry").i32(id).i32(0)), "");
    EXPECT_EQ(listener.updates.size(), 4u);
}

TEST_F(ParamInterfaceClientTest, TruncatedRepliesFailWithTheReadersError) {
    Editor& e = openEditor();
    CFakeParamListener p;
    CFakeRegistryListener r;
    const int32_t pid = e.client->addParamListener("plugin.gain", &p);
    int32_t rid = 0;
    e.client->addRegistryListener("plugin.registry", &r, rid);

    struct Case {
        const char* what;
        Bytes whole;
        // Cutting at different depths hits each read in turn. A cut of 6 from the 8 bytes behind
        // the history name leaves 2 of the position's 4 bytes.
        size_t cut;  // bytes dropped from the end
        const char* error;
    };
    // A count too large for the bytes left is refused before any item is read: 1000 texts cannot
    // fit in the 9 bytes of "Start". In "param header" 20 of 48 bytes are missing, so 28 of the 32
    // header bytes remain; in "info values" the header is whole but only 13 of the 16 value bytes
    // are left, which gives the other error. In "data preset" one byte of three remains.
    const Case cases[] = {
        {"history position", Bytes().str("update-undo-history").i32(1).i32(0), 6, "Premature end"},
        {"history count", Bytes().str("update-undo-history").i32(1).i32(1000).str("Start"), 0, "Invalid count"},
        {"history text", Bytes().str("update-undo-history").i32(1).i32(2).str("Start").str("Gain"), 2, "Premature end"},
        {"info id", Bytes().str("update-param-info").i32(pid), 1, "Premature end"},
        {"info flag", Bytes().str("update-param-info").i32(pid).i32(1).str("info"), 6, "Premature end"},
        {"info has-values", Bytes().str("update-param-info").i32(pid).i32(0).i32(1), 2, "Premature end"},
        {"info values", Bytes().str("update-param-info").i32(pid).i32(0).i32(1).raw(sampleUpdateBytes().s), 3,
         "Count 2 does not fit"},
        {"param header", Bytes().str("update-param").i32(pid).raw(sampleUpdateBytes().s), 20, "Premature end"},
        {"registry kind", Bytes().str("update-registry").i32(rid).i32(0), 1, "Premature end"},
        {"registry names", Bytes().str("update-registry").i32(rid).i32(0).str("f9c2").i32(0).i32(2).str("A").str("B"),
         1, "Premature end"},
        {"registry count", Bytes().str("update-registry").i32(rid).i32(0).str("f9c2").i32(0).i32(9).str("A"), 0,
         "Invalid count"},
        {"data kind", Bytes().str("registry-data").i32(rid).i32(1).i32(1), 2, "Premature end"},
        {"data preset", Bytes().str("registry-data").i32(rid).i32(1).i32(1).raw(samplePresetBytes("f9c2:X").s), 2,
         "Data item length 3 exceeds"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes cut;
        cut.s = c.whole.s.substr(0, c.whole.s.size() - c.cut);
        const int32_t changes = e.watcher->changes;
        const std::string error = run(e.client, cut);
        // Position 0 means that the message starts with the expected text; what follows it may
        // vary.
        EXPECT_EQ(error.find(c.error), 0u) << error;
        // A history reply that fails halfway must not announce a change.
        EXPECT_EQ(e.watcher->changes, changes);
    }
    // Values, names and records are delivered only after they were read completely. The
    // information strings are not checked here, because the reply cut in its has-values flag has
    // already passed through onParamInfo.
    EXPECT_TRUE(p.changes.empty());
    EXPECT_TRUE(r.updates.empty());
    EXPECT_TRUE(r.data.empty());
    // A truncated history keeps the position and the texts read before the cut.
    EXPECT_EQ(e.client->getUndoHistoryPos(), 1);
    ASSERT_EQ(e.client->getUndoHistory().count(), 1);
    EXPECT_EQ(utf8(e.client->getUndoHistory()[0]), "Start");

    // Through the connector the error carries the client's and the connector's names.
    base->reply(0, Bytes().str("update-param").i32(pid).i32(1));
    CLogCapture log;
    // The poll itself succeeds; the error of a single reply goes to the log instead, so the
    // capture has to be in place before it.
    EXPECT_EQ(takeAll(e.connector->pollBaseData()), "");
    EXPECT_TRUE(log.contains("Premature end"));
    EXPECT_TRUE(log.contains("ui.interface-client"));
}

TEST_F(ParamInterfaceClientTest, DetachAllUnlistensEveryListenerInIdOrder) {
    Editor& e = openEditor();
    CFakeParamListener p;
    CFakeRegistryListener r;
    int32_t rid = 0;
    e.client->addRegistryListener("plugin.registry", &r, rid);
    for (int i = 0; i < 3; ++i) e.client->addParamListener("plugin.gain", &p);
    e.client->addRegistryListener("plugin.registry", &r, rid);
    // Of the parameter ids 1, 2 and 3 this leaves 1 and 3, so the expected list also shows that a
    // removed listener is not unlistened a second time.
    e.client->removeParamListener(2);
    base->received.clear();

    e.client->detachAll();
    // Parameters go first and registries second, each by ascending id, although registry 1 was
    // registered before any parameter.
    EXPECT_EQ(base->received,
              (std::vector<std::string>{Bytes().str("unlisten-param").i32(1).s, Bytes().str("unlisten-param").i32(3).s,
                                        Bytes().str("unlisten-registry").i32(1).s,
                                        Bytes().str("unlisten-registry").i32(2).s}));
    EXPECT_EQ(e.client->getConnector(), nullptr);
    // The connector no longer runs replies on the client.
    CLogCapture log;
    // The connector itself is still registered with the base, so the reply is queued and polled as
    // usual; only the client behind it is gone, and the poll logs that.
    base->reply(0, Bytes().str("update-param").i32(1).raw(sampleUpdateBytes().s));
    EXPECT_EQ(takeAll(e.connector->pollBaseData()), "");
    EXPECT_TRUE(log.contains("No client object defined."));
    EXPECT_TRUE(p.changes.empty());
    // Detached: destroying the tree later sends nothing more.
    base->received.clear();
    closeEditorTree(e.root);
    e.root = nullptr;
    EXPECT_TRUE(base->received.empty());
}

// Undo records the client's objects created and never removed or submitted
// would stay with the audio side after the editor closed: detaching removes
// them, in id order, after the unlistens.
TEST_F(ParamInterfaceClientTest, DetachAllRemovesTheUndoRecordsStillOpen) {
    Editor& e = openEditor();
    CFakeParamListener p;
    e.client->addParamListener("plugin.gain", &p);
    // The ids are 1 to 5. Submitting 1 and 5 and removing 3 closes those records, and a submit
    // with an empty text closes one as well. Records 2 and 4 stay open.
    int32_t ids[5];
    for (int32_t& id : ids) id = e.client->createUndoData("Edit", false, -1);
    e.client->submitUndoData(ids[0], "Gain change");
    e.client->removeUndoData(ids[2]);
    e.client->submitUndoData(ids[4], "");
    EXPECT_EQ(e.client->openUndoDataCount(), 2);
    base->received.clear();

    e.client->detachAll();
    EXPECT_EQ(base->received, (std::vector<std::string>{Bytes().str("unlisten-param").i32(1).s,
                                                        Bytes().str("remove-undo-data").i32(ids[1]).s,
                                                        Bytes().str("remove-undo-data").i32(ids[3]).s}));
    EXPECT_EQ(e.client->openUndoDataCount(), 0);
    // Detached: later calls and the tree's destruction send nothing.
    base->received.clear();
    // Both ids were open until detachAll removed them. Without a connector the calls must simply
    // do nothing, so objects that outlive the detach may still clean up.
    e.client->removeUndoData(ids[1]);
    e.client->submitUndoData(ids[3], "Late");
    closeEditorTree(e.root);
    e.root = nullptr;
    EXPECT_TRUE(base->received.empty());
}

TEST_F(ParamInterfaceClientTest, RemovingAnUnknownListenerSendsNothing) {
    Editor& e = openEditor();
    CFakeParamListener p;
    CFakeRegistryListener r;
    const int32_t pid = e.client->addParamListener("plugin.gain", &p);
    int32_t rid = 0;
    e.client->addRegistryListener("plugin.registry", &r, rid);
    base->received.clear();
    // The id one above the only one handed out has never existed, and neither has -1. Both are
    // looked up first, so no message leaves for them.
    e.client->removeParamListener(pid + 1);
    e.client->removeRegistryListener(rid + 1);
    e.client->removeParamListener(-1);
    EXPECT_TRUE(base->received.empty());
    // The second round repeats the removal with ids that are already gone. One message of each
    // kind in total shows that only the first removal reached the base.
    for (int i = 0; i < 2; ++i) {
        e.client->removeParamListener(pid);
        e.client->removeRegistryListener(rid);
    }
    EXPECT_EQ(base->names(), (std::vector<std::string>{"unlisten-param", "unlisten-registry"}));
}

TEST_F(ParamInterfaceClientTest, AClientWithoutConnectorSendsNothing) {
    Editor& e = openEditor();  // a valid connector the failing clients might find by mistake
    (void)e;
    struct Case {
        const char* path;
        const char* error;
    };
    // Three ways for the lookup to fail: an empty path, a path to nothing, and a path to an object
    // that exists but is no connector.
    const Case cases[] = {
        {"", "Object name attribute 'client-connector' cannot be empty."},
        {"^missing", "Name attribute 'client-connector' refers to a non-existent object"},
        {"^watcher", "Name attribute 'client-connector' refers to object '^watcher'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        CObject* ui = e.root->findChild("ui");
        CObject* o = nullptr;
        // The child is added without going through the fixture's helper, and init is called by
        // hand below, so the test can set the attribute first and then look at the error that init
        // returns.
        ASSERT_EQ(takeAll(ui->addChild(&o, "test:param-client", "lost-client", false)), "");
        auto* client = dynamic_cast<CParamInterfaceClient*>(o);
        ASSERT_NE(client, nullptr);
        CAttrMap attrs;
        attrs.setString("client-connector", c.path);
        EXPECT_EQ(takeAll(client->applyAttrMap(attrs, false)), "");
        // Cleared before init, so the check at the end also covers the history request that a
        // connected client would send there.
        base->received.clear();
        const std::string error = takeMessage(client->init());
        EXPECT_EQ(error.find(c.error), 0u) << error;
        EXPECT_EQ(client->getConnector(), nullptr);

        CFakeParamListener p;
        CFakeRegistryListener r;
        CAudioPreset preset;
        samplePreset(preset, "f9c2:Mine");
        // Ids are still handed out and the registry listener is still called, so code that uses
        // the client need not know that it has no link. With each new client the counters start at
        // 1 again.
        EXPECT_EQ(client->addParamListener("plugin.gain", &p), 1);
        int32_t rid = 0;
        client->addRegistryListener("plugin.registry", &r, rid);
        EXPECT_EQ(rid, 1);
        EXPECT_EQ(r.listens, 1);
        // With no base to run the message, the result is the same false as for a refusal.
        EXPECT_FALSE(client->activatePreset(rid, preset, -1));
        client->changeParam(1, -1, sampleUpdate());
        client->setDefaultPreset(rid, preset);
        client->requestBank(rid, 1, true);
        client->createUndoData("Gain", false, -1);
        client->removeParamListener(1);
        client->detachAll();
        EXPECT_TRUE(base->received.empty());
        // Frees the name "lost-client" for the next round and keeps the failed client from staying
        // in the editor's tree.
        client->destroy();
    }
}
