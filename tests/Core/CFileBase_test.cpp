/*
 * Tests reading, writing, positioning, locking and descriptor hand-over against the real system:
 * temporary files, /dev/full, a pipe and child processes. A call that can fail returns null on
 * success and an error otherwise; takeMessage turns that result into text, empty for success, so
 * exact messages can be compared. The fixture gives each test its own folder, and its plain stream
 * helpers prepare and check contents without the classes under test. Some checks rely on POSIX
 * handing out the lowest free descriptor number, so the order of opens and closes matters there.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "Core/CByteBuffer.h"
#include "Core/CFileReader.h"
#include "Core/CFileWriter.h"
#include "Core/COutputBufStream.h"
#include "Core/StreamTestUtil.h"
#include "platform/File.h"
#include "support/ChildProcess.h"
#include "support/TempFolder.h"

using namespace qel;
using namespace qel_test;
using namespace qeltest;

namespace {

class FileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Built here and not in a constructor because the check below is fatal: if the folder
        // cannot be made, GoogleTest skips the test body.
        m_folder.emplace("tesk-files");
        ASSERT_TRUE(m_folder->valid()) << m_folder->error();
        m_dir = m_folder->path();
    }
    void TearDown() override { m_folder.reset(); }

    std::string path(const char* name) const { return m_dir + "/" + name; }

    // Replaces any earlier content. The stream is flushed and closed on return, so a test can open
    // the file at once.
    void put(const char* name, const Bytes& b) const {
        std::ofstream f(path(name), std::ios::binary);
        f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    }

    // A file that cannot be opened also gives an empty result.
    Bytes get(const char* name) const {
        std::ifstream f(path(name), std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }

    static int64_t position(CFileBase& f) {
        // Starts at -1, so a call that leaves p untouched cannot pass for offset 0.
        int64_t p = -1;
        EXPECT_EQ(f.getPosition(p), nullptr);
        return p;
    }

    std::optional<CTempFolder> m_folder;
    std::string m_dir;
};

}  // namespace

TEST_F(FileTest, StandardStreamsAndNames) {
    CFileReader in;
    ASSERT_EQ(in.open("*"), nullptr);
    EXPECT_TRUE(in.fileName().equals("stdin"));
    EXPECT_EQ(in.handle(), platform::kStandardInput);

    CFileWriter out;
    ASSERT_EQ(out.open("*"), nullptr);
    EXPECT_TRUE(out.fileName().equals("stdout"));
    EXPECT_EQ(out.handle(), platform::kStandardOutput);
    // Opened again without a close: the writer lets go of stdout by itself and takes on the new
    // name and handle.
    ASSERT_EQ(out.open("*e"), nullptr);
    EXPECT_TRUE(out.fileName().equals("stderr"));
    EXPECT_EQ(out.handle(), platform::kStandardError);
    ASSERT_EQ(out.open("*"), nullptr);
    ASSERT_EQ(out.close(), nullptr);

    // Closing them only detached them: descriptor 1 is still taken.
    CFileWriter other;
    ASSERT_EQ(other.open(path("after-stdout").c_str()), nullptr);
    // With 0, 1 and 2 still in use, the lowest free descriptor is at least 3. Had close() really
    // closed stdout, this open would have been given 1.
    EXPECT_GT(other.handle(), platform::kStandardError);

    // "*e" is an ordinary name for reading.
    EXPECT_EQ(takeMessage(in.open("*e")), "Unable to open file '*e' for reading (No such file or directory).");
    // The failed open has dropped stdin, which this reader held until now, but keeps the name it
    // tried.
    EXPECT_EQ(in.handle(), platform::kNoFile);
    EXPECT_TRUE(in.fileName().equals("*e"));
}

TEST_F(FileTest, BackslashesBecomeSlashes) {
    // A backslash is a legal character in a Linux file name. Left as it is, it would make a file
    // beside the folder, with the folder's name as the first part of its own, and get() would find
    // nothing.
    const std::string given = m_dir + "\\sub.txt";
    CFileWriter w;
    ASSERT_EQ(w.open(given.c_str()), nullptr);
    EXPECT_EQ(std::string(w.fileName().c8()), path("sub.txt"));
    ASSERT_EQ(w.write("x", 1), nullptr);
    ASSERT_EQ(w.close(), nullptr);
    EXPECT_TRUE(w.fileName().isEmpty());
    EXPECT_EQ(get("sub.txt"), text("x"));
}

TEST_F(FileTest, OpenModes) {
    put("existing", text("old content"));
    CFileWriter w;
    // Without the second argument, opening alone discards the 11 old bytes; nothing is written
    // before the check.
    ASSERT_EQ(w.open(path("existing").c_str()), nullptr);
    ASSERT_EQ(w.close(), nullptr);
    EXPECT_TRUE(get("existing").empty());

    ASSERT_EQ(w.open(path("log").c_str(), true), nullptr);
    ASSERT_EQ(w.write("ab", 2), nullptr);
    // The second open must find "ab" and keep it. If it truncated, the file would end up as "cd".
    ASSERT_EQ(w.open(path("log").c_str(), true), nullptr);
    ASSERT_EQ(w.setPosition(0), nullptr);
    ASSERT_EQ(w.write("cd", 2), nullptr);  // appending writes go to the end
    ASSERT_EQ(w.close(), nullptr);
    EXPECT_EQ(get("log"), text("abcd"));

    CFileReader r;
    // For a reader the second argument asks for write access and creates a missing file; for a
    // writer it means appending.
    ASSERT_EQ(r.open(path("created").c_str(), true), nullptr);
    EXPECT_TRUE(r.isWritable());
    platform::FileInfo st{};
    int err = 0;
    ASSERT_TRUE(platform::fileInfo(path("created").c_str(), &st, &err));
    EXPECT_EQ(st.size, 0);
    // No bit outside 0644 may be set, while the owner's 0600 must be. A umask of 022 leaves 0644
    // and one of 077 leaves 0600; both pass.
    EXPECT_EQ(st.mode & ~0644u, 0u);  // 0644 less the umask
    EXPECT_EQ(st.mode & 0600u, 0600u);

    // The parent folder does not exist, so even the modes that create files fail. The messages
    // differ only in the word for the mode.
    const std::string missing = path("no/such");
    EXPECT_EQ(takeMessage(r.open(missing.c_str())),
              "Unable to open file '" + missing + "' for reading (No such file or directory).");
    EXPECT_EQ(takeMessage(w.open(missing.c_str())),
              "Unable to open file '" + missing + "' for rewriting (No such file or directory).");
    EXPECT_EQ(takeMessage(w.open(missing.c_str(), true)),
              "Unable to open file '" + missing + "' for appending (No such file or directory).");
    EXPECT_EQ(w.handle(), platform::kNoFile);
    EXPECT_EQ(std::string(w.fileName().c8()), missing);
}

TEST_F(FileTest, ReadingAndPositioning) {
    put("data", pattern(20));
    const Bytes data = pattern(20);
    CFileReader r;
    ASSERT_EQ(r.open(path("data").c_str()), nullptr);
    int64_t size = 0;
    // A read of zero bytes accepts a null buffer.
    ASSERT_EQ(r.read(nullptr, 0), nullptr);
    ASSERT_EQ(r.skip(3), nullptr);
    ASSERT_EQ(r.getSize(size), nullptr);
    EXPECT_EQ(size, 20);
    EXPECT_EQ(position(r), 3);  // getSize keeps the position

    uint8_t buf[32];
    // Reads offsets 3 to 15 and stops at 16. The skips go back to 12 and forward to 16 again,
    // which leaves 4 of the 20 bytes for the read of 10 below.
    ASSERT_EQ(r.read(buf, 13), nullptr);
    EXPECT_EQ(Bytes(buf, buf + 13), Bytes(data.begin() + 3, data.begin() + 16));
    ASSERT_EQ(r.skip(-4), nullptr);
    EXPECT_EQ(position(r), 12);
    ASSERT_EQ(r.skip(4), nullptr);

    const std::string name = path("data");
    EXPECT_EQ(takeMessage(r.read(buf, 10)),
              "Unable to read from file '" + name + "' (required 10 bytes, read 4 bytes).");
    EXPECT_EQ(position(r), 20);  // the 4 bytes were consumed
    // The count goes in as the number of bytes wanted and comes out as the number read. Unlike
    // read(), coming up short is no error here, not even with 0 bytes at the end.
    int32_t count = 8;
    ASSERT_EQ(r.readAvailable(buf, count), nullptr);
    EXPECT_EQ(count, 0);

    ASSERT_EQ(r.skip(100), nullptr);  // past the end is no error
    EXPECT_EQ(position(r), 120);
    ASSERT_EQ(r.setPosition(5), nullptr);
    // From offset 5 only 15 of the 20 bytes are left, so 100 comes back as 15.
    count = 100;
    ASSERT_EQ(r.readAvailable(buf, count), nullptr);
    EXPECT_EQ(count, 15);
    // The position is 20, so this would land at -980, which the system refuses.
    EXPECT_EQ(takeMessage(r.skip(-1000)),
              "Unable to increment file's '" + name + "' position by -1000 (Invalid argument).");
    EXPECT_EQ(takeMessage(r.setPosition(-1)), "Unable to set file's '" + name + "' position to -1 (Invalid argument).");

    ASSERT_EQ(r.close(), nullptr);
    // Closing twice is allowed. The first close also clears the name, which is why the messages
    // below quote an empty one.
    ASSERT_EQ(r.close(), nullptr);
    EXPECT_EQ(takeMessage(r.getPosition(size)), "Unable to get file's '' position (Bad file descriptor).");
    EXPECT_EQ(takeMessage(r.getSize(size)), "Unable to get file's '' size (Bad file descriptor).");
}

TEST_F(FileTest, ReadsCompletePartialTransfers) {
    // A pipe fed in 100-byte pieces: one read system call would return only the first.
    const Bytes data = pattern(5000);
    CChildProcess child;
    int err = 0;
    ASSERT_TRUE(childChunkedWriterStart(data.data(), 5000, 100, &child, &err)) << err;
    // The pipe has no path of its own. On Linux this entry lets open() reach it by name and gives
    // the reader a separate descriptor.
    const std::string fdPath = "/proc/self/fd/" + std::to_string(child.fd);
    CFileReader r;
    ASSERT_EQ(r.open(fdPath.c_str()), nullptr);
    Bytes back(5000);
    // All 50 pieces must be gathered by this one call. Comparing the message with "" shows the
    // error text if it fails.
    EXPECT_EQ(takeMessage(r.read(back.data(), 5000)), "");
    EXPECT_EQ(back, data);
    ASSERT_EQ(r.close(), nullptr);
    childStop(&child);
}

TEST_F(FileTest, WriteErrors) {
    CFileWriter w;
    // This device opens normally but fails writes with "no space", so the error path needs no full
    // disk. The error comes from write() itself, so the data is not held back until a flush or
    // close.
    ASSERT_EQ(w.open("/dev/full"), nullptr);
    EXPECT_EQ(takeMessage(w.write("abc", 3)), "Unable to write to file '/dev/full' (No space left on device).");
    // Writing nothing succeeds even on the full device.
    EXPECT_EQ(w.write("abc", 0), nullptr);

    CFileWriter closed;
    EXPECT_EQ(takeMessage(closed.write("x", 1)), "Unable to write to file '' (Bad file descriptor).");
    EXPECT_EQ(takeMessage(closed.flush()), "Unable to flush data to file '' (Bad file descriptor).");
}

TEST_F(FileTest, WriteFlushAndTruncate) {
    CFileWriter w;
    ASSERT_EQ(w.open(path("t").c_str()), nullptr);
    const Bytes data = pattern(200);
    ASSERT_EQ(w.write(data.data(), 200), nullptr);
    ASSERT_EQ(w.flush(), nullptr);
    // truncate() cuts at the current position: of 200 bytes, the first 100 stay.
    ASSERT_EQ(w.setPosition(100), nullptr);
    ASSERT_EQ(w.truncate(), nullptr);
    ASSERT_EQ(w.close(), nullptr);
    EXPECT_EQ(get("t"), Bytes(data.begin(), data.begin() + 100));

    CFileReader r;
    ASSERT_EQ(r.open(path("t").c_str()), nullptr);
    // The refusal has its own wording instead of a system error text.
    EXPECT_EQ(takeMessage(r.truncate()), "Unable to truncate file '" + path("t") + "' - file is not writable.");
}

TEST_F(FileTest, Inherit) {
    CFileWriter target;
    CFileReader closedSource;
    // The source must be open and writable; each refusal has its own message, and only the second
    // can quote a name.
    EXPECT_EQ(takeMessage(target.inherit(closedSource)), "Unable to inherit file - file not open.");

    put("a", text("abcdef"));
    CFileReader readOnly;
    ASSERT_EQ(readOnly.open(path("a").c_str()), nullptr);
    EXPECT_EQ(takeMessage(target.inherit(readOnly)),
              "Unable to inherit file '" + path("a") + "' - file is not writable.");

    // The target's own file is closed first: its descriptor becomes free again.
    ASSERT_EQ(target.open(path("own").c_str()), nullptr);
    // Kept so that the last open in this test can show that this number was given back.
    const platform::FileHandle ownFile = target.handle();
    CFileReader source;
    ASSERT_EQ(source.open(path("a").c_str(), true), nullptr);
    // Moved off the start so that the rewind to 0 done by inherit() can be seen; the descriptor
    // itself would carry the offset 4 along.
    ASSERT_EQ(source.setPosition(4), nullptr);
    const platform::FileHandle file = source.handle();
    ASSERT_EQ(target.inherit(source), nullptr);
    EXPECT_EQ(target.handle(), file);
    EXPECT_EQ(std::string(target.fileName().c8()), path("a"));
    EXPECT_TRUE(target.isWritable());
    EXPECT_EQ(position(target), 0);
    EXPECT_EQ(source.handle(), platform::kNoFile);
    EXPECT_TRUE(source.fileName().isEmpty());
    // This open gets the lowest free number. If inherit() had left the target's own file open, it
    // would be a different one.
    CFileReader next;
    ASSERT_EQ(next.open(path("a").c_str()), nullptr);
    EXPECT_EQ(next.handle(), ownFile);

    // Overwrites two bytes at offset 0 without truncating: "abcdef" becomes "XYcdef".
    ASSERT_EQ(target.write("XY", 2), nullptr);
    ASSERT_EQ(target.close(), nullptr);
    EXPECT_EQ(get("a"), text("XYcdef"));
}

TEST_F(FileTest, LockAgainstAnotherProcess) {
    put("lock", text("0123456789"));
    CFileReader f;
    // Opened with write access, which lock() needs; LockNeedsWriteAccess covers the refusal.
    ASSERT_EQ(f.open(path("lock").c_str(), true), nullptr);
    ASSERT_EQ(f.setPosition(5), nullptr);

    // The rival is a separate process, because locks that belong to a process, such as POSIX
    // record locks, do not conflict within one.
    CChildProcess holder;
    int err = 0;
    ASSERT_TRUE(childLockHolderStart(path("lock").c_str(), &holder, &err)) << err;
    // Starts as true so that the call has to clear it. Without a time-out, a lock held elsewhere
    // is no error: the result is null and the flag is false.
    bool locked = true;
    ASSERT_EQ(f.lock(locked), nullptr);
    EXPECT_FALSE(locked);
    EXPECT_EQ(position(f), 5);

    // A time-out of 0 makes one attempt.
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(f.lock(locked, 0, 10), nullptr);
    EXPECT_FALSE(locked);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));

    const auto t1 = std::chrono::steady_clock::now();
    // Once a positive time-out has passed, the held lock becomes an error. The value is in
    // milliseconds: 1500 is reported as 1.500 seconds.
    EXPECT_EQ(takeMessage(f.lock(locked, 1500, 10)), "Lock wait timeout after 1.500 seconds.");
    const auto waited = std::chrono::steady_clock::now() - t1;
    EXPECT_GE(waited, std::chrono::milliseconds(1500));
    // Ten times the time-out: a wait that does not end.
    EXPECT_LT(waited, std::chrono::milliseconds(15000));
    EXPECT_FALSE(locked);
    EXPECT_EQ(takeMessage(f.lock(locked, 250, 0)), "Lock wait timeout after 0.250 seconds.");

    // Released during the wait: the lock is taken.
    std::thread release([&holder] {
        // The delay makes the first attempt meet a held lock, so success depends on trying again
        // within the 5000 ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        childStop(&holder);
    });
    ASSERT_EQ(f.lock(locked, 5000, 10), nullptr);
    release.join();
    EXPECT_TRUE(locked);
    EXPECT_TRUE(f.isLocked());
    EXPECT_EQ(position(f), 5);

    // Held here, another process cannot take it; after close it can.
    CChildProcess second;
    // The child fails to start as a holder because this process has the lock; closing the file is
    // enough to release it.
    EXPECT_FALSE(childLockHolderStart(path("lock").c_str(), &second, &err));
    ASSERT_EQ(f.close(), nullptr);
    EXPECT_FALSE(f.isLocked());
    ASSERT_TRUE(childLockHolderStart(path("lock").c_str(), &second, &err)) << err;
    childStop(&second);
}

TEST_F(FileTest, LockNeedsWriteAccess) {
    put("ro", text("abc"));
    CFileReader f;
    ASSERT_EQ(f.open(path("ro").c_str()), nullptr);
    bool locked = true;
    // Taking the lock is refused by the system, not by a rival, so the error is reported with or
    // without a time-out argument, and the flag is cleared.
    EXPECT_EQ(takeMessage(f.lock(locked)), "Unable to lock file '" + path("ro") + "' (Bad file descriptor).");
    EXPECT_FALSE(locked);
    EXPECT_EQ(takeMessage(f.lock(locked, -1, 0)), "Unable to lock file '" + path("ro") + "' (Bad file descriptor).");
}

TEST_F(FileTest, CompressedBlocksThroughFiles) {
    const char* tags[] = {"aprs", "abnk", "aspc", "alst", "adat", "dstr"};
    int k = 0;
    for (const char* t : tags) {
        SCOPED_TRACE(t);
        // makeTag takes a reference to an array of five characters, which the pointer no longer
        // shows. The cast is valid only because every entry is exactly four letters and a
        // terminator.
        const uint32_t tag = makeTag(*reinterpret_cast<const char(*)[5]>(t));
        // The record grows with each tag: 1000 bytes, then 41000, up to 201000 for the sixth. The
        // tag also goes into the pattern.
        const Bytes record = pattern(static_cast<size_t>(1000 + 40000 * k++), tag);
        CByteBuffer in(static_cast<int32_t>(record.size()));
        std::memcpy(in.data(), record.data(), record.size());
        const std::string name = path(t);
        {
            CFileWriter w;
            ASSERT_EQ(w.open(name.c_str()), nullptr);
            ASSERT_EQ(takeMessage(w.writeCompressedData(in, tag)), "");
        }
        CFileReader r;
        ASSERT_EQ(r.open(name.c_str()), nullptr);
        CByteBuffer out;
        ASSERT_EQ(takeMessage(r.readCompressedData(out, tag)), "");
        EXPECT_EQ(Bytes(out.data(), out.data() + out.size()), record);
        ASSERT_EQ(r.setPosition(0), nullptr);
        // Any tag but the one written must be refused. "aprs" serves for all records except its
        // own, which is read as "abnk".
        const uint32_t other = tag == makeTag("aprs") ? makeTag("abnk") : makeTag("aprs");
        EXPECT_NE(takeMessage(r.readCompressedData(out, other)), "");
    }
}

TEST_F(FileTest, LZ4BlocksAndStringsThroughABufferedFile) {
    // 70000 bytes is more than 65535, the farthest back that an LZ4 match can point.
    const Bytes page = pattern(70000);
    CByteBuffer in(70000);
    std::memcpy(in.data(), page.data(), page.size());
    {
        CFileWriter w;
        ASSERT_EQ(w.open(path("pages").c_str()), nullptr);
        // Holds a pointer to w, so it is declared after it and destroyed before it.
        COutputBufStream buf;
        ASSERT_EQ(buf.open(&w), nullptr);
        ASSERT_EQ(buf.writeCompressedDataLZ4(in, 0), nullptr);
        // Placed between two blocks, the string can be read back only if the first block's reader
        // stops exactly at its end. The byte E9 checks that text outside ASCII survives.
        ASSERT_EQ(buf.writeString(CString("caf\xE9")), nullptr);
        ASSERT_EQ(buf.writeCompressedDataLZ4(in, 0), nullptr);
        ASSERT_EQ(buf.flush(), nullptr);
    }
    CFileReader r;
    ASSERT_EQ(r.open(path("pages").c_str()), nullptr);
    CByteBuffer out;
    CString s;
    ASSERT_EQ(takeMessage(r.readCompressedDataLZ4(out, 0)), "");
    EXPECT_EQ(Bytes(out.data(), out.data() + out.size()), page);
    ASSERT_EQ(takeMessage(r.readString(s)), "");
    EXPECT_TRUE(s.equals("caf\xE9"));
    // Reads into the buffer that still holds the first page.
    ASSERT_EQ(takeMessage(r.readCompressedDataLZ4(out, 0)), "");
    EXPECT_EQ(Bytes(out.data(), out.data() + out.size()), page);
    int64_t size = 0;
    ASSERT_EQ(r.getSize(size), nullptr);
    // Nothing may be left over: the three reads use up exactly what the buffered stream wrote.
    EXPECT_EQ(position(r), size);
}
