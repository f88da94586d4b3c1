/*
 * Checks a reader that serves a name either from a blob registered in the process or, for an
 * absolute path, from a file. Embedded content is read in place: registration returns the blob's
 * start, and the content begins four bytes later, hence the pointer comparisons with + 4. Each
 * open replaces what was open before, and a failed one leaves nothing to read. The last tests
 * cover resourceOpenXML, which finds its data in the same two ways.
 */
#include <gtest/gtest.h>

#include "Core/AppTestUtil.h"
#include "Core/CObject.h"
#include "Core/CResourceReader.h"
#include "Core/CSystem.h"

using namespace apptest;

namespace {

// The static local registers the blob once per process, so tests can run in any order and still
// compare against the same pointer.
const uint8_t* helloBlob() {
    static const uint8_t* blob = registerResource("test/hello.bin", bytesOf("hello"));
    return blob;
}

}  // namespace

TEST(ResourceReader, EmbeddedResourceIsServedInPlace) {
    const uint8_t* blob = helloBlob();
    CResourceReader r;
    ASSERT_EQ(takeAll(r.open("test/hello.bin")), "");
    EXPECT_TRUE(r.isEmbedded());
    int64_t size = 0;
    ASSERT_EQ(takeAll(r.getSize(size)), "");
    EXPECT_EQ(size, 5);
    EXPECT_EQ(r.getDirectData(), blob + 4);

    char buf[8] = {};
    ASSERT_EQ(takeAll(r.read(buf, 2)), "");
    EXPECT_EQ(std::string(buf, 2), "he");
    EXPECT_EQ(r.getDirectData(), blob + 6);  // follows the position, does not move it
    int64_t pos = 0;
    ASSERT_EQ(takeAll(r.getPosition(pos)), "");
    EXPECT_EQ(pos, 2);

    // The position may equal the size. No byte is left there, so there is no direct pointer and a
    // read of one byte fails.
    ASSERT_EQ(takeAll(r.setPosition(5)), "");
    EXPECT_EQ(r.getDirectData(), nullptr);
    CErrorTrace* e = r.read(buf, 1);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(utf8(e->lines[0]), "Premature end of memory resource while reading (pos 5, count 1, size 5).");
    EXPECT_NE(utf8(e->lines[e->lines.count() - 1]).find("Sources/Core/CResourceReader.cpp"), std::string::npos);
    errorTraceFree(e);
}

TEST(ResourceReader, LaterRegistrationOfANameWins) {
    registerResource("test/twice", bytesOf("first"));
    const uint8_t* second = registerResource("test/twice", bytesOf("second!"));
    const CResourceEntry* r = resourceFind("test/twice");
    ASSERT_NE(r, nullptr);
    // The lookup gives the second blob; its size of 7 also tells "second!" from the five bytes of
    // "first".
    EXPECT_EQ(r->data(), second + 4);
    EXPECT_EQ(r->size(), 7u);
}

class ResourceFiles : public TempFolderTest {};

TEST_F(ResourceFiles, MissingNamesOpenOnlyAbsoluteFiles) {
    helloBlob();
    CResourceReader r;
    // Differs only in case: not a resource, and not an absolute path.
    EXPECT_EQ(takeMessage(r.open("TEST/hello.bin")), "Resource 'TEST/hello.bin' not found.");
    EXPECT_EQ(takeMessage(r.read(nullptr, 0)), "No resource is open.");

    // A file of that name in the working directory is not opened either.
    const std::string name = "tesk-resource-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed());
    const std::string inCwd = utf8(CSystem::getCurrentFolder()) + name;
    writeBytes(inCwd, bytesOf("cwd"));
    EXPECT_EQ(takeMessage(r.open(str(name))), "Resource '" + name + "' not found.");
    // This file lies outside the test's temporary folder, so it is removed by hand.
    fs::remove(inCwd);

    writeBytes(dir + "data.bin", bytesOf("file data"));
    ASSERT_EQ(takeAll(r.open(path("data.bin"))), "");
    EXPECT_FALSE(r.isEmbedded());
    EXPECT_EQ(r.getDirectData(), nullptr);
    char buf[9];
    ASSERT_EQ(takeAll(r.read(buf, 9)), "");
    EXPECT_EQ(std::string(buf, 9), "file data");

    // Reopening closes the file first and serves the new name.
    ASSERT_EQ(takeAll(r.open("test/hello.bin")), "");
    EXPECT_TRUE(r.isEmbedded());
    // An absolute path is tried as a file, so this error differs from "not found". The embedded
    // resource opened before is closed all the same, as the failing read below shows.
    CErrorTrace* e = r.open(path("absent.bin"));
    ASSERT_NE(e, nullptr);
    EXPECT_NE(utf8(e->lines[e->lines.count() - 1]).find("Sources/Core/CResourceReader.cpp"), std::string::npos);
    errorTraceFree(e);
    EXPECT_NE(takeMessage(r.read(buf, 1)), "");
}

TEST_F(ResourceFiles, DescriptionsOpenInPlaceOrFromFiles) {
    const uint8_t* blob = helloBlob();
    CXMLResource embedded;
    ASSERT_EQ(takeAll(resourceOpenXML("test/hello.bin", embedded)), "");
    // Borrowed data points into the registered blob without a copy; the data of a file, further
    // down, is not borrowed.
    EXPECT_TRUE(embedded.borrowed);
    EXPECT_EQ(embedded.data, blob + 4);
    EXPECT_EQ(embedded.size, 5u);

    writeBytes(dir + "desc.bin", bytesOf("abc"));
    CXMLResource file;
    ASSERT_EQ(takeAll(resourceOpenXML(path("desc.bin"), file)), "");
    EXPECT_FALSE(file.borrowed);
    ASSERT_EQ(file.size, 3u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.data), 3), "abc");

    CXMLResource missing;
    EXPECT_EQ(takeMessage(resourceOpenXML("Missing.xml", missing)), "Resource 'Missing.xml' not found.");
}
