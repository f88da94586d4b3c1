/*
 * Exercises the resource object that loads an image set from a named file and finds images in it
 * by range name. The suite setup saves small sets to memory and registers them once, along with a
 * cut copy that fails to load; the tests then make objects that name these files. By default
 * setAttribute reads the file and returns the failure. With load-on-use it succeeds, and the first
 * use reads the file and logs the failure. In both modes a failed load leaves the earlier set in
 * place.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ResourceObjectTestUtil.h"
#include "UI/Resources/CFontObject.h"
#include "UI/Resources/CImageSetObject.h"
#include "support/LogCapture.h"

using namespace qel;
using namespace qeltest;

namespace {

// Images at the given numbers (the others null) and the named ranges.
void fillSet(CImageSet& set, const std::vector<int32_t>& numbers,
             const std::vector<std::pair<const char*, CImageSetRange>>& ranges) {
    // Numbers left out become null entries: {0, 1, 2, 3, 4, 6} gives a count of 7 with null at 5.
    // Ranges are stored whether or not their numbers exist.
    for (int32_t n : numbers) set.setImage(n, makeImage(set, 4 + n, 3, n));
    for (const auto& [name, range] : ranges) set.ranges.findOrInsert(CString(name))->value = range;
}

class ImageSetObjectTest : public SharedTreeTest {
protected:
    static void SetUpTestSuite() {
        ensureResourceObjectSetup();
        // Numbers from 0, a hole at 5 and a range past the end.
        CImageSet a;
        fillSet(a, {0, 1, 2, 3, 4, 6}, {{"", {1, 1}}, {"Arrow", {2, 3}}, {"Hole", {5, 5}}, {"Far", {20, 21}}});
        registerDataSet("test/is-a.is", a);
        CByteBuffer whole;
        ASSERT_EQ(takeAll(CDataSet::saveBuffer(a, whole)), "");
        // Cutting the tail makes the load fail late, when much of the new set has been read and
        // still must not replace the old one.
        registerResource("test/is-damaged.is", std::vector<uint8_t>(whole.data(), whole.data() + whole.size() - 9));
        // Numbers from 1, as in the button set.
        CImageSet b;
        fillSet(b, {1, 2}, {{"", {1, 2}}, {"Arrow", {2, 2}}});
        registerDataSet("test/is-b.is", b);
        CImageSet c;
        fillSet(c, {0}, {});
        registerDataSet("test/is-c.is", c);
    }

    // With onUse its "load-on-use" is true.
    CImageSetObject* makeSet(const char* name, const char* file, bool onUse = false) {
        std::vector<std::pair<std::string, std::string>> attrs;
        // An empty name leaves the attribute out altogether, which gives an object without a set.
        // That differs from setting file to an empty value later.
        if (*file) attrs.push_back({"file", file});
        if (onUse) attrs.push_back({"load-on-use", "true"});
        return create<CImageSetObject>("imageset", name, attrs);
    }
};

TEST_F(ImageSetObjectTest, FileLoadsAtCreationAndAgainLater) {
    CImageSetObject* object = makeSet("isA", "test/is-a.is");
    ASSERT_NE(object, nullptr);
    const CImageSet* set = object->getImageSet();
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->images.count(), 7);
    EXPECT_EQ(set->images[5], nullptr);
    EXPECT_EQ(set->ranges.count(), 4);

    // The new set replaces the old one, so the pointer in set is not used again and the object is
    // asked anew. Counts of 1 and 0 show that nothing of the first file is left.
    ASSERT_EQ(takeAll(object->setAttribute("file", "test/is-c.is", true)), "");
    ASSERT_NE(object->getImageSet(), nullptr);
    EXPECT_EQ(object->getImageSet()->images.count(), 1);
    EXPECT_EQ(object->getImageSet()->ranges.count(), 0);
}

TEST_F(ImageSetObjectTest, EmptyValueKeepsTheSet) {
    CImageSetObject* object = makeSet("isA", "test/is-a.is");
    ASSERT_NE(object, nullptr);
    const CImageSet* before = object->getImageSet();
    ASSERT_EQ(takeAll(object->setAttribute("file", "", true)), "");
    EXPECT_EQ(object->getImageSet(), before);
    EXPECT_EQ(object->getImageSet()->images.count(), 7);
}

TEST_F(ImageSetObjectTest, FailedLoadKeepsTheOldSet) {
    const char* const failing[] = {
        "test/missing.is",     // in no table, not a path
        "test/is-damaged.is",  // ends in the last image
        "/nonexistent/dir/set.is",
    };
    CImageSetObject* object = makeSet("isA", "test/is-a.is");
    CImageSetObject* none = makeSet("isNone", "");
    ASSERT_TRUE(object && none);
    const CImageSet* before = object->getImageSet();
    // The same two objects go through the failures in turn, so each failure must leave them fit
    // for the next. The trace has to name both the source and the object.
    for (const char* file : failing) {
        SCOPED_TRACE(file);
        const std::string trace = takeAll(object->setAttribute("file", file, true));
        EXPECT_NE(trace.find("Sources/UI/Resources/CImageSetObject( "), std::string::npos) << trace;
        EXPECT_NE(trace.find(" ) // isA\n"), std::string::npos) << trace;
        EXPECT_EQ(object->getImageSet(), before);
        EXPECT_EQ(object->getImageSet()->images.count(), 7);

        // An object that had no set before has nothing to keep and stays null.
        EXPECT_NE(takeAll(none->setAttribute("file", file, true)), "");
        EXPECT_EQ(none->getImageSet(), nullptr);
    }
}

TEST_F(ImageSetObjectTest, ReadOnlyObjectLoadsNothing) {
    // Initialised while no shared root exists: the object is read-only.
    CObject* sharedRoot = CObject::getSharedRoot();
    CObject::setSharedRoot(nullptr);
    CObject* root = new CObject();
    root->initRoot(nullptr);
    CObject* c = nullptr;
    CErrorTrace* e = root->addChild(&c, "imageset", "is", false);
    if (!e) e = c->init();
    if (!e) e = c->createChilds();
    if (!e) e = c->initChilds();
    // Put back before the assertions, since a failed ASSERT returns at once and would leave later
    // tests without the shared root.
    CObject::setSharedRoot(sharedRoot);
    ASSERT_EQ(takeAll(e), "");
    CImageSetObject* object = dynamic_cast<CImageSetObject*>(c);
    ASSERT_NE(object, nullptr);
    ASSERT_TRUE(object->isReadOnly());

    CAttrValue value;
    value.setText("test/is-a.is");
    EXPECT_EQ(takeAll(object->load(&value)), "");
    EXPECT_EQ(object->getImageSet(), nullptr);
    root->destroy();
}

TEST_F(ImageSetObjectTest, FindImage) {
    CImageSetObject* a = makeSet("isA", "test/is-a.is");
    CImageSetObject* b = makeSet("isB", "test/is-b.is");
    ASSERT_TRUE(a && b && makeSet("isEmpty", ""));
    ASSERT_NE(create<CFontObject>("font", "fontObj", {}), nullptr);
    ASSERT_TRUE(a->getImageSet() && b->getImageSet());
    const CImageSet& setA = *a->getImageSet();
    const CImageSet& setB = *b->getImageSet();

    // A name becomes the first number of its range, or 0 when there is no such range. If that
    // number has no image the result is null, or entry 0 with fallback. Far starts at 20 in a set
    // of 7 entries, so the number has to be checked against the count before it is used as an
    // index.
    const struct {
        const char* path;
        const char* name;
        bool fallback;
        const CImage* expected;
    } table[] = {
        {"isA", "Arrow", false, setA.images[2]},
        {"shared::isA", "Arrow", false, setA.images[2]},
        {"isA", "", false, setA.images[1]},
        // A missing name gives number 0, which set A has.
        {"isA", "Nope", false, setA.images[0]},
        {"isA", "Hole", false, nullptr},
        {"isA", "Hole", true, setA.images[0]},
        {"isA", "Far", false, nullptr},
        {"isA", "Far", true, setA.images[0]},
        {"isB", "Arrow", true, setB.images[2]},
        {"isB", "Nope", false, nullptr},
        // Entry 0 of a set numbered from 1 is null.
        {"isB", "Nope", true, nullptr},
        {"isEmpty", "", true, nullptr},
        {"fontObj", "Arrow", true, nullptr},
        {"missing", "Arrow", true, nullptr},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(std::string(row.path) + " " + row.name + (row.fallback ? " fallback" : ""));
        EXPECT_EQ(CImageSetObject::findImage(row.path, row.name, row.fallback), row.expected);
    }

    // Created after the table, so it holds just the lines of this one look-up.
    CLogCapture log;
    EXPECT_EQ(CImageSetObject::findImage("isB", "Nope", true), nullptr);
    EXPECT_EQ(log.lines, std::vector<std::string>{"Range not found <Nope>"});
}

// With "load-on-use" a file is read by the first getImageSet (or findImage)
// after it is named, once; a failing file is logged then and keeps the set
// loaded before.
TEST_F(ImageSetObjectTest, LoadOnUseReadsTheFileOnItsFirstUse) {
    // The counter belongs to the class and includes loads from the setup and other tests, so the
    // checks compare with its starting value.
    const uint64_t before = CImageSet::loadCount();
    CImageSetObject* object = makeSet("isA", "test/is-a.is", true);
    CImageSetObject* other = makeSet("isB", "test/is-b.is", true);
    ASSERT_TRUE(object && other);
    EXPECT_EQ(CImageSet::loadCount(), before);

    const CImageSet* set = object->getImageSet();
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->images.count(), 7);
    EXPECT_EQ(set->ranges.count(), 4);
    EXPECT_EQ(object->getImageSet(), set);
    EXPECT_EQ(CImageSet::loadCount(), before + 1);
    // findImage triggers the load too; isB has not been asked for its set before this.
    const CImage* arrow = CImageSetObject::findImage("isB", "Arrow", false);
    EXPECT_EQ(CImageSet::loadCount(), before + 2);
    ASSERT_NE(other->getImageSet(), nullptr);
    EXPECT_EQ(arrow, other->getImageSet()->images[2]);

    // Naming another file reads nothing yet: the count stays at 2 above the start and reaches 3 at
    // the next getImageSet.
    ASSERT_EQ(takeAll(object->setAttribute("file", "test/is-c.is", true)), "");
    EXPECT_EQ(CImageSet::loadCount(), before + 2);
    ASSERT_NE(object->getImageSet(), nullptr);
    EXPECT_EQ(object->getImageSet()->images.count(), 1);
    EXPECT_EQ(CImageSet::loadCount(), before + 3);

    const char* const failing[] = {"test/missing.is", "test/is-damaged.is", "/nonexistent/dir/set.is"};
    for (const char* file : failing) {
        SCOPED_TRACE(file);
        const CImageSet* kept = object->getImageSet();
        // The attribute is accepted although the file cannot be loaded, since nothing has been
        // read yet. The first getImageSet then logs once and returns the old set; the second adds
        // no line, so the failure is not reported on each use.
        ASSERT_EQ(takeAll(object->setAttribute("file", file, true)), "");
        CLogCapture log;
        EXPECT_EQ(object->getImageSet(), kept);
        EXPECT_EQ(log.count("Sources/UI/Resources/CImageSetObject( "), 1);
        const size_t logged = log.lines.size();
        EXPECT_EQ(object->getImageSet(), kept);
        EXPECT_EQ(log.lines.size(), logged);
    }
}

// Threads that ask for a set at the same moment share one read of its file.
TEST_F(ImageSetObjectTest, ConcurrentFirstUsesReadTheFileOnce) {
    constexpr int32_t kThreads = 8;
    constexpr int32_t kRounds = 20;
    for (int32_t round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        // Each round needs a new object, because a loaded set no longer races. The count is taken
        // after creation, which reads nothing in this mode.
        CImageSetObject* object = makeSet("isA", "test/is-a.is", true);
        ASSERT_NE(object, nullptr);
        const uint64_t before = CImageSet::loadCount();
        std::vector<const CImageSet*> seen(kThreads, nullptr);
        std::vector<int32_t> counts(kThreads, 0);
        onThreadsAtOnce(kThreads, [&](int32_t i) {
            // Half the threads come through the look-up by path.
            if (i % 2) {
                seen[i] = object->getImageSet();
                if (seen[i]) counts[i] = seen[i]->images.count();
            } else {
                const CImage* image = CImageSetObject::findImage("isA", "Arrow", false);
                seen[i] = object->getImageSet();
                // -1 marks a thread whose image is not entry 2 of the set it saw, which makes the
                // check for 7 below fail.
                counts[i] = seen[i] && image == seen[i]->images[2] ? seen[i]->images.count() : -1;
            }
        });
        EXPECT_EQ(CImageSet::loadCount(), before + 1);
        ASSERT_NE(seen[0], nullptr);
        for (int32_t i = 0; i < kThreads; ++i) {
            EXPECT_EQ(seen[i], seen[0]) << i;
            EXPECT_EQ(counts[i], 7) << i;
        }
        made.back()->destroy();
        // Takes the destroyed object off the list, which would otherwise keep a dangling pointer.
        made.pop_back();
    }
}

}  // namespace
