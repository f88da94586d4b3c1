/*
 * Checks how objects refer to each other by name: path lookup, "{...}" expressions in attribute
 * values, links that follow another object's attribute, and schemes that copy a set of attributes.
 * The tests share one small tree, built anew for each test, and mostly work from its deepest
 * object c, so that searches through the owners have somewhere to climb. Expressions are expanded
 * when an attribute is stored, whereas links and schemes stay active and push later changes. The
 * journal of the recorder objects shows which attribute handlers ran.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ObjectTestUtil.h"

using namespace qel;
using namespace qeltest;

namespace {

// root
//  +- a (title "A")
//  |   +- b (title "B", fps 30)
//  |   |   +- c
//  |   +- item, item#1
//  +- d
class ObjectPaths : public ObjectTreeTest {
protected:
    void SetUp() override {
        // The base class has to run first because it provides the root the objects are attached
        // to.
        ObjectTreeTest::SetUp();
        // The order matters: owners come before their children, and the second "item" under a
        // becomes "item#1". Only b and c are recorders, which gives the type checks both matching
        // and non-matching objects.
        a = make(root, "core:object", "a");
        b = make(a, "test:recorder", "b");
        c = make(b, "test:recorder", "c");
        item0 = make(a, "core:object", "item");
        item1 = make(a, "core:object", "item");
        d = make(root, "core:object", "d");
        EXPECT_EQ(takeAll(a->setAttribute("title", "A", true)), "");
        EXPECT_EQ(takeAll(b->setAttribute("title", "B", true)), "");
        EXPECT_EQ(takeAll(b->setAttribute("fps", "30", true)), "");
        // Drops the entries made while building, so a test sees just its own handler calls.
        journal().clear();
    }
    // Stores `expr` in c's attribute and returns its text.
    std::string expand(const char* attr, const char* expr) {
        // The attribute stays on c after the call, so in a table of cases a later expression can
        // see what an earlier one stored.
        EXPECT_EQ(takeAll(c->setAttribute(attr, expr, true)), "") << expr;
        return text(c, attr);
    }
    CObject *a, *b, *c, *item0, *item1, *d;
};

}  // namespace

TEST_F(ObjectPaths, FindObjectWalksPaths) {
    CObject* project = CObject::getSharedRoot()->findChild("project");
    // A plain name starts at the root, so "b" asked from a finds nothing, while ".b.c" starts at
    // the object itself. Each "^" climbs one owner and gives null above the root. Empty steps as
    // in "a..b.c" are skipped, but an empty path finds nothing.
    struct Case {
        CObject* from;
        const char* path;
        CObject* expect;
    } cases[] = {
        {c, ".", c},          {c, "^", b},           {c, "^^", a},        {c, "^^^", root},
        {c, "^^^^", nullptr}, {root, "^", nullptr},  {c, "^^item", item0}, {c, "^.^.item#1", item1},
        {c, "^^item#", item1}, {c, "^^item#x", nullptr}, {d, "a.b", b},    {d, "/a.b", b},
        {c, "a..b.c", c},     {c, "a.b.", b},        {c, ".^", b},        {c, "a.x", nullptr},
        {c, "shared::project", project}, {root, "shared::", CObject::getSharedRoot()},
        {c, "", nullptr},     {a, ".b.c", c},        {a, "b", nullptr},   {a, "a.item#1", item1},
    };
    for (const Case& k : cases) EXPECT_EQ(k.from->findObject(k.path), k.expect) << k.path;
}

TEST_F(ObjectPaths, ResolveNameNamesMissingObjects) {
    // The result is the full name of the last object found, a dot, and the part that is missing.
    // From c, "^x.y" reaches b and gives "a.b" + ".x.y". The root's full name is empty, which is
    // why "m.c" comes back as ".m.c".
    struct Case {
        CObject* from;
        const char* path;
        const char* expect;
    } cases[] = {
        {c, "a.m.c", "a.m.c"},    {c, "a.b.c", "a.b.c"},   {c, "m.c", ".m.c"},   {c, "^", "a.b"},
        {c, ".", "a.b.c"},        {c, "^^^^", ""},         {c, "", ""},          {c, "^x.y", "a.b.x.y"},
        {c, "zz/a.b", "a.b"},    {c, "shared::project", "project"},              {c, "shared::zz", ".zz"},
    };
    for (const Case& k : cases) EXPECT_EQ(utf8(k.from->resolveName(k.path)), k.expect) << k.path;
}

TEST_F(ObjectPaths, CheckedLookupsReportWhatTheyFound) {
    CTestRecorder* r = nullptr;
    EXPECT_EQ(takeAll(c->findObjectChecked(&r, "^")), "");
    EXPECT_EQ(r, b);
    EXPECT_EQ(takeMessage(c->findObjectChecked(&r, "a.m.c")), "Unable to find object 'a.m.c' ('a.m.c')");
    // The wanted type comes from the pointer passed in: d exists but is no CTestRecorder. The same
    // path succeeds below with a plain CObject pointer.
    EXPECT_EQ(takeMessage(c->findObjectChecked(&r, "d")), "Incompatible type of object 'd' ('d')");
    CObject* any = nullptr;
    EXPECT_EQ(takeAll(c->findObjectChecked(&any, "d")), "");
    EXPECT_EQ(any, d);

    // These attributes hold paths that are resolved from c, so "^" stands for b.
    ASSERT_EQ(takeAll(c->setAttribute("target", "^", true)), "");
    ASSERT_EQ(takeAll(c->setAttribute("bad", "a.zz", true)), "");
    ASSERT_EQ(takeAll(c->setAttribute("plain", "d", true)), "");
    EXPECT_EQ(takeAll(c->findObjectByAttr(&r, "target", true)), "");
    EXPECT_EQ(r, b);
    EXPECT_EQ(takeMessage(c->findObjectByAttr(&r, "bad", true)),
              "Name attribute 'bad' refers to a non-existent object 'a.zz' ('a.zz')");
    EXPECT_EQ(takeMessage(c->findObjectByAttr(&r, "plain", true)),
              "Name attribute 'plain' refers to object 'd' ('d') of incompatible type.");
    // Preset to a real object so that the null afterwards proves the lookup clears the result.
    // With the last argument false a missing attribute is no error; with true it is.
    r = static_cast<CTestRecorder*>(b);
    EXPECT_EQ(c->findObjectByAttr(&r, "none", false), nullptr);
    EXPECT_EQ(r, nullptr);
    EXPECT_EQ(takeMessage(c->findObjectByAttr(&r, "none", true)), "Object name attribute 'none' cannot be empty.");
}

// --- expressions

TEST_F(ObjectPaths, ExpressionForms) {
    ASSERT_EQ(takeAll(c->setAttribute("own", "mine", true)), "");
    ASSERT_EQ(takeAll(d->setAttribute("window-full-name", "a.b", true)), "");
    // Cases run in order on the same object. After the "title" row c has a title of its own, so
    // "{title}" in t15 is found on c and no longer on b. In t14 the inner expression gives "a.b",
    // which turns the outer one into "{/a.b title}".
    struct Case {
        const char* attr;
        const char* expr;
        const char* expect;
    } cases[] = {
        {"t1", "{title}", "B"},                      // nearest owner
        {"t2", "{own}", "mine"},                     // this object first
        {"t3", "{m?7}", "7"},                        // default
        {"t4", "{m}px", "px"},
        {"title", "{}", "B"},                        // own name, found on an owner
        {"t5", "{?false}", "false"},
        {"t6", "{@fps?none}", "none"},               // this object only
        {"t7", "{@own}", "mine"},
        {"t8", "{/^^ title}", "A"},                  // path and attribute
        {"t9", "{/d title?Untitled}", "Untitled"},   // neither d nor the root has one
        {"title2", "{/^?1.5}", "1.5"},               // own name at the path, with default
        {"t10", "{@/^ fps}", "30"},
        {"t11", "{@/^.c fps?no}", "no"},             // only the object found
        {"t11b", "{/^.c fps?no}", "30"},             // the object found, then its owners
        {"t12", "{/^^ fps}", "no-fps"},
        {"t13", "{/shared::project window-width}", "800"},
        {"t14", "{/{/d window-full-name} title}", "B"},  // inner first
        {"t15", "x{title}y{/^^ title}z", "xByAz"},
        {"t16", "{", "{"},
        {"t17", "}{", "}{"},
        {"t18", "{title", "{title"},
        {"t19", "{full-name}.settings", "a.b.c.settings"},
        {"t20", "{/nowhere x?dflt}", "dflt"},
    };
    // Gives a an fps that differs from b's 30, so t12 can show that the path, not the nearest
    // owner, decides where the search starts. It must be set before the loop.
    ASSERT_EQ(takeAll(a->setAttribute("fps", "no-fps", true)), "");
    for (const Case& k : cases) EXPECT_EQ(expand(k.attr, k.expr), k.expect) << k.expr;
}

// The type is chosen from the expanded text, not from the expression: "7" becomes an integer, a
// missing name without default leaves an empty value, and "px" stays text.
TEST_F(ObjectPaths, ExpansionResultIsTypedLikeText) {
    expand("n", "{m?7}");
    EXPECT_EQ(c->findAttr("n")->type(), CAttrValue::kInt);
    EXPECT_EQ(c->getAttrInt("n"), 7);
    expand("e", "{m}");
    EXPECT_EQ(c->findAttr("e")->type(), CAttrValue::kEmpty);
    expand("p", "{m}px");
    EXPECT_EQ(c->findAttr("p")->type(), CAttrValue::kText);
}

TEST_F(ObjectPaths, RightExpressionExpandsFirst) {
    ASSERT_EQ(takeAll(c->setAttribute("p", "A", true)), "");
    ASSERT_EQ(takeAll(c->setAttributeLiteral("q", "{p", true)), "");
    // Right first: "{p}" + "{p" leaves no complete expression after the last "{".
    EXPECT_EQ(expand("r", "{p}{q}"), "{p}{p");
}

TEST_F(ObjectPaths, LiteralTextIsNeverExpanded) {
    ASSERT_EQ(takeAll(c->setAttributeLiteral("name", "{m?7}", true)), "");
    EXPECT_EQ(text(c, "name"), "{m?7}");
    CAttrValue v;
    v.setString("{title}");
    ASSERT_EQ(takeAll(c->setAttributeValue("v1", v, true, true)), "");
    EXPECT_EQ(text(c, "v1"), "{title}");
    // Without the fourth argument the same value is treated as an expression, and title is found
    // on b.
    ASSERT_EQ(takeAll(c->setAttributeValue("v2", v, true)), "");
    EXPECT_EQ(text(c, "v2"), "B");
    // Literal integers and bools still get their type.
    ASSERT_EQ(takeAll(c->setAttributeLiteral("n", "12", true)), "");
    EXPECT_EQ(c->findAttr("n")->type(), CAttrValue::kInt);
}

TEST_F(ObjectPaths, SelfReproducingExpansionStopsWithAnError) {
    // Stored literally, since a normal store would expand them at once. "{loop}" yields itself on
    // each pass; "x{grow}" gains one character per pass, so it reaches 1024 passes long before the
    // length limit.
    ASSERT_EQ(takeAll(c->setAttributeLiteral("loop", "{loop}", true)), "");
    ASSERT_EQ(takeAll(c->setAttributeLiteral("grow", "x{grow}", true)), "");
    CErrorTrace* e = c->setAttribute("other", "{loop}", true);
    EXPECT_EQ(takeMessage(e), "Expansion of attribute 'other' does not end (more than 1024 passes).");
    EXPECT_FALSE(c->hasAttr("other"));
    e = c->setAttribute("other", "{grow}", true);
    EXPECT_EQ(takeMessage(e), "Expansion of attribute 'other' does not end (more than 1024 passes).");

    // A long replacement hits the length bound first.
    std::string big(600000, 'z');
    // The value is 600005 characters long. The first pass replaces the right "{big}" and gives
    // 600010; the second replaces the one at the new end and gives 1200010, above the limit of
    // 1048576.
    big += "{big}";
    ASSERT_EQ(takeAll(c->setAttributeLiteral("big", big.c_str(), true)), "");
    EXPECT_EQ(takeMessage(c->setAttribute("other", "{big}{big}", true)),
              "Expansion of attribute 'other' exceeds 1048576 characters.");
}

// --- links

TEST_F(ObjectPaths, LinkFollowsTheSourceAtOnce) {
    // c.width follows b.fps.
    EXPECT_EQ(expand("width", "{*/^ fps}"), "30");
    EXPECT_TRUE(c->isWatching(b));
    EXPECT_TRUE(b->isWatchedBy(c));
    journal().clear();
    // The last argument is false for the source, yet the link still carries the value over and
    // runs c's handler before the call returns.
    ASSERT_EQ(takeAll(b->setAttrInt("fps", 60, false)), "");
    EXPECT_EQ(c->getAttrInt("width"), 60);
    EXPECT_EQ(journal(), (std::vector<std::string>{"c.width=60"}));  // the target's handler ran at once

    // Chains propagate: d.height follows c.width.
    ASSERT_EQ(takeAll(d->setAttribute("height", "{*/a.b.c width}", true)), "");
    ASSERT_EQ(takeAll(b->setAttribute("fps", "25", true)), "");
    EXPECT_EQ(d->getAttrInt("height"), 25);

    // Link values are copied as stored, not expanded again.
    ASSERT_EQ(takeAll(b->setAttributeLiteral("fps", "{m?7}", true)), "");
    EXPECT_EQ(text(c, "width"), "{m?7}");
    EXPECT_EQ(text(d, "height"), "{m?7}");
}

TEST_F(ObjectPaths, LinksThatAreRefused) {
    EXPECT_EQ(expand("self", "{*/. own}"), "");  // the object itself
    EXPECT_FALSE(c->isWatching(c));
    EXPECT_EQ(expand("one", "{*/^}"), "");  // one word only
    EXPECT_EQ(expand("gone", "{*/zz fps}"), "");
    EXPECT_EQ(expand("scheme", "{*/^ scheme}"), "");  // linked, but "scheme" gives no text

    CObject* shared = CObject::getSharedRoot();
    // An object made while no shared root is set comes out locked, and a link to it is refused.
    // The old pointer is put back right after, because it is global and other lookups depend on
    // it.
    CObject::setSharedRoot(nullptr);
    CObject* locked = make(root, "core:object", "locked");
    CObject::setSharedRoot(shared);
    EXPECT_EQ(expand("ro", "{*/locked x}"), "");
    EXPECT_FALSE(c->isWatching(locked));
}

TEST_F(ObjectPaths, LinkByChildNameSearchesTheOwners) {
    // "item" is not a child of c or b, but of a.
    ASSERT_EQ(takeAll(item1->setAttribute("v", "one", true)), "");
    ASSERT_EQ(takeAll(item0->setAttribute("v", "zero", true)), "");
    // The search goes from c to b to a, and there the bare name matches "item", not "item#1";
    // hence "zero" and not "one".
    EXPECT_EQ(expand("w", "{*item v}"), "zero");
    ASSERT_EQ(takeAll(item0->setAttribute("v", "changed", true)), "");
    EXPECT_EQ(text(c, "w"), "changed");
}

TEST_F(ObjectPaths, CyclicLinksEnd) {
    // d has no y yet. The link is still made and takes effect once y gets a value.
    ASSERT_EQ(takeAll(c->setAttribute("x", "{*/d y}", true)), "");
    ASSERT_EQ(takeAll(d->setAttribute("y", "{*/a.b.c x}", true)), "");
    journal().clear();
    // The 5 goes from c.x to d.y and back to c.x, where the chain must stop. Storing a plain value
    // does not undo c's link, as the later change from d shows.
    ASSERT_EQ(takeAll(c->setAttribute("x", "5", true)), "");
    EXPECT_EQ(c->getAttrInt("x"), 5);
    EXPECT_EQ(d->getAttrInt("y"), 5);
    ASSERT_EQ(takeAll(d->setAttribute("y", "6", true)), "");
    EXPECT_EQ(c->getAttrInt("x"), 6);
}

TEST_F(ObjectPaths, DestroyDetachesLinksBothWays) {
    expand("width", "{*/^ fps}");
    // Placed under d, outside b's subtree, so this follower outlives both c and b.
    CObject* w = make(d, "core:object", "w");
    ASSERT_EQ(takeAll(w->setAttribute("f", "{*/a.b fps}", true)), "");
    c->destroy();
    EXPECT_FALSE(b->isWatchedBy(c));
    // A change after the follower is gone reaches only the remaining one.
    ASSERT_EQ(takeAll(b->setAttribute("fps", "12", true)), "");
    EXPECT_EQ(w->getAttrInt("f"), 12);
    // The opposite case to c above: here the source goes first, and the surviving follower must
    // drop its record of it.
    b->destroy();
    EXPECT_FALSE(w->isWatching(b));
}

TEST_F(ObjectPaths, SchemesCopyAndFollowAttributes) {
    CObject* scheme = make(root, "core:object", "scheme");
    ASSERT_EQ(takeAll(scheme->setAttribute("color", "red", true)), "");
    ASSERT_EQ(takeAll(scheme->setAttribute("size", "3", true)), "");

    // Without a list, the scheme's attributes are copied under their own names and stay linked, so
    // the later "blue" arrives and runs c's handler.
    ASSERT_EQ(takeAll(c->processSchemeAttribute("/scheme", true)), "");
    EXPECT_EQ(text(c, "color"), "red");
    EXPECT_EQ(c->getAttrInt("size"), 3);
    EXPECT_EQ(utf8(c->getFullName()), "a.b.c");  // its own name is not copied
    ASSERT_EQ(takeAll(scheme->setAttribute("color", "blue", true)), "");
    EXPECT_EQ(text(c, "color"), "blue");
    EXPECT_EQ(journal().back(), "c.color=blue");

    // Mapped form: only the named attributes, under their targets.
    ASSERT_EQ(takeAll(d->processSchemeAttribute("/scheme size=width color", false)), "");
    EXPECT_EQ(d->getAttrInt("width"), 3);
    EXPECT_EQ(text(d, "color"), "blue");
    EXPECT_FALSE(d->hasAttr("size"));
    ASSERT_EQ(takeAll(scheme->setAttribute("size", "4", true)), "");
    EXPECT_EQ(d->getAttrInt("width"), 4);

    // An empty reference and a path that finds nothing are both accepted without an error, whereas
    // a scheme that refers to itself is refused.
    EXPECT_EQ(takeAll(c->processSchemeAttribute("", true)), "");
    EXPECT_EQ(takeAll(c->processSchemeAttribute("/nothing", true)), "");
    EXPECT_EQ(takeMessage(scheme->processSchemeAttribute("/scheme", true)), "Circular scheme '/scheme' reference.");
    CObject* shared = CObject::getSharedRoot();
    // Made without a shared root, the object is locked. A scheme has to be watched for changes, so
    // attaching to this one is reported as an error.
    CObject::setSharedRoot(nullptr);
    make(root, "core:object", "locked");
    CObject::setSharedRoot(shared);
    EXPECT_EQ(takeMessage(c->processSchemeAttribute("/locked", true)),
              "Attaching to read-only scheme '/locked' is an error.");
}
