// Parameter bridges and the undo collector against a real instance: a
// parameter collector, registry and audio interface base on the instance
// side, an editor tree with the client connector and the audio interface
// client on the other. The base records every parameter and undo message it
// runs before it handles it.
#include "UI/CParamBridge.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Audio/AudioClassTable.h"
#include "Audio/CAudioInterfaceBase.h"
#include "Audio/CAudioInterfaceClient.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamInfo.h"
#include "Audio/LinkTestUtil.h"
#include "Audio/SharedDescription.h"
#include "Core/CObject.h"
#include "Other/CParamInterfaceUni.h"
#include "Other/CParamMessage.h"
#include "UI/CUIParam.h"
#include "UI/CUIParamUpdateHandler.h"
#include "UI/CUndoCollector.h"
#include "UI/UIClassTable.h"
#include "UIParamTestUtil.h"
#include "support/ErrorText.h"
#include "support/Utf8.h"

extern const unsigned char tesk_desc_param_bridge_test[];
extern const unsigned char tesk_desc_bridges[];

using namespace qel;
using linktest::Bytes;
using linktest::make;
using qeltest::takeAll;
using qeltest::utf8;

namespace {

// One message as the base read it.
struct Msg {
    std::string name;
    // A text field in the middle of a message is not marked here. For create-undo-data the wire
    // order is id, text, flag, number, and ints holds {id, flag, number}, such as {id, 1, 4} for
    // beginChange(1, true, 4, ...).
    std::vector<int32_t> ints;  // the int32 fields in order
    std::string text;           // the text field, if any
    // change-param: the values record
    int32_t group = 0, first = 0, count = 0;
    // True when the change also sets the length of the list to first + count. False leaves the
    // elements beyond the written range as they are.
    bool resize = false;
    // Flat, element after element: three elements of two values give six entries. String
    // parameters leave it empty, because their values are ids of strings and the text goes into
    // text.
    std::vector<double> values;
};

// The audio interface base, recording the parameter and undo messages.
class CRecordingBase : public CAudioInterfaceBase {
public:
    // The reads must follow the field order of the message exactly, since the reader knows no
    // field names: id, text, then two numbers. The base handler runs last and does the real work,
    // so the undo history and the audio values in the tests are genuine results.
    CErrorTrace* onCreateUndoData() override {
        Msg& m = start("create-undo-data");
        readInts(m, 1);
        readText(m);
        readInts(m, 2);
        return QEL_PASS(CAudioInterfaceBase::onCreateUndoData());
    }
    CErrorTrace* onRemoveUndoData() override {
        readInts(start("remove-undo-data"), 1);
        return QEL_PASS(CAudioInterfaceBase::onRemoveUndoData());
    }
    CErrorTrace* onSubmitUndoData() override {
        Msg& m = start("submit-undo-data");
        readInts(m, 1);
        readText(m);
        return QEL_PASS(CAudioInterfaceBase::onSubmitUndoData());
    }
    // The parameter path comes before the listener id, so the text has to be read first. ints[0]
    // is then the id that the bridge reports from getListenerId().
    CErrorTrace* onListenParam() override {
        Msg& m = start("listen-param");
        readText(m);
        readInts(m, 1);
        return QEL_PASS(CAudioInterfaceBase::onListenParam());
    }
    CErrorTrace* onUnlistenParam() override {
        readInts(start("unlisten-param"), 1);
        return QEL_PASS(CAudioInterfaceBase::onUnlistenParam());
    }
    // The five numbers are listener id, group, element, undo id and the flag for using the first
    // element. reset(1, 0, 42, true, false) arrives as {listener, 1, 0, 42, 0}; the wish for a
    // step of its own is not part of this message but shows up as separate undo messages.
    CErrorTrace* onResetParam() override {
        readInts(start("reset-param"), 5);
        return QEL_PASS(CAudioInterfaceBase::onResetParam());
    }
    // The two leading numbers are the listener id and the undo id, where -1 means that no step is
    // held. The values record follows and is decoded by the storage's own loader, so the test
    // checks the same format that the audio side reads.
    CErrorTrace* onChangeParam() override {
        Msg& m = start("change-param");
        readInts(m, 2);
        CAudioParamValueBuffer buffer;
        CAudioParamUpdate u;
        EXPECT_EQ(takeAll(CAudioParamStorage::loadValues(buffer, reader, u, nullptr)), "");
        m.group = u.group;
        m.first = u.first;
        m.count = u.count;
        m.resize = u.resize;
        // The values are copied into the log entry here, because the buffer they were loaded into
        // is local to this handler.
        for (int32_t i = 0; i < u.count * u.elementSize; ++i) {
            // A string value travels as a number that is the id of an item in the change's own
            // data. Each string overwrites the one before, so text ends up as the last string of
            // the change, while gap elements sent ahead of it are not kept.
            if (u.dataType == CAudioParamStorage::kString)
                m.text = utf8(u.data->getString(roundToId(u.values[i])));
            else
                m.values.push_back(u.values[i]);
        }
        // m refers to an entry of log, so it must not be used once the base handler runs: anything
        // that appends to log may move its entries.
        return QEL_PASS(CAudioInterfaceBase::onChangeParam());
    }

    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const Msg& m : log) out.push_back(m.name);
        return out;
    }
    // The messages of that name.
    std::vector<Msg> named(const std::string& name) const {
        // Returns copies, so a test may keep a message after the log has been cleared or has
        // grown. The vector itself is a temporary in expressions such as named(...)[0], which is
        // why the tests that keep a message store a Msg by value.
        std::vector<Msg> out;
        for (const Msg& m : log)
            if (m.name == name) out.push_back(m);
        return out;
    }

    std::vector<Msg> log;

private:
    // A reader of its own over the fields, so that the base reads them again.
    Msg& start(const char* name) {
        // Starts at the position the base's reader has reached and does not advance that reader.
        // Calling this after the base handler would record from the wrong place.
        reader.point(m_messageReader.data(), m_messageReader.size(), m_messageReader.position());
        log.emplace_back();
        log.back().name = name;
        return log.back();
    }
    void readInts(Msg& m, int n) {
        for (int i = 0; i < n; ++i) {
            // A failed read is reported as a test failure but does not stop the recording: the
            // initial value is what goes into the list, so the later indexes keep their meaning.
            int32_t v = 0;
            EXPECT_EQ(takeAll(reader.readInt32(v)), "");
            m.ints.push_back(v);
        }
    }
    void readText(Msg& m) {
        CString s;
        EXPECT_EQ(takeAll(reader.readString(s)), "");
        m.text = utf8(s);
    }
    // One reader serves all messages. It is pointed at the current message by start(), so
    // readInts() and readText() must not be called before start() in a handler.
    CParamMessageReader reader;
};

// Records the "param-change" events of the bridge it watches.
class CChangeWatcher : public CObject {
public:
    // Writes an event as "group offset count", with " r" added for a replacing change. A local
    // write of elements 3 to 5 in group 0 reads "0 3 3", and a full reload of three elements reads
    // "0 0 3 r".
    CErrorTrace* onParamChange(CAttrMap* a) {
        events.push_back(std::to_string(a->getInt("group")) + " " + std::to_string(a->getInt("element-offset")) + " " +
                         std::to_string(a->getInt("element-count")) + (a->find("is-replacing")->getBool() ? " r" : ""));
        return nullptr;
    }
    // The inherited handlers are registered first, then the one event. The name bound here has to
    // match the one that watch() gives as the listener's own event.
    static void registerHandlers(CClassInfo* info) {
        CObject::registerHandlers(info);
        QEL_BIND_EVENT_ATTRS(info, CChangeWatcher, "param-change", onParamChange);
    }
    std::vector<std::string> events;
};

// An owner of UI parameters that takes every notice.
class CParamOwner : public CObject, public CUIParamUpdateHandler {};

// Makes the test classes creatable by id from make() and from the description. The recording base
// registers just the handlers of CAudioInterfaceBase: its own functions override virtual ones and
// are reached without a registration of their own. The entry with null functions closes the table.
const CClassIdEntry kTestClasses[] = {
    {"test:recording-base", createObjectOf<CRecordingBase>, CAudioInterfaceBase::registerHandlers},
    {"test:change-watcher", createObjectOf<CChangeWatcher>, CChangeWatcher::registerHandlers},
    {"test:param-owner", createObjectOf<CParamOwner>, CObject::registerHandlers},
    {"", nullptr, nullptr},
};

// The parameters that the test instance defines. The shapes the tests rely on: gain has one value
// from 0 to 10 with default 1, band has two values (0 to 100 and -5 to 5) with defaults 10/1, 20/2
// and 30/3 for its elements, wide has six values, and look has a single group.
const char* const kParams[] = {
    "plugin.modMain.gain", "plugin.modMain.band",  "plugin.modMain.wide", "plugin.modMain.flipped",
    "plugin.modMain.look", "plugin.modMain.label", "plugin.modMain.blob", "plugin.modMain.io-params.group-names",
};

class ParamBridgeTest : public linktest::CLinkFixture {
protected:
    void SetUp() override {
        // The classes and the shared description are loaded once per process. A function-local
        // static does this for the derived fixture too, since its SetUp calls this one.
        static const bool registered = [] {
            audiotest::loadSharedRoot(tesk_desc_param_bridge_test,
                                      {coreClassTable(), audioClassTable(), uiClassTable(), kTestClasses});
            return true;
        }();
        (void)registered;
        // The order matters from here on: the link fixture, the instance with its base, the editor
        // tree, and then the client in that tree. The drain lets the client's first exchange
        // finish, so that what it sends on opening can be dropped from the log before a test
        // starts.
        CLinkFixture::SetUp();
        collector = uiparamtest::buildInstance(plugin, "QLPB", kParams, "test:recording-base");
        base = static_cast<CRecordingBase*>(plugin->findChild("interface-base"));
        ui = openEditorTree(&editorRoot);
        client = uiparamtest::openClient(ui);
        drain();
        // The client's own listener to the group names is not of interest.
        base->log.clear();
        // The history need not be empty when a test starts, so the tests compare against this
        // count and look up their own step at this index.
        historyBase = client->getUndoHistory().count();
    }

    // A bridge under "ui" as the description makes them; with `info` its
    // information has arrived.
    CParamBridge* bridge(const char* shortName, bool info = true) {
        // Creating the bridge sends listen-param at once, and the base has recorded it when make()
        // returns. The answer with the information waits for the loop, which is why info = false
        // gives a bridge in its state before the answer.
        CAttrMap a;
        a.setString("param", (std::string("plugin.modMain.") + shortName).c_str());
        a.setString("interface-client", "ui.interface-client");
        auto* b =
            static_cast<CParamBridge*>(make(ui, "ui:param-bridge", (std::string(shortName) + "-bridge").c_str(), &a));
        if (info) drain();
        return b;
    }
    // Events sent before this call are not seen. To catch the arrival of the information the
    // bridge must be made with info = false and watched before the first drain.
    CChangeWatcher* watch(CParamBridge* b) {
        auto* w = static_cast<CChangeWatcher*>(make(ui, "test:change-watcher", "watcher"));
        w->listenObject(b->getFullName(), "param-change", "param-change");
        return w;
    }
    // A UI parameter of element 0 in a fixed group, under a new owner.
    CUIParam* uiParam(CParamBridge* b, int32_t group) {
        // Each call makes an owner of its own, so a test can destroy one UI parameter through
        // p->getOwner() without touching another.
        CObject* owner = make(ui, "test:param-owner", "owner");
        CAttrMap a;
        a.setString("bridge", b->getFullName());
        a.setString("group-selector", std::to_string(group).c_str());
        return static_cast<CUIParam*>(make(owner, "ui:ui-param", "param", &a));
    }
    // Runs a reply on the client as its connector does.
    void run(const Bytes& bytes) {
        // The message is run on the client's own reader, and the client's message mutex is held
        // for the whole run.
        std::lock_guard<std::recursive_mutex> lock(client->getMessageMutex());
        EXPECT_EQ(takeAll(runParamMessage(client, client->getMessageReader(),
                                          reinterpret_cast<const uint8_t*>(bytes.s.data()),
                                          static_cast<int32_t>(bytes.s.size()), 0)),
                  "");
    }
    // Gives the loop time to deliver what the audio side has sent back. The other direction needs
    // no drain: a message from a bridge is in base->log as soon as the call returns. Tests use
    // this gap to tell a bridge's local state from the state after the answer.
    void drain() { loop.advance(0.05); }
    // "update-param-info" as the audio side would send it for the bridge:
    // `info`, then a whole-block change of `count` values of that shape
    // (`elementSize` 0: the info's), or no values.
    void sendInfo(CParamBridge* b, const CAudioParamInfo& info, bool withValues, const std::vector<double>& values = {},
                  int32_t elementSize = 0) {
        // The fields are listener id, a flag for information, the information, a flag for values
        // and the values record. The information is written into the message before the client
        // handles it, so a caller may pass the bridge's own current information, which that
        // handling replaces.
        CParamMessageWriter w("update-param-info");
        w.writeInt(b->getListenerId());
        w.writeFlag(true);
        EXPECT_EQ(takeAll(info.save(w.stream())), "");
        w.writeFlag(withValues);
        if (withValues) {
            CAudioParamUpdate u;
            u.group = CAudioParamUpdate::kWholeBlock;
            // An elementSize that differs from the one in the information builds a record whose
            // shape does not fit it. This must be set before count, which divides by it: four
            // values at size 2 are two elements.
            u.elementSize = elementSize > 0 ? elementSize : info.elementSize;
            u.count = static_cast<int32_t>(values.size()) / u.elementSize;
            // With an empty list of values, count is 0 and the resize empties the block. The
            // bridge then has information but no elements.
            u.resize = true;
            u.dataType = info.dataType;
            u.singleGroup = info.isSingleGroup;
            u.singleElement = info.isSingleElement;
            u.values = values.empty() ? nullptr : values.data();
            EXPECT_EQ(takeAll(CAudioParamStorage::save(u, w.stream())), "");
        }
        CParamMessage m;
        w.finish(m);
        run(Bytes().raw(std::string(reinterpret_cast<const char*>(m.data()), static_cast<size_t>(m.size()))));
    }

    std::vector<double> read(CParamBridge* b, int32_t group, int32_t element, int32_t capacity = 2) {
        // Filled with -1 so that an entry the bridge left alone would show. With the default
        // capacity of 2 a parameter of one value reads as {value, 0}, because the bridge fills the
        // rest with zeros.
        std::vector<double> out(static_cast<size_t>(capacity), -1.0);
        b->getValues(group, element, out.data(), capacity);
        return out;
    }
    // The audio side's values of one group.
    std::vector<double> audio(const char* shortName, int32_t group) {
        // Reads the storage of the audio side directly, without the bridge, so a match proves that
        // the change arrived. The result is flat: group 0 of band starts as {10, 1, 20, 2, 30, 3}.
        CAudioParam* p = collector->findParam((std::string("plugin.modMain.") + shortName).c_str());
        const CAudioParamStorage& s = p->getStorage();
        std::vector<double> out;
        for (int32_t e = 0; e < s.getElementCount(group); ++e)
            for (int32_t j = 0; j < s.getElementSize(); ++j) out.push_back(s.getValue(group, e, j));
        return out;
    }

    // The pointers below are borrowed from the instance and the editor tree. Nothing in this
    // fixture deletes them.
    CAudioParamCollector* collector = nullptr;
    CRecordingBase* base = nullptr;
    CObject* editorRoot = nullptr;
    CObject* ui = nullptr;
    CAudioInterfaceClient* client = nullptr;
    int32_t historyBase = 0;
};

}  // namespace

// ---------------------------------------------------------------------------
// Information and reads

TEST_F(ParamBridgeTest, InformationArrivesWithTheValuesAsAWholeBlockChange) {
    // The watcher is attached before the information arrives, so both events of the arrival are
    // recorded.
    CParamBridge* b = bridge("band", false);
    CChangeWatcher* w = watch(b);
    ASSERT_EQ(base->named("listen-param").size(), 1u);
    EXPECT_EQ(base->named("listen-param")[0].text, "plugin.modMain.band");
    EXPECT_EQ(base->named("listen-param")[0].ints[0], b->getListenerId());
    EXPECT_FALSE(b->hasParamInfo());

    drain();
    ASSERT_TRUE(b->hasParamInfo());
    EXPECT_EQ(utf8(b->getParamInfo()->visualName), "Band");
    // The whole block with the information, then each group.
    EXPECT_EQ(w->events, (std::vector<std::string>{"9999 0 3 r", "0 0 3 r"}));
    EXPECT_EQ(b->getValueCount(), 2);
    EXPECT_EQ(b->getElementCount(0), 3);
    EXPECT_EQ(read(b, 0, 1), (std::vector<double>{20, 2}));
    // Past the stored elements and in a group that does not exist: the
    // element's default, else that of element 0.
    EXPECT_EQ(read(b, 0, 7), (std::vector<double>{10, 1}));
    EXPECT_EQ(read(b, 3, 2), (std::vector<double>{30, 3}));
    EXPECT_EQ(read(b, -1, 1), (std::vector<double>{20, 2}));
    EXPECT_EQ(b->getElementCount(3), 0);
    EXPECT_EQ(b->getElementCount(-1), 0);
    // The arguments are element and value index: element 2 holds 30/3, so index 1 gives 3. The
    // normalized defaults below follow from the ranges: 20 of 0 to 100 is 0.2, and 2 in -5 to 5 is
    // (2 + 5) / 10 = 0.7.
    EXPECT_EQ(b->getDefaultValue(2, 1), 3.0);
    EXPECT_EQ(b->getDefaultNormalizedValue(1, 0), 0.2);
    EXPECT_EQ(b->getDefaultNormalizedValue(1, 1), 0.7);

    std::vector<double> normalized(2);
    b->getNormalizedValues(0, 2, normalized.data(), 2);
    EXPECT_EQ(normalized, (std::vector<double>{0.3, 0.8}));

    CString text;
    b->formatValueText(0, 1, 0, text, 0);
    EXPECT_EQ(utf8(text), "20.00");
    // Index 2 is one past the two values of band and gives an empty text rather than an error.
    b->formatValueText(0, 1, 2, text, 0);
    EXPECT_EQ(utf8(text), "");
}

TEST_F(ParamBridgeTest, ReadsNeverWriteMoreThanTheCallerAskedFor) {
    CParamBridge* b = bridge("wide");
    EXPECT_EQ(b->getValueCount(), 6);
    // Four values into a buffer of five: the fifth stays untouched.
    std::vector<double> out(5, -1.0);
    EXPECT_EQ(b->getValues(0, 0, out.data(), 4), 4);
    EXPECT_EQ(out, (std::vector<double>{1, 2, 3, 4, -1}));
    // A wider buffer than the value count gets zeros after the values.
    std::vector<double> all(8, -1.0);
    EXPECT_EQ(b->getValues(0, 0, all.data(), 8), 6);
    EXPECT_EQ(all, (std::vector<double>{1, 2, 3, 4, 5, 6, 0, 0}));
    // A capacity of zero is a valid call that reads nothing and returns 0.
    EXPECT_EQ(b->getValues(0, 0, out.data(), 0), 0);
}

TEST_F(ParamBridgeTest, ConvertersOfTheValueIndex) {
    CParamBridge* b = bridge("band");
    // The second value of band runs from -5 to 5, so 0.25 is -5 + 0.25 * 10 = -2.5.
    EXPECT_EQ(b->toPlainValue(1, 0.25), -2.5);
    // toPlainValue does not clamp.
    EXPECT_EQ(b->toPlainValue(0, 1.5), 150.0);
    EXPECT_EQ(b->toNormalizedValue(0, 40.0), 0.4);
    EXPECT_EQ(b->toDisplayValue(0, 0.5), 50.0);
    // Unlike toPlainValue, the way back from a display value clamps: 9 lies above the upper limit
    // of 5 and gives 1.0, while 0 lies in the middle of the range and gives 0.5.
    EXPECT_EQ(b->fromDisplayValue(1, 9.0), 1.0);
    EXPECT_EQ(b->fromDisplayValue(1, 0.0), 0.5);

    CString text;
    // The element index may be negative here; the number is formatted all the same.
    b->formatValue(text, 1, -3, 2.5);
    EXPECT_EQ(utf8(text), "2.50");
    b->formatNormalizedValue(text, 0, 0, 0.5);
    EXPECT_EQ(utf8(text), "50.00");

    bool ok = true;
    EXPECT_EQ(b->parseValueText("3.5", 1, &ok), 3.5);
    EXPECT_TRUE(ok);
    // A number outside the range is clamped, 70 to 5. Text that is not a number gives the lower
    // limit of -5, so the result alone can't tell a failure from a real -5 and a caller has to
    // look at ok.
    EXPECT_EQ(b->parseValueText("70", 1, &ok), 5.0);
    EXPECT_EQ(b->parseValueText("abc", 1, &ok), -5.0);
    EXPECT_FALSE(ok);
}

TEST_F(ParamBridgeTest, WithoutInformationReadsGiveZerosAndWritesNothing) {
    CParamBridge* b = bridge("gain", false);
    // The buffer was filled with -1, so the zeros prove that the bridge wrote them. The normalized
    // default is the exception below: it is 0.5 without information.
    EXPECT_EQ(read(b, 0, 0), (std::vector<double>{0, 0}));
    EXPECT_EQ(b->getElementCount(0), 0);
    EXPECT_EQ(b->getValueCount(), 0);
    EXPECT_EQ(b->getDefaultValue(0, 0), 0.0);
    EXPECT_EQ(b->getDefaultNormalizedValue(0, 0), 0.5);
    EXPECT_EQ(b->toPlainValue(0, 0.5), 0.0);
    EXPECT_EQ(b->fromDisplayValue(0, 3.0), 0.0);
    // Starts with a character so that the check shows the text being cleared and not merely left
    // alone.
    CString text = "x";
    b->formatNormalizedValue(text, 0, 0, 0.5);
    EXPECT_EQ(utf8(text), "");
    EXPECT_EQ(b->getDataItem(0, 0, 0).size(), 0);

    const double v = 4.0;
    // None of these calls may send or remember anything while there is no information, not even an
    // undo id handed in from outside. The log therefore still holds just the listen-param from
    // creating the bridge.
    b->setValues(0, 0, &v, 1);
    b->setNormalizedValues(0, 0, &v, 1);
    b->setNormalizedElements(0, 0, 1, &v, 1, true);
    b->setValueText(0, 0, 0, "3");
    b->sendChange(0, 1, -1);
    b->reset(0, 0, -1, true, false);
    b->beginChange(0, false, -1, nullptr, false);
    b->setUndoId(77);
    EXPECT_EQ(b->getUndoId(), -1);
    EXPECT_FALSE(b->isChanged());
    EXPECT_EQ(base->names(), (std::vector<std::string>{"listen-param"}));

    // The information arrives, then is withdrawn: zeros again, nothing sent.
    drain();
    EXPECT_EQ(read(b, 0, 0), (std::vector<double>{1, 0}));
    // The same fields as in sendInfo() with both flags at 0: no information and no values. The
    // bridge forgets what it had and keeps its listener, so it is back in the state before the
    // first answer.
    run(Bytes().str("update-param-info").i32(b->getListenerId()).i32(0).i32(0));
    EXPECT_FALSE(b->hasParamInfo());
    EXPECT_EQ(read(b, 0, 0), (std::vector<double>{0, 0}));
    b->setValues(0, 0, &v, 1);
    EXPECT_EQ(base->named("change-param").size(), 0u);
}

TEST_F(ParamBridgeTest, AnotherParamPathMovesTheListener) {
    CParamBridge* b = bridge("gain");
    // Taken before the path changes, because the unlisten message has to name the id under which
    // the old parameter was listened to.
    const int32_t first = b->getListenerId();
    ASSERT_EQ(takeAll(b->setAttribute("param", "plugin.modMain.look", true)), "");
    // The old information is dropped with the path and not when the new answer arrives. Otherwise
    // reads in between would give values of the parameter that was left.
    EXPECT_FALSE(b->hasParamInfo());
    EXPECT_EQ(base->names(), (std::vector<std::string>{"listen-param", "unlisten-param", "listen-param"}));
    EXPECT_EQ(base->named("unlisten-param")[0].ints[0], first);
    drain();
    EXPECT_EQ(utf8(b->getParamInfo()->visualName), "Look");
    EXPECT_EQ(read(b, 0, 0), (std::vector<double>{2, 0}));
}

// Information that arrives without defaults: reads give zeros, and a write
// that would need a default row is refused before anything is sent.
TEST_F(ParamBridgeTest, InformationWithoutDefaultsReadsZerosAndRefusesGaps) {
    // These three cover a number, a string and a raw parameter. Each first gets its regular
    // information, which sendInfo() then sends back without defaults and with an empty block.
    CParamBridge* gain = bridge("gain");
    CParamBridge* label = bridge("label");
    CParamBridge* blob = bridge("blob");
    for (CParamBridge* b : {gain, label, blob}) sendInfo(b, *b->getParamInfo(), true);
    base->log.clear();
    for (CParamBridge* b : {gain, label, blob}) {
        SCOPED_TRACE(utf8(b->getName()));
        ASSERT_TRUE(b->hasParamInfo());
        EXPECT_EQ(b->getValueCount(), 1);
        EXPECT_EQ(b->getElementCount(0), 0);
        EXPECT_EQ(read(b, 0, 2), (std::vector<double>{0, 0}));
        EXPECT_EQ(b->getDefaultValue(1, 0), 0.0);
        CString text = "x";
        b->formatValueText(0, 1, 0, text, 0);
        EXPECT_EQ(utf8(text), "");
    }

    // Numbers fill the gap with zeros, clamped values after it.
    const double v = 12.0;
    // Element 2 of an empty list takes elements 0 and 1 with it. Without defaults they are 0 and
    // not gain's usual 1, and 12 is clamped to 10.
    gain->setValues(0, 2, &v, 1);
    EXPECT_EQ(base->named("change-param").at(0).values, (std::vector<double>{0, 0, 10}));

    // Item ids cannot be made up: element 2 of an empty list is refused.
    base->log.clear();
    label->setValueText(0, 2, 0, "Third");
    CByteBuffer bytes;
    bytes.resize(3);
    blob->setDataItem(0, 1, 0, bytes);
    EXPECT_TRUE(base->log.empty());
    EXPECT_FALSE(label->isChanged());
    EXPECT_FALSE(blob->isChanged());
    // A refused write leaves the bytes in the caller's buffer. An accepted one takes them out, so
    // the same buffer has size 0 further down.
    EXPECT_EQ(bytes.size(), 3);
    // The first element needs no default.
    label->setValueText(0, 0, 0, "First");
    blob->setDataItem(0, 0, 0, bytes);
    ASSERT_EQ(base->named("change-param").size(), 2u);
    EXPECT_EQ(base->named("change-param")[0].text, "First");
    EXPECT_EQ(bytes.size(), 0);
    EXPECT_EQ(blob->getDataItem(0, 0, 0).size(), 3);
}

// Values of another shape than the information are not taken: the bridge
// reads and writes nothing until values of its shape arrive.
TEST_F(ParamBridgeTest, ValuesOfAnotherShapeThanTheInformationAreNotUsed) {
    CParamBridge* band = bridge("band");
    CParamBridge* wide = bridge("wide");
    CUIParam* p = uiParam(band, 0);
    // The information describes six values per element, but the record carries two elements of
    // two. The information is accepted, while the value count of 0 shows that the bridge has
    // nothing it can use.
    sendInfo(band, *wide->getParamInfo(), true, {1, 2, 3, 4}, 2);
    ASSERT_TRUE(band->hasParamInfo());
    EXPECT_EQ(band->getValueCount(), 0);
    EXPECT_EQ(read(band, 0, 0), (std::vector<double>{0, 0}));
    EXPECT_EQ(p->getValueCount(), 0);
    EXPECT_EQ(p->getValues(0)[0], 0.0);
    base->log.clear();
    const double v[] = {1, 2, 3, 4, 5, 6};
    band->setValues(0, 0, v, 6);
    band->setNormalizedElements(0, 0, 1, v, 6, true);
    // The UI parameter on the bridge has to refuse as well, since it reports the same value count
    // of 0.
    p->setValues(0, -1, CUIParamValues());
    EXPECT_TRUE(base->named("change-param").empty());
    EXPECT_FALSE(band->isChanged());

    // Values of its shape make it usable again.
    sendInfo(band, *wide->getParamInfo(), true, {1, 2, 3, 4, 5, 6});
    // Six values at size 6 are one element of the right shape. The UI parameter made earlier picks
    // it up without being bound again.
    EXPECT_EQ(band->getValueCount(), 6);
    EXPECT_EQ(p->getValues(0)[3], 4.0);
}

// ---------------------------------------------------------------------------
// Writes

TEST_F(ParamBridgeTest, WritesAreClampedSentAndAppliedAtOnce) {
    struct Case {
        const char* param;
        bool normalized;
        double value;
        double sent;
    };
    // Gain runs from 0 to 10, so a normalized 0.25 is sent as 2.5 and 1.3 is clamped and sent as
    // 10. The message carries plain values in both modes.
    const Case cases[] = {
        {"gain", false, 12.0, 10.0},    {"gain", false, -1.0, 0.0},    {"gain", false, 2.5, 2.5},
        {"gain", true, 1.3, 10.0},      {"gain", true, -0.2, 0.0},     {"gain", true, 0.25, 2.5},
        {"flipped", false, 12.0, 10.0}, {"flipped", false, -3.0, 0.0},
    };
    CParamBridge* gain = bridge("gain");
    CParamBridge* flipped = bridge("flipped");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.param) + " " + std::to_string(c.value));
        CParamBridge* b = std::string(c.param) == "gain" ? gain : flipped;
        base->log.clear();
        if (c.normalized)
            b->setNormalizedValues(0, 0, &c.value, 1);
        else
            b->setValues(0, 0, &c.value, 1);
        ASSERT_EQ(base->named("change-param").size(), 1u);
        const Msg m = base->named("change-param")[0];
        EXPECT_EQ(m.ints, (std::vector<int32_t>{b->getListenerId(), -1}));
        EXPECT_EQ(m.values, (std::vector<double>{c.sent}));
        // There is no drain before these reads: the bridge's own copy and the audio side both hold
        // the clamped value when the call returns.
        EXPECT_EQ(read(b, 0, 0, 1), (std::vector<double>{c.sent}));
        EXPECT_EQ(audio(c.param, 0), (std::vector<double>{c.sent}));
        EXPECT_TRUE(b->isChanged());
    }
}

TEST_F(ParamBridgeTest, AWriteFarPastTheEndSendsTheMissingElementsWithTheirDefaults) {
    CParamBridge* b = bridge("band");
    CChangeWatcher* w = watch(b);
    // Group 0 holds elements 0..2; element 5 brings 3 and 4 with it.
    const double v[] = {50, 9};
    // The message starts at the first missing element: first = 3, count = 3. Elements 3 and 4 have
    // no defaults of their own and take those of element 0, 10/1. The value 9 is clamped to 5. As
    // resize is false, elements 0 to 2 stay.
    b->setValues(0, 5, v, 2);
    const Msg m = base->named("change-param").at(0);
    EXPECT_EQ(m.first, 3);
    EXPECT_EQ(m.count, 3);
    EXPECT_FALSE(m.resize);
    EXPECT_EQ(m.values, (std::vector<double>{10, 1, 10, 1, 50, 5}));
    EXPECT_EQ(b->getElementCount(0), 6);
    EXPECT_EQ(audio("band", 0), (std::vector<double>{10, 1, 20, 2, 30, 3, 10, 1, 10, 1, 50, 5}));
    // The local change, then the audio side's answer.
    ASSERT_GE(w->events.size(), 1u);
    EXPECT_EQ(w->events[0], "0 3 3");

    // A group that does not exist yet grows from element 0.
    const double one[] = {40, 0};
    // Group 2 is empty, so the write at element 1 brings element 0 with its default 10/1.
    b->setValues(2, 1, one, 2);
    EXPECT_EQ(b->getElementCount(2), 2);
    EXPECT_EQ(audio("band", 2), (std::vector<double>{10, 1, 40, 0}));

    // A negative group writes nothing.
    base->log.clear();
    b->setValues(-1, 0, one, 2);
    EXPECT_TRUE(base->log.empty());
}

TEST_F(ParamBridgeTest, PartialWritesKeepTheOtherValues) {
    CParamBridge* b = bridge("wide");
    const double four[] = {9, 8, 7, 6};
    // Four of six values are given; the last two keep 5 and 6. The storage holds whole elements,
    // so the bridge has to fill in the rest from what it knows.
    b->setValues(0, 0, four, 4);
    EXPECT_EQ(audio("wide", 0), (std::vector<double>{9, 8, 7, 6, 5, 6}));
    const double normalized[] = {0.0};
    b->setNormalizedValues(0, 0, normalized, 1);
    EXPECT_EQ(audio("wide", 0), (std::vector<double>{0, 8, 7, 6, 5, 6}));
    // Number text replaces one value; text that does not parse sends nothing.
    b->setValueText(0, 0, 4, "1.5");
    EXPECT_EQ(audio("wide", 0), (std::vector<double>{0, 8, 7, 6, 1.5, 6}));
    base->log.clear();
    b->setValueText(0, 0, 4, "many");
    // Index 6 is one past the six values, so a number that parses is refused too.
    b->setValueText(0, 0, 6, "1");
    EXPECT_TRUE(base->log.empty());
}

TEST_F(ParamBridgeTest, NormalizedElementsAreOneChangeThatMayReplaceTheList) {
    CParamBridge* b = bridge("gain");
    const double five[] = {0.1, 0.2, 0.3, 0.4, 0.5};
    // The arguments are group, first element, element count, values, values per record and whether
    // the list is replaced. The list grows here from one element to five.
    b->setNormalizedElements(0, 0, 5, five, 1, false);
    EXPECT_EQ(b->getElementCount(0), 5);
    const double two[] = {0.9, 1.7};
    // Replacing starts at element 1, so element 0 stays and the list ends at 1 + 2 = 3 elements.
    // 0.9 becomes 9, and 1.7 is clamped to 10.
    b->setNormalizedElements(0, 1, 2, two, 1, true);
    ASSERT_EQ(base->named("change-param").size(), 2u);
    EXPECT_TRUE(base->named("change-param")[1].resize);
    EXPECT_EQ(b->getElementCount(0), 3);
    EXPECT_EQ(audio("gain", 0), (std::vector<double>{1, 9, 10}));

    // Records shorter than the value count keep the other values.
    CParamBridge* band = bridge("band");
    const double records[] = {0.5, 1.0};
    // Two records of one value each: 0.5 and 1.0 set the first value of elements 0 and 1 to 50 and
    // 100. Their second values stay, and so does element 2, as nothing is replaced.
    band->setNormalizedElements(0, 0, 2, records, 1, false);
    EXPECT_EQ(audio("band", 0), (std::vector<double>{50, 1, 100, 2, 30, 3}));
}

TEST_F(ParamBridgeTest, SingleGroupParametersUseGroupZero) {
    CParamBridge* b = bridge("look");
    const double v = 3.0;
    // The group is mapped before the message is built, so the audio side sees group 0 and not 4.
    // Reads and element counts of other groups map the same way.
    b->setValues(4, 0, &v, 1);
    EXPECT_EQ(base->named("change-param").at(0).group, 0);
    EXPECT_EQ(read(b, 6, 0, 1), (std::vector<double>{3}));
    EXPECT_EQ(b->getElementCount(2), 1);
    EXPECT_EQ(audio("look", 0), (std::vector<double>{3}));
    // Nothing to copy between groups.
    base->log.clear();
    b->sendChange(0, 1, -1);
    EXPECT_TRUE(base->log.empty());
}

TEST_F(ParamBridgeTest, RefusedRawWritesLeaveTheBytesWithTheCaller) {
    CParamBridge* blob = bridge("blob");
    base->log.clear();
    struct Case {
        int32_t group, element, index;
    };
    // Each case breaks one rule: a negative group, a negative element, an index past the single
    // value, and a group and an element at their limits. The limits are exclusive, so kMaxGroups
    // itself is already refused.
    const Case cases[] = {{-1, 0, 0},
                          {0, -1, 0},
                          {0, 0, 1},
                          {CAudioParamStorage::kMaxGroups, 0, 0},
                          {0, CAudioParamStorage::kMaxElements, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.group) + " " + std::to_string(c.element) + " " + std::to_string(c.index));
        CByteBuffer bytes;
        bytes.resize(2);
        blob->setDataItem(c.group, c.element, c.index, bytes);
        EXPECT_EQ(bytes.size(), 2);
    }
    EXPECT_TRUE(base->log.empty());
    EXPECT_FALSE(blob->isChanged());
}

TEST_F(ParamBridgeTest, StringAndRawValuesBecomeNewItems) {
    CParamBridge* label = bridge("label");
    label->setValueText(0, 0, 0, "Hello");
    EXPECT_EQ(base->named("change-param").at(0).text, "Hello");
    CString text;
    // Read once before the drain and once after it: the first text comes from the bridge's local
    // change, the second has to survive the answer of the audio side.
    label->formatValueText(0, 0, 0, text, 0);
    EXPECT_EQ(utf8(text), "Hello");
    drain();
    label->formatValueText(0, 0, 0, text, 0);
    EXPECT_EQ(utf8(text), "Hello");
    // Another element: the defaults fill the gap.
    label->setValueText(0, 2, 0, "Third");
    label->formatValueText(0, 1, 0, text, 0);
    EXPECT_EQ(utf8(text), "Plain");
    label->formatValueText(0, 2, 0, text, 0);
    EXPECT_EQ(utf8(text), "Third");

    CParamBridge* blob = bridge("blob");
    CByteBuffer bytes;
    bytes.resize(3);
    bytes.data()[0] = 7;
    bytes.data()[1] = 8;
    bytes.data()[2] = 9;
    blob->setDataItem(0, 0, 0, bytes);
    drain();
    const CByteBuffer& stored = blob->getDataItem(0, 0, 0);
    ASSERT_EQ(stored.size(), 3);
    EXPECT_EQ(stored.data()[2], 9);
    // An index past the value count gives an empty buffer, not the bytes of another value.
    EXPECT_EQ(blob->getDataItem(0, 0, 1).size(), 0);
    // Raw data is not set from text, numbers not from bytes.
    base->log.clear();
    blob->setValueText(0, 0, 0, "text");
    CParamBridge* gain = bridge("gain");
    base->log.clear();
    CByteBuffer more;
    more.resize(1);
    gain->setDataItem(0, 0, 0, more);
    EXPECT_TRUE(base->log.empty());
}

TEST_F(ParamBridgeTest, GroupCopySendsTheSourceListWithoutApplyingIt) {
    CParamBridge* b = bridge("gain");
    const double three[] = {0.2, 0.4, 0.6};
    b->setNormalizedElements(1, 0, 3, three, 1, true);
    base->log.clear();
    // The arguments are source group, target group and undo id. Unlike setValues, this leaves the
    // bridge's own copy alone: group 0 still has one element here and gets three when the answer
    // arrives. Code that reads the target right after the call sees the old list.
    b->sendChange(1, 0, 55);
    const Msg m = base->named("change-param").at(0);
    EXPECT_EQ(m.ints[1], 55);
    EXPECT_EQ(m.group, 0);
    EXPECT_TRUE(m.resize);
    EXPECT_EQ(m.values, (std::vector<double>{2, 4, 6}));
    EXPECT_EQ(b->getElementCount(0), 1);
    drain();
    EXPECT_EQ(b->getElementCount(0), 3);
    // A source group that does not exist empties the target.
    b->sendChange(7, 0, -1);
    // The change is still sent, with no elements and a resize, so copying from a missing group
    // clears the target.
    EXPECT_EQ(base->named("change-param").at(1).count, 0);
}

// ---------------------------------------------------------------------------
// Undo steps

TEST_F(ParamBridgeTest, BeginChangeOpensOneStepAtATime) {
    CParamBridge* b = bridge("gain");
    base->log.clear();
    b->beginChange(1, false, -1, nullptr, false);
    const int32_t first = b->getUndoId();
    ASSERT_NE(first, -1);
    // A bridge holds one step at most. Beginning again without a submit removes the first step on
    // the audio side before the next one is created, so an abandoned step doesn't stay behind.
    b->beginChange(1, true, 4, nullptr, false);
    ASSERT_EQ(base->names(), (std::vector<std::string>{"create-undo-data", "remove-undo-data", "create-undo-data"}));
    EXPECT_EQ(base->log[0].text, "Gain change (Rear)");
    EXPECT_EQ(base->log[0].ints, (std::vector<int32_t>{first, 0, -1}));
    EXPECT_EQ(base->log[1].ints, (std::vector<int32_t>{first}));
    EXPECT_EQ(base->log[2].ints, (std::vector<int32_t>{b->getUndoId(), 1, 4}));

    // Changes go under the step; the submit keeps its text.
    EXPECT_FALSE(b->isChanged());
    const double v = 3.0;
    b->setValues(1, 0, &v, 1);
    EXPECT_TRUE(b->isChanged());
    EXPECT_EQ(base->named("change-param").at(0).ints[1], b->getUndoId());
    base->log.clear();
    const int32_t held = b->getUndoId();
    b->submitUndo();
    // The first submit has given up the id, so the second one finds no step and sends nothing.
    b->submitUndo();
    ASSERT_EQ(base->names(), (std::vector<std::string>{"submit-undo-data"}));
    EXPECT_EQ(base->log[0].ints[0], held);
    // An empty text in the submit leaves the name given at creation in force, as the history entry
    // below shows.
    EXPECT_EQ(base->log[0].text, "");
    EXPECT_EQ(b->getUndoId(), -1);
    drain();
    ASSERT_EQ(client->getUndoHistory().count(), historyBase + 1);
    EXPECT_EQ(utf8(client->getUndoHistory()[historyBase]), "Gain change (Rear)");
}

TEST_F(ParamBridgeTest, UndoTextsNameTheGroups) {
    struct Case {
        const char* param;
        int32_t group;
        std::vector<int32_t> groups;
        const char* text;
    };
    // A list of groups takes the place of the single group: group 2 with the list {1} is named
    // Rear and not Wide. An empty list falls back to the single group. A parameter with a single
    // group gets no group name whatever is passed.
    const Case cases[] = {
        {"gain", 0, {}, "Gain change (Front)"},
        {"gain", 0, {0, 2}, "Gain change (Front, Wide)"},
        {"gain", 2, {1}, "Gain change (Rear)"},
        {"look", 3, {1, 2}, "Look change"},
    };
    CParamBridge* gain = bridge("gain");
    CParamBridge* look = bridge("look");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        base->log.clear();
        CArray<int32_t> groups;
        for (int32_t g : c.groups) groups.add(g);
        (std::string(c.param) == "gain" ? gain : look)->beginChange(c.group, false, -1, &groups, false);
        EXPECT_EQ(base->named("create-undo-data").at(0).text, c.text);
    }
    // A shared step: nothing opened, the changed flag cleared.
    const double v = 1.0;
    gain->setValues(0, 0, &v, 1);
    base->log.clear();
    // With the last argument true the step belongs to someone else, so the bridge creates none and
    // just resets its flag for the new edit.
    gain->beginChange(0, false, -1, nullptr, true);
    EXPECT_TRUE(base->log.empty());
    EXPECT_FALSE(gain->isChanged());
}

TEST_F(ParamBridgeTest, SetUndoIdReplacesOrForgetsTheHeldStep) {
    CParamBridge* b = bridge("gain");
    b->beginChange(0, false, -1, nullptr, false);
    const int32_t own = b->getUndoId();
    const double v = 1.0;
    b->setValues(0, 0, &v, 1);
    base->log.clear();
    // Setting the id already held is a no-op: no message, and the changed flag stays. A different
    // id makes the bridge remove its own step on the audio side and start with a clear flag.
    b->setUndoId(own);
    EXPECT_TRUE(base->log.empty());
    EXPECT_TRUE(b->isChanged());
    b->setUndoId(900);
    ASSERT_EQ(base->names(), (std::vector<std::string>{"remove-undo-data"}));
    EXPECT_EQ(base->log[0].ints[0], own);
    EXPECT_EQ(b->getUndoId(), 900);
    EXPECT_FALSE(b->isChanged());
    base->log.clear();
    // Giving up the id that was handed in sends no message.
    b->setUndoId(-1);
    EXPECT_EQ(b->getUndoId(), -1);
    EXPECT_TRUE(base->log.empty());
}

TEST_F(ParamBridgeTest, ResetsUseTheGivenStepOrOneOfTheirOwn) {
    CParamBridge* b = bridge("gain");
    const double v = 7.0;
    b->setValues(1, 0, &v, 1);

    // A given step, or none wanted: only the reset.
    base->log.clear();
    // The arguments are group, element, undo id, whether to create a step, and whether to use the
    // first element. An id that is given wins over the wish for a step of its own.
    b->reset(1, 0, 42, true, false);
    b->reset(-1, -1, -1, false, true);
    ASSERT_EQ(base->names(), (std::vector<std::string>{"reset-param", "reset-param"}));
    EXPECT_EQ(base->log[0].ints, (std::vector<int32_t>{b->getListenerId(), 1, 0, 42, 0}));
    EXPECT_EQ(base->log[1].ints, (std::vector<int32_t>{b->getListenerId(), -1, -1, -1, 1}));

    // No step held: a step of its own, named after the group, submitted at once.
    b->setValues(1, 0, &v, 1);
    base->log.clear();
    b->reset(1, 0, -1, true, false);
    ASSERT_EQ(base->names(), (std::vector<std::string>{"create-undo-data", "reset-param", "submit-undo-data"}));
    EXPECT_EQ(base->log[0].text, "Gain reset (Rear)");
    // The reset has to carry the id of the step created just before it. The submit follows at once
    // and the bridge holds no step afterwards.
    EXPECT_EQ(base->log[1].ints[3], base->log[0].ints[0]);
    EXPECT_EQ(b->getUndoId(), -1);
    drain();
    EXPECT_EQ(audio("gain", 1), (std::vector<double>{1}));
    EXPECT_EQ(read(b, 1, 0, 1), (std::vector<double>{1}));

    // All groups: no group name.
    base->log.clear();
    b->reset(-1, 0, -1, true, false);
    EXPECT_EQ(base->log.at(0).text, "Gain reset");

    // A held step: the reset joins it.
    b->beginChange(0, false, -1, nullptr, false);
    const int32_t held = b->getUndoId();
    base->log.clear();
    b->reset(0, 0, -1, true, false);
    ASSERT_EQ(base->names(), (std::vector<std::string>{"reset-param"}));
    EXPECT_EQ(base->log[0].ints[3], held);
    // Joining a held step marks it as changed but neither submits nor ends it. That is left to
    // whoever began the step.
    EXPECT_TRUE(b->isChanged());
    EXPECT_EQ(b->getUndoId(), held);
}

TEST_F(ParamBridgeTest, ResetEventReadsItsAttributes) {
    CParamBridge* b = bridge("gain");
    base->log.clear();
    // The same map is used for all three events and gains attributes as it goes. A missing undo-id
    // and the text "none" both arrive as -1; the number 12 is passed on, and with it
    // do-create-undo creates nothing.
    CAttrMap a;
    a.setInt("group", 2);
    a.setInt("element", 0);
    a.setText("use-first-element", "true");
    ASSERT_EQ(takeAll(b->runEvent("reset", &a)), "");
    a.setText("undo-id", "none");
    ASSERT_EQ(takeAll(b->runEvent("reset", &a)), "");
    a.setInt("undo-id", 12);
    a.setText("do-create-undo", "true");
    ASSERT_EQ(takeAll(b->runEvent("reset", &a)), "");
    ASSERT_EQ(base->names(), (std::vector<std::string>{"reset-param", "reset-param", "reset-param"}));
    EXPECT_EQ(base->log[0].ints, (std::vector<int32_t>{b->getListenerId(), 2, 0, -1, 1}));
    EXPECT_EQ(base->log[1].ints[3], -1);
    EXPECT_EQ(base->log[2].ints[3], 12);
}

TEST_F(ParamBridgeTest, DetachingStopsListeningAndDropsTheHeldStep) {
    CParamBridge* b = bridge("gain");
    b->beginChange(0, false, -1, nullptr, false);
    // Both ids are read before the bridge is destroyed, as it can't be asked afterwards.
    const int32_t listener = b->getListenerId(), undo = b->getUndoId();
    base->log.clear();
    b->destroy();
    ASSERT_EQ(base->names(), (std::vector<std::string>{"unlisten-param", "remove-undo-data"}));
    EXPECT_EQ(base->log[0].ints[0], listener);
    EXPECT_EQ(base->log[1].ints[0], undo);
}

// The shipped bridges, loaded into an editor's "ui": one per parameter, each
// listening through the interface client.
TEST_F(ParamBridgeTest, ShippedBridgesListenToTheirParameters) {
    // The cast below picks the bridges out of all the children of "ui", which also holds the
    // interface client.
    audiotest::loadDescription(ui, tesk_desc_bridges);
    std::vector<CParamBridge*> bridges;
    for (int32_t i = 0; i < ui->getChildCount(); ++i)
        if (auto* b = dynamic_cast<CParamBridge*>(ui->getChild(i))) bridges.push_back(b);
    // This count has to change together with the description when a bridge is added or removed.
    EXPECT_EQ(bridges.size(), 94u);
    EXPECT_EQ(base->named("listen-param").size(), bridges.size());
    for (CParamBridge* b : bridges) {
        const std::string name = utf8(b->getName());
        // "-bridge" has seven characters. The rfind at position 0 in the next check is a test for
        // a prefix: it gives 0 only when the path starts with it.
        EXPECT_EQ(name.substr(name.size() - 7), "-bridge");
        EXPECT_EQ(utf8(b->getAttrString("param")).rfind("plugin.modMain.", 0), 0u) << name;
        EXPECT_NE(b->getListenerId(), -1) << name;
    }
    // Pairs whose bridge name can't be derived from the parameter path by a simple rule, such as
    // globmeter-rmstime for meter-rmstime.
    const std::pair<const char*, const char*> examples[] = {
        {"bypass", "bypass-enable"},
        {"main-winsize", "main-window-size"},
        {"group-names", "io-params.group-names"},
        {"spectrum-secenable", "modTESK.spectrum-params.secenable"},
        {"outmeter-type", "modTESK.outmeter-type"},
        {"host-offline", "host-offline"},
        {"globmeter-rmstime", "meter-rmstime"},
        {"eq-curve", "modTESK.eq-params.curve"},
        {"eq-curve5", "modTESK.eq-params.curve5"},
    };
    for (const auto& e : examples) {
        CObject* b = ui->findChild((std::string(e.first) + "-bridge").c_str());
        ASSERT_NE(b, nullptr) << e.first;
        EXPECT_EQ(utf8(b->getAttrString("param")), std::string("plugin.modMain.") + e.second);
    }
    // The one parameter that this instance also defines gets its information.
    drain();
    auto* names = static_cast<CParamBridge*>(ui->findChild("group-names-bridge"));
    ASSERT_TRUE(names->hasParamInfo());
    CString text;
    names->formatValueText(0, 1, 0, text, 0);
    EXPECT_EQ(utf8(text), "Rear");
}

// ---------------------------------------------------------------------------
// Undo collector

class UndoCollectorTest : public ParamBridgeTest {
protected:
    // The bridges get their information first, since a UI parameter on a bridge without it does
    // not join the collector. Setting the client already opens a step, so the tests start with a
    // valid undo id and its create message is cleared from the log.
    void SetUp() override {
        ParamBridgeTest::SetUp();
        gain = bridge("gain");
        band = bridge("band");
        look = bridge("look");
        undo.setClient(client);
        base->log.clear();
    }
    void TearDown() override {
        // The collector refers to the client and to bridges in the editor tree, so it has to let
        // go of them before the base fixture takes the trees down.
        undo.release();
        ParamBridgeTest::TearDown();
    }
    // A gesture step as the drag engine runs it: the parameter joins the
    // collector at its first change.
    void change(CUIParam* p, double normalized) {
        // Joining comes before the write, because it lends the collector's undo id to the bridge
        // and the change message carries whatever id the bridge holds then. The last argument of
        // beginEdit marks the step as shared, so the bridge creates none of its own. Two values
        // are set to suit band as well as gain.
        undo.addUIParam(p);
        CUIParamValues v;
        v[0] = normalized;
        v[1] = normalized;
        p->beginEdit(false, -1, nullptr, true);
        p->setNormalizedValues(0, -1, v);
        p->endEdit(true);
    }

    CParamBridge* gain = nullptr;
    CParamBridge* band = nullptr;
    CParamBridge* look = nullptr;
    CUndoCollector undo;
};

TEST_F(UndoCollectorTest, AGestureOverSeveralParametersIsOneStep) {
    const int32_t step = undo.getUndoId();
    ASSERT_NE(step, -1);
    change(uiParam(gain, 0), 0.5);
    change(uiParam(band, 0), 0.5);
    ASSERT_EQ(base->named("change-param").size(), 2u);
    for (const Msg& m : base->named("change-param")) EXPECT_EQ(m.ints[1], step);
    EXPECT_TRUE(base->named("create-undo-data").empty());
    base->log.clear();
    // A commit ends one step and opens the next at once, so the collector is ready for another
    // gesture. With no text given, the step is named after the first parameter that changed,
    // although band changed too.
    undo.commit("");
    ASSERT_EQ(base->names(), (std::vector<std::string>{"submit-undo-data", "create-undo-data"}));
    EXPECT_EQ(base->log[0].ints[0], step);
    EXPECT_EQ(base->log[0].text, "Gain change (Front)");
    EXPECT_EQ(base->log[1].ints, (std::vector<int32_t>{undo.getUndoId(), 0, -1}));
    EXPECT_EQ(gain->getUndoId(), -1);
    EXPECT_EQ(undo.paramCount(), 0);
    drain();
    ASSERT_EQ(client->getUndoHistory().count(), historyBase + 1);
    EXPECT_EQ(utf8(client->getUndoHistory()[historyBase]), "Gain change (Front)");
}

TEST_F(UndoCollectorTest, StepNamesFromTheChanges) {
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, int32_t>> changes;  // bridge, group
        const char* text;
        const char* expected;
    };
    // The caller's text is used when several parameters changed; a single parameter keeps its own
    // name. Groups come in ascending order in separate brackets, so changes in 1 and then 0 give
    // "(Front) (Rear)". A parameter with a single group names none by itself, but next to one with
    // groups its group 0 counts and adds "(Front)".
    const Case cases[] = {
        {"two parameters, caller's text", {{"gain", 0}, {"band", 0}}, "Control point add", "Control point add (Front)"},
        {"one parameter, caller's text", {{"gain", 1}}, "Control point add", "Gain change (Rear)"},
        {"one parameter in two groups", {{"gain", 1}, {"gain", 0}}, "", "Gain change (Front) (Rear)"},
        {"single-group only", {{"look", 2}}, "", "Look change"},
        {"single-group with another", {{"look", 0}, {"gain", 2}}, "", "Look change (Front) (Wide)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& ch : c.changes) {
            CParamBridge* b = std::string(ch.first) == "gain" ? gain : std::string(ch.first) == "band" ? band : look;
            change(uiParam(b, ch.second), 0.25);
        }
        base->log.clear();
        undo.commit(c.text);
        EXPECT_EQ(base->named("submit-undo-data").at(0).text, c.expected);
    }
}

TEST_F(UndoCollectorTest, AClickWithoutChangesRemovesTheStep) {
    const int32_t step = undo.getUndoId();
    // The parameter joins without being written to. Its bridge reports no change, so the commit
    // removes the step instead of leaving an empty entry in the undo history.
    undo.addUIParam(uiParam(gain, 0));
    base->log.clear();
    undo.commit("");
    ASSERT_EQ(base->names(), (std::vector<std::string>{"remove-undo-data", "create-undo-data"}));
    EXPECT_EQ(base->log[0].ints[0], step);
    EXPECT_NE(undo.getUndoId(), step);
}

TEST_F(UndoCollectorTest, FinishDropsTheStepButKeepsTheChanges) {
    change(uiParam(gain, 0), 0.5);
    base->log.clear();
    // Differs from a commit in that a changed step is removed as well. The values already sent
    // stay: 0.5 of gain's range is 5.
    undo.finish();
    EXPECT_EQ(base->names(), (std::vector<std::string>{"remove-undo-data", "create-undo-data"}));
    EXPECT_EQ(audio("gain", 0), (std::vector<double>{5}));
    drain();
    EXPECT_EQ(client->getUndoHistory().count(), historyBase);
}

TEST_F(UndoCollectorTest, RestartOpensOneMergeableStep) {
    change(uiParam(gain, 0), 0.5);
    base->log.clear();
    undo.restart();
    ASSERT_EQ(base->names(), (std::vector<std::string>{"submit-undo-data", "create-undo-data"}));
    // The 1 in the middle is the mergeable flag, which a commit leaves at 0 for the step it opens.
    EXPECT_EQ(base->log[1].ints, (std::vector<int32_t>{undo.getUndoId(), 1, -1}));
}

TEST_F(UndoCollectorTest, AParameterJoinsOnceAndGivesUpItsOwnStep) {
    CUIParam* p = uiParam(gain, 0);
    gain->beginChange(0, false, -1, nullptr, false);
    const int32_t own = gain->getUndoId();
    base->log.clear();
    // The bridge can hold one id, so joining first removes the step it had opened itself and then
    // lends it the collector's. The second call finds the parameter already present and sends
    // nothing.
    undo.addUIParam(p);
    undo.addUIParam(p);
    EXPECT_EQ(undo.paramCount(), 1);
    ASSERT_EQ(base->names(), (std::vector<std::string>{"remove-undo-data"}));
    EXPECT_EQ(base->log[0].ints[0], own);
    EXPECT_EQ(gain->getUndoId(), undo.getUndoId());
    EXPECT_FALSE(undo.isAllSingleGroup());

    // Released without a message.
    base->log.clear();
    undo.release();
    EXPECT_EQ(gain->getUndoId(), -1);
    EXPECT_EQ(undo.paramCount(), 0);
    EXPECT_TRUE(base->log.empty());
}

// A parameter destroyed during the gesture leaves the collector; its bridge's
// change still names the step and the bridge is released.
TEST_F(UndoCollectorTest, AParameterDestroyedDuringTheGestureKeepsItsChange) {
    CUIParam* p = uiParam(gain, 1);
    CUIParam* q = uiParam(band, 0);
    change(p, 0.5);
    undo.addUIParam(q);
    p->getOwner()->destroy();
    q->getOwner()->destroy();
    // Both entries are still counted although their UI parameters are gone. The commit works from
    // them: gain's change names the step, and band, which joined without a change, is released
    // too.
    EXPECT_EQ(undo.paramCount(), 2);
    base->log.clear();
    undo.commit("");
    ASSERT_EQ(base->names(), (std::vector<std::string>{"submit-undo-data", "create-undo-data"}));
    EXPECT_EQ(base->log[0].text, "Gain change (Rear)");
    EXPECT_EQ(gain->getUndoId(), -1);
    EXPECT_EQ(band->getUndoId(), -1);
}

// The bridge lent the step is released, whatever the parameter is bound to
// by then; a bridge that is gone or lost its information is skipped.
TEST_F(UndoCollectorTest, TheBridgeLentTheStepIsTheOneReleased) {
    CUIParam* p = uiParam(gain, 0);
    change(p, 0.5);
    // From here on p points to band while gain still holds the lent id. Asking the parameter for
    // its bridge at commit time would release the wrong one and leave gain tied to a finished
    // step.
    ASSERT_EQ(takeAll(p->setAttribute("bridge", band->getFullName(), true)), "");
    CUIParam* q = uiParam(look, 0);
    change(q, 0.5);
    run(Bytes().str("update-param-info").i32(look->getListenerId()).i32(0).i32(0));
    ASSERT_FALSE(look->hasParamInfo());
    CUIParam* r = uiParam(bridge("wide"), 0);
    change(r, 0.5);
    // The bridge goes away while the collector still has an entry for it, so the commit must be
    // able to notice that before using it.
    r->getBridge()->destroy();
    base->log.clear();
    undo.commit("");
    EXPECT_EQ(base->log.at(0).text, "Gain change (Front)");
    EXPECT_EQ(gain->getUndoId(), -1);
    EXPECT_EQ(band->getUndoId(), -1);
    EXPECT_EQ(look->getUndoId(), -1);
    EXPECT_EQ(p->getBridge(), band);
}

TEST_F(UndoCollectorTest, ParametersWithoutInformationDoNotJoin) {
    CParamBridge* pending = bridge("wide", false);
    undo.addUIParam(uiParam(pending, 0));
    // A null parameter is accepted and ignored, so callers need no check of their own.
    undo.addUIParam(nullptr);
    EXPECT_EQ(undo.paramCount(), 0);
    EXPECT_EQ(pending->getUndoId(), -1);
    base->log.clear();
    undo.commit("");
    // A commit with no parameters still replaces the step: the open one is removed as unchanged
    // and a fresh one is created.
    EXPECT_EQ(base->names(), (std::vector<std::string>{"remove-undo-data", "create-undo-data"}));
}
