// Message blocks of the audio/interface link: where a block lives, its byte
// layout, the writer's handling of failed fields, the reader's checks, the
// dispatch of a block to the handler of its name, batches and the id scheme.
#include "Other/CParamMessage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Core/CMemPool.h"
#include "Core/CNotifyServer.h"
#include "Core/CObject.h"
#include "support/ErrorText.h"
#include "support/LogCapture.h"
#include "support/Utf8.h"

using namespace qel;
using qeltest::takeAll;
using qeltest::takeMessage;
using qeltest::utf8;

namespace {

using ByteVec = std::vector<uint8_t>;

// Copies the block out of the message, so the bytes can still be compared after the message has
// been moved from.
ByteVec bytesOf(const CParamMessage& m) { return ByteVec(m.data(), m.data() + m.size()); }

// Builds a message from raw bytes instead of through CParamMessageWriter, which lets the tests
// make blocks that are cut short or carry a bad length.
CParamMessage messageOf(const ByteVec& bytes) {
    CParamMessage m;
    CWriteSeqBuffer buffer;
    EXPECT_EQ(buffer.write(bytes.data(), static_cast<int32_t>(bytes.size())), nullptr);
    m.assign(buffer);
    return m;
}

// A message whose name alone makes it `total` bytes long.
CParamMessage messageOfSize(int32_t total) {
    // The name is stored as a 4-byte length followed by its text, so total 64 needs 60 characters
    // and total 4 is an empty name. A total below 4 would turn into a huge size_t here.
    CParamMessageWriter w(CString(std::string(static_cast<size_t>(total - 4), 'n').c_str()));
    CParamMessage m;
    w.finish(m);
    return m;
}

// Handlers read every field from the receiver's reader first and record what
// they saw only when all reads succeeded.
class CLinkReceiver : public CObject {
public:
    // A failed read returns before anything is pushed, so a block too short for the id leaves
    // `seen` as it was.
    virtual CErrorTrace* onUnlistenParam() {
        int32_t id = 0;
        if (CErrorTrace* e = reader.readInt32(id)) return QEL_PASS(e);
        seen.push_back("unlisten-param " + std::to_string(id));
        return nullptr;
    }
    // Reads the index and then the text, the order in which renamePreset() writes them. The fields
    // carry no tags, so both sides have to change together.
    virtual CErrorTrace* onRenamePreset() {
        int32_t index = 0;
        CString name;
        if (CErrorTrace* e = reader.readInt32(index)) return QEL_PASS(e);
        if (CErrorTrace* e = reader.readString(name)) return QEL_PASS(e);
        seen.push_back("rename-preset " + std::to_string(index) + " " + utf8(name));
        return nullptr;
    }
    // Records its call before it fails. That lets a test tell a handler that ran and returned an
    // error from a name that reached no handler.
    virtual CErrorTrace* onRefuse() {
        seen.push_back("refuse");
        return QEL_ERROR("refused");
    }

    // Has to equal the line on which "refuse" is bound, five lines below this one, because a test
    // looks for that number in the error text. A line added or removed in between, even a comment,
    // means changing the 5.
    static constexpr int kRefuseBindLine = __LINE__ + 5;
    static void registerHandlers(CClassInfo* info) {
        CObject::registerHandlers(info);
        QEL_BIND_EVENT(info, CLinkReceiver, "unlisten-param", onUnlistenParam);
        QEL_BIND_EVENT(info, CLinkReceiver, "rename-preset", onRenamePreset);
        QEL_BIND_EVENT(info, CLinkReceiver, "refuse", onRefuse);
    }

    // The handlers take their fields from here, so a dispatch has to be given this same reader, as
    // run() does.
    CParamMessageReader reader;
    // One entry per recorded call, in call order; tests that dispatch several cases to one
    // receiver clear it in between.
    std::vector<std::string> seen;
};

class LinkDispatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The initializer of a function-local static runs once, so the class tables are registered
        // for the first test of the fixture and not again for later ones.
        static bool registered = [] {
            static const CClassIdEntry table[] = {
                {"test:link-receiver", createObjectOf<CLinkReceiver>, CLinkReceiver::registerHandlers},
                {"", nullptr, nullptr},
            };
            EXPECT_EQ(takeAll(registerClassTable(coreClassTable())), "");
            EXPECT_EQ(takeAll(registerClassTable(table)), "");
            return true;
        }();
        (void)registered;
        root = new CObject();
        root->initRoot(new CNotifyServer());
        CObject* child = nullptr;
        EXPECT_EQ(takeAll(root->addChild(&child, "test:link-receiver", "receiver", false)), "");
        // The cast yields null if the class id produced some other type. The assertion then ends
        // SetUp and the test body is skipped, but TearDown still runs and destroys the root.
        receiver = dynamic_cast<CLinkReceiver*>(child);
        ASSERT_NE(receiver, nullptr);
    }
    void TearDown() override { root->destroy(); }

    // Dispatches from position 0 through the receiver's own reader. The message may be a
    // temporary, since it lives until the whole calling expression ends.
    CErrorTrace* run(const CParamMessage& m) {
        return runParamMessage(receiver, receiver->reader, m.data(), m.size(), 0);
    }

    CObject* root = nullptr;
    CLinkReceiver* receiver = nullptr;
};

// Gives 22 bytes: 4 for the name length, 14 for the name and 4 for the id.
CParamMessage unlistenParam(int32_t id) {
    CParamMessageWriter w("unlisten-param");
    w.writeInt(id);
    CParamMessage m;
    w.finish(m);
    return m;
}

CParamMessage renamePreset(int32_t index, const char* name) {
    CParamMessageWriter w("rename-preset");
    w.writeInt(index);
    w.writeString(name);
    CParamMessage m;
    w.finish(m);
    return m;
}

// A block that ends right after its name, for a handler that reads no fields or a name that
// nothing is bound to.
CParamMessage nameOnly(const char* name) {
    CParamMessageWriter w(name);
    CParamMessage m;
    w.finish(m);
    return m;
}

}  // namespace

// Up to 64 bytes stay inside the message. The expected classes of the larger totals follow 16-byte
// steps: (65 - 1) / 16 and (80 - 1) / 16 are both 4, (81 - 1) / 16 is 5 and (4080 - 1) / 16 is
// 254.
TEST(LinkMessageBlock, SizeDecidesWhereTheBlockLives) {
    struct Case {
        int32_t total;
        bool isInline;
        int pooledClass;  // memory class of a block that is not inline
    };
    const Case cases[] = {
        {4, true, 0},   {64, true, 0},      {65, false, 4},     {80, false, 4},
        {81, false, 5}, {4080, false, 254}, {4081, false, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.total);
        CParamMessage m = messageOfSize(c.total);
        EXPECT_EQ(m.size(), c.total);
        EXPECT_EQ(m.isInline(), c.isInline);
        // The class is asked for only when the block came from the pool; inline bytes are part of
        // the message object, and the 0 in those rows is not checked.
        if (!c.isInline) {
            EXPECT_EQ(memBlockClass(m.data()), c.pooledClass);
        }
    }
}

TEST(LinkMessageBlock, MoveCopiesInlineBytesAndHandsOverOtherBlocks) {
    for (int32_t total : {22, 64, 65, 5000}) {
        SCOPED_TRACE(total);
        CParamMessage source = messageOfSize(total);
        // Bytes, address and placement are noted before the move, because the source is empty
        // afterwards.
        const ByteVec before = bytesOf(source);
        const uint8_t* block = source.data();
        const bool wasInline = source.isInline();

        CParamMessage moved(std::move(source));
        EXPECT_EQ(bytesOf(moved), before);
        EXPECT_EQ(moved.isInline(), wasInline);
        // A pooled block changes owner and keeps its address. Inline bytes have to be copied into
        // the new object, so their address differs.
        EXPECT_EQ(moved.data() == block, !wasInline);
        EXPECT_EQ(source.size(), 0);
        EXPECT_TRUE(source.isInline());

        // Assignment over a message that holds a block of its own frees that block.
        CParamMessage target = messageOfSize(300);
        target = std::move(moved);
        EXPECT_EQ(bytesOf(target), before);
        // `block` is still the address from the very first message, so a pooled block has to come
        // through both moves without being reallocated.
        EXPECT_EQ(target.data() == block, !wasInline);
        EXPECT_EQ(moved.size(), 0);
    }
}

TEST(LinkMessageBlock, CopyForAnotherReceiverTakesANewBlockOfTheSameClass) {
    for (int32_t total : {30, 65, 1000, 5000}) {
        SCOPED_TRACE(total);
        CParamMessage original = messageOfSize(total);
        // The copy starts with other content of its own, which copyFrom() has to replace.
        CParamMessage copy = messageOfSize(8);
        copy.copyFrom(original);
        EXPECT_EQ(bytesOf(copy), bytesOf(original));
        EXPECT_EQ(copy.isInline(), original.isInline());
        if (!original.isInline()) {
            // Two separate blocks, so either message can release or change its own without
            // touching the other.
            EXPECT_NE(copy.data(), original.data());
            EXPECT_EQ(memBlockClass(copy.data()), memBlockClass(original.data()));
        }
        // Unlike a move, copying leaves the source whole.
        EXPECT_EQ(original.size(), total);
    }
}

TEST(LinkMessageLayout, UnlistenParamForListenerThreeOfClientOne) {
    // The counter starts at 0, so the third listener has counter 2: 1 * 65536 + 2 + 1 = 65539.
    const int32_t id = makeParamMessageId(2, 1);  // the third listener of client 1
    EXPECT_EQ(id, 65539);
    CParamMessage m = unlistenParam(id);
    // 0x0E is the name's length, 14. The last four bytes are 65539, or 0x00010003, lowest byte
    // first: the low half holds counter + 1, the high half the client.
    const ByteVec expected = {0x0E, 0x00, 0x00, 0x00, 'u', 'n', 'l', 'i',  's',  't',  'e',
                              'n',  '-',  'p',  'a',  'r', 'a', 'm', 0x03, 0x00, 0x01, 0x00};
    EXPECT_EQ(bytesOf(m), expected);
    EXPECT_TRUE(m.isInline());
}

// Fields follow one another without tags or padding, and a flag takes four bytes like an integer.
// The double therefore starts at 5 + 4 + 4 + 4 = 17, an offset that is not aligned for it.
TEST(LinkMessageLayout, FieldEncodingsBackToBack) {
    CParamMessageWriter w("f");
    w.writeInt(-2);
    w.writeFlag(true);
    w.writeFlag(false);
    w.writeDouble(44100.0);
    w.writeString("ab");
    w.writeString("");
    CParamMessage m;
    w.finish(m);
    const ByteVec expected = {
        0x01, 0x00, 0x00, 0x00, 'f',                     // name
        0xFE, 0xFF, 0xFF, 0xFF,                          // -2
        0x01, 0x00, 0x00, 0x00,                          // true
        0x00, 0x00, 0x00, 0x00,                          // false
        0x00, 0x00, 0x00, 0x00, 0x80, 0x88, 0xE5, 0x40,  // 44100.0
        0x02, 0x00, 0x00, 0x00, 'a',  'b',               // "ab"
        0x00, 0x00, 0x00, 0x00,                          // ""
    };
    EXPECT_EQ(bytesOf(m), expected);

    CParamMessageReader r;
    r.point(m.data(), m.size(), 0);
    CString name, ab, empty;
    int32_t i = 0;
    // Both flags start as the opposite of what is expected, so a read that left its output alone
    // would be noticed.
    bool t = false, f = true;
    double d = 0.0;
    EXPECT_EQ(r.readString(name), nullptr);
    EXPECT_EQ(r.readInt32(i), nullptr);
    EXPECT_EQ(r.readFlag(t), nullptr);
    EXPECT_EQ(r.readFlag(f), nullptr);
    EXPECT_EQ(r.readDouble(d), nullptr);
    EXPECT_EQ(r.readString(ab), nullptr);
    EXPECT_EQ(r.readString(empty), nullptr);
    EXPECT_EQ(utf8(name), "f");
    EXPECT_EQ(i, -2);
    EXPECT_TRUE(t);
    EXPECT_FALSE(f);
    EXPECT_EQ(d, 44100.0);
    EXPECT_EQ(utf8(ab), "ab");
    EXPECT_EQ(utf8(empty), "");
}

TEST(LinkMessageLayout, AFieldThatCannotBeWrittenIsLoggedAndTheMessageStillBuilt) {
    qeltest::CLogCapture log;
    CParamMessageWriter w("n");
    // One byte over the limit, which makes the length in the logged message 61441.
    w.writeString(CString(std::string(static_cast<size_t>(kStreamStringMaxBytes) + 1, 'a').c_str()));
    w.writeInt(7);
    CParamMessage m;
    w.finish(m);
    EXPECT_TRUE(log.contains("String length 61441 too long in writeString()."));
    // The refused string leaves nothing behind, not even its length, so the 7 directly follows the
    // name. A reader expecting the string there would take 7 for its length.
    const ByteVec expected = {0x01, 0x00, 0x00, 0x00, 'n', 0x07, 0x00, 0x00, 0x00};
    EXPECT_EQ(bytesOf(m), expected);
}

TEST(LinkMessageIds, CounterClientAndReplyAddress) {
    struct Case {
        int32_t counter;
        int32_t client;
        int32_t id;
    };
    // An id is client * 65536 + counter + 1. The last row is the highest counter that fits: 3 *
    // 65536 + 65534 + 1 = 262143 still belongs to client 3, while one more would give 262144,
    // whose high half is 4.
    const Case cases[] = {
        {0, 0, 1}, {4, 0, 5}, {0, 1, 65537}, {2, 1, 65539}, {0, 2, 131073}, {65534, 3, 4 * 65536 - 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(makeParamMessageId(c.counter, c.client), c.id);
        EXPECT_EQ(paramMessageIdClient(c.id), c.client);
    }
    EXPECT_EQ(kParamMessageAllClients, -1);
}

TEST(LinkMessageReader, CountsAreCheckedAgainstTheBytesLeft) {
    struct Case {
        int32_t count;
        int32_t itemBytes;
        int32_t bytesAfter;
        bool ok;
    };
    // Three items of 4 bytes need 12, so 11 is refused. A negative count fails even when items
    // take no bytes, while 5 items of no bytes pass with nothing left. The two large counts guard
    // against 32-bit overflow: 0x40000000 * 4 would wrap to 0 and 0x7FFFFFFF * 8 to -8, and both
    // would seem to fit into 16.
    const Case cases[] = {
        {0, 4, 0, true},   {3, 4, 12, true}, {3, 4, 11, false},          {-1, 4, 8, false},
        {-1, 0, 8, false}, {5, 0, 0, true},  {0x7FFFFFFF, 8, 16, false}, {0x40000000, 4, 16, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + " x " + std::to_string(c.itemBytes));
        ByteVec block = {0xAA, 0xBB};  // two bytes before the count
        const uint32_t n = static_cast<uint32_t>(c.count);
        // Writes the count lowest byte first, as the block layout requires.
        for (int k = 0; k < 4; ++k) block.push_back(static_cast<uint8_t>(n >> (8 * k)));
        block.resize(block.size() + static_cast<size_t>(c.bytesAfter));
        CParamMessageReader r;
        r.point(block.data(), static_cast<int32_t>(block.size()), 2);
        // A value that no case uses, so a failed read that still wrote to its output shows up.
        int32_t count = -77;
        CErrorTrace* e = r.readCount(count, c.itemBytes);
        int64_t pos = -1;
        EXPECT_EQ(r.getPosition(pos), nullptr);
        if (c.ok) {
            EXPECT_EQ(takeAll(e), "");
            EXPECT_EQ(count, c.count);
            // Only the four bytes of the count are consumed, 2 + 4 = 6; the items are left for the
            // caller to read.
            EXPECT_EQ(pos, 6);
        } else {
            // The size covers the whole block, including the two bytes in front: the case with 11
            // bytes after the count reports 2 + 4 + 11 = 17.
            EXPECT_EQ(takeMessage(e), "Invalid count " + std::to_string(c.count) + " in message (pos 2, size " +
                                          std::to_string(block.size()) + ").");
            EXPECT_EQ(count, -77);
            // After a refusal the reader is back in front of the count.
            EXPECT_EQ(pos, 2);
        }
    }
}

TEST(LinkMessageReader, PointKeepsThePositionInsideTheBlock) {
    const uint8_t block[8] = {1, 0, 0, 0, 2, 0, 0, 0};
    struct Case {
        int32_t size;
        int32_t position;
        int64_t expected;
    };
    // Positions are clamped to 0 and to the size: -3 becomes 0 and 9 becomes 8. A negative size
    // counts as 0, which pulls position 2 down to 0 as well.
    const Case cases[] = {{8, 4, 4}, {8, -3, 0}, {8, 9, 8}, {-5, 2, 0}};
    for (const Case& c : cases) {
        CParamMessageReader r;
        r.point(block, c.size, c.position);
        int64_t pos = -1, size = -1;
        EXPECT_EQ(r.getPosition(pos), nullptr);
        EXPECT_EQ(r.getSize(size), nullptr);
        EXPECT_EQ(pos, c.expected);
        EXPECT_EQ(size, c.size < 0 ? 0 : c.size);
    }
}

TEST_F(LinkDispatchTest, EachNameReachesItsOwnHandler) {
    EXPECT_EQ(takeAll(run(unlistenParam(65539))), "");
    EXPECT_EQ(takeAll(run(renamePreset(3, "Init"))), "");
    // The first name comes up again after another one, so a dispatch must leave nothing behind
    // that affects the next.
    EXPECT_EQ(takeAll(run(unlistenParam(1))), "");
    EXPECT_EQ(receiver->seen,
              (std::vector<std::string>{"unlisten-param 65539", "rename-preset 3 Init", "unlisten-param 1"}));
    // The reader is pointed at a block only while it is handled.
    int64_t size = -1;
    EXPECT_EQ(receiver->reader.getSize(size), nullptr);
    EXPECT_EQ(size, 0);
}

TEST_F(LinkDispatchTest, TheHandlersFieldsStartAfterTheNameAtTheGivenPosition) {
    const ByteVec prefix = {0x11, 0x22, 0x33};
    ByteVec block = prefix;
    const ByteVec m = bytesOf(renamePreset(9, "x"));
    block.insert(block.end(), m.begin(), m.end());
    block.push_back(0x55);  // trailing bytes are ignored
    // Starting at 3, the name takes 17 bytes, so the index is read at 20, the text length at 24
    // and the "x" at 28. The byte at 29 is never read.
    EXPECT_EQ(takeAll(runParamMessage(receiver, receiver->reader, block.data(), static_cast<int32_t>(block.size()), 3)),
              "");
    EXPECT_EQ(receiver->seen, (std::vector<std::string>{"rename-preset 9 x"}));
}

TEST_F(LinkDispatchTest, AHandlersErrorGetsTheRegistrationLine) {
    const std::string all = takeAll(run(nameOnly("refuse")));
    // Contains this file's path as well as the bind line, so moving the file changes the expected
    // text.
    const std::string bindLine =
        "tests/Audio/LinkMessage_test.cpp( " + std::to_string(CLinkReceiver::kRefuseBindLine) + " )\n";
    // rfind() with position 0 matches only at the start, so the handler's own message has to come
    // first, ahead of the places the error passed through.
    EXPECT_EQ(all.rfind("refused\n", 0), 0u) << all;
    EXPECT_NE(all.find(bindLine), std::string::npos) << all;
    EXPECT_NE(all.find(" // receiver\n"), std::string::npos) << all;
    EXPECT_EQ(receiver->seen, (std::vector<std::string>{"refuse"}));
}

TEST_F(LinkDispatchTest, AnUnknownNameRunsNothing) {
    // The name is read and looked up before any handler is entered, so the error carries the name
    // and `seen` stays empty.
    EXPECT_EQ(takeMessage(run(nameOnly("listen-nothing"))), "Unknown event 'listen-nothing'.");
    EXPECT_TRUE(receiver->seen.empty());
}

TEST_F(LinkDispatchTest, AShortBlockFailsWithTheReadersErrorAndChangesNothing) {
    // "rename-preset" (17 bytes), index at 17, text length at 21, text "Init" at 25: 29 bytes.
    const ByteVec full = bytesOf(renamePreset(3, "Init"));
    ASSERT_EQ(full.size(), 29u);
    struct Case {
        int32_t cut;
        const char* error;
    };
    // Each cut ends inside a different part: the name's length, the name, the index, the text's
    // length and the text. The first two fail before a handler can be chosen, the others inside
    // onRenamePreset(). With 19 bytes, for example, the index at 17 needs 4 and only 2 are there.
    const Case cases[] = {
        {2, "Premature end of memory resource while reading (pos 0, count 4, size 2)."},
        {10, "Premature end of memory resource while reading (pos 4, count 13, size 10)."},
        {19, "Premature end of memory resource while reading (pos 17, count 4, size 19)."},
        {23, "Premature end of memory resource while reading (pos 21, count 4, size 23)."},
        {27, "Premature end of memory resource while reading (pos 25, count 4, size 27)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cut);
        CParamMessage m = messageOf(ByteVec(full.begin(), full.begin() + c.cut));
        EXPECT_EQ(takeMessage(run(m)), c.error);
        EXPECT_TRUE(receiver->seen.empty());
    }
    // The length bytes give 0xF001 = 61441, one over the limit. Only one byte follows, yet the
    // length error is expected, so the limit is checked before the bytes left.
    CParamMessage tooLong = messageOf({0x01, 0xF0, 0x00, 0x00, 'x'});
    EXPECT_EQ(takeMessage(run(tooLong)), "String length 61441 too long in readString().");
    EXPECT_TRUE(receiver->seen.empty());
}

TEST_F(LinkDispatchTest, ABatchStopsAtTheFirstFailure) {
    struct Case {
        const char* what;
        // A function instead of a message, so each case builds its block only when its batch is
        // filled.
        CParamMessage (*second)();
        const char* error;
        // The third message, "unlisten-param 3", appears in none of these lists. "refuse" appears
        // in the first because that handler records its call before it fails.
        std::vector<std::string> seen;
    };
    const Case cases[] = {
        {"handler error", [] { return nameOnly("refuse"); }, "refused", {"unlisten-param 1", "refuse"}},
        {"unknown name", [] { return nameOnly("nope"); }, "Unknown event 'nope'.", {"unlisten-param 1"}},
        {"short block",
         [] {
             // The complete 18-byte name with a single byte of the id: the handler is found, but
             // its first read fails at position 18.
             return messageOf(
                 {0x0E, 0x00, 0x00, 0x00, 'u', 'n', 'l', 'i', 's', 't', 'e', 'n', '-', 'p', 'a', 'r', 'a', 'm', 0x02});
         },
         "Premature end of memory resource while reading (pos 18, count 4, size 19).",
         {"unlisten-param 1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The receiver is shared by the cases, so the calls of the previous one are dropped first.
        receiver->seen.clear();
        CParamMessage batch[3];
        batch[0] = unlistenParam(1);
        batch[1] = c.second();
        batch[2] = unlistenParam(3);
        EXPECT_EQ(takeMessage(runParamMessageBatch(receiver, receiver->reader, batch, 3)), c.error);
        EXPECT_EQ(receiver->seen, c.seen);
    }
    // The same receiver and reader are used again after three failed batches, which shows that a
    // failure does not block later ones; all three messages now run in array order.
    receiver->seen.clear();
    CParamMessage batch[3];
    for (int i = 0; i < 3; ++i) batch[i] = unlistenParam(i + 1);
    EXPECT_EQ(takeAll(runParamMessageBatch(receiver, receiver->reader, batch, 3)), "");
    EXPECT_EQ(receiver->seen, (std::vector<std::string>{"unlisten-param 1", "unlisten-param 2", "unlisten-param 3"}));
}
