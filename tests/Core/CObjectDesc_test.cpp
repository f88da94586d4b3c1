/*
 * Checks the path from an XML description to live objects: the compiler's byte format, the loader
 * that builds a CObject tree from it, and the errors both give for bad input. The compiled
 * description is reached in two ways, as an array linked into the test and as a file on disk, and
 * in-place and copied loads must give equal trees. Loader tests use the fixture's root or
 * short-lived fresh roots. Damage tests change a copy of the good bytes, so the embedded array
 * stays as built.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "DescSource.h"
#include "ObjectTestUtil.h"

// The compiled tests/Core/data/ObjectTest.xml, embedded by the build.
extern const unsigned char tesk_desc_object_test[];

using namespace qel;
using namespace qeltest;

namespace {

// Builds the value from bytes, so neither alignment nor host byte order matters. The top byte is
// cast first because a value of 0x80 or more shifted by 24 would not fit a signed int.
uint32_t le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }

// The array starts with a four-byte little-endian length, and the description follows it. Offsets
// used in the tests count from this pointer, not from the array's start.
const uint8_t* embeddedData() { return tesk_desc_object_test + 4; }
uint32_t embeddedSize() { return le32(tesk_desc_object_test); }

// A file that cannot be opened gives an empty vector and no error, so callers have to check the
// size before they compare contents.
std::vector<uint8_t> readBytes(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string readText(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class ObjectDescription : public ObjectTreeTest {
protected:
    // The first true asks for an in-place load: template records then point into the embedded
    // array, which lives as long as the program.
    CErrorTrace* loadEmbedded(CObject* into, bool runLifeCycle = true) {
        return into->loadXMLDataFromMemory(embeddedData(), embeddedSize(), true, runLifeCycle);
    }
    // Loads `bytes` (copied path) into a fresh root; returns the error text.
    std::string loadInFreshRoot(const std::vector<uint8_t>& bytes, bool borrowed) {
        // A new root per call keeps a failed or partial load from affecting the next one. With
        // `borrowed` set the tree may point into `bytes`, so the root is destroyed here, while the
        // caller's vector still exists.
        CObject* r = new CObject();
        r->initRoot(new CNotifyServer());
        std::string err =
            takeAll(r->loadXMLDataFromMemory(bytes.data(), static_cast<uint32_t>(bytes.size()), borrowed, true));
        r->destroy();
        return err;
    }
};

// Describes a loaded subtree: names, class tags, states and attributes.
std::string dumpTree(const CObject* o, int depth = 0) {
    // Writes one line per object, parents before children, indented two blanks per level.
    // Attributes appear in stored order with their type number, so two dumps are equal only if
    // order and types agree as well as the text.
    std::string s(static_cast<size_t>(depth) * 2, ' ');
    s += utf8(o->getName()) + " [" + utf8(o->getClassTag()) + "] state " + std::to_string(o->getState());
    if (o->getTemplateRecord()) s += " template " + utf8(o->getTemplateRecord()->classId());
    for (auto& a : o->getAttrs()) {
        // The full name would only repeat the path that the names and the indentation already
        // give.
        if (a.key.equals("full-name")) continue;
        s += " " + utf8(a.key) + "=" + utf8(a.value.getString()) + "/" + std::to_string(a.value.type());
    }
    s += "\n";
    for (int32_t i = 0; i < o->getChildCount(); ++i) s += dumpTree(o->getChild(i), depth + 1);
    return s;
}

// The source tree, as the loaded objects must look: names with their "#"
// indexes, "false" and "" values dropped. Expression values are only checked
// for presence.
void compareWithSource(const CObject* o, const CDescElement& e, const std::string& where) {
    // A template element turns into a holder: its body stays in the record as bytes, so there are
    // no children to descend into, and the source's attributes are not compared with the holder's.
    if (e.isTemplate) {
        // A failed ASSERT leaves this call only. The caller goes on with the next sibling, so one
        // run can report several differing subtrees.
        ASSERT_NE(o->getTemplateRecord(), nullptr) << where;
        EXPECT_EQ(utf8(o->getTemplateRecord()->classId()), e.templateClass) << where;
        EXPECT_EQ(o->getChildCount(), 0) << where;
        return;
    }
    for (const auto& a : e.attrs) {
        if (a.second.empty() || a.second == "false") {
            EXPECT_FALSE(o->hasAttr(a.first.c_str())) << where << " " << a.first;
            continue;
        }
        ASSERT_TRUE(o->hasAttr(a.first.c_str())) << where << " " << a.first;
        // The source holds the unexpanded text of an expression while the object holds its result,
        // so the two strings cannot be compared directly.
        if (a.second.find('{') == std::string::npos) {
            EXPECT_EQ(utf8(o->getAttrString(a.first.c_str())), a.second) << where << " " << a.first;
        }
    }
    // Has to stop on a mismatch, since the loop below uses the source's child count to index the
    // object's children.
    ASSERT_EQ(static_cast<size_t>(o->getChildCount()), e.children.size()) << where;
    std::map<std::string, int> seen;
    for (size_t i = 0; i < e.children.size(); ++i) {
        const CDescElement& ce = *e.children[i];
        const CObject* co = o->getChild(static_cast<int32_t>(i));
        // Counts earlier siblings of the same name. Three children "x" get k = 0, 1, 2 and so the
        // names "x", "x#1" and "x#2"; a different name starts again at 0.
        int k = seen[ce.name]++;
        std::string name = k ? ce.name + "#" + std::to_string(k) : ce.name;
        EXPECT_EQ(utf8(co->getName()), name) << where;
        EXPECT_EQ(utf8(co->getClassTag()), ce.tag) << where;
        EXPECT_EQ(co->getState(), 4) << where << "." << name;
        compareWithSource(co, ce, where + "." + name);
    }
}

}  // namespace

TEST_F(ObjectDescription, EmbeddedDescriptionBuildsTheTree) {
    // Installed before the load, because the log lines checked at the end are written during it.
    CLogCapture log;
    ASSERT_EQ(takeAll(loadEmbedded(root)), "");
    EXPECT_EQ(root->getState(), 4);
    EXPECT_EQ(text(root, "root-attr"), "r");
    EXPECT_FALSE(root->hasAttr("hidden"));  // "false"
    EXPECT_FALSE(root->hasAttr("blank"));   // ""

    std::vector<std::string> names;
    for (int32_t i = 0; i < root->getChildCount(); ++i) names.push_back(utf8(root->getChild(i)->getName()));
    EXPECT_EQ(names, (std::vector<std::string>{"project", "x", "x#1", "x#2", "panel", "knob", "included"}));
    EXPECT_EQ(root->findChild("x#2")->getAttrInt("index"), 2);

    CObject* panel = root->findChild("panel");
    EXPECT_EQ(text(panel, "title"), "Main & more");
    EXPECT_FALSE(panel->hasAttr("flag"));
    CString note = panel->getAttrString("note");
    EXPECT_TRUE(note.isWide());
    // The literal is split after \x94 because a hex escape takes in all hex digits that follow,
    // and the "e" of "elta" is one.
    EXPECT_EQ(utf8(note),
              "\xCE\x94"
              "elta <>");

    CObject* rec = panel->findChild("rec");
    EXPECT_NE(dynamic_cast<CTestRecorder*>(rec), nullptr);
    EXPECT_EQ(text(rec, "width"), "Main & more");
    EXPECT_EQ(rec->findAttr("height")->type(), CAttrValue::kInt);
    EXPECT_EQ(rec->getAttrInt("height"), 7);
    // Handlers of a description element run after its attributes, last queued first.
    EXPECT_EQ(journal(), (std::vector<std::string>{"rec.height=7", "rec.width=Main & more"}));

    CObject* holder = root->findChild("knob");
    EXPECT_EQ(holder->getState(), 4);
    EXPECT_EQ(holder->getChildCount(), 0);
    ASSERT_NE(holder->getTemplateRecord(), nullptr);
    // Follows from the in-place load: the record refers to the embedded array instead of owning a
    // copy.
    EXPECT_TRUE(holder->getTemplateRecord()->isBorrowed());
    EXPECT_EQ(utf8(holder->getTemplateRecord()->classId()), "test:recorder");
    EXPECT_EQ(root->getTemplates().count(), 1);
    EXPECT_EQ(*root->getTemplates().get("knob"), holder);

    // This local hides the text() helper for the rest of the test, which is why the value is read
    // with getAttrString.
    CObject* text = root->findObject("included.text");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(utf8(text->getAttrString("value")), "A paragraph\nwith two lines.");

    // One line for the unknown tag, one for the load; none for "template" or "content".
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_EQ(log.lines[0], "Creating CObject 'plain' (tag 'unknown:thing') // included");
    // rfind with position 0 tests for a prefix; the measured time after it differs from run to
    // run.
    EXPECT_EQ(log.lines[1].rfind("loadXMLData \"\" init time: ", 0), 0u);
}

// The flag concerns the load target alone: the root stays in state 0 while the children created by
// the load still reach state 4.
TEST_F(ObjectDescription, WithoutLifeCycleTheTargetStaysUninitialised) {
    ASSERT_EQ(takeAll(loadEmbedded(root, false)), "");
    EXPECT_EQ(root->getState(), 0);
    EXPECT_EQ(root->findChild("panel")->getState(), 4);
}

TEST_F(ObjectDescription, RoundTripMatchesTheSource) {
    CDescElement source;
    std::vector<std::string> deps;
    std::string error;
    ASSERT_TRUE(loadDescSource(TESK_OBJECT_TEST_SOURCE, source, deps, error)) << error;
    EXPECT_EQ(deps.size(), 2u);  // the source and its include

    // In place, from the embedded blob.
    ASSERT_EQ(takeAll(loadEmbedded(root)), "");
    compareWithSource(root, source, "root");

    // The compiler in process gives the same bytes as the build's run.
    std::vector<uint8_t> bytes;
    // Compiles the tree parsed above, so the parser and the byte writer are both covered by the
    // comparison with the build's output.
    ASSERT_TRUE(compileDescription(source, bytes, error)) << error;
    // Sizes must agree first, or memcmp could read past the end of the shorter buffer.
    ASSERT_EQ(bytes.size(), embeddedSize());
    EXPECT_EQ(std::memcmp(bytes.data(), embeddedData(), bytes.size()), 0);

    // Through the file reader (copied, not in place): the same tree.
    CObject* other = new CObject();
    other->initRoot(new CNotifyServer());
    ASSERT_EQ(takeAll(other->loadXMLData(TESK_OBJECT_TEST_BIN, true)), "");
    // The dump shows a template's class but not where its bytes live, so copied and in-place loads
    // should print the same text. The ownership difference is checked separately on the next line.
    EXPECT_EQ(dumpTree(other), dumpTree(root));
    EXPECT_FALSE(other->findChild("knob")->getTemplateRecord()->isBorrowed());
    other->destroy();
}

// The layout is: string count n, table size t, then t bytes holding n four-byte offsets followed
// by the strings, then the root element at 8 + t. Offsets count from byte 8, so the first string
// lies at offset 4 * n or later.
TEST_F(ObjectDescription, StringTableIsSortedUniqueAndStartsEmpty) {
    const uint8_t* p = embeddedData();
    const uint32_t n = le32(p), t = le32(p + 4);
    ASSERT_GT(n, 1u);
    ASSERT_LE(8 + t, embeddedSize());
    std::vector<std::string> strings;
    for (uint32_t k = 0; k < n; ++k) strings.emplace_back(reinterpret_cast<const char*>(p + 8 + le32(p + 8 + 4 * k)));
    EXPECT_EQ(strings[0], "");
    // Strictly less proves both properties at once: equal neighbours would be duplicates, and a
    // greater one would be out of order.
    for (size_t k = 1; k < strings.size(); ++k) EXPECT_LT(strings[k - 1], strings[k]) << k;
    // The root element starts with the class index of the empty string.
    EXPECT_EQ(le32(p + 8 + t), 0u);
}

TEST_F(ObjectDescription, TemplatesStampAfterTheBytesAreGone) {
    // A copied load: the template body must not point into the freed file buffer.
    ASSERT_EQ(takeAll(root->loadXMLData(TESK_OBJECT_TEST_BIN, true)), "");
    CObject* panel = root->findChild("panel");
    CTestRecorder* k = nullptr;
    // "knob" is a template name here, not a registered class. It is held by the root, so the
    // lookup has to climb from the panel to its owner.
    ASSERT_EQ(takeAll(panel->createChild(&k, "knob", "k", true)), "");
    EXPECT_EQ(k->getAttrInt("width"), 40);
    EXPECT_EQ(text(k, "size"), "Main & more");
    CObject* label = k->findChild("label");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(text(label, "text"), "knob label");
    // The nested template became a holder under the stamped object.
    CObject* inner = k->findChild("inner");
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->getState(), 4);
    EXPECT_EQ(*k->getTemplates().get("inner"), inner);
    CObject* deep = nullptr;
    // The label has no template "inner" itself; it finds the one held by its owner k. That is also
    // why the label loses sight of it once the holder is destroyed.
    ASSERT_EQ(takeAll(label->createChild(&deep, "inner", "deep", true)), "");
    EXPECT_EQ(deep->getAttrInt("depth"), 2);
    // Destroying a holder takes it out of its owner's templates.
    inner->destroy();
    EXPECT_EQ(k->getTemplates().count(), 0);
    EXPECT_FALSE(label->hasTemplate("inner"));
}

namespace {

CErrorTrace* openEmbedded(const CString& name, CXMLResource& out) {
    // Only one name is redirected. Others go on to the normal file opener, so an installed opener
    // does not cut off ordinary files.
    if (!name.equals("ObjectTest.xml")) return openXMLResourceFile(name, out);
    out.data = embeddedData();
    out.size = embeddedSize();
    // Allowed because the array is static: nothing has to be freed, and templates may keep
    // pointing into it.
    out.borrowed = true;
    return nullptr;
}

}  // namespace

TEST_F(ObjectDescription, ResourcesOpenThroughTheInstalledOpener) {
    setXMLResourceOpener(openEmbedded);
    CErrorTrace* e = root->loadXMLData("ObjectTest.xml", true);
    // The opener is global, so it is reset before the result is checked; an ASSERT that returns
    // early would otherwise leave it installed for later tests.
    setXMLResourceOpener(nullptr);
    ASSERT_EQ(takeAll(e), "");
    EXPECT_TRUE(root->findChild("knob")->getTemplateRecord()->isBorrowed());

    e = root->findChild("x")->loadXMLData("/nonexistent/Missing.xml", true);
    ASSERT_NE(e, nullptr);
    EXPECT_NE(utf8(e->lines[0]).find("'/nonexistent/Missing.xml'"), std::string::npos);
    // The trace belongs to the caller, and its lines have to be read before this call.
    errorTraceFree(e);
}

// --- damaged compiled data

TEST_F(ObjectDescription, EveryTruncationIsRejected) {
    std::vector<uint8_t> full(embeddedData(), embeddedData() + embeddedSize());
    CLogCapture quiet;
    // Runs from an empty buffer up to one byte short of the full size, through both the copying
    // and the in-place load. A description that ends early must give an error even if the part
    // before the cut is well formed.
    for (size_t n = 0; n < full.size(); ++n) {
        std::vector<uint8_t> cut(full.begin(), full.begin() + static_cast<long>(n));
        EXPECT_NE(loadInFreshRoot(cut, false), "") << n;
        EXPECT_NE(loadInFreshRoot(cut, true), "") << n;
    }
}

TEST_F(ObjectDescription, CorruptBytesNeverReadOutOfBounds) {
    // Any byte set to 0xFF: the load may fail or succeed, but stays in bounds
    // (the sanitizer build checks the reads).
    std::vector<uint8_t> full(embeddedData(), embeddedData() + embeddedSize());
    CLogCapture quiet;
    int failures = 0;
    for (size_t i = 0; i < full.size(); ++i) {
        std::vector<uint8_t> bad = full;
        bad[i] = 0xFF;
        // Odd positions load in place and even ones copied, which spreads the damage over both
        // paths without doubling the run time.
        if (!loadInFreshRoot(bad, (i & 1) != 0).empty()) ++failures;
    }
    EXPECT_GT(failures, 0);
}

TEST_F(ObjectDescription, DamagedFieldsAreNamed) {
    std::vector<uint8_t> full(embeddedData(), embeddedData() + embeddedSize());
    const uint32_t n = le32(full.data()), t = le32(full.data() + 4);
    // The inverse of le32, low byte first: 0x40000000 is stored as 00 00 00 40.
    auto put32 = [](std::vector<uint8_t>& b, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
    };
    // Each case breaks one rule of the layout. A count of 0x40000000 needs 2^32 bytes of offsets,
    // which wraps to 0 in 32 bits. An offset of t is the first one past the area, offset 0 points
    // at the offsets themselves, and byte 8 + t - 1 is the last string's NUL.
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> damage;
        const char* expect;
    } cases[] = {
        {"count beyond the size", [&](std::vector<uint8_t>& b) { put32(b, 0, 0x40000000u); }, "string table size"},
        {"offset outside the area", [&](std::vector<uint8_t>& b) { put32(b, 8, t); }, "string offset"},
        {"offset into the offsets", [&](std::vector<uint8_t>& b) { put32(b, 8, 0); }, "string offset"},
        {"string without its NUL", [&](std::vector<uint8_t>& b) { b[8 + t - 1] = 'x'; }, "unterminated string"},
        {"attribute index past N",
         [&](std::vector<uint8_t>& b) {
             // Root: class index, kind, A, then the first pair's name index.
             size_t at = 8 + t + 4 + 1 + 2;
             // Valid indexes run from 0 to n - 1, so n is the smallest bad one. It is written as
             // two bytes because attribute pairs use 16-bit indexes.
             b[at] = static_cast<uint8_t>(n);
             b[at + 1] = static_cast<uint8_t>(n >> 8);
         },
         "attribute string index"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bad = full;
        c.damage(bad);
        std::string err = loadInFreshRoot(bad, false);
        EXPECT_NE(err.find(c.expect), std::string::npos) << c.what << ": " << err;
    }
}

// Hand-built bytes: 2 strings in an 11-byte table, made of two four-byte offsets (8 and 9) and the
// three bytes of "" and "o" with their NULs.
TEST_F(ObjectDescription, ExcessiveNestingIsRejected) {
    // strings "", "o"; 600 nested children named "o".
    std::vector<uint8_t> b = {2, 0, 0, 0, 11, 0, 0, 0, 8, 0, 0, 0, 9, 0, 0, 0, 0, 'o', 0};
    b.insert(b.end(), {0, 0, 0, 0});
    // Nine bytes per level: kind 0, no attributes, one child, then two indexes of 1, both meaning
    // "o". The five zero bytes afterwards close the innermost element with no attributes and no
    // children, so depth is what is left to object to.
    for (int i = 0; i < 600; ++i) b.insert(b.end(), {0, 0, 0, 1, 0, 1, 0, 1, 0});
    b.insert(b.end(), {0, 0, 0, 0, 0});
    CLogCapture quiet;
    EXPECT_NE(loadInFreshRoot(b, true).find("nesting too deep"), std::string::npos);
}

// --- the compiler

TEST(DescCompiler, RejectsMalformedSourcesWithFileAndLine) {
    struct Case {
        const char* text;
        const char* expect;
    } cases[] = {
        {"<description>\n<a name='x'>\n</description>", "t.xml:3: </description> closes <a>"},
        {"<description>\n  <a/>\n", "t.xml:3: element <description> is not closed"},
        {"<description>\nhello\n</description>", "t.xml:2: text content is not supported"},
        {"<description>\n<a x='1' x='2'/></description>", "t.xml:2: duplicate attribute x"},
        {"<description>\n<a x='&bogus;'/></description>", "t.xml:2: unknown entity '&bogus;'"},
        {"<description>\n<a x='&#0;'/></description>", "t.xml:2: character reference out of range"},
        {"<description>\n<a x='1/></description>", "t.xml:2: '<' in an attribute value"},
        {"<description>\n<a x=1/></description>", "t.xml:2: expected a quoted value"},
        {"<description>\n<a x='1'y='2'/></description>", "t.xml:2: expected a blank before the attribute"},
        {"<description>\n<![CDATA[x]]></description>", "t.xml:2: unsupported markup"},
        {"<!DOCTYPE d>\n<description/>", "t.xml:1: unsupported markup"},
        {"<description/>\n<extra/>", "t.xml:2: content after the root element"},
        {"<description>\n<!-- open\n</description>", "t.xml:2: unterminated comment"},
        {"<description>\n\xC3(</description>", "t.xml:2: invalid UTF-8"},
        {"<root/>", "t.xml:1: the root element must be <description>"},
        {"<description name='n'/>", "t.xml:1: the root element has no name"},
        {"<description>\n\n<template name='t'/></description>", "t.xml:3: <template> needs a class"},
        {"<description>\n<template class='c'/></description>", "t.xml:2: <template> needs a name"},
        {"<description>\n<include file='no-such-file.xml'/></description>", "t.xml:2: cannot read included file"},
        {"<description>\n<include/></description>", "t.xml:2: <include> takes exactly one attribute, file"},
        {"<description><a>\n<description/></a></description>", "t.xml:2: <description> is only the root element"},
        {"", "t.xml:1: no root element"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> out;
        std::string error;
        EXPECT_FALSE(compileDescriptionText(c.text, "t.xml", out, error)) << c.text;
        // Compares the start only, so a message may go on with further detail.
        EXPECT_EQ(error.rfind(c.expect, 0), 0u) << "got: " << error;
    }
}

TEST(DescCompiler, AcceptsDeclarationCommentsAndBothQuotes) {
    // Starts with the three-byte UTF-8 byte order mark, which must be accepted ahead of the
    // declaration. The value mixes a hex reference (U+03A9, bytes CE A9), a named entity and a raw
    // tab.
    const char* text =
        "\xEF\xBB\xBF<?xml version='1.0'?>\n<!-- c -->\n<description a=\"1\">\n"
        "  <!-- c --><o name='n' v='x&#x3A9;&apos;\ty'/>\n</description>\n<!-- end -->\n";
    std::vector<uint8_t> out;
    std::string error;
    ASSERT_TRUE(compileDescriptionText(text, "t.xml", out, error)) << error;
    // A plain TEST has no fixture to prepare the object classes, so the setup is requested here
    // before the first CObject is made.
    ensureObjectTestSetup();
    CObject* r = new CObject();
    r->initRoot(nullptr);
    CLogCapture quiet;
    ASSERT_EQ(takeAll(r->loadXMLDataFromMemory(out.data(), static_cast<uint32_t>(out.size()), false, true)), "");
    EXPECT_EQ(r->getAttrInt("a"), 1);
    // A literal tab in a value reads as a blank.
    EXPECT_EQ(utf8(r->findChild("n")->getAttrString("v")), "x\xCE\xA9' y");
    r->destroy();
}

TEST(DescCompiler, IncludeCyclesAreRejected) {
    std::string dir = ::testing::TempDir();
    // The temporary stream closes at the end of the statement, so both files are complete on disk
    // before the load below.
    std::ofstream(dir + "cycle_a.xml") << "<description>\n<include file='cycle_b.xml'/>\n</description>\n";
    std::ofstream(dir + "cycle_b.xml") << "<description>\n\n<include file='cycle_a.xml'/>\n</description>\n";
    CDescElement root;
    std::vector<std::string> deps;
    std::string error;
    EXPECT_FALSE(loadDescSource(dir + "cycle_a.xml", root, deps, error));
    EXPECT_NE(error.find("cycle_b.xml:3: include cycle through"), std::string::npos) << error;
}

TEST(DescCompiler, StringLimitIsEnforced) {
    // Strings: "", "k", "o" and one value per child.
    auto source = [](int values) {
        std::string s = "<description>";
        for (int i = 0; i < values; ++i) s += "<o k='v" + std::to_string(i) + "'/>";
        return s + "</description>";
    };
    std::vector<uint8_t> out;
    std::string error;
    // 65533 values and the three fixed strings make 65536, just what 16-bit indexes 0 to 65535 can
    // address; one more value gives 65537. The children share the name "o", and their "#" suffixes
    // take no table entry.
    ASSERT_TRUE(compileDescriptionText(source(65533), "t.xml", out, error)) << error;
    EXPECT_EQ(le32(out.data()), 65536u);
    EXPECT_FALSE(compileDescriptionText(source(65534), "t.xml", out, error));
    EXPECT_EQ(error, "too many distinct strings (65537, at most 65536)");
}

TEST(DescCompiler, SourceOnDiskMatchesTheEmbeddedBlob) {
    std::string text = readText(TESK_OBJECT_TEST_SOURCE);
    ASSERT_FALSE(text.empty());
    // The byte comparison is between the compiled file on disk and the embedded array without its
    // length prefix; of the source it is only required that it can be read and is not empty.
    std::vector<uint8_t> bin = readBytes(TESK_OBJECT_TEST_BIN);
    ASSERT_EQ(bin.size(), embeddedSize());
    EXPECT_EQ(std::memcmp(bin.data(), embeddedData(), bin.size()), 0);
}
