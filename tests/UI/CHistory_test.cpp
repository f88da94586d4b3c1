// The undo history view against a client on a real link: buttons from the
// mirrored history, requests for other positions, the selector of the log,
// a missing client and missing or wrong children.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Audio/CAudioInterfaceClient.h"
#include "Audio/LinkTestUtil.h"
#include "Audio/SharedDescription.h"
#include "Other/CParamInterfaceUni.h"
#include "UI/CValueList.h"
#include "UI/Controls/CHistory.h"
#include "UI/UIClassTable.h"
#include "UI/ViewTestUtil.h"
#include "support/ErrorText.h"
#include "support/LogCapture.h"
#include "support/Utf8.h"

// Drives the view from both ends of a link. report() writes a history as the audio side would, the
// client mirrors it, and the tests read the view's buttons and list. The other way, runEvent()
// fires the view's handlers and requests() decodes what arrived at the recorder. The recorder
// sends no answer, so the mirrored position moves only when a test calls report() again.
extern const unsigned char tesk_desc_title_views_test[];

using namespace qel;
using linktest::Bytes;
using qeltest::takeAll;
using qeltest::utf8;

namespace {

// The audio side's end: keeps the history requests.
class CHistoryBase : public linktest::CMessageRecorderEnd {
public:
    static void registerHandlers(CClassInfo* info) {
        static const char* const names[] = {"request-undo-history", "set-undo-history-pos"};
        registerNames(info, names);
    }
};

class HistoryTest : public linktest::CLinkFixture {
protected:
    // The order matters: classes before the objects made from them, the base object before a
    // client can talk to it, and the connector before the client that refers to it.
    void SetUp() override {
        static const CClassIdEntry table[] = {
            {"test:history-base", createObjectOf<CHistoryBase>, CHistoryBase::registerHandlers},
            {nullptr, nullptr, nullptr},
        };
        // SetUp runs for each test, but the static initializer registers the classes once per
        // process. A failure is kept in the flag, so the later tests stop at the assertion too.
        static const bool ui = [] {
            registerClasses(table);
            return takeAll(registerClassTable(uiClassTable())) == "";
        }();
        ASSERT_TRUE(ui);
        CLinkFixture::SetUp();
        base = static_cast<CHistoryBase*>(linktest::make(plugin, "test:history-base", "base"));
        baseConnector->setBaseObject(base);

        uiObject = openEditorTree(&editor);
        audiotest::loadDescription(editor, tesk_desc_title_views_test);
        linktest::make(uiObject, "ui:window-shared-data", "window-shared-data");
        viewtest::makeTestPalette(uiObject);
        const CAttrMap connectorAttrs = linktest::clientConnectorAttrs();
        linktest::make(uiObject, "other:param-interface-client-connector-uni", "interface-client-connector",
                       &connectorAttrs);
        CAttrMap clientAttrs;
        // The client finds its connector by this path, so it must match the name given to the
        // connector above.
        clientAttrs.setString("client-connector", "^interface-client-connector");
        client = static_cast<CAudioInterfaceClient*>(
            linktest::make(uiObject, "audio:interface-client", "interface-client", &clientAttrs));
        CAttrMap rootAttrs;
        rootAttrs.setString("is-root-view", "true");
        rootAttrs.setString("window", "win");
        main = linktest::make(uiObject, "ui:view", "main", &rootAttrs);
        // Drops whatever setup caused to be sent, so a test sees its own requests only.
        base->received.clear();
    }

    // The audio side reports a history; the client's timer delivers it.
    void report(int32_t position, const std::vector<std::string>& texts) {
        // Message layout: name, position, number of texts, then the texts in order. For position 2
        // of kThree the two numbers are 2 and 3.
        Bytes b = Bytes().str("update-undo-history").i32(position).i32(static_cast<int32_t>(texts.size()));
        for (const std::string& t : texts) b.str(t);
        CWriteSeqBuffer buffer;
        // A failing ASSERT in this helper leaves report() only; the calling test goes on.
        ASSERT_EQ(takeAll(buffer.write(b.s.data(), static_cast<int32_t>(b.s.size()))), "");
        CParamMessage m;
        m.assign(buffer);
        baseConnector->sendToClient(kParamMessageAllClients, m);
        // Until the loop's time moves on, the client still holds the previous history, so the wait
        // belongs to the report.
        loop.advance(0.03);
    }
    // Null if the object could not be made or is not a CHistory; callers assert on it before use.
    CHistory* history(const char* tag = "test:history") {
        return dynamic_cast<CHistory*>(linktest::make(main, tag, "history"));
    }
    // Gives the raw attribute text rather than a flag, so a value nobody has overwritten can be
    // told from a 0 or 1.
    static std::string disabled(CHistory* h) {
        return "undo " + utf8(h->undoButton->getAttrString("is-disabled")) + " redo " +
               utf8(h->redoButton->getAttrString("is-disabled"));
    }
    // The positions asked for since the last call.
    std::vector<int32_t> requests() {
        std::vector<int32_t> out;
        for (const std::string& b : base->received) {
            if (linktest::messageName(b) != "set-undo-history-pos") continue;
            // The position is the last four bytes, low byte first: FD FF FF FF gives 0xFFFFFFFD,
            // which is -3. The top byte is shifted as unsigned because 0xFF << 24 does not fit an
            // int.
            const std::string field = b.substr(b.size() - 4);
            out.push_back(static_cast<int32_t>(static_cast<uint8_t>(field[0]) | static_cast<uint8_t>(field[1]) << 8 |
                                               static_cast<uint8_t>(field[2]) << 16 |
                                               static_cast<uint32_t>(static_cast<uint8_t>(field[3])) << 24));
        }
        // Also discards the messages skipped above, so each call starts from an empty record.
        base->received.clear();
        return out;
    }

    CHistoryBase* base = nullptr;
    CObject* editor = nullptr;
    CObject* uiObject = nullptr;
    CObject* main = nullptr;
    CAudioInterfaceClient* client = nullptr;
};

// Index 0 is the start of the history and index 2 the newest step, so positions 0 to 2 are in
// range.
const std::vector<std::string> kThree = {"Undo history start", "Gain", "Mode"};

}  // namespace

TEST_F(HistoryTest, ButtonsFollowTheReportedPosition) {
    CHistory* h = history();
    ASSERT_NE(h, nullptr);
    struct Case {
        int32_t position;
        std::vector<std::string> texts;
        const char* expected;
    };
    // Undo is disabled at position 0 and redo at the last index, here 2. A position outside the
    // list, such as -1 or 0 of an empty list, disables both. The cases run on one view, so each
    // report must replace the list before it, also when it shrinks from three texts to none.
    const Case cases[] = {
        {2, kThree, "undo 0 redo 1"},  {0, kThree, "undo 1 redo 0"}, {1, kThree, "undo 0 redo 0"},
        {-1, kThree, "undo 1 redo 1"}, {0, {}, "undo 1 redo 1"},     {0, {"Undo history start"}, "undo 1 redo 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.position) + " of " + std::to_string(c.texts.size()));
        report(c.position, c.texts);
        EXPECT_EQ(disabled(h), c.expected);
        ASSERT_EQ(h->historyList->getItemCount(), static_cast<int32_t>(c.texts.size()));
        for (size_t i = 0; i < c.texts.size(); ++i)
            EXPECT_EQ(utf8(h->historyList->getValues()[static_cast<int32_t>(i)]), c.texts[i]);
    }
}

TEST_F(HistoryTest, ABoundViewShowsTheHistoryTheClientHoldsAlready) {
    // Sent before the view exists, so the view can only get this history from the client when it
    // is made.
    report(2, kThree);
    CHistory* h = history();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->historyList->getItemCount(), 3);
    EXPECT_EQ(disabled(h), "undo 0 redo 1");
}

TEST_F(HistoryTest, ClicksAndChoicesAskTheAudioSideAndChangeNothingLocally) {
    CHistory* h = history();
    ASSERT_NE(h, nullptr);
    report(2, kThree);
    ASSERT_EQ(takeAll(h->runEvent("undo-clicked")), "");
    // Undo asks for 2 - 1 = 1. The client stays at 2 and the buttons stay as they were, because no
    // new report has come back.
    EXPECT_EQ(requests(), std::vector<int32_t>{1});
    EXPECT_EQ(client->getUndoHistoryPos(), 2);
    EXPECT_EQ(disabled(h), "undo 0 redo 1");

    report(0, kThree);
    ASSERT_EQ(takeAll(h->runEvent("redo-clicked")), "");
    // The redo before it asked for 0 + 1 = 1 but left the client at 0, so this move asks for 0 - 3
    // = -3. The view passes the value on without limiting it to the list.
    h->moveHistoryPos(-3);
    EXPECT_EQ(requests(), (std::vector<int32_t>{1, -3}));

    CAttrMap choice;
    choice.setString("index", "2");
    ASSERT_EQ(takeAll(h->runEvent("popup-result", &choice)), "");
    // A result without an index is read as 0 and still sends a request.
    CAttrMap none;
    ASSERT_EQ(takeAll(h->runEvent("popup-result", &none)), "");
    EXPECT_EQ(requests(), (std::vector<int32_t>{2, 0}));
}

TEST_F(HistoryTest, TheLogSelectorShowsTheCurrentPosition) {
    CHistory* h = history("test:history-log");
    ASSERT_NE(h, nullptr);
    ASSERT_NE(h->selectButton, nullptr);
    report(1, kThree);
    EXPECT_EQ(utf8(h->selectButton->getAttrString("selected-item")), "1");
    CAttrMap choice;
    // The index is sent as the position itself, not added to the current one: from position 1 the
    // request is 3, not 4. It is past the last entry of kThree and goes out all the same.
    choice.setString("index", "3");
    ASSERT_EQ(takeAll(h->runEvent("popup-result", &choice)), "");
    EXPECT_EQ(requests(), std::vector<int32_t>{3});
}

TEST_F(HistoryTest, WithoutAClientNothingIsSentOrChanged) {
    // Starts before the view is made, so messages from its creation are caught as well.
    qeltest::CLogCapture log;
    CHistory* h = history("test:history-no-client");
    ASSERT_NE(h, nullptr);
    report(2, kThree);
    for (const char* event : {"undo-clicked", "redo-clicked", "history-change"})
        EXPECT_EQ(takeAll(h->runEvent(event)), "") << event;
    CAttrMap choice;
    choice.setString("index", "1");
    EXPECT_EQ(takeAll(h->runEvent("popup-result", &choice)), "");
    EXPECT_EQ(requests(), std::vector<int32_t>{});
    // The position logic writes 0 or 1, so a 5 in both attributes shows that neither the report
    // nor an event touched the buttons.
    EXPECT_EQ(disabled(h), "undo 5 redo 5");
    EXPECT_TRUE(log.contains("Target object not found"));
}

TEST_F(HistoryTest, MissingOrWrongChildrenFailInit) {
    struct Case {
        const char* tag;
        const char* message;
    };
    // The message tells a child that is absent from one that exists with the wrong type.
    const Case cases[] = {
        {"test:history-no-select", "Unable to find object"},
        {"test:history-bad-list", "Incompatible type of object"},
    };
    for (const Case& c : cases) {
        CObject* made = nullptr;
        // Calls createChild directly because the test needs the text of the error, which must also
        // name the class that refused.
        const std::string error = takeAll(main->createChild(&made, CString(c.tag), CString("broken"), false));
        EXPECT_NE(error.find(c.message), std::string::npos) << c.tag << ": " << error;
        EXPECT_NE(error.find("CHistory"), std::string::npos) << error;
    }
}
