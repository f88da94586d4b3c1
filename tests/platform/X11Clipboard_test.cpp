/*
 * Tests the X11 clipboard service from both sides of the CLIPBOARD selection: text written through
 * it is requested over a second connection, and text owned by a COtherOwner is read through it.
 * The fixture sets DISPLAY and its own main loop before it installs the service, and uninstalls
 * before it puts the old loop back, because the service watches its connection on that loop.
 * Requests leave through ask and return through collect, which runs the loop passes that let the
 * service answer, unless the loop has a thread. COtherOwner answers from a thread of its own,
 * since a read blocks the calling one.
 */
#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Clipboard.h"
#include "platform/MainLoop.h"
#include "platform/linux/X11Clipboard.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include "XvfbServer.h"
#include "support/EnvScope.h"

using namespace qel::platform;

using qeltest::CEnvScope;
using qeltest::CXvfbServer;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Chosen to tell the encodings apart: ü and ß exist in Latin-1 and € does not, so the 11 UTF-8
// bytes become 7 as STRING, the last a question mark. The literal is split because the "e" would
// otherwise be taken as a further digit of the hex escape.
const std::string kText =
    "Gr\xC3\xBC\xC3\x9F"
    "e \xE2\x82\xAC";  // "Grüße €"

// ---- without a server ----

TEST(X11ClipboardNoDisplay, InstallFailsAndTheMemoryClipboardStays) {
    // Starts from the memory clipboard, whatever ran before in this process.
    x11::uninstallClipboard();
    const char* names[] = {nullptr, ":199"};
    for (const char* name : names) {
        SCOPED_TRACE(name ? name : "(unset)");
        CEnvScope display("DISPLAY", name);
        std::string error;
        EXPECT_FALSE(x11::installClipboard(error));
        EXPECT_NE(error.find("No X display"), std::string::npos) << error;
        EXPECT_EQ(clipboardService(), memoryClipboard());
    }
}

// ---- another program on the same server ----

// Owns CLIPBOARD from a connection and thread of its own and answers requests
// the way it is told.
class COtherOwner {
public:
    // utf8 and latin1Only serve one target and refuse the others. incr, wrongFormat and tooLarge
    // answer whichever target is asked. refuseAll sends a refusal, while silent sends nothing, so
    // the reader can only time out.
    enum class Answer { utf8, latin1Only, incr, wrongFormat, refuseAll, tooLarge, silent };

    // Ownership is settled by the XSync before the thread starts, so a read right after
    // construction finds this owner. From then on only the thread uses the connection, until the
    // destructor has joined it. If the open fails no thread starts and owns() stays false.
    COtherOwner(const std::string& name, Answer answer, const std::string& text) : m_answer(answer), m_text(text) {
        m_display = XOpenDisplay(name.c_str());
        if (!m_display) return;
        m_window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 1, 1, 0, 0, 0);
        m_clipboard = XInternAtom(m_display, "CLIPBOARD", False);
        m_utf8 = XInternAtom(m_display, "UTF8_STRING", False);
        m_incr = XInternAtom(m_display, "INCR", False);
        XSetSelectionOwner(m_display, m_clipboard, m_window, CurrentTime);
        XSync(m_display, False);
        m_thread = std::thread([this] { serve(); });
    }
    ~COtherOwner() {
        // The order matters: the flag ends serve() at its next turn, the join waits for that, and
        // only then may the connection close. Closing it destroys the window and with it the
        // ownership, so the next owner or the empty-clipboard check starts clean.
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        if (m_display) XCloseDisplay(m_display);
    }

    bool owns() const { return m_display && m_thread.joinable(); }
    // Hands out a copy made under the lock, because the serving thread may be appending.
    std::vector<Atom> asked() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_asked;
    }

private:
    void serve() {
        while (!m_stop) {
            // Events that Xlib has already read off the socket sit in its queue, where poll()
            // cannot see them, so the queue is emptied before each wait.
            while (XPending(m_display) > 0) {
                XEvent event;
                XNextEvent(m_display, &event);
                if (event.type == SelectionRequest) reply(event.xselectionrequest);
                // In an INCR transfer the requestor deletes the property to ask for more. Window
                // and atom are compared so that other deletions do not push a piece out early.
                if (event.type == PropertyNotify && event.xproperty.state == PropertyDelete && m_piecesLeft &&
                    event.xproperty.window == m_pieceRequestor && event.xproperty.atom == m_pieceProperty)
                    sendPiece();
            }
            // The 10 ms limit lets the loop notice m_stop even when no event arrives.
            pollfd p{ConnectionNumber(m_display), POLLIN, 0};
            poll(&p, 1, 10);
        }
    }

    // Notes the target, stores the data on the requestor's window as m_answer says, then sends the
    // SelectionNotify that ends the request. The target is noted before the silent case returns,
    // so unanswered requests are listed too.
    void reply(const XSelectionRequestEvent& r) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_asked.push_back(r.target);
        }
        if (m_answer == Answer::silent) return;
        const auto* text = reinterpret_cast<const unsigned char*>(m_text.data());
        const int size = static_cast<int>(m_text.size());
        bool given = true;
        switch (m_answer) {
            case Answer::utf8:
                given = r.target == m_utf8;
                if (given) XChangeProperty(m_display, r.requestor, r.property, m_utf8, 8, PropModeReplace, text, size);
                break;
            case Answer::latin1Only:
                given = r.target == XA_STRING;
                if (given)
                    XChangeProperty(m_display, r.requestor, r.property, XA_STRING, 8, PropModeReplace, text, size);
                break;
            case Answer::incr: {
                // The text follows in pieces, each once the requestor deleted the last.
                const long total = size;
                // Must come before the INCR property is written: the requestor may delete it at
                // once, and a deletion that is not reported here would leave the transfer waiting
                // for its first piece.
                XSelectInput(m_display, r.requestor, PropertyChangeMask);
                // Xlib takes format 32 data as an array of long, whatever the width of long, which
                // is why the total is held in one.
                XChangeProperty(m_display, r.requestor, r.property, m_incr, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(&total), 1);
                m_pieceRequestor = r.requestor;
                m_pieceProperty = r.property;
                m_pieceOffset = 0;
                m_piecesLeft = true;
                break;
            }
            case Answer::wrongFormat:
                // Lengths count units of the format, so "abcd" goes out as two 16-bit units. The
                // type is the one asked for; only the format is unusual.
                XChangeProperty(m_display, r.requestor, r.property, r.target, 16, PropModeReplace, text, size / 2);
                break;
            case Answer::tooLarge: {
                // Over 16 MiB, in two requests that each fit.
                const std::vector<unsigned char> half(9 << 20, 'x');
                XChangeProperty(m_display, r.requestor, r.property, m_utf8, 8, PropModeReplace, half.data(),
                                static_cast<int>(half.size()));
                // Appending keeps the first half, so the property ends up at 2 x 9 MiB = 18 MiB.
                XChangeProperty(m_display, r.requestor, r.property, m_utf8, 8, PropModeAppend, half.data(),
                                static_cast<int>(half.size()));
                break;
            }
            // silent has already returned above and is listed only to complete the switch.
            case Answer::refuseAll:
            case Answer::silent:
                given = false;
                break;
        }
        XEvent n = {};
        n.xselection.type = SelectionNotify;
        n.xselection.requestor = r.requestor;
        n.xselection.selection = r.selection;
        n.xselection.target = r.target;
        n.xselection.time = r.time;
        // A property of None tells the requestor that it was refused.
        n.xselection.property = given ? r.property : None;
        // With an empty event mask the server delivers the event to the client that created the
        // window, whatever that client has selected.
        XSendEvent(m_display, r.requestor, False, NoEventMask, &n);
        XFlush(m_display);
    }

    // The next piece of an INCR transfer; the empty piece ends it.
    void sendPiece() {
        // With 1 MiB of text this sends 16 full pieces; the 17th call finds nothing left, writes
        // the empty piece and clears m_piecesLeft. The first call answers the deletion of the INCR
        // property itself.
        constexpr size_t kPiece = 64 << 10;
        const size_t n = std::min(kPiece, m_text.size() - m_pieceOffset);
        XChangeProperty(m_display, m_pieceRequestor, m_pieceProperty, m_utf8, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(m_text.data() + m_pieceOffset), static_cast<int>(n));
        m_pieceOffset += n;
        if (n == 0) m_piecesLeft = false;
        XFlush(m_display);
    }

    const Answer m_answer;
    const std::string m_text;
    // The piece fields describe the one transfer under way. Only the serving thread touches them,
    // so they need no lock.
    Window m_pieceRequestor = 0;
    Atom m_pieceProperty = None;
    size_t m_pieceOffset = 0;
    bool m_piecesLeft = false;
    Display* m_display = nullptr;
    Window m_window = 0;
    Atom m_clipboard = None;
    Atom m_utf8 = None;
    Atom m_incr = None;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    // Guards m_asked, which the serving thread fills and the test reads.
    std::mutex m_mutex;
    std::vector<Atom> m_asked;
};

// ---- X11, against a server of the test's own ----

class X11Clipboard : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_server.start(170, 210, "320x240x24"); }
    static void TearDownTestSuite() { s_server.stop(); }

    // A skip or a failed assertion can leave this half done, and TearDown still runs. m_loopSet,
    // m_installed and the null m_other tell it what there is to undo.
    void SetUp() override {
        if (!s_server.skip().empty()) GTEST_SKIP() << s_server.skip();
        ASSERT_TRUE(s_server.failure().empty()) << s_server.failure();
        m_env.reset(new CEnvScope("DISPLAY", s_server.display().c_str()));
        m_previousLoop = setMainLoop(&m_loop);
        m_loopSet = true;
        std::string error;
        ASSERT_TRUE(x11::installClipboard(error)) << error;
        m_installed = true;

        m_other = XOpenDisplay(s_server.display().c_str());
        ASSERT_NE(m_other, nullptr);
        m_otherWindow = XCreateSimpleWindow(m_other, DefaultRootWindow(m_other), 0, 0, 1, 1, 0, 0, 0);
        m_clipboard = XInternAtom(m_other, "CLIPBOARD", False);
        m_utf8 = XInternAtom(m_other, "UTF8_STRING", False);
        m_targets = XInternAtom(m_other, "TARGETS", False);
        m_textAtom = XInternAtom(m_other, "TEXT", False);
        m_property = XInternAtom(m_other, "OTHER_PROGRAM", False);
        XSync(m_other, False);
    }

    void TearDown() override {
        // The test with a loop thread leaves it running. It is stopped first, so that no pass is
        // at work while the service is taken down.
        if (m_loop.hasThread()) m_loop.stopThread();
        if (m_installed) x11::uninstallClipboard();  // before the loop it watches on goes
        if (m_loopSet) setMainLoop(m_previousLoop);
        if (m_other) XCloseDisplay(m_other);
        m_env.reset();
    }

    bool write(const std::string& text) {
        return clipboardService()->writeUtf8(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    }

    struct CReply {
        bool answered = false;
        Atom property = None;  // None: refused
        Atom type = None;
        int format = 0;
        Bytes bytes;              // format 8
        std::vector<Atom> atoms;  // format 32
    };

    // Another program asks for CLIPBOARD as `target` into `property` of
    // `window`. Runs loop passes meanwhile unless the loop has its own thread.
    CReply request(Atom target, Atom property) {
        // Suits tests with nothing to do between question and answer; the others call ask and
        // collect themselves.
        ask(target, property);
        return collect();
    }
    void ask(Atom target, Atom property, Time time = CurrentTime) {
        // The XSync returns once the server has handled the request, so it has been passed on to
        // the owner before the test takes its next step.
        XConvertSelection(m_other, m_clipboard, target, property, m_otherWindow, time);
        XSync(m_other, False);
    }
    // The server's time now, as the other program learns it.
    Time serverTime() {
        // Appending zero bytes leaves the value as it was but still raises a PropertyNotify, which
        // carries the server's time. Events are switched off again before the property is deleted,
        // so that the deletion does not queue one that a later call would take for its own.
        XSelectInput(m_other, m_otherWindow, PropertyChangeMask);
        static const unsigned char kNone = 0;
        XChangeProperty(m_other, m_otherWindow, m_property, XA_INTEGER, 8, PropModeAppend, &kNone, 0);
        XEvent event;
        XWindowEvent(m_other, m_otherWindow, PropertyChangeMask, &event);
        XSelectInput(m_other, m_otherWindow, NoEventMask);
        XDeleteProperty(m_other, m_otherWindow, m_property);
        XSync(m_other, False);
        return event.xproperty.time;
    }
    CReply collect() {
        const Window window = m_otherWindow;
        CReply reply;
        XEvent event;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        // Waits up to 3 s and returns with answered false if nothing came, which differs from a
        // refusal: there answered is true and property None. Without a loop thread the passes must
        // run here, or the service would have no chance to answer.
        while (!XCheckTypedWindowEvent(m_other, window, SelectionNotify, &event)) {
            if (std::chrono::steady_clock::now() > deadline) return reply;
            if (!m_loop.hasThread()) m_loop.runOnePass();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        reply.answered = true;
        reply.property = event.xselection.property;
        if (reply.property == None) return reply;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        // The length counts 32-bit units, so 8 << 20 allows 32 MiB. True deletes the property once
        // it is read whole, which leaves m_property free for the next request.
        if (XGetWindowProperty(m_other, window, reply.property, 0, 8 << 20, True, AnyPropertyType, &reply.type,
                               &reply.format, &count, &after, &data) != Success)
            return reply;
        if (reply.format == 8) reply.bytes.assign(data, data + count);
        // Xlib returns format 32 items as longs, the width of Atom, so they can be read as an
        // array of atoms.
        if (reply.format == 32)
            for (unsigned long i = 0; i < count; ++i) reply.atoms.push_back(reinterpret_cast<Atom*>(data)[i]);
        if (data) XFree(data);
        return reply;
    }

    // Runs loop passes until the events our connection has are handled.
    void pump() {
        // For events that bring no reply to wait for: 20 passes with 2 ms between them give the
        // server at least 40 ms to deliver them.
        for (int i = 0; i < 20; ++i) {
            m_loop.runOnePass();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    static CXvfbServer s_server;
    std::unique_ptr<CEnvScope> m_env;
    CMainLoop m_loop;
    CMainLoop* m_previousLoop = nullptr;
    bool m_loopSet = false;
    bool m_installed = false;
    Display* m_other = nullptr;
    Window m_otherWindow = 0;
    Atom m_clipboard = None;
    Atom m_utf8 = None;
    Atom m_targets = None;
    Atom m_textAtom = None;
    Atom m_property = None;
};

CXvfbServer X11Clipboard::s_server;

TEST_F(X11Clipboard, InstallingTwiceKeepsOneServiceAndUninstallRestoresMemory) {
    CClipboard* service = clipboardService();
    EXPECT_NE(service, memoryClipboard());
    std::string error;
    EXPECT_TRUE(x11::installClipboard(error)) << error;
    EXPECT_EQ(clipboardService(), service);
    // A second install that watched again would show two descriptors here.
    EXPECT_EQ(m_loop.watchedFds().size(), 1u);

    x11::uninstallClipboard();
    x11::uninstallClipboard();
    // Tells TearDown that nothing is left to uninstall.
    m_installed = false;
    EXPECT_EQ(clipboardService(), memoryClipboard());
    EXPECT_TRUE(m_loop.watchedFds().empty());
    // A caller that kept the old service gets a failure, not a crash.
    std::vector<CClipboardItem> items;
    EXPECT_FALSE(service->read(items));
    EXPECT_FALSE(service->writeUtf8(reinterpret_cast<const uint8_t*>("a"), 1));
    // Nobody owns CLIPBOARD any more.
    EXPECT_EQ(XGetSelectionOwner(m_other, m_clipboard), None);
}

TEST_F(X11Clipboard, OurOwnTextReadsBackAsOneUtf8Item) {
    // The empty text matters: it must come back as one item with no bytes, not as a clipboard
    // without items.
    const std::string texts[] = {kText, "plain ascii", ""};
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        ASSERT_TRUE(write(text));
        EXPECT_NE(XGetSelectionOwner(m_other, m_clipboard), None);
        std::vector<CClipboardItem> items;
        ASSERT_TRUE(clipboardService()->read(items));
        ASSERT_EQ(items.size(), 1u);
        ASSERT_EQ(items[0].size(), 1u);
        EXPECT_EQ(items[0][0].flavor, CClipboardFlavor::utf8);
        EXPECT_EQ(items[0][0].bytes, bytesOf(text));
    }
    // The memory clipboard is left alone.
    std::vector<CClipboardItem> memory;
    ASSERT_TRUE(memoryClipboard()->read(memory));
    for (const CClipboardItem& item : memory)
        for (const CClipboardData& d : item) EXPECT_NE(d.bytes, bytesOf(kText));
}

// One target and the reply it should get. bytes is compared for format 8 only; the atoms of the
// TARGETS reply are checked after the loop.
struct CTargetCase {
    const char* target;
    bool obsoleteClient;  // names no property
    const char* type;     // null: refused
    int format;
    std::string bytes;
};

TEST_F(X11Clipboard, AnotherProgramGetsOurTextInTheFormsWeOffer) {
    ASSERT_TRUE(write(kText));
    const CTargetCase cases[] = {
        {"UTF8_STRING", false, "UTF8_STRING", 8, kText},
        {"TEXT", false, "UTF8_STRING", 8, kText},
        {"STRING", false, "STRING", 8,
         "Gr\xFC\xDF"
         "e ?"},
        {"UTF8_STRING", true, "UTF8_STRING", 8, kText},
        {"TARGETS", false, "ATOM", 32, ""},
        {"image/png", false, nullptr, 0, ""},
        {"MULTIPLE", false, nullptr, 0, ""},
    };
    for (const CTargetCase& c : cases) {
        SCOPED_TRACE(std::string(c.target) + (c.obsoleteClient ? " (no property)" : ""));
        const Atom target = XInternAtom(m_other, c.target, False);
        const CReply r = request(target, c.obsoleteClient ? None : m_property);
        ASSERT_TRUE(r.answered);
        if (!c.type) {
            EXPECT_EQ(r.property, None);
            continue;
        }
        // When a requestor names no property, the owner stores the data under the target's own
        // atom, so a UTF8_STRING request finds its answer in a property called UTF8_STRING.
        EXPECT_EQ(r.property, c.obsoleteClient ? target : m_property);
        EXPECT_EQ(r.type, XInternAtom(m_other, c.type, False));
        ASSERT_EQ(r.format, c.format);
        if (c.format == 8) {
            EXPECT_EQ(r.bytes, bytesOf(c.bytes));
        }
    }
    const CReply targets = request(m_targets, m_property);
    // The comparison covers the order too. TARGETS lists itself, and the refused MULTIPLE is not
    // among the offers.
    const std::vector<Atom> offered = {m_targets, m_utf8, XA_STRING, m_textAtom};
    EXPECT_EQ(targets.atoms, offered);
}

// Requests timed before we took the selection are refused, as the selection
// conventions ask; later ones and CurrentTime ones are served.
TEST_F(X11Clipboard, RequestsFromBeforeWeOwnedItAreRefused) {
    const Time before = serverTime();
    // Server times count milliseconds. The pauses on both sides of the write keep the three
    // moments apart, so that "before" is truly earlier than the ownership and "after" later.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(write(kText));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const Time after = serverTime();
    ASSERT_GT(after, before);
    const struct {
        const char* name;
        Time time;
        bool served;
    } cases[] = {
        {"before", before, false},
        {"after", after, true},
        {"CurrentTime", CurrentTime, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ask(m_utf8, m_property, c.time);
        const CReply r = collect();
        ASSERT_TRUE(r.answered);
        EXPECT_EQ(r.property != None, c.served);
        if (c.served) {
            EXPECT_EQ(r.bytes, bytesOf(kText));
        }
    }
}

TEST_F(X11Clipboard, StringRequestsGetLatin1WithQuestionMarks) {
    const struct {
        std::string utf8;
        std::string latin1;
    } cases[] = {
        {"abc\n", "abc\n"},
        {"\xC3\xA9\xC3\xBF", "\xE9\xFF"},        // é ÿ
        {"\xE2\x82\xAC\xF0\x9F\x8E\xB5", "??"},  // € and a 4-byte character, one mark each
        {"a\xC3", "a?"},                         // cut short
        {"\xC0\xAF", "??"},                      // overlong '/'
        {"\xE0\x83\xA9", "???"},                 // overlong é
        {"\xED\xA0\x80", "???"},                 // a surrogate
        {"\xFF"
         "b",
         "?b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utf8);
        ASSERT_TRUE(write(c.utf8));
        const CReply r = request(XA_STRING, m_property);
        ASSERT_TRUE(r.answered);
        EXPECT_EQ(r.type, XA_STRING);
        EXPECT_EQ(r.bytes, bytesOf(c.latin1));
    }
}

TEST_F(X11Clipboard, TextLargerThanOneRequestIsRefusedNotCut) {
    // Both limits count 4-byte units, and the extended one is 0 where the server lacks big
    // requests. With 65535 units that makes 262140 bytes, and the 16 added below already exceed it
    // before the request's header counts.
    const long maxBytes =
        XExtendedMaxRequestSize(m_other) > 0 ? XExtendedMaxRequestSize(m_other) * 4 : XMaxRequestSize(m_other) * 4;
    const std::string big(static_cast<size_t>(maxBytes) + 16, 'z');
    ASSERT_TRUE(write(big));
    const CReply r = request(m_utf8, m_property);
    ASSERT_TRUE(r.answered);
    EXPECT_EQ(r.property, None);
    // We still have it all.
    std::vector<CClipboardItem> items;
    ASSERT_TRUE(clipboardService()->read(items));
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0][0].bytes.size(), big.size());
}

TEST_F(X11Clipboard, ARequestorThatIsGoneDoesNotStopTheNext) {
    ASSERT_TRUE(write(kText));
    const Window gone = XCreateSimpleWindow(m_other, DefaultRootWindow(m_other), 0, 0, 1, 1, 0, 0, 0);
    XConvertSelection(m_other, m_clipboard, m_utf8, m_property, gone, CurrentTime);
    // The window is gone before the service runs a pass, so its answer meets a BadWindow error.
    // Xlib's default handler would end the process on that, and the request that follows shows the
    // service still works.
    XDestroyWindow(m_other, gone);
    XSync(m_other, False);
    pump();
    const CReply r = request(m_utf8, m_property);
    ASSERT_TRUE(r.answered);
    EXPECT_EQ(r.bytes, bytesOf(kText));
}

TEST_F(X11Clipboard, ARequestThatCameWhileWeWroteIsAnswered) {
    ASSERT_TRUE(write("old"));
    // The request reaches our connection first; writing reads it off the
    // socket while it waits for its own event.
    ask(m_utf8, m_property);
    // No pass ran since the request, so it is still open when the text changes. The answer carries
    // the text held when it is given, not the one held when it was asked for.
    ASSERT_TRUE(write("new"));
    const CReply r = collect();
    ASSERT_TRUE(r.answered);
    EXPECT_EQ(r.bytes, bytesOf("new"));
}

TEST_F(X11Clipboard, LosingTheSelectionDropsOurCopy) {
    ASSERT_TRUE(write(kText));
    XSetSelectionOwner(m_other, m_clipboard, m_otherWindow, CurrentTime);
    XSync(m_other, False);
    pump();  // our SelectionClear
    // Leaves CLIPBOARD without an owner, so an empty read shows that the old text is gone rather
    // than that another program holds the selection.
    XSetSelectionOwner(m_other, m_clipboard, None, CurrentTime);
    XSync(m_other, False);
    std::vector<CClipboardItem> items;
    ASSERT_TRUE(clipboardService()->read(items));
    EXPECT_TRUE(items.empty());

    // Taken back before the clear of a second loss is handled: the stale clear
    // does not drop the new text.
    ASSERT_TRUE(write("one"));
    XSetSelectionOwner(m_other, m_clipboard, m_otherWindow, CurrentTime);
    XSync(m_other, False);
    // The SelectionClear for the loss is still unhandled at this point; the pump that follows
    // delivers it after the new ownership began.
    ASSERT_TRUE(write("two"));
    pump();
    ASSERT_TRUE(clipboardService()->read(items));
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0][0].bytes, bytesOf("two"));
    EXPECT_EQ(request(m_utf8, m_property).bytes, bytesOf("two"));
}

// reached is what read() should return: true also when the owner answers but has no usable text,
// false when the data is too large or never comes. asked lists the targets in the order they
// should be requested.
struct COwnerCase {
    const char* name;
    COtherOwner::Answer answer;
    std::string text;
    bool reached;
    bool hasItem;
    CClipboardFlavor flavor;
    std::vector<const char*> asked;
};

TEST_F(X11Clipboard, ReadingWhatAnotherProgramOwns) {
    using A = COtherOwner::Answer;
    // STRING is tried only after UTF8_STRING was refused or came in an unusable format. Too much
    // data and no answer both end the read after the first target.
    const COwnerCase cases[] = {
        {"UTF8_STRING", A::utf8, kText, true, true, CClipboardFlavor::utf8, {"UTF8_STRING"}},
        {"STRING only",
         A::latin1Only,
         "Gr\xFC\xDF"
         "e",
         true,
         true,
         CClipboardFlavor::plain,
         {"UTF8_STRING", "STRING"}},
        {"16-bit data", A::wrongFormat, "abcd", true, false, CClipboardFlavor::other, {"UTF8_STRING", "STRING"}},
        {"no text", A::refuseAll, "", true, false, CClipboardFlavor::other, {"UTF8_STRING", "STRING"}},
        {"1 MiB in pieces (INCR)",
         A::incr,
         std::string(1 << 20, 'q'),
         true,
         true,
         CClipboardFlavor::utf8,
         {"UTF8_STRING"}},
        {"over 16 MiB", A::tooLarge, "", false, false, CClipboardFlavor::other, {"UTF8_STRING"}},
        {"no answer", A::silent, "", false, false, CClipboardFlavor::other, {"UTF8_STRING"}},
    };
    for (const COwnerCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Lives for one round: its destructor gives the selection up before the next owner takes
        // it.
        COtherOwner owner(s_server.display(), c.answer, c.text);
        ASSERT_TRUE(owner.owns());
        std::vector<CClipboardItem> items;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(clipboardService()->read(items), c.reached);
        // An owner that never answers (a host owning the clipboard on the
        // thread that reads) stalls the read until its deadline only; that
        // it then asks for nothing more is in the targets asked below. Ten
        // times the half-second deadline: a read that waits without end.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        if (c.hasItem) {
            ASSERT_EQ(items.size(), 1u);
            ASSERT_EQ(items[0].size(), 1u);
            EXPECT_EQ(items[0][0].flavor, c.flavor);
            EXPECT_EQ(items[0][0].bytes, bytesOf(c.text));
        } else {
            EXPECT_TRUE(items.empty());
        }
        std::vector<Atom> expected;
        // Atoms belong to the server, so a name interned here yields the same number that the
        // owner's connection recorded.
        for (const char* name : c.asked) expected.push_back(XInternAtom(m_other, name, False));
        EXPECT_EQ(owner.asked(), expected);
    }
    // Nobody owns it: an empty clipboard.
    std::vector<CClipboardItem> items;
    ASSERT_EQ(XGetSelectionOwner(m_other, m_clipboard), None);
    // With no owner the read succeeds and finds nothing, unlike the silent owner above, where it
    // fails.
    EXPECT_TRUE(clipboardService()->read(items));
    EXPECT_TRUE(items.empty());
}

TEST_F(X11Clipboard, TheLoopThreadAnswersWhileAnotherThreadReadsAndWrites) {
    // From here on collect runs no passes, so the replies come from the loop's thread while the
    // user thread reads and writes.
    m_loop.startThread();
    ASSERT_TRUE(write(kText));
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::thread user([&] {
        while (!stop) {
            std::vector<CClipboardItem> items;
            // Each write stores the same text, so however the threads interleave, kText is the one
            // right result for a read here and for a request below.
            if (!clipboardService()->read(items) || items.size() != 1 || items[0][0].bytes != bytesOf(kText)) ++bad;
            if (!write(kText)) ++bad;
        }
    });
    for (int i = 0; i < 50; ++i) {
        const CReply r = request(m_utf8, m_property);
        ASSERT_TRUE(r.answered) << i;
        EXPECT_EQ(r.bytes, bytesOf(kText)) << i;
    }
    stop = true;
    user.join();
    EXPECT_EQ(bad, 0);
}

}  // namespace
