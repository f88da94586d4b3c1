/*
 * Sends a small record through CDataSet's static helpers, to and from a byte buffer, a file and a
 * registered resource, and checks what failed calls leave behind. The helpers call back the
 * record's save and load, which must handle the same fields in the same order. Errors travel as
 * returned traces, and an empty text from takeAll means success.
 */
#include <gtest/gtest.h>

#include "Core/AppTestUtil.h"
#include "Core/CDataSet.h"

using namespace apptest;

namespace {

// A record of a number and a text; counts its loads.
class CTestDataSet : public CDataSet {
public:
    uint32_t getDataSetId() const override { return makeTag("tset"); }
    CErrorTrace* load(CInputStream& in) override {
        ++loads;
        CErrorTrace* e = in.readInt32(number);
        // The text is read only if the number was, so the first error is the one returned.
        if (!e) e = in.readString(label);
        return QEL_PASS(e);
    }
    CErrorTrace* save(COutputStream& out) const override {
        if (failSave) return QEL_ERROR("Refused.");
        CErrorTrace* e = out.writeInt32(number);
        if (!e) e = out.writeString(label);
        return QEL_PASS(e);
    }

    int32_t number = 0;
    CString label;
    int loads = 0;
    bool failSave = false;
};

}  // namespace

TEST(DataSet, BufferRoundTrip) {
    CTestDataSet a;
    a.number = -42;
    a.label = "spectrum";
    CByteBuffer buffer;
    ASSERT_EQ(takeAll(CDataSet::saveBuffer(a, buffer)), "");
    // Four bytes for the number, eight for the letters of "spectrum" and four more that
    // writeString adds.
    EXPECT_EQ(buffer.size(), 4 + 4 + 8);

    CTestDataSet b;
    ASSERT_EQ(takeAll(CDataSet::loadMemory(b, buffer)), "");
    EXPECT_EQ(b.number, -42);
    EXPECT_EQ(utf8(b.label), "spectrum");

    a.failSave = true;
    EXPECT_EQ(takeMessage(CDataSet::saveBuffer(a, buffer)), "Refused.");
    EXPECT_EQ(buffer.size(), 16);  // unchanged
}

TEST(DataSet, EmptyBufferFailsInTheFirstRead) {
    CTestDataSet d;
    CByteBuffer empty;
    EXPECT_EQ(takeMessage(CDataSet::loadMemory(d, empty)),
              "Premature end of memory resource while reading (pos 0, count 4, size 0).");
    // An empty buffer is not turned away beforehand: load runs once and its readInt32 fails.
    EXPECT_EQ(d.loads, 1);
}

class DataSetFiles : public TempFolderTest {};

TEST_F(DataSetFiles, ResourcesAndFiles) {
    CTestDataSet a;
    a.number = 7;
    a.label = "font";
    ASSERT_EQ(takeAll(CDataSet::saveFile(a, path("set.bin"))), "");
    CTestDataSet fromFile;
    ASSERT_EQ(takeAll(CDataSet::loadResource(fromFile, path("set.bin"))), "");
    EXPECT_EQ(fromFile.number, 7);
    EXPECT_EQ(utf8(fromFile.label), "font");

    CByteBuffer buffer;
    // A value other than the file's 7 shows that the later load read the resource.
    a.number = 8;
    ASSERT_EQ(takeAll(CDataSet::saveBuffer(a, buffer)), "");
    registerResource("test/dataset.tset", std::vector<uint8_t>(buffer.data(), buffer.data() + buffer.size()));
    CTestDataSet fromResource;
    ASSERT_EQ(takeAll(CDataSet::loadResource(fromResource, "test/dataset.tset")), "");
    EXPECT_EQ(fromResource.number, 8);

    CTestDataSet missing;
    EXPECT_NE(takeMessage(CDataSet::loadResource(missing, "test/none.tset")), "");
    EXPECT_NE(takeMessage(CDataSet::loadResource(missing, path("none.tset"))), "");
    // Neither failed lookup got as far as calling load.
    EXPECT_EQ(missing.loads, 0);

    EXPECT_NE(takeMessage(CDataSet::saveFile(a, path("no/such/folder/set.bin"))), "");
}
