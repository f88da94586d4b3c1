/*
 * Checks a list that gives names integer ids and keeps them in a text file of "id;name" lines. The
 * fixture points the process-wide file path into a temporary folder; a test then opens the list,
 * asks getNameId for ids and saves, which writes the entries in ascending id order. An open with a
 * timeout of zero or more keeps the file locked until save or destruction, so some tests start a
 * child process that tries for the same lock. Calls that can fail return an error trace, or null
 * on success.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "Core/CProfilerList.h"
#include "Core/TextTestUtil.h"
#include "support/ChildProcess.h"

using namespace qel;
using namespace qel_test;
using namespace qeltest;

namespace {

class ProfilerListTest : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        m_saved = CProfilerList::filePath();
        CProfilerList::setFilePath(path("profiler-list.txt").c_str());
    }
    void TearDown() override {
        CProfilerList::setFilePath(m_saved);
        TempDirTest::TearDown();
    }

    void putList(const std::string& text) { put("profiler-list.txt", text); }
    std::string list() { return get("profiler-list.txt"); }

    // The path in force before the test. The setting is static, so TearDown must put it back or
    // later tests would use a file in this test's folder.
    CString m_saved;
};

}  // namespace

// Uses no fixture, because SetUp would replace the default path that is checked here.
TEST(ProfilerListPath, DefaultsToAnAbsolutePath) {
    const CString p = CProfilerList::filePath();
    ASSERT_FALSE(p.isEmpty());
    EXPECT_EQ(p.at(0), static_cast<uint32_t>('/'));
}

TEST_F(ProfilerListTest, AMissingFileIsCreatedAndIdsStartAtZero) {
    CProfilerList l;
    // With no entries the last id is -1, so the first new name gets -1 + 1 = 0.
    EXPECT_EQ(l.lastId(), -1);
    ASSERT_EQ(l.open(0), nullptr);
    EXPECT_TRUE(exists("profiler-list.txt"));
    EXPECT_TRUE(l.holdsFile());
    EXPECT_EQ(l.getNameId("first"), 0);
    EXPECT_EQ(l.getNameId("second"), 1);
    // A known name keeps its id and adds no entry; the saved file has two lines for three calls.
    EXPECT_EQ(l.getNameId("first"), 0);
    ASSERT_EQ(l.save(), nullptr);
    EXPECT_FALSE(l.holdsFile());
    EXPECT_EQ(list(), "0;first\n1;second\n");
}

TEST_F(ProfilerListTest, NewNamesFollowTheHighestId) {
    putList("5;five\n9;nine\n");
    CProfilerList l;
    ASSERT_EQ(l.open(0), nullptr);
    EXPECT_EQ(l.lastId(), 9);
    // New ids count on from the highest one, 9, and do not fill the gap between 5 and 9.
    EXPECT_EQ(l.getNameId("new"), 10);
    EXPECT_EQ(l.getNameId("five"), 5);
    EXPECT_EQ(l.getNameId("newer"), 11);
    ASSERT_EQ(l.save(), nullptr);
    EXPECT_EQ(list(), "5;five\n9;nine\n10;new\n11;newer\n");

    // Read again by a new list: the ids stay.
    CProfilerList again;
    ASSERT_EQ(again.open(0), nullptr);
    EXPECT_EQ(again.getNameId("newer"), 11);
    EXPECT_EQ(again.getNameId("nine"), 9);
    EXPECT_EQ(again.getNameId("more"), 12);
}

TEST_F(ProfilerListTest, ParsesFieldsAndLines) {
    // A missing name is the empty name, an empty id reads as 0, and fields after the second are
    // dropped. Leading blanks, the carriage return and a missing final line feed do no harm.
    putList("7\n\n;zero\n12;twelve;ignored;more\n  4;four\r\n3;;x\n20;last");
    CProfilerList l;
    ASSERT_EQ(l.open(0), nullptr);
    // Seven lines give five entries: the blank line adds none, and "3;;x" takes the empty name
    // over from "7".
    EXPECT_EQ(l.count(), 5);
    EXPECT_EQ(l.lastId(), 20);
    EXPECT_EQ(l.getNameId("zero"), 0);
    EXPECT_EQ(l.getNameId("four"), 4);
    EXPECT_EQ(l.getNameId("twelve"), 12);
    EXPECT_EQ(l.getNameId("last"), 20);
    // "7" and "3;;x" both name the empty name: the later line wins.
    EXPECT_EQ(l.getNameId(""), 3);
    ASSERT_EQ(l.save(), nullptr);
    EXPECT_EQ(list(), "0;zero\n3;\n4;four\n12;twelve\n20;last\n");
}

TEST_F(ProfilerListTest, RepeatedIdsAndNamesKeepTheListOneToOne) {
    // "2;a" moves a from id 1 to id 2, then "2;b" gives id 2 to b and drops a. Only b is left, so
    // a counts as new and gets 2 + 1 = 3.
    putList("1;a\n2;a\n2;b\n");
    CProfilerList l;
    ASSERT_EQ(l.open(0), nullptr);
    EXPECT_EQ(l.count(), 1);
    EXPECT_EQ(l.getNameId("b"), 2);
    EXPECT_EQ(l.getNameId("a"), 3);
    ASSERT_EQ(l.save(), nullptr);
    EXPECT_EQ(list(), "2;b\n3;a\n");
}

TEST_F(ProfilerListTest, SaveCutsALongerFile) {
    // The second line takes over id 1, so 8 bytes replace a file of 211. Without cutting the file,
    // the tail of the old text would follow the new line.
    putList("1;" + std::string(200, 'x') + "\n1;short\n");
    CProfilerList l;
    ASSERT_EQ(l.open(0), nullptr);
    ASSERT_EQ(l.save(), nullptr);
    EXPECT_EQ(list(), "1;short\n");
}

TEST_F(ProfilerListTest, NamesAreUtf8) {
    // The file holds UTF-8, while lookups use decoded characters: the five bytes of the first name
    // match a string of three.
    putList("1;\xC3\xA9t\xC3\xA9\n2;\xE2\x82\xAC\n");
    CProfilerList l;
    ASSERT_EQ(l.open(0), nullptr);
    EXPECT_EQ(l.getNameId("\xE9t\xE9"), 1);
    EXPECT_EQ(l.getNameId(wide({0x20AC})), 2);
    ASSERT_EQ(l.save(), nullptr);
    EXPECT_EQ(list(), "1;\xC3\xA9t\xC3\xA9\n2;\xE2\x82\xAC\n");
}

TEST_F(ProfilerListTest, TheTopIdTakenGivesTheLowestFreeOne) {
    // One past 2147483647 does not fit the id type, so the search turns to the lowest free id from
    // 0 up: 0 is taken, which gives 1 and then 2. A negative id from the file is kept but not
    // handed out.
    putList("2147483647;top\n0;zero\n-3;negative\n");
    CProfilerList l;
    ASSERT_EQ(l.open(0), nullptr);
    EXPECT_EQ(l.getNameId("x"), 1);
    EXPECT_EQ(l.getNameId("y"), 2);
    EXPECT_EQ(l.getNameId("negative"), -3);
}

TEST_F(ProfilerListTest, ALockHeldElsewhereIsNotTaken) {
    putList("1;one\n");
    CChildProcess holder;
    int err = 0;
    ASSERT_TRUE(childLockHolderStart(path("profiler-list.txt").c_str(), &holder, &err)) << err;

    CProfilerList l;
    // A timeout of 0 means one attempt without waiting; the bound of 500 ms leaves room for a slow
    // machine.
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(takeMessage(l.open(0)), "File was not locked.");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));
    EXPECT_FALSE(l.holdsFile());
    EXPECT_EQ(l.count(), 0);

    // A time-out leaves no file held either.
    EXPECT_EQ(takeMessage(l.open(100)), "Lock wait timeout after 0.100 seconds.");
    EXPECT_FALSE(l.holdsFile());
    EXPECT_EQ(l.count(), 0);

    // Once the child is gone, the same object can be opened again despite its two failures.
    childStop(&holder);
    ASSERT_EQ(l.open(0), nullptr);
    EXPECT_EQ(l.getNameId("one"), 1);
}

TEST_F(ProfilerListTest, TheListHoldsTheLockUntilSave) {
    CProfilerList l;
    ASSERT_EQ(l.open(0), nullptr);
    CChildProcess holder;
    int err = 0;
    EXPECT_FALSE(childLockHolderStart(path("profiler-list.txt").c_str(), &holder, &err));
    l.getNameId("n");
    ASSERT_EQ(l.save(), nullptr);
    ASSERT_TRUE(childLockHolderStart(path("profiler-list.txt").c_str(), &holder, &err)) << err;
    childStop(&holder);

    // Destroying a list that holds the file releases it too.
    {
        // The inner scope ends the object's life without a save, so only its destructor can
        // release the lock.
        CProfilerList held;
        ASSERT_EQ(held.open(0), nullptr);
        EXPECT_FALSE(childLockHolderStart(path("profiler-list.txt").c_str(), &holder, &err));
    }
    ASSERT_TRUE(childLockHolderStart(path("profiler-list.txt").c_str(), &holder, &err)) << err;
    childStop(&holder);
}

TEST_F(ProfilerListTest, ANegativeTimeoutReadsAndReleases) {
    putList("4;four\n");
    CProfilerList l;
    // A negative timeout releases the file right after reading, so the child below gets the lock.
    // The later save has to work without a file already held.
    ASSERT_EQ(l.open(-1), nullptr);
    EXPECT_FALSE(l.holdsFile());
    CChildProcess holder;
    int err = 0;
    ASSERT_TRUE(childLockHolderStart(path("profiler-list.txt").c_str(), &holder, &err)) << err;
    childStop(&holder);

    EXPECT_EQ(l.getNameId("five"), 5);
    ASSERT_EQ(l.save(), nullptr);
    EXPECT_EQ(list(), "4;four\n5;five\n");
}

TEST_F(ProfilerListTest, OpenFailures) {
    // The parent folder does not exist, so the file can be neither opened nor created. TearDown
    // resets the path.
    CProfilerList::setFilePath(path("no/such/folder/list.txt").c_str());
    CProfilerList l;
    EXPECT_EQ(takeMessage(l.open(0)),
              "Unable to open file '" + path("no/such/folder/list.txt") + "' for reading (No such file or directory).");
    EXPECT_FALSE(l.holdsFile());
    EXPECT_NE(takeMessage(l.save()), "");
}

TEST_F(ProfilerListTest, ALineWithANulByteIsSkippedAndTheRestKept) {
    struct Case {
        const char* name;
        std::string file;
        int32_t count;
        std::string saved;
    };
    // The lengths are given because a string built from the bare literal would end at its first
    // zero byte. One literal is split after \0 so that the following 2 is not read as part of the
    // octal escape.
    const Case cases[] = {
        {"in a name", std::string("1;one\n2;t\0wo\n3;three\n", 21), 2, "1;one\n3;three\n"},
        {"in an id",
         std::string("1;one\n\0"
                     "2;two\n3;three\n",
                     21),
         2, "1;one\n3;three\n"},
        {"in the first line", std::string("1\0;one\n4;four\n", 14), 1, "4;four\n"},
        {"in the last line without a line feed", std::string("1;one\n2;two\0", 12), 1, "1;one\n"},
        {"a line of its own", std::string("1;one\n\0\n3;three\n", 16), 2, "1;one\n3;three\n"},
        {"two damaged lines", std::string("\0\n\0\n5;five\n", 11), 1, "5;five\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        putList(c.file);
        CProfilerList l;
        ASSERT_EQ(l.open(0), nullptr);
        EXPECT_EQ(l.count(), c.count);
        ASSERT_EQ(l.save(), nullptr);
        EXPECT_EQ(list(), c.saved);
    }
}

TEST_F(ProfilerListTest, AFileNotReadWholeIsNotRewritten) {
    putList("1;one\n");
    // Too large to read (a sparse file): the list stays empty and a save
    // would otherwise replace the file with it.
    std::filesystem::resize_file(path("profiler-list.txt"), 1ull << 31);
    CProfilerList l;
    EXPECT_EQ(takeMessage(l.open(0)), "The size of the stream is above allowed 2 GB.");
    EXPECT_FALSE(l.holdsFile());
    // Gives the list an entry, so the refusal below cannot be due to an empty list.
    l.getNameId("new");
    EXPECT_EQ(takeMessage(l.save()), "The list file was not read completely and is not rewritten.");
    EXPECT_EQ(std::filesystem::file_size(path("profiler-list.txt")), 1ull << 31);

    // The file is released, and a list read whole saves again.
    CChildProcess holder;
    int err = 0;
    ASSERT_TRUE(childLockHolderStart(path("profiler-list.txt").c_str(), &holder, &err)) << err;
    childStop(&holder);
    // Six bytes are exactly "1;one\n", the original content.
    std::filesystem::resize_file(path("profiler-list.txt"), 6);
    ASSERT_EQ(l.open(0), nullptr);
    // The id comes from the file, 1 + 1 = 2. The entry made after the failed open, when the list
    // was empty, is gone.
    EXPECT_EQ(l.getNameId("new"), 2);
    ASSERT_EQ(l.save(), nullptr);
    EXPECT_EQ(list(), "1;one\n2;new\n");
}
