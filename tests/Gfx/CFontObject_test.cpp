/*
 * Checks how a CFontObject turns its child objects into a table with one font per style. The suite
 * registers a small font file for each style and a few special ones; a test then builds an object
 * through makeFonts, runs initChilds and looks at the table through getFont. A child counts only
 * if "is-font-style" is true: its name selects the entry and its "file" attribute the data.
 * Normally initChilds reads the files and returns the error. With "load-on-use" the first getFont
 * of a style reads its file, and a failure goes to the log instead.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ResourceObjectTestUtil.h"
#include "UI/Resources/CFontObject.h"
#include "support/LogCapture.h"

using namespace qel;
using namespace qeltest;

namespace {

// The order must match the style indices of CFontObject, because fontFile and fillFont are called
// with those indices. A style added there needs its name here at the same position, since
// SetUpTestSuite runs up to kStyleCount.
const char* const kStyles[] = {"bold", "bold-italic", "italic", "regular", "superscript"};

// The index is not checked, so style must be a valid position in kStyles. Position 3 gives
// "test/font-regular.fnt".
std::string fontFile(int32_t style) { return std::string("test/font-") + kStyles[style] + ".fnt"; }

// The font of style i has ascent 10 + i and the glyphs 65 to 65 + i.
void fillFont(CFont& font, int32_t style, double ascent) {
    // Most metrics depend on the style, so a font in the wrong entry is noticed. Style 2 gets
    // descent 3.5, centre height 9 and, when registered below, ascent 12.
    font.ascent = ascent;
    font.descent = 1.5 + style;
    font.metricC = 2.0;
    font.centreHeight = 7.0 + style;
    // The upper bound is inclusive, so even style 0 has one glyph. Images are indexed by character
    // code, which makes the count the last code plus one: style 2 ends at code 67 and has a count
    // of 68.
    for (int32_t code = 65; code <= 65 + style; ++code) font.setImage(code, makeImage(font, 5, 7, code, 12.0));
}

// One style child: its name, "is-font-style" ("" leaves it unset) and "file".
struct Child {
    // isStyle must not be null, as makeFonts reads its first character. The file is a std::string
    // because fontFile returns a temporary, to which a plain pointer would dangle.
    const char* name;
    const char* isStyle;
    std::string file;
};

class FontObjectTest : public SharedTreeTest {
protected:
    static void SetUpTestSuite() {
        for (int32_t i = 0; i < CFontObject::kStyleCount; ++i) {
            CFont font;
            fillFont(font, i, 10.0 + i);
            registerDataSet(fontFile(i), font);
        }
        CFont alt;
        // Ascent 40 lies outside the 10 to 14 of the style fonts, so a test can tell that this
        // file was read in place of the first one.
        fillFont(alt, 0, 40.0);
        registerDataSet("test/font-alt.fnt", alt);
        CByteBuffer whole;
        ASSERT_EQ(takeAll(CDataSet::saveBuffer(alt, whole)), "");
        // The first half of a correctly saved font starts out readable, so the load fails part of
        // the way through and not at the version.
        registerResource("test/font-damaged.fnt", std::vector<uint8_t>(whole.data(), whole.data() + whole.size() / 2));
        // Version 2, then bytes that a version-1 reader would refuse.
        registerResource("test/font-v2.fnt", {2, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 9});
    }

    // A font object under the shared root with its children, before
    // initChilds; with onUse its "load-on-use" is true.
    CFontObject* makeFonts(const std::vector<Child>& children, bool onUse = false) {
        // A failure here is reported with EXPECT, since gtest's ASSERT macros cannot be used in a
        // function that returns a value. Callers therefore have to check the result for null
        // before using it.
        CFontObject* fonts = dynamic_cast<CFontObject*>(add(shared(), "font", "fonts"));
        EXPECT_NE(fonts, nullptr);
        if (!fonts) return nullptr;
        // The attribute is set ahead of init and initChilds, so the mode is fixed before either of
        // them runs.
        if (onUse) {
            EXPECT_EQ(takeAll(fonts->setAttribute("load-on-use", "true", true)), "");
        }
        EXPECT_EQ(takeAll(fonts->init()), "");
        EXPECT_EQ(takeAll(fonts->createChilds()), "");
        for (const Child& c : children) {
            CObject* child = add(fonts, "core:object", c.name);
            // An empty string leaves the attribute unset, which is a different case from "false".
            // The file below is set even when empty, so "" reaches the loader as a file name.
            if (*c.isStyle) {
                EXPECT_EQ(takeAll(child->setAttribute("is-font-style", c.isStyle, true)), "");
            }
            EXPECT_EQ(takeAll(child->setAttribute("file", CString(c.file.c_str()), true)), "");
        }
        return fonts;
    }

    // The trace's last line is this class's location naming the object.
    static void expectOwnLocation(const std::string& trace, const std::string& objectName) {
        // The search starts before the newline that ends the trace, so it finds the one in front
        // of the last line. In "A\nB\n" it starts at index 2, finds index 1 and leaves "B\n". A
        // trace of one line has no such newline and is taken whole.
        const size_t last = trace.rfind('\n', trace.size() - 2);
        const std::string line = trace.substr(last == std::string::npos ? 0 : last + 1);
        // rfind with position 0 can match only at the start, so this tests for a prefix.
        EXPECT_EQ(line.rfind("Sources/UI/Resources/CFontObject( ", 0), 0u) << trace;
        EXPECT_NE(line.find(" ) // " + objectName + "\n"), std::string::npos) << trace;
    }
};

TEST_F(FontObjectTest, EveryStyleLoadsIntoItsEntry) {
    // Children in another order than the table's.
    std::vector<Child> children;
    // Reversing the order proves that the child's name chooses the entry and not its position.
    for (int32_t i = CFontObject::kStyleCount - 1; i >= 0; --i) children.push_back({kStyles[i], "true", fontFile(i)});
    CFontObject* fonts = makeFonts(children);
    ASSERT_NE(fonts, nullptr);
    ASSERT_EQ(takeAll(fonts->initChilds()), "");

    const struct {
        int32_t index;
        const char* name;
    } table[] = {
        {CFontObject::kBold, "bold"},
        {CFontObject::kBoldItalic, "bold-italic"},
        {CFontObject::kItalic, "italic"},
        {CFontObject::kRegular, "regular"},
        {CFontObject::kSuperscript, "superscript"},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(CFontObject::findStyle(row.name), row.index);
        const CFont* font = fonts->getFont(row.index);
        ASSERT_NE(font, nullptr);
        EXPECT_EQ(font->ascent, 10.0 + row.index);
        EXPECT_EQ(font->descent, 1.5 + row.index);
        EXPECT_EQ(font->centreHeight, 7.0 + row.index);
        // The count includes the unused codes below 65, which hold null; with the glyphs 65 to 65
        // + index it comes to 66 + index.
        ASSERT_EQ(font->images.count(), 66 + row.index);
        EXPECT_EQ(font->images[64], nullptr);
        EXPECT_NE(font->images[65 + row.index], nullptr);
        ASSERT_NE(font->texture, nullptr);
    }
    // The first index beyond each end of the table yields null and not an access outside it.
    EXPECT_EQ(fonts->getFont(-1), nullptr);
    EXPECT_EQ(fonts->getFont(CFontObject::kStyleCount), nullptr);
}

TEST_F(FontObjectTest, StyleNameWithCapitalIsRefused) {
    // The valid child comes first, so the test also shows that a later refusal leaves the font
    // already loaded in place.
    CFontObject* fonts = makeFonts({
        {"regular", "true", fontFile(CFontObject::kRegular)},
        {"Bold", "true", fontFile(CFontObject::kBold)},
    });
    ASSERT_NE(fonts, nullptr);
    const std::string trace = takeAll(fonts->initChilds());
    EXPECT_EQ(trace.substr(0, trace.find('\n')), "Unknown font style 'Bold'.");
    // Two lines mean the message and a single location: the object itself raises this error, and
    // no deeper loader adds a line.
    EXPECT_EQ(std::count(trace.begin(), trace.end(), '\n'), 2) << trace;
    expectOwnLocation(trace, utf8(fonts->getFullName()));
    ASSERT_NE(fonts->getFont(CFontObject::kRegular), nullptr);
    EXPECT_EQ(fonts->getFont(CFontObject::kRegular)->ascent, 10.0 + CFontObject::kRegular);
    EXPECT_EQ(fonts->getFont(CFontObject::kBold), nullptr);
}

TEST_F(FontObjectTest, ChildWithoutStyleFlagIsIgnored) {
    // The child called "Unknown" has both an unlisted name and a missing file. Since initChilds
    // still succeeds, the flag has to be tested before the name is looked up or the file opened.
    CFontObject* fonts = makeFonts({
        {"regular", "", fontFile(CFontObject::kRegular)},
        {"bold", "false", fontFile(CFontObject::kBold)},
        {"Unknown", "", "test/missing.fnt"},
        {"italic", "true", fontFile(CFontObject::kItalic)},
    });
    ASSERT_NE(fonts, nullptr);
    ASSERT_EQ(takeAll(fonts->initChilds()), "");
    EXPECT_EQ(fonts->getFont(CFontObject::kRegular), nullptr);
    EXPECT_EQ(fonts->getFont(CFontObject::kBold), nullptr);
    ASSERT_NE(fonts->getFont(CFontObject::kItalic), nullptr);
    EXPECT_EQ(fonts->getFont(CFontObject::kItalic)->ascent, 10.0 + CFontObject::kItalic);
}

TEST_F(FontObjectTest, FailedLoadStopsAndKeepsEarlierFonts) {
    const char* const failing[] = {
        "test/missing.fnt",       // in no table, not a path
        "test/font-damaged.fnt",  // ends in the middle of the image set
        "",                       // no file given
    };
    for (const char* file : failing) {
        SCOPED_TRACE(file);
        // The failing child stands between two good ones, so each round shows what happens both to
        // the font loaded before it and to the one due after it.
        CFontObject* fonts = makeFonts({
            {"bold", "true", fontFile(CFontObject::kBold)},
            {"regular", "true", file},
            {"italic", "true", fontFile(CFontObject::kItalic)},
        });
        ASSERT_NE(fonts, nullptr);
        const std::string trace = takeAll(fonts->initChilds());
        ASSERT_NE(trace, "");
        // Whatever layer the error starts in, the font object adds its own location last, which
        // tells the reader which object was being loaded.
        expectOwnLocation(trace, utf8(fonts->getFullName()));
        ASSERT_NE(fonts->getFont(CFontObject::kBold), nullptr);
        EXPECT_EQ(fonts->getFont(CFontObject::kBold)->ascent, 10.0 + CFontObject::kBold);
        EXPECT_EQ(fonts->getFont(CFontObject::kRegular), nullptr);
        // Children after the failing one are not read.
        EXPECT_EQ(fonts->getFont(CFontObject::kItalic), nullptr);
        // Every round adds an object named "fonts" under the same root, so this round's is
        // destroyed first. It is also taken off the list, so that no destroyed object stays there.
        made.back()->destroy();
        made.pop_back();
    }
}

TEST_F(FontObjectTest, SecondInitChildsReplacesStyleByStyle) {
    CFontObject* fonts = makeFonts({
        {"bold", "true", fontFile(CFontObject::kBold)},
        {"regular", "true", fontFile(CFontObject::kRegular)},
    });
    ASSERT_NE(fonts, nullptr);
    ASSERT_EQ(takeAll(fonts->initChilds()), "");
    ASSERT_NE(fonts->getFont(CFontObject::kRegular), nullptr);
    EXPECT_EQ(fonts->getFont(CFontObject::kRegular)->ascent, 10.0 + CFontObject::kRegular);

    CObject* bold = fonts->findChild("bold");
    CObject* regular = fonts->findChild("regular");
    ASSERT_TRUE(bold && regular);
    // The flag is withdrawn from one child and the other gets a new file, so the second initChilds
    // has one style to skip and one to replace.
    ASSERT_EQ(takeAll(bold->setAttribute("is-font-style", "false", true)), "");
    ASSERT_EQ(takeAll(regular->setAttribute("file", "test/font-alt.fnt", true)), "");
    ASSERT_EQ(takeAll(fonts->initChilds()), "");

    ASSERT_NE(fonts->getFont(CFontObject::kRegular), nullptr);
    EXPECT_EQ(fonts->getFont(CFontObject::kRegular)->ascent, 40.0);
    // The regular font had glyphs 65 to 68 and a count of 69. A count of 66 shows that the old
    // images were dropped and not merged with the new ones.
    EXPECT_EQ(fonts->getFont(CFontObject::kRegular)->images.count(), 66);
    // A style no child names any more keeps its font.
    ASSERT_NE(fonts->getFont(CFontObject::kBold), nullptr);
    EXPECT_EQ(fonts->getFont(CFontObject::kBold)->ascent, 10.0 + CFontObject::kBold);
}

TEST_F(FontObjectTest, OtherVersionGivesEmptyFont) {
    CFontObject* fonts = makeFonts({{"regular", "true", "test/font-v2.fnt"}});
    ASSERT_NE(fonts, nullptr);
    // An unexpected version is not an error, and the bytes after it are not interpreted. The style
    // then has a font that is not null but holds no images or texture, so a non-null result alone
    // does not promise glyphs.
    ASSERT_EQ(takeAll(fonts->initChilds()), "");
    const CFont* font = fonts->getFont(CFontObject::kRegular);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->images.count(), 0);
    EXPECT_EQ(font->ranges.count(), 0);
    EXPECT_EQ(font->texture, nullptr);
    EXPECT_EQ(font->ascent, 0.0);
}

// With "load-on-use" initChilds reads no file; the first getFont of a style
// reads that style's file, and only once.
TEST_F(FontObjectTest, LoadOnUseReadsAStyleOnItsFirstUse) {
    CFontObject* fonts = makeFonts(
        {
            {"regular", "true", fontFile(CFontObject::kRegular)},
            {"bold", "true", fontFile(CFontObject::kBold)},
        },
        true);
    ASSERT_NE(fonts, nullptr);
    // The load count is a running total shared by all image sets, so the checks compare it with
    // this starting value and not with fixed numbers.
    const uint64_t before = CImageSet::loadCount();
    ASSERT_EQ(takeAll(fonts->initChilds()), "");
    EXPECT_EQ(CImageSet::loadCount(), before);

    const CFont* regular = fonts->getFont(CFontObject::kRegular);
    ASSERT_NE(regular, nullptr);
    EXPECT_EQ(regular->ascent, 10.0 + CFontObject::kRegular);
    EXPECT_EQ(regular->images.count(), 66 + CFontObject::kRegular);
    EXPECT_EQ(CImageSet::loadCount(), before + 1);
    EXPECT_EQ(fonts->getFont(CFontObject::kRegular), regular);
    // No child names italic, so asking for it gives null and triggers no read.
    EXPECT_EQ(fonts->getFont(CFontObject::kItalic), nullptr);
    EXPECT_EQ(CImageSet::loadCount(), before + 1);
    ASSERT_NE(fonts->getFont(CFontObject::kBold), nullptr);
    EXPECT_EQ(fonts->getFont(CFontObject::kBold)->ascent, 10.0 + CFontObject::kBold);
    EXPECT_EQ(CImageSet::loadCount(), before + 2);

    // Named again, a style drops its font and reads the new file on its next use.
    CObject* regularChild = fonts->findChild("regular");
    ASSERT_NE(regularChild, nullptr);
    ASSERT_EQ(takeAll(regularChild->setAttribute("file", "test/font-alt.fnt", true)), "");
    // The pointer held in regular must not be used after this call, because the font it refers to
    // has been dropped.
    ASSERT_EQ(takeAll(fonts->initChilds()), "");
    EXPECT_EQ(CImageSet::loadCount(), before + 2);
    ASSERT_NE(fonts->getFont(CFontObject::kRegular), nullptr);
    EXPECT_EQ(fonts->getFont(CFontObject::kRegular)->ascent, 40.0);
    // The three reads are the first regular font, the bold one and the new regular file. Bold was
    // named again too, but nobody has asked for it since.
    EXPECT_EQ(CImageSet::loadCount(), before + 3);
}

// A file that fails on first use leaves its style without a font, is logged
// once with the object's location and is not read again; other styles load.
TEST_F(FontObjectTest, LoadOnUseFailureIsLoggedOnceAtFirstUse) {
    const char* const failing[] = {"test/missing.fnt", "test/font-damaged.fnt", ""};
    for (const char* file : failing) {
        SCOPED_TRACE(file);
        CFontObject* fonts = makeFonts(
            {
                {"regular", "true", file},
                {"italic", "true", fontFile(CFontObject::kItalic)},
            },
            true);
        ASSERT_NE(fonts, nullptr);
        // Bad files go unnoticed here, as nothing is opened yet. The log capture starts after this
        // call, so it holds only what the first use writes.
        ASSERT_EQ(takeAll(fonts->initChilds()), "");
        CLogCapture log;
        EXPECT_EQ(fonts->getFont(CFontObject::kRegular), nullptr);
        const size_t logged = log.lines.size();
        EXPECT_GE(logged, 2u);
        EXPECT_EQ(log.count("Sources/UI/Resources/CFontObject( "), 1);
        // Taken after the first failed use, so whatever that attempt added to the count does not
        // matter; only a second attempt would change it.
        const uint64_t after = CImageSet::loadCount();
        EXPECT_EQ(fonts->getFont(CFontObject::kRegular), nullptr);
        EXPECT_EQ(log.lines.size(), logged);
        EXPECT_EQ(CImageSet::loadCount(), after);
        ASSERT_NE(fonts->getFont(CFontObject::kItalic), nullptr);
        EXPECT_EQ(fonts->getFont(CFontObject::kItalic)->ascent, 10.0 + CFontObject::kItalic);
        made.back()->destroy();
        made.pop_back();
    }

    // A style name no table entry has still fails initChilds.
    CFontObject* fonts = makeFonts({{"Bold", "true", fontFile(CFontObject::kBold)}}, true);
    ASSERT_NE(fonts, nullptr);
    // Looking up a style name needs no file, so this error is still returned at once and not put
    // off until the first use.
    const std::string trace = takeAll(fonts->initChilds());
    EXPECT_EQ(trace.substr(0, trace.find('\n')), "Unknown font style 'Bold'.");
}

// Threads that ask for a style at the same moment share one read of its file.
TEST_F(FontObjectTest, ConcurrentFirstUsesReadTheFileOnce) {
    constexpr int32_t kThreads = 8;
    // Each round needs a fresh object, because only the first use of a style can be contested.
    // Repeating it gives the threads more chances to overlap.
    constexpr int32_t kRounds = 20;
    for (int32_t round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        CFontObject* fonts = makeFonts({{"regular", "true", fontFile(CFontObject::kRegular)}}, true);
        ASSERT_NE(fonts, nullptr);
        ASSERT_EQ(takeAll(fonts->initChilds()), "");
        const uint64_t before = CImageSet::loadCount();
        // Both vectors get their full size before the threads start and each thread writes only
        // its own slot, so no lock is needed.
        std::vector<const CFont*> seen(kThreads, nullptr);
        std::vector<double> ascents(kThreads, 0.0);
        onThreadsAtOnce(kThreads, [&](int32_t i) {
            seen[i] = fonts->getFont(CFontObject::kRegular);
            // The ascent is read inside the thread, right after getFont returns. This catches a
            // font that is handed out before its data has been filled in, which comparing pointers
            // afterwards would miss.
            if (seen[i]) ascents[i] = seen[i]->ascent;
        });
        EXPECT_EQ(CImageSet::loadCount(), before + 1);
        ASSERT_NE(seen[0], nullptr);
        for (int32_t i = 0; i < kThreads; ++i) {
            EXPECT_EQ(seen[i], seen[0]) << i;
            EXPECT_EQ(ascents[i], 10.0 + CFontObject::kRegular) << i;
        }
        made.back()->destroy();
        made.pop_back();
    }
}

}  // namespace
