// The audio side of the parameter link: undo records and host edit brackets,
// parameter listeners and their replies, registry, program and preset
// messages. Editors here are raw message ends that record every reply.
#include "Other/CParamInterfaceBase.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Audio/AudioClassTable.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamInfo.h"
#include "Audio/CAudioParamRegistry.h"
#include "Core/CMemPool.h"
#include "Core/CNotifyServer.h"
#include "LinkTestUtil.h"
#include "Other/CParamInterfaceClient.h"
#include "Other/CParamInterfaceUni.h"
#include "RegistryTestUtil.h"
#include "platform/MainLoop.h"
#include "support/ErrorText.h"
#include "support/LogCapture.h"
#include "support/Utf8.h"

using namespace qel;
using linktest::clientConnectorAttrs;
using linktest::make;
using qeltest::CLogCapture;
using qeltest::takeAll;
using qeltest::takeMessage;
using qeltest::utf8;

namespace {

// The base with its host edit brackets recorded as "b" or "e" group/element.
class CEditRecordingBase : public CParamInterfaceBase {
public:
    // Replaces the host bracket with a log entry such as "b plugin.modMain.gain 1/3", so a test
    // can check which edits were opened, and in which order, without a host.
    void beginParamEdit(CAudioParam* param, int32_t group, int32_t element) override {
        edits.push_back("b " + utf8(param->getName()) + " " + std::to_string(group) + "/" + std::to_string(element));
    }
    void endParamEdit(CAudioParam* param, int32_t group, int32_t element) override {
        edits.push_back("e " + utf8(param->getName()) + " " + std::to_string(group) + "/" + std::to_string(element));
    }
    // Begins and ends share one list, which keeps their relative order visible. Tests clear it
    // between steps and compare the whole list, so an extra bracket fails as well as a lacking
    // one.
    std::vector<std::string> edits;
};

// A reply is kept as raw bytes instead of decoded values, so each test can check the exact field
// order and that nothing trails behind.
struct Reply {
    std::string name;
    std::vector<uint8_t> fields;  // everything after the name
};

// An editor end that keeps every reply it is sent.
class CRecordingEnd : public CObject, public CParamMessageEnd {
public:
    // The end is its own receiver, so the replies are dispatched to the events bound in
    // registerHandlers.
    CObject* getMessageReceiver() override { return this; }

    // Shared body of the handlers below. It takes the bytes from the reader's position to the end
    // of the message and leaves that position unmoved; the null return reports success.
    CErrorTrace* record(const char* name) {
        Reply r;
        r.name = name;
        // The name has already been read when a handler runs, so the position marks the first
        // field. The bytes are copied because the tests look at them long after the handler has
        // returned.
        const int32_t at = m_messageReader.position();
        r.fields.assign(m_messageReader.data() + at, m_messageReader.data() + m_messageReader.size());
        replies.push_back(r);
        return nullptr;
    }
    CErrorTrace* onUndoHistory() { return record("update-undo-history"); }
    CErrorTrace* onParamInfo() { return record("update-param-info"); }
    CErrorTrace* onParam() { return record("update-param"); }
    CErrorTrace* onRegistry() { return record("update-registry"); }
    CErrorTrace* onRegistryData() { return record("registry-data"); }

    // The base class handlers are bound before the five of this class. A reply under a name not
    // bound here leaves no trace in `replies`, so a test of a new reply needs its own line here.
    static void registerHandlers(CClassInfo* info) {
        CObject::registerHandlers(info);
        QEL_BIND_EVENT(info, CRecordingEnd, "update-undo-history", onUndoHistory);
        QEL_BIND_EVENT(info, CRecordingEnd, "update-param-info", onParamInfo);
        QEL_BIND_EVENT(info, CRecordingEnd, "update-param", onParam);
        QEL_BIND_EVENT(info, CRecordingEnd, "update-registry", onRegistry);
        QEL_BIND_EVENT(info, CRecordingEnd, "registry-data", onRegistryData);
    }

    // Names of the replies so far; clears them when asked.
    std::vector<std::string> names() const {
        // Copies the names in order of arrival and leaves the replies in place. A test that wants
        // a fresh start calls replies.clear() itself.
        std::vector<std::string> n;
        for (const Reply& r : replies) n.push_back(r.name);
        return n;
    }

    // Set by openEditor. Tests that need the verdict of the audio side send through it instead of
    // through the fixture's send().
    CParamInterfaceClientConnectorUni* connector = nullptr;
    // The number attachClient gave this end; -1 until it is attached.
    int32_t index = -1;
    std::vector<Reply> replies;
};

// Reads the fields of one reply.
class Fields {
public:
    // Reading starts at offset 0 because record() has already cut the name off. Keep the reply in
    // its list while its fields are being read.
    explicit Fields(const Reply& r) { m_reader.point(r.fields.data(), static_cast<int32_t>(r.fields.size()), 0); }
    // A failed read marks the test as failed but does not stop it, so later expectations may
    // report follow-on errors.
    int32_t i32() {
        int32_t v = 0;
        EXPECT_EQ(takeAll(m_reader.readInt32(v)), "");
        return v;
    }
    std::string str() {
        CString s;
        EXPECT_EQ(takeAll(m_reader.readString(s)), "");
        return utf8(s);
    }
    // A list is a count followed by that many strings. A count of zero or less gives an empty list
    // without reading further.
    std::vector<std::string> strings() {
        std::vector<std::string> out;
        for (int32_t n = i32(); n > 0; --n) out.push_back(str());
        return out;
    }
    // A values record: group, first, count and the number values.
    struct Values {
        int32_t group, first, count;
        std::vector<double> values;
    };
    // Decodes one values record through the same loader the link uses, then leaves the reader on
    // the field after it.
    Values values() {
        CAudioParamValueBuffer buffer;
        CAudioParamUpdate u;
        EXPECT_EQ(takeAll(CAudioParamStorage::loadValues(buffer, m_reader, u, nullptr)), "");
        Values v{u.group, u.first, u.count, {}};
        // An update holds count * elementSize numbers: four elements of size 1 give 4 numbers.
        // They are copied out because the buffer is local and ends with this call.
        for (int32_t i = 0; i < u.count * u.elementSize; ++i) v.values.push_back(u.values[i]);
        return v;
    }
    // Loads the complete definition record, which moves the reader past it, but hands back just
    // the name as proof of which definition arrived.
    std::string info() {
        CAudioParamInfo record;
        EXPECT_EQ(takeAll(record.load(m_reader)), "");
        return utf8(record.name);
    }
    // Bytes not read yet. Expecting 0 proves that a reply has no fields beyond those the test
    // read.
    int32_t left() const { return m_reader.size() - m_reader.position(); }

private:
    CParamMessageReader m_reader;
};

// Closes the writer into a message. Both ways of sending use it: the direct handler call in send()
// and the connector's sendToBase.
CParamMessage message(CParamMessageWriter& w) {
    CParamMessage m;
    w.finish(m);
    return m;
}

// Builds one plug-in instance with a collector, the base under test and two registries, then lets
// tests act as editors. Messages go in through send(), whose effect on parameters can be checked
// at once; the replies are looked at after drain().
class ParamInterfaceBaseTest : public linktest::CLinkFixture {
protected:
    void SetUp() override {
        // The class table is registered once per process, since SetUp runs again for each test.
        // The static initialiser takes care of that, and its bool exists just to give the lambda a
        // result to store.
        static const bool registered = [] {
            registrytest::sharedRoot();
            registrytest::registerTestRom();
            // Each test class gets a "test:" name that make() can create it by, together with its
            // create function and the function that binds its handlers.
            static const CClassIdEntry table[] = {
                {"test:param-interface-base", createObjectOf<CEditRecordingBase>,
                 CParamInterfaceBase::registerHandlers},
                {"test:recording-end", createObjectOf<CRecordingEnd>, CRecordingEnd::registerHandlers},
                {"test:param-interface-client", createObjectOf<CParamInterfaceClient>,
                 CParamInterfaceClient::registerHandlers},
                {"", nullptr, nullptr},
            };
            EXPECT_EQ(takeAll(registerClassTable(table)), "");
            return true;
        }();
        (void)registered;
        // Runs after the registration above, so that the "test:" names exist before objects are
        // made from them.
        CLinkFixture::SetUp();
        // The order of creation follows the "^" references: the collector names the env, the base
        // names the collector, and the registries name both base and collector. A reference to an
        // object that does not exist makes creation fail, as InitNeedsItsConnectorAndCollector
        // shows.
        make(plugin, "audio:audio-env", "env");
        CAttrMap collectorAttrs;
        collectorAttrs.setText("env", "^env");
        collector = static_cast<CAudioParamCollector*>(
            make(plugin, "audio:param-collector", "param-collector", &collectorAttrs));
        CAttrMap baseAttrs;
        baseAttrs.setText("base-connector", "^interface-base-connector");
        baseAttrs.setText("param-collector", "^param-collector");
        baseAttrs.setText("undo-count-max", "32");
        base =
            static_cast<CEditRecordingBase*>(make(plugin, "test:param-interface-base", "interface-base", &baseAttrs));
        // The second registry's hierarchy lies below the first one's, so parameters such as
        // spectrum-params.slope sit under both prefixes.
        master = makeRegistry("param-registry", "f9c2", "plugin.modMain", "plugin.modMain.preset-name", true);
        spectrum = makeRegistry("param-registry-spectrum", "QLSP", "plugin.modMain.spectrum-params",
                                "plugin.modMain.spectrum-params.mode-name", false);
        // The known names are looked up before bindAll. Afterwards the tests rely on the defaults:
        // gain 1, pair 2 and 3, slope 4.5.
        for (const char* n : registrytest::kParamNames) collector->findParam(n);
        collector->bindAll();
        collector->beginSubBlock();
    }
    CAudioParamRegistry* makeRegistry(const char* name, const char* id, const char* hierarchy,
                                      const char* presetNameParam, bool isMaster) {
        CAttrMap a;
        a.setText("id", id);
        a.setText("hierarchy", hierarchy);
        a.setText("preset-name-param", presetNameParam);
        // Definitions are found under "audio" where parameters are named under "plugin":
        // plugin.modMain.gain takes the definition audio.modMain.gain, the name the information
        // replies carry.
        a.setText("def-name-remap", "plugin=audio");
        a.setText("param-undo", "^interface-base");
        a.setText("param-collector", "^param-collector");
        // Just the master gets the file. The other registry therefore has an empty program list
        // and current index -1, and asking it for a bank fails.
        if (isMaster) {
            a.setText("is-master", "true");
            a.setText("file", "TestROM.cbf");
        }
        return static_cast<CAudioParamRegistry*>(make(plugin, "audio:param-registry", name, &a));
    }

    // A new editor with a raw end attached to its client connector.
    CRecordingEnd* openEditor() {
        // The connector has to exist before the end can attach to it, so the tree, the connector
        // and the end are made in that order.
        CObject* root = nullptr;
        CObject* ui = openEditorTree(&root);
        const CAttrMap a = clientConnectorAttrs();
        auto* connector = static_cast<CParamInterfaceClientConnectorUni*>(
            make(ui, "other:param-interface-client-connector-uni", "interface-client-connector", &a));
        auto* end = static_cast<CRecordingEnd*>(make(ui, "test:recording-end", "client"));
        end->connector = connector;
        // Listener ids carry this index above their low 16 bits. The first editor, index 0, uses
        // ids 1, 2 and so on; the second, index 1, uses 65536 + 1 = 65537.
        end->index = connector->attachClient(end);
        return end;
    }
    // A new editor with an interface client; its root is `*root`.
    CParamInterfaceClient* openClient(CObject** root) {
        // Unlike openEditor, this attaches a real client that hands out ids and decodes replies by
        // itself. The caller keeps the root so it can close this editor alone.
        CObject* ui = openEditorTree(root);
        const CAttrMap a = clientConnectorAttrs();
        make(ui, "other:param-interface-client-connector-uni", "interface-client-connector", &a);
        CAttrMap c;
        c.setString("client-connector", "^interface-client-connector");
        return static_cast<CParamInterfaceClient*>(make(ui, "test:param-interface-client", "interface-client", &c));
    }
    // Runs the base's handler as a client message; the error text, empty on
    // success.
    std::string send(CParamMessageWriter& w) {
        // The message is a local that the reader points into, so it has to stay alive until the
        // handler returns. Reading starts at 0 because here the handler still needs the name.
        CParamMessage m = message(w);
        CParamMessageReader reader;
        reader.point(m.data(), m.size(), 0);
        // Calls the base's side directly on this thread, past the client connector. That is why
        // refused input comes back as error text, where sendToBase gives a bool.
        return takeAll(baseConnector->processClientData(reader));
    }
    // Lets every editor's connector drain its queue.
    void drain() { loop.advance(0.05); }

    // The sender picks the id, and later messages name the parameter by that id alone.
    std::string listenParam(const char* name, int32_t id) {
        CParamMessageWriter w("listen-param");
        w.writeString(name);
        w.writeInt(id);
        return send(w);
    }
    // Field order on the wire is listener id, undo record id, then the update. Tests pass -1 as
    // undo id where the change belongs to no record.
    std::string changeParam(int32_t id, int32_t undoId, int32_t group, int32_t first, std::vector<double> values,
                            int32_t elementSize = 1, bool singleGroup = false) {
        CParamMessageWriter w("change-param");
        w.writeInt(id);
        w.writeInt(undoId);
        CAudioParamUpdate u;
        u.group = group;
        u.first = first;
        // `count` is in elements, not numbers: {1, 2} with element size 2 is one element, with
        // size 1 it is two.
        u.count = static_cast<int32_t>(values.size()) / elementSize;
        u.elementSize = elementSize;
        u.singleGroup = singleGroup;
        // The update points into `values`, which is a by-value parameter and so lives until the
        // update has been saved below.
        u.values = values.data();
        CParamMessageWriter::logWriteError(CAudioParamStorage::save(u, w.stream()));
        return send(w);
    }
    // Serves three message shapes. Remove has the id alone, submit adds a text, and create adds a
    // text and two integers.
    std::string undoMessage(const char* name, int32_t id, const char* text = nullptr, int32_t mergeFlag = 0) {
        CParamMessageWriter w(name);
        w.writeInt(id);
        // A null text writes no field at all, while "" writes an empty string. The two differ on
        // the wire, so submit has to pass "" to keep the record's name.
        if (text) w.writeString(text);
        // The flag and the -1 stand in the same places as the last two arguments of the client's
        // createUndoData.
        if (std::string(name) == "create-undo-data") {
            w.writeInt(mergeFlag);
            w.writeInt(-1);
        }
        return send(w);
    }
    // Works for any message that is just integers after its name, so the tests also use it for
    // history, unlisten and reset messages.
    std::string registryMessage(const char* name, std::vector<int32_t> ints) {
        CParamMessageWriter w(name);
        for (int32_t v : ints) w.writeInt(v);
        return send(w);
    }
    std::string listenRegistry(const char* name, int32_t id) {
        CParamMessageWriter w("listen-registry");
        w.writeString(name);
        w.writeInt(id);
        return send(w);
    }

    // Takes the name below "plugin.modMain." and asks the collector for the parameter.
    CAudioParam* param(const char* relative) {
        return collector->findParam(CString((std::string("plugin.modMain.") + relative).c_str()));
    }
    // Reads the first number of one element straight from the audio side's storage, so it shows a
    // change without waiting for drain().
    double value(const char* relative, int32_t group = 0, int32_t element = 0) {
        return param(relative)->getStorage().getValue(group, element, 0);
    }

    CAudioParamCollector* collector = nullptr;
    CEditRecordingBase* base = nullptr;
    CAudioParamRegistry* master = nullptr;
    CAudioParamRegistry* spectrum = nullptr;
};

}  // namespace

TEST_F(ParamInterfaceBaseTest, ListeningAnswersTheInformationThenEachGroup) {
    CRecordingEnd* a = openEditor();
    // Writes into group 1, so the parameter has two groups and the listener must get two value
    // replies: 1 for group 0 and 6 for group 1.
    param("gain")->setValue(1, nullptr, nullptr, 6);
    EXPECT_EQ(listenParam("plugin.modMain.gain", 1), "");
    drain();
    ASSERT_EQ(a->names(), (std::vector<std::string>{"update-param-info", "update-param", "update-param"}));
    Fields info(a->replies[0]);
    // The information reply holds the listener id, a flag and the definition, then a second flag
    // and the default values.
    EXPECT_EQ(info.i32(), 1);
    EXPECT_EQ(info.i32(), 1);
    EXPECT_EQ(info.info(), "audio.modMain.gain");
    EXPECT_EQ(info.i32(), 1);
    const Fields::Values defaults = info.values();
    // The defaults apply to the whole parameter, so they carry the whole-block marker where the
    // later replies carry a real group number.
    EXPECT_EQ(defaults.group, CAudioParamUpdate::kWholeBlock);
    EXPECT_EQ(defaults.values, std::vector<double>{1});
    EXPECT_EQ(info.left(), 0);
    for (int32_t g = 0; g < 2; ++g) {
        Fields f(a->replies[1 + g]);
        EXPECT_EQ(f.i32(), 1);
        const Fields::Values v = f.values();
        EXPECT_EQ(v.group, g);
        EXPECT_EQ(v.first, 0);
        EXPECT_EQ(v.values, std::vector<double>{g == 0 ? 1.0 : 6.0});
    }

    // The same id again changes nothing and sends nothing.
    a->replies.clear();
    // The id is reused with another parameter's name on purpose: id 1 stays with gain, and the
    // listener count stays 1.
    EXPECT_EQ(listenParam("plugin.modMain.pair", 1), "");
    drain();
    EXPECT_TRUE(a->replies.empty());
    EXPECT_EQ(base->paramListenerCount(), 1);

    // A name without a definition yet: both presence flags 0, no values; a
    // definition bound later arrives as a whole-block change with the
    // information.
    EXPECT_EQ(listenParam("plugin.modMain.later", 2), "");
    drain();
    ASSERT_EQ(a->names(), std::vector<std::string>{"update-param-info"});
    Fields none(a->replies[0]);
    EXPECT_EQ(none.i32(), 2);
    EXPECT_EQ(none.i32(), 0);
    EXPECT_EQ(none.i32(), 0);
    EXPECT_EQ(none.left(), 0);
    a->replies.clear();
    // Looks up the parameter that is already being listened to and gives it gain's definition, so
    // the reply can be recognised by that name.
    CAudioParam* later = collector->findParam("plugin.modMain.later");
    {
        // setInfo is handed the lock held here. The inner block releases it before the loop runs
        // and the replies are delivered.
        CAudioParamLock lock(later, nullptr);
        later->setInfo(param("gain")->getInfo(), &lock, CAudioParamChangeContext());
    }
    drain();
    ASSERT_FALSE(a->replies.empty());
    EXPECT_EQ(a->replies[0].name, "update-param-info");
    Fields bound(a->replies[0]);
    EXPECT_EQ(bound.i32(), 2);
    EXPECT_EQ(bound.i32(), 1);
    EXPECT_EQ(bound.info(), "audio.modMain.gain");
}

TEST_F(ParamInterfaceBaseTest, ChangesReachEveryListenerAndBecomeOneUndoStep) {
    CRecordingEnd* a = openEditor();
    CRecordingEnd* b = openEditor();
    EXPECT_EQ(listenParam("plugin.modMain.gain", 1), "");
    EXPECT_EQ(listenParam("plugin.modMain.gain", 65537), "");
    drain();
    a->replies.clear();
    b->replies.clear();

    EXPECT_EQ(undoMessage("create-undo-data", 1, "Gain change"), "");
    // Group 1 is still empty, so writing element 3 makes it four elements long.
    EXPECT_EQ(changeParam(1, 1, 1, 3, {4}), "");
    EXPECT_EQ(changeParam(1, 1, 1, 3, {5}), "");
    EXPECT_EQ(value("gain", 1, 3), 5);
    // The elements before 3 were filled from the base rows.
    EXPECT_EQ(value("gain", 1, 0), 1);
    // Two changes to the same element within one record open a single edit, and it stays open
    // until the record is submitted.
    EXPECT_EQ(base->edits, std::vector<std::string>{"b plugin.modMain.gain 1/3"});
    // No step until the record is submitted.
    EXPECT_EQ(base->getEntryCount(), 0);
    EXPECT_EQ(undoMessage("submit-undo-data", 1, ""), "");
    EXPECT_EQ(base->edits, (std::vector<std::string>{"b plugin.modMain.gain 1/3", "e plugin.modMain.gain 1/3"}));
    EXPECT_EQ(base->getEntryCount(), 1);
    EXPECT_EQ(base->undoRecordCount(), 0);
    drain();

    // Each editor saw both changes, then the new history.
    for (CRecordingEnd* e : {a, b}) {
        ASSERT_EQ(e->names(), (std::vector<std::string>{"update-param", "update-param", "update-undo-history"}));
        Fields first(e->replies[0]);
        EXPECT_EQ(first.i32(), e == a ? 1 : 65537);
        // The reply carries the group from element 0 on, not just element 3: three defaults of 1
        // and the new 4. It shows 4 and not 5, so a queued reply keeps the value of its own
        // change.
        EXPECT_EQ(first.values().values, (std::vector<double>{1, 1, 1, 4}));
        Fields history(e->replies[2]);
        // The position counts steps done. The names start with an entry for the state before any
        // step, so position 1 stands on "Gain change".
        EXPECT_EQ(history.i32(), 1);
        EXPECT_EQ(history.strings(), (std::vector<std::string>{"Undo history start", "Gain change"}));
    }

    // The history moves through the collector: back to the start and forward.
    a->replies.clear();
    EXPECT_EQ(registryMessage("set-undo-history-pos", {0}), "");
    // Going back restores the earlier shape as well as the values: group 1 has no elements again,
    // instead of four defaults.
    EXPECT_EQ(param("gain")->getStorage().getElementCount(1), 0);
    EXPECT_EQ(registryMessage("set-undo-history-pos", {1}), "");
    EXPECT_EQ(value("gain", 1, 3), 5);
    drain();
    EXPECT_EQ(a->names().back(), "update-undo-history");
    // The current position and one beyond the last step send nothing.
    a->replies.clear();
    // One step exists and position 1 is current, so 1 is no move, 2 lies past the end and -1
    // before the start. They are ignored without an error.
    for (int32_t p : {1, 2, -1}) EXPECT_EQ(registryMessage("set-undo-history-pos", {p}), "");
    drain();
    EXPECT_TRUE(a->replies.empty());

    // After "unlisten-param" the id hears nothing more.
    b->replies.clear();
    EXPECT_EQ(registryMessage("unlisten-param", {65537}), "");
    // Sent under editor A's id, which still listens. A hearing it while B stays silent shows that
    // just the one id was taken off.
    EXPECT_EQ(changeParam(1, -1, 0, 0, {3}), "");
    drain();
    EXPECT_TRUE(b->replies.empty());
    EXPECT_EQ(a->names().back(), "update-param");
}

TEST_F(ParamInterfaceBaseTest, UndoRecordsEndTheirEditsAndOnlyRecordedOnesBecomeSteps) {
    openEditor();
    EXPECT_EQ(listenParam("plugin.modMain.pair", 1), "");

    // Submitting with an empty name keeps the name given at creation; two
    // elements of one change begin two edits.
    EXPECT_EQ(undoMessage("create-undo-data", 1, "Pair change"), "");
    // Both edits stay open until the submit, which is why the two begins come before the two ends
    // in the list.
    EXPECT_EQ(changeParam(1, 1, 0, 0, {7, 8}), "");
    EXPECT_EQ(undoMessage("submit-undo-data", 1, ""), "");
    EXPECT_EQ(base->edits, (std::vector<std::string>{"b plugin.modMain.pair 0/0", "b plugin.modMain.pair 0/1",
                                                     "e plugin.modMain.pair 0/0", "e plugin.modMain.pair 0/1"}));
    CStringArray names;
    base->getHistoryNames(names);
    // The start entry and one step make two names.
    ASSERT_EQ(names.count(), 2);
    EXPECT_EQ(utf8(names[1]), "Pair change");

    // A record that recorded nothing adds no step.
    EXPECT_EQ(undoMessage("create-undo-data", 2, "Nothing"), "");
    // The new name is dropped together with the record, since no change was made under it.
    EXPECT_EQ(undoMessage("submit-undo-data", 2, "Renamed"), "");
    EXPECT_EQ(base->getEntryCount(), 1);

    // Removing a record ends its edits, keeps its values and adds no step.
    base->edits.clear();
    EXPECT_EQ(undoMessage("create-undo-data", 3, "Gone"), "");
    // Sends element 1 alone, so exactly one edit opens and must be closed by the removal.
    EXPECT_EQ(changeParam(1, 3, 0, 1, {9}), "");
    EXPECT_EQ(undoMessage("remove-undo-data", 3), "");
    EXPECT_EQ(base->edits, (std::vector<std::string>{"b plugin.modMain.pair 0/1", "e plugin.modMain.pair 0/1"}));
    EXPECT_EQ(value("pair", 0, 1), 9);
    EXPECT_EQ(base->getEntryCount(), 1);

    // A record replaced under its id first ends the edits it began; only the
    // second is kept.
    base->edits.clear();
    EXPECT_EQ(undoMessage("create-undo-data", 4, "First"), "");
    EXPECT_EQ(changeParam(1, 4, 0, 0, {1}), "");
    EXPECT_EQ(undoMessage("create-undo-data", 4, "Second"), "");
    // The end is recorded before the second record has changed anything, so it was the replacement
    // that closed the edit.
    EXPECT_EQ(base->edits, (std::vector<std::string>{"b plugin.modMain.pair 0/0", "e plugin.modMain.pair 0/0"}));
    EXPECT_EQ(base->undoRecordCount(), 1);
    EXPECT_EQ(changeParam(1, 4, 0, 0, {2}), "");
    EXPECT_EQ(undoMessage("submit-undo-data", 4, ""), "");
    names.clear();
    base->getHistoryNames(names);
    // The last name shows which of the two records became the step.
    EXPECT_EQ(utf8(names[names.count() - 1]), "Second");

    // Ids that name nothing are ignored.
    for (const char* m : {"remove-undo-data", "submit-undo-data"})
        EXPECT_EQ(undoMessage(m, 99, std::string(m) == "submit-undo-data" ? "x" : nullptr), "");
}

TEST_F(ParamInterfaceBaseTest, ChangesThatDoNotFitAreRefusedOrDropped) {
    CRecordingEnd* a = openEditor();
    EXPECT_EQ(listenParam("plugin.modMain.gain", 1), "");
    EXPECT_EQ(undoMessage("create-undo-data", 1, "Gain change"), "");
    drain();
    a->replies.clear();
    const struct {
        // Two outcomes are told apart. A refused update cannot be read and returns an error; a
        // dropped one reads well but does not match the parameter or the listener, and is passed
        // over silently.
        const char* what;
        int32_t listener, group, first;
        std::vector<double> values;
        int32_t elementSize;
        bool singleGroup;
        bool refused;  // the read fails: the sender learns of it
    } cases[] = {
        {"group above the edit code's 8 bits", 1, 300, 0, {1}, 1, false, true},
        {"negative group", 1, -2, 0, {1}, 1, false, true},
        {"negative first element", 1, 0, -1, {1}, 1, false, true},
        {"element past the group's limit", 1, 0, CAudioParamStorage::kMaxElements, {1}, 1, false, true},
        {"layout of another parameter", 1, 0, 0, {1, 2}, 2, false, false},
        {"other single-group flag", 1, 0, 0, {1}, 1, true, false},
        {"listener id that names nothing", 7, 0, 0, {1}, 1, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Undo record 1 is open during these cases, so a change that slipped through would also
        // show up as an edit bracket.
        const std::string error = changeParam(c.listener, 1, c.group, c.first, c.values, c.elementSize, c.singleGroup);
        EXPECT_EQ(error.empty(), !c.refused) << error;
    }
    drain();
    // Checked once after the loop: none of the seven cases may have sent a reply, opened an edit
    // or moved gain from its default of 1.
    EXPECT_TRUE(a->replies.empty());
    EXPECT_TRUE(base->edits.empty());
    EXPECT_EQ(value("gain"), 1);

    // A truncated message changes nothing either.
    CParamMessageWriter w("change-param");
    // Holds the listener id alone; the undo id and the update are absent, so the reading runs out
    // of bytes.
    w.writeInt(1);
    EXPECT_NE(send(w).find("Premature end"), std::string::npos);
}

// Values a change carries are bounded to the parameter as it applies:
// NaN reads 0, the range holds, and an enumerated value is rounded.
TEST_F(ParamInterfaceBaseTest, ChangedValuesAreBoundedToTheParameter) {
    openEditor();
    EXPECT_EQ(listenParam("plugin.modMain.gain", 1), "");
    EXPECT_EQ(listenParam("plugin.modMain.bypass-enable", 2), "");
    drain();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The order of the cases matters: the expected results for one parameter differ from case to
    // case, so a value left over from the previous case cannot pass. Gain goes 2.5, 0, 10, 0,
    // 1e-310 and bypass-enable goes 1, 0, 1, 0, 1, 0.
    const struct {
        const char* name;  // gain: real 0 .. 10; bypass-enable: enumerated 0 .. 1
        int32_t listener;
        double in, out;
    } cases[] = {
        {"gain", 1, 2.5, 2.5},        {"gain", 1, nan, 0},           {"gain", 1, inf, 10},
        {"gain", 1, -inf, 0},         {"gain", 1, 1e-310, 1e-310},   {"bypass-enable", 2, 0.6, 1},
        {"bypass-enable", 2, nan, 0}, {"bypass-enable", 2, 0.5, 1},  {"bypass-enable", 2, 1e-310, 0},
        {"bypass-enable", 2, 7, 1},   {"bypass-enable", 2, -inf, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " " << c.in);
        EXPECT_EQ(changeParam(c.listener, -1, 0, 0, {c.in}), "");
        drain();
        // The comparison is exact. 1e-310 must survive unchanged in the real parameter, while the
        // enumerated one rounds it to 0, rounds 0.5 up to 1 and limits 7 to 1.
        EXPECT_EQ(value(c.name), c.out);
    }
}

TEST_F(ParamInterfaceBaseTest, ResetsGoBackToTheDefaultsWithoutEditBrackets) {
    CRecordingEnd* a = openEditor();
    EXPECT_EQ(listenParam("plugin.modMain.pair", 1), "");
    // Moves both elements off their defaults of 2 and 3 without an undo record, so the resets
    // below have something to restore.
    EXPECT_EQ(changeParam(1, -1, 0, 0, {7, 8}), "");
    drain();
    a->replies.clear();
    EXPECT_EQ(undoMessage("create-undo-data", 2, "Pair reset"), "");
    // The fields start with listener id, group, element and undo record id. This one resets
    // element 1 of group 0, so 7 stays and 8 becomes 3.
    EXPECT_EQ(registryMessage("reset-param", {1, 0, 1, 2, 0}), "");
    EXPECT_EQ(value("pair", 0, 0), 7);
    EXPECT_EQ(value("pair", 0, 1), 3);
    // With -1 for group and element the reset covers the whole parameter, and the remaining 7 goes
    // back to 2.
    EXPECT_EQ(registryMessage("reset-param", {1, -1, -1, 2, 0}), "");
    EXPECT_EQ(value("pair", 0, 0), 2);
    EXPECT_EQ(undoMessage("submit-undo-data", 2, ""), "");
    EXPECT_TRUE(base->edits.empty());
    // Both resets ran under record 2, so together they make one step although no edit bracket was
    // opened.
    EXPECT_EQ(base->getEntryCount(), 1);
    drain();
    ASSERT_GE(a->replies.size(), 2u);
    EXPECT_EQ(a->replies[0].name, "update-param");
}

TEST_F(ParamInterfaceBaseTest, RegistryListenersGetTheProgramAndFactoryNames) {
    CRecordingEnd* a = openEditor();
    CRecordingEnd* b = openEditor();
    EXPECT_EQ(utf8(master->getFullName()), "plugin.param-registry");
    EXPECT_EQ(listenRegistry("plugin.param-registry", 1), "");
    EXPECT_EQ(listenRegistry("plugin.param-registry-spectrum", 2), "");
    EXPECT_EQ(listenRegistry("plugin.param-registry", 65537), "");
    drain();

    // The master: program slots with the current index, then the factory
    // presets; another registry only its (empty) program list.
    ASSERT_EQ(a->names(), (std::vector<std::string>{"update-registry", "update-registry", "update-registry"}));
    Fields slots(a->replies[0]);
    // A registry reply holds the listener id, a factory flag, the registry's id, the current index
    // and the list of names.
    EXPECT_EQ(slots.i32(), 1);
    EXPECT_EQ(slots.i32(), 0);
    EXPECT_EQ(slots.str(), "f9c2");
    EXPECT_EQ(slots.i32(), 0);
    const std::vector<std::string> programs = slots.strings();
    ASSERT_EQ(static_cast<int32_t>(programs.size()), master->getProgramCount());
    EXPECT_EQ(programs[0], utf8(master->getProgramName(0)));
    Fields factory(a->replies[1]);
    EXPECT_EQ(factory.i32(), 1);
    EXPECT_EQ(factory.i32(), 1);
    EXPECT_EQ(factory.str(), "f9c2");
    // Factory presets have no current entry, so the index is -1.
    EXPECT_EQ(factory.i32(), -1);
    EXPECT_EQ(factory.strings(), (std::vector<std::string>{"f9c2:A", "f9c2:B", "f9c2:C"}));
    Fields other(a->replies[2]);
    EXPECT_EQ(other.i32(), 2);
    EXPECT_EQ(other.i32(), 0);
    EXPECT_EQ(other.str(), "QLSP");
    EXPECT_EQ(other.i32(), -1);
    EXPECT_TRUE(other.strings().empty());
    // B listens to the master alone and gets its two lists, not the third reply that A got for the
    // other registry.
    EXPECT_EQ(b->names().size(), 2u);

    // Each change the master announces reaches each listening editor once;
    // the program's own undo history comes with the switch.
    a->replies.clear();
    b->replies.clear();
    // The fields are the listener id and the program index.
    EXPECT_EQ(registryMessage("set-current-program", {1, 2}), "");
    EXPECT_EQ(master->getCurrentProgram(), 2);
    drain();
    // A also listens to the other registry but gets no more than B, so the switch is announced for
    // the master alone.
    EXPECT_EQ(a->names(), b->names());
    ASSERT_GE(a->names().size(), 2u);
    // The history comes ahead of the program list, so the last reply is the one to check for the
    // new index.
    EXPECT_EQ(a->names().front(), "update-undo-history");
    for (CRecordingEnd* e : {a, b}) {
        Fields f(e->replies.back());
        EXPECT_EQ(f.i32(), e == a ? 1 : 65537);
        EXPECT_EQ(f.i32(), 0);
        EXPECT_EQ(f.str(), "f9c2");
        EXPECT_EQ(f.i32(), 2);
    }

    // After "unlisten-registry" the id hears nothing more.
    b->replies.clear();
    EXPECT_EQ(registryMessage("unlisten-registry", {65537}), "");
    EXPECT_EQ(registryMessage("set-current-program", {1, 0}), "");
    drain();
    // The history goes to an editor whether or not it listens to a registry, so it still arrives
    // after the id was taken off.
    EXPECT_EQ(b->names(), std::vector<std::string>{"update-undo-history"});
}

TEST_F(ParamInterfaceBaseTest, RegistryMessagesNeedAListenerWithARegistry) {
    CRecordingEnd* a = openEditor();
    // Listening to an unknown name is no error. The listener is counted, has no registry behind it
    // and gets no reply.
    EXPECT_EQ(listenRegistry("plugin.no-such-registry", 3), "");
    drain();
    EXPECT_TRUE(a->replies.empty());
    EXPECT_EQ(base->registryListenerCount(), 1);
    // Two errors are kept apart: id 3 is a listener without a registry and reads as NULL, while 9
    // and 65545 (65536 + 9, an id of the second editor) were not registered at all. The last
    // message lacks its id field.
    const struct {
        const char* name;
        std::vector<int32_t> fields;
        const char* error;
    } cases[] = {
        {"set-current-program", {3, 1}, "Param registry object '3' is NULL."},
        {"activate-factory-preset", {3, 0}, "Param registry object '3' is NULL."},
        {"request-preset", {3, 1, 0, -1, -1}, "Param registry object '3' is NULL."},
        {"activate-default-preset", {9}, "No param registry object '9' found."},
        {"request-bank", {65545, 1, 1}, "No param registry object '65545' found."},
        {"update-shadow-preset", {}, "Premature end"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NE(registryMessage(c.name, c.fields).find(c.error), std::string::npos);
    }
    drain();
    EXPECT_TRUE(a->replies.empty());
}

TEST_F(ParamInterfaceBaseTest, PresetsAndBanksAreSentWhereTheRegistryHasThem) {
    CRecordingEnd* a = openEditor();
    EXPECT_EQ(listenRegistry("plugin.param-registry", 1), "");
    EXPECT_EQ(listenRegistry("plugin.param-registry-spectrum", 2), "");
    drain();
    a->replies.clear();
    // Sets a live value by hand, so the preset that comes back can be recognised by its gain of
    // 8.5.
    param("gain")->setValue(0, nullptr, nullptr, 8.5);

    // The current program's live values.
    EXPECT_EQ(registryMessage("request-preset", {1, 41, 0, -1, -1}), "");
    // The factory bank; a bank of a registry without programs fails there
    // and the reply holds no record.
    EXPECT_EQ(registryMessage("request-bank", {1, 42, 1}), "");
    CLogCapture log;
    // The message itself succeeds and the failure goes to the log. The editor learns of it from a
    // reply without a record.
    EXPECT_EQ(registryMessage("request-bank", {2, 43, 0}), "");
    EXPECT_TRUE(log.contains("Acquiring bank in a non-master registry is an error."));
    EXPECT_EQ(registryMessage("request-preset", {1, 44, 1, 7, -1}), "");
    EXPECT_TRUE(log.contains("Invalid preset index 7 specified."));
    drain();

    ASSERT_EQ(a->names(), std::vector<std::string>(4, "registry-data"));
    // Third field of each reply: 1 for a preset, 0 for a bank. It is filled in for the two failed
    // requests too.
    const int32_t kinds[] = {1, 0, 0, 1};
    for (int32_t i = 0; i < 4; ++i) {
        Fields f(a->replies[size_t(i)]);
        EXPECT_EQ(f.i32(), i == 2 ? 2 : 1);
        // The request id comes back unchanged, which lets an editor match replies to requests;
        // here they arrive in request order, 41 to 44.
        EXPECT_EQ(f.i32(), 41 + i);
        EXPECT_EQ(f.i32(), kinds[i]);
        if (i >= 2) {
            EXPECT_EQ(f.left(), 0);
        }
    }
    CParamMessageReader preset;
    // Skips three 4-byte integers, listener id, request id and kind, so the record starts at byte
    // 12.
    preset.point(a->replies[0].fields.data(), int32_t(a->replies[0].fields.size()), 12);
    CAudioPreset current;
    EXPECT_EQ(takeAll(current.load(preset)), "");
    CAudioParamStorage gain;
    // The storage needs its layout, one number per element, before an entry can be read into it.
    gain.reset(1, CAudioParamStorage::kNumber, false, false);
    const CByteBuffer* entry = current.findEntry("gain");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(takeAll(CAudioPreset::readEntry(*entry, gain, nullptr)), "");
    EXPECT_EQ(gain.getValue(0, 0, 0), 8.5);
    CParamMessageReader bankReader;
    bankReader.point(a->replies[1].fields.data(), int32_t(a->replies[1].fields.size()), 12);
    CAudioPresetBank bank;
    EXPECT_EQ(takeAll(bank.load(bankReader)), "");
    EXPECT_EQ(bank.presets.count(), 3);
}

TEST_F(ParamInterfaceBaseTest, ActivatingAPresetReportsIncompatibleRecords) {
    CRecordingEnd* a = openEditor();
    EXPECT_EQ(listenRegistry("plugin.param-registry-spectrum", 1), "");
    // Goes through the connector and not through send(), because the test is about the bool the
    // sending editor gets back.
    auto activate = [&](const char* name, double slope, int32_t group) {
        CAudioPreset p;
        p.name = name;
        registrytest::setNumberEntry(p, "slope", "audio.modMain.spectrum-params.slope", slope);
        CParamMessageWriter w("activate-preset");
        w.writeInt(1);
        w.writeInt(group);
        CParamMessageWriter::logWriteError(p.save(w.stream()));
        CParamMessage m = message(w);
        return a->connector->sendToBase(m);
    };
    // The part of the name before the colon has to be the registry's id. "f9c2" belongs to the
    // master, so this registry refuses the preset and the slope stays at 4.5.
    EXPECT_FALSE(activate("f9c2:Other", 9, -1));
    EXPECT_EQ(value("spectrum-params.slope"), 4.5);
    // Gives group 2 a value of its own, 1, so that replacing it with 9 can be told apart from
    // group 0, which must keep 4.5.
    param("spectrum-params.slope")->setValue(2, nullptr, nullptr, 1);
    EXPECT_TRUE(activate("QLSP:Steep", 9, 2));
    EXPECT_EQ(value("spectrum-params.slope", 2), 9);
    EXPECT_EQ(value("spectrum-params.slope", 0), 4.5);
    // One step for the accepted activation; the refused one and the direct setValue added none.
    EXPECT_EQ(base->getEntryCount(), 1);
}

TEST_F(ParamInterfaceBaseTest, DefaultAndShadowPresetsRunOnTheMaster) {
    openEditor();
    EXPECT_EQ(listenRegistry("plugin.param-registry", 1), "");
    // A/B: B keeps gain 3, A goes on to 6; exchanging swaps them.
    param("gain")->setValue(0, nullptr, nullptr, 3);
    // Stores gain 3 as the other side. After the 6 below, the exchange makes 3 live and stores 6,
    // and a second exchange brings 6 back.
    EXPECT_EQ(registryMessage("update-shadow-preset", {1}), "");
    param("gain")->setValue(0, nullptr, nullptr, 6);
    EXPECT_EQ(registryMessage("exchange-shadow-preset", {1}), "");
    EXPECT_EQ(value("gain"), 3);
    EXPECT_EQ(registryMessage("exchange-shadow-preset", {1}), "");
    EXPECT_EQ(value("gain"), 6);

    // A default preset of gain 2, then the master reset.
    CAudioPreset p;
    p.name = "f9c2:Defaults";
    registrytest::setNumberEntry(p, "gain", "audio.modMain.gain", 2);
    CParamMessageWriter w("set-default-preset");
    w.writeInt(1);
    CParamMessageWriter::logWriteError(p.save(w.stream()));
    EXPECT_EQ(send(w), "");
    // The reset takes its value from the preset just set, 2, and not from the parameter's own
    // default of 1.
    EXPECT_EQ(registryMessage("activate-default-preset", {1}), "");
    EXPECT_EQ(value("gain"), 2);

    // Index 2 is the third factory preset, f9c2:C, which holds a gain of 3.
    EXPECT_EQ(registryMessage("activate-factory-preset", {1, 2}), "");
    EXPECT_EQ(value("gain"), 3);
    CParamMessageWriter rename("rename-preset");
    rename.writeInt(1);
    // The slot index, counted from 0. The name is sent bare and the registry puts its own id in
    // front of it.
    rename.writeInt(1);
    rename.writeString("Second slot");
    EXPECT_EQ(send(rename), "");
    EXPECT_EQ(utf8(master->getProgramName(1)), "f9c2:Second slot");
}

TEST_F(ParamInterfaceBaseTest, InitNeedsItsConnectorAndCollector) {
    // The first case has no connector name, the second names a collector that does not exist, and
    // the third names an object that exists but is a collector where a connector is needed.
    const struct {
        const char* connector;
        const char* collector;
        const char* error;
    } cases[] = {
        {"", "^param-collector", "Object name attribute 'base-connector' cannot be empty."},
        {"^interface-base-connector", "^nothing", "refers to a non-existent object"},
        {"^param-collector", "^param-collector", "of incompatible type"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        CAttrMap a;
        a.setText("base-connector", c.connector);
        a.setText("param-collector", c.collector);
        CObject* o = nullptr;
        const std::string error = takeAll(plugin->createChild(&o, "test:param-interface-base", "second", false, &a));
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        // A failed creation may still hand back an object, which then has to be destroyed here.
        if (o) o->destroy();
    }
    // The instance's base is still the one attached.
    openEditor();
    // The message goes through the shared connector. The count rises on `base`, so the failed
    // attempts did not take its place.
    EXPECT_EQ(listenParam("plugin.modMain.gain", 1), "");
    EXPECT_EQ(base->paramListenerCount(), 1);
}

TEST_F(ParamInterfaceBaseTest, HostAutomationOnAnotherThreadReachesTheListeners) {
    CRecordingEnd* a = openEditor();
    EXPECT_EQ(listenParam("plugin.modMain.gain", 1), "");
    EXPECT_EQ(listenParam("plugin.modMain.pair", 2), "");
    drain();
    a->replies.clear();
    // Stands in for a host that automates gain on its own thread while this thread sends undoable
    // changes to pair. The values run 0 to 9 and repeat, so neighbouring ones differ.
    std::thread host([&] {
        for (int i = 0; i < 50; ++i) param("gain")->setValue(0, nullptr, nullptr, i % 10);
    });
    for (int i = 0; i < 50; ++i) {
        // A new record id for each round, 10 to 59, so that records do not replace one another.
        EXPECT_EQ(undoMessage("create-undo-data", 10 + i, "Pair change"), "");
        EXPECT_EQ(changeParam(2, 10 + i, 0, 0, {double(i % 10), 1}), "");
        EXPECT_EQ(undoMessage("submit-undo-data", 10 + i, ""), "");
    }
    // Joined before the drain, so all 50 gain changes have been made by the time the queue is
    // emptied. It also keeps the lambda's references valid while the thread runs.
    host.join();
    drain();
    int gain = 0, pair = 0;
    for (const Reply& r : a->replies) {
        // Skips the history replies that the submitted steps cause; value replies are sorted by
        // their listener id, 1 for gain and 2 for pair.
        if (r.name != "update-param") continue;
        Fields f(r);
        (f.i32() == 1 ? gain : pair)++;
    }
    // Exact counts: with two threads writing, no reply may be lost, doubled or merged with
    // another.
    EXPECT_EQ(gain, 50);
    EXPECT_EQ(pair, 50);
}

namespace {

// Keeps what the audio side says of one parameter.
class CValueListener : public CParamInterfaceParamListener {
public:
    // The listener owns the definition it loaded, and it goes back through poolDelete, not plain
    // delete.
    ~CValueListener() override {
        if (m_info) poolDelete(m_info);
    }
    // A flag comes first and tells whether a definition follows. A message is counted once the
    // flag has been read, so information without a definition counts too and leaves m_info as it
    // was.
    CErrorTrace* onParamInfo(CParamMessageReader& reader) override {
        int32_t has = 0;
        if (CErrorTrace* e = reader.readInt32(has)) return QEL_PASS(e);
        ++infos;
        if (has) return QEL_PASS(CAudioParamInfo::loadShared(m_info, reader));
        return nullptr;
    }
    void onParamChange(const CAudioParamUpdate& u) override {
        // Changes to other groups are passed over, and an update without elements has no values[0]
        // to read.
        if (u.group != 0 || u.count < 1) return;
        values.push_back(u.values[0]);
    }
    bool hasInfo() const { return m_info != nullptr; }

    int infos = 0;
    std::vector<double> values;  // element 0 of group 0, per change

private:
    CAudioParamInfo* m_info = nullptr;
};

// Keeps what the audio side says of one registry.
class CNamesListener : public CParamInterfaceRegistryListener {
public:
    void onRegistryListen() override { ++listens; }
    // Folds one update into a line that tests can compare whole, such as "factory f9c2 -1: f9c2:A
    // f9c2:B f9c2:C". An empty list ends at the colon.
    void onRegistryUpdate(bool isFactory, const CString& id, const CStringArray& names, int32_t current) override {
        std::string line =
            std::string(isFactory ? "factory " : "programs ") + utf8(id) + " " + std::to_string(current) + ":";
        for (int32_t i = 0; i < names.count(); ++i) line += " " + utf8(names[i]);
        updates.push_back(line);
    }
    // Keeps the request id and the name as text, which is enough to see which request was
    // answered; null tells the client that the data was accepted.
    CErrorTrace* onPresetData(int32_t requestId, CAudioPreset& preset) override {
        data.push_back(std::to_string(requestId) + " preset " + utf8(preset.name));
        return nullptr;
    }
    CErrorTrace* onBankData(int32_t requestId, CAudioPresetBank& bank) override {
        data.push_back(std::to_string(requestId) + " bank " + std::to_string(bank.presets.count()));
        return nullptr;
    }

    int listens = 0;
    std::vector<std::string> updates;
    std::vector<std::string> data;
};

std::vector<std::string> textsOf(const CStringArray& a) {
    std::vector<std::string> out;
    for (int32_t i = 0; i < a.count(); ++i) out.push_back(utf8(a[i]));
    return out;
}

// Describes one number and leaves group and first element at their defaults. The update keeps the
// caller's pointer, so the variable has to outlive its use; that is why the tests pass named
// constants.
CAudioParamUpdate numberUpdate(const double* value) {
    CAudioParamUpdate u;
    u.count = 1;
    u.elementSize = 1;
    u.values = value;
    return u;
}

}  // namespace

TEST_F(ParamInterfaceBaseTest, TwoEditorsWorkOnOneInstanceThroughTheirClients) {
    CObject* rootA = nullptr;
    CObject* rootB = nullptr;
    CParamInterfaceClient* a = openClient(&rootA);
    CParamInterfaceClient* b = openClient(&rootB);
    // The ids below depend on these indexes: A's first listener gets 1 and B's gets 65537.
    ASSERT_EQ(a->getClientIndex(), 0);
    ASSERT_EQ(b->getClientIndex(), 1);
    drain();
    for (CParamInterfaceClient* c : {a, b})
        EXPECT_EQ(textsOf(c->getUndoHistory()), std::vector<std::string>{"Undo history start"});

    CValueListener la, lb;
    EXPECT_EQ(a->addParamListener("plugin.modMain.gain", &la), 1);
    EXPECT_EQ(b->addParamListener("plugin.modMain.gain", &lb), 65537);
    drain();
    for (CValueListener* l : {&la, &lb}) {
        // One information message and one value each, so a listener does not get the replies meant
        // for the other editor.
        EXPECT_EQ(l->infos, 1);
        EXPECT_TRUE(l->hasInfo());
        EXPECT_EQ(l->values, std::vector<double>{1});
    }

    // Editor A makes one undoable change; both editors see it and the step.
    const double seven = 7;
    const int32_t undo = a->createUndoData("Gain change", false, -1);
    EXPECT_EQ(undo, 1);
    a->changeParam(1, undo, numberUpdate(&seven));
    // The empty name keeps "Gain change", the name given when the record was created.
    a->submitUndoData(undo, "");
    EXPECT_EQ(value("gain"), 7);
    drain();
    for (CValueListener* l : {&la, &lb}) EXPECT_EQ(l->values.back(), 7);
    for (CParamInterfaceClient* c : {a, b}) {
        EXPECT_EQ(textsOf(c->getUndoHistory()), (std::vector<std::string>{"Undo history start", "Gain change"}));
        EXPECT_EQ(c->getUndoHistoryPos(), 1);
    }

    // Editor B undoes it.
    b->setUndoHistoryPos(0);
    EXPECT_EQ(value("gain"), 1);
    drain();
    // The history belongs to the instance, not to an editor: B takes back the step A made, and
    // both see gain return to 1.
    for (CValueListener* l : {&la, &lb}) EXPECT_EQ(l->values.back(), 1);
    EXPECT_EQ(a->getUndoHistoryPos(), 0);

    // Registry names, a factory preset, and a bank the registry cannot give:
    // the reply without a record reaches no listener and the replies after it
    // still arrive.
    CNamesListener master, spectrumNames;
    int32_t masterId = 0, spectrumId = 0;
    a->addRegistryListener("plugin.param-registry", &master, masterId);
    a->addRegistryListener("plugin.param-registry-spectrum", &spectrumNames, spectrumId);
    EXPECT_EQ(masterId, 1);
    EXPECT_EQ(spectrumId, 2);
    // Called while the listener is being added, before the loop has run; the names follow with
    // drain().
    EXPECT_EQ(master.listens, 1);
    drain();
    ASSERT_EQ(master.updates.size(), 2u);
    // rfind with position 0 tests for a prefix: the program list is on slot 0 and starts with that
    // slot's name.
    EXPECT_EQ(master.updates[0].rfind("programs f9c2 0: " + utf8(this->master->getProgramName(0)), 0), 0u);
    EXPECT_EQ(master.updates[1], "factory f9c2 -1: f9c2:A f9c2:B f9c2:C");
    EXPECT_EQ(spectrumNames.updates, std::vector<std::string>{"programs QLSP -1:"});
    CLogCapture log;
    // The request that fails is placed between two that work, so the test sees whether the empty
    // reply blocks what comes after it. B's change to 3 checks the same for value replies.
    a->requestPreset(masterId, 5, true, 1, -1);
    a->requestBank(spectrumId, 6, false);
    a->requestBank(masterId, 7, true);
    const double three = 3;
    b->changeParam(65537, -1, numberUpdate(&three));
    drain();
    // Preset index 1 is the second factory preset, and the bank holds three. Request 6 leaves no
    // entry.
    EXPECT_EQ(master.data, (std::vector<std::string>{"5 preset f9c2:B", "7 bank 3"}));
    EXPECT_TRUE(spectrumNames.data.empty());
    EXPECT_TRUE(log.contains("Acquiring bank in a non-master registry is an error."));
    EXPECT_EQ(la.values.back(), 3);

    // Activating a preset reports the audio side's verdict to the sender.
    CAudioPreset wrong;
    wrong.name = "QLSP:Wrong";
    // The name carries the other registry's id, so the master refuses it; the "f9c2" preset below
    // is accepted.
    EXPECT_FALSE(a->activatePreset(masterId, wrong, -1));
    std::unique_ptr<CAudioPreset> right(registrytest::gainPreset("f9c2:Loud", 9));
    EXPECT_TRUE(a->activatePreset(masterId, *right, -1));
    EXPECT_EQ(value("gain"), 9);
    drain();
    for (CValueListener* l : {&la, &lb}) EXPECT_EQ(l->values.back(), 9);

    // Editor B closes: its listener goes from the audio side, A hears on.
    closeEditorTree(rootB);
    EXPECT_EQ(base->paramListenerCount(), 1);
    const double four = 4;
    a->changeParam(1, -1, numberUpdate(&four));
    drain();
    EXPECT_EQ(la.values.back(), 4);
    // The 9 from the preset is the last value `lb` heard; the 4 reached A alone.
    EXPECT_EQ(lb.values.back(), 9);
    EXPECT_EQ(value("gain"), 4);
    // The listeners are locals of this test, so they are taken off before they go out of scope.
    // B's listener already went with its editor, which is why both counts end at 0.
    a->removeRegistryListener(spectrumId);
    a->removeRegistryListener(masterId);
    a->removeParamListener(1);
    EXPECT_EQ(base->paramListenerCount(), 0);
    EXPECT_EQ(base->registryListenerCount(), 0);
}
