/*
 * Checks an engine of numeric variables that hold a constant or a postfix expression over other
 * variables. Storing a changed value runs the expressions that read it, level by level, and queues
 * the owning areas for update; a value that counts as equal stops the propagation. The typical
 * test builds an expression with the push helpers, installs it with setExpression(), changes an
 * operand with setConstant() and then looks at value(), evaluationCount() and the pending update
 * list. Further tests cover refused expressions, the recursion limit, reuse of ids and the storage
 * underneath. A log capture has to exist before the call whose messages it should collect.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "Core/CCheckedObject.h"
#include "UI/CViewAreaEngine.h"
#include "support/LogCapture.h"

using namespace qel;
using qeltest::CLogCapture;

namespace {

// Stand-ins for areas: the engine only stores and compares the pointers.
CViewArea* fakeArea(int n) { return reinterpret_cast<CViewArea*>(uintptr_t(0x1000 * n)); }

// gtest creates a new fixture for each test, so ids start at 0 again; the tests on id order depend
// on that.
class AreaEngine : public ::testing::Test {
protected:
    CViewAreaEngine engine;

    // Owner 0 means no owner. Tests that look at the update list pass a number from 1 up, which
    // stands for the area of the same number.
    int32_t var(int ownerIndex = 0) { return engine.newVariable(ownerIndex ? fakeArea(ownerIndex) : nullptr); }
    bool updateQueued(int ownerIndex) const {
        // The engine returns null while nothing is queued, so both helpers treat a missing list as
        // an empty one.
        const CViewAreaList* list = engine.pendingList(CViewAreaEngine::kListUpdate);
        return list && list->indexOf(fakeArea(ownerIndex)) >= 0;
    }
    int32_t updateCount() const {
        const CViewAreaList* list = engine.pendingList(CViewAreaEngine::kListUpdate);
        return list ? list->count() : 0;
    }
    // Detaching hands the list to the caller, who has to release it. Tests call this after their
    // setup so that later counts show the step under test alone.
    void dropUpdates() { CViewAreaEngine::releaseList(engine.detachList(CViewAreaEngine::kListUpdate)); }
    // "value + k" as an expression.
    void setPlus(int32_t id, int32_t source, double k) {
        // Operands come before their operator. pushConstant() needs the engine because the
        // expression stores an index into the engine's constants, not the number; the other two
        // just write words. setExpression() evaluates at once, so the value is current on return.
        CViewAreaExpr e;
        CViewAreaEngine::pushVariable(e, source);
        engine.pushConstant(e, k);
        CViewAreaEngine::pushOp(e, kAreaOpAdd);
        engine.setExpression(id, e);
    }
};

TEST_F(AreaEngine, ExpressionFollowsOperandAndQueuesBothOwners) {
    const int32_t a = var(1);
    const int32_t product = var(2);
    CViewAreaExpr e;
    engine.pushConstant(e, 2);
    CViewAreaEngine::pushVariable(e, a);
    CViewAreaEngine::pushOp(e, kAreaOpMultiply);
    engine.setExpression(product, e);
    EXPECT_EQ(engine.value(product), 0.0);
    EXPECT_EQ(updateCount(), 0);  // 2 * 0 stores nothing new

    // Storing 3 runs 2 * 3 and stores 6, so the owners of both the operand and the product are
    // queued.
    engine.setConstant(a, 3);
    EXPECT_EQ(engine.value(product), 6.0);
    EXPECT_TRUE(updateQueued(1));
    EXPECT_TRUE(updateQueued(2));
    EXPECT_EQ(updateCount(), 2);

    // The same value again, or one within 2^-52 relative: nothing moves.
    dropUpdates();
    const uint64_t evaluations = engine.evaluationCount();
    engine.setConstant(a, 3);
    // The next double above 3 differs by 2^-51, about 1.5e-16 relative, which is below the 2^-52
    // (2.2e-16) that counts as equal.
    engine.setConstant(a, std::nextafter(3.0, 4.0));
    EXPECT_EQ(engine.pendingList(CViewAreaEngine::kListUpdate), nullptr);
    EXPECT_EQ(engine.evaluationCount(), evaluations);
    // 1e-15 relative is above that limit, so the change is stored and reaches the product too.
    engine.setConstant(a, 3 * (1 + 1e-15));
    EXPECT_EQ(updateCount(), 2);
}

// There are two ways to stop following an operand: clearExpression() keeps the last value (0 + 1 =
// 1), and setConstant() on the reader replaces it. Both must also remove the link, or the later
// change of the operand would overwrite the value.
TEST_F(AreaEngine, ConstantStopsFollowingAndClearKeepsValue) {
    const int32_t a = var(), b = var();
    setPlus(b, a, 1);
    EXPECT_EQ(engine.dependentCount(a), 1);
    engine.clearExpression(b);
    EXPECT_EQ(engine.value(b), 1.0);
    EXPECT_EQ(engine.dependentCount(a), 0);
    engine.setConstant(a, 10);
    EXPECT_EQ(engine.value(b), 1.0);

    setPlus(b, a, 1);
    EXPECT_EQ(engine.value(b), 11.0);
    engine.setConstant(b, 4);
    engine.setConstant(a, 20);
    EXPECT_EQ(engine.value(b), 4.0);
    EXPECT_FALSE(engine.hasExpression(b));
}

// A second link for the same operand would run the expression twice per change. The counter
// therefore has to rise by 1, although the expression reads the operand twice.
TEST_F(AreaEngine, OperandReadTwiceIsLinkedOnce) {
    const int32_t a = var(), b = var();
    CViewAreaExpr e;
    CViewAreaEngine::pushVariable(e, a);
    CViewAreaEngine::pushVariable(e, a);
    CViewAreaEngine::pushOp(e, kAreaOpAdd);
    engine.setExpression(b, e);
    EXPECT_EQ(engine.dependentCount(a), 1);
    const uint64_t before = engine.evaluationCount();
    engine.setConstant(a, 2);
    EXPECT_EQ(engine.value(b), 4.0);
    EXPECT_EQ(engine.evaluationCount(), before + 1);
}

struct OpCase {
    const char* name;
    std::vector<double> pushed;  // constants pushed in order
    // Words appended after all the constants, so an operator works on the values pushed last.
    std::vector<int32_t> ops;    // then these words
    double expected;
};

TEST_F(AreaEngine, Operations) {
    // The max over n takes its count from the top: {1, 5, 2, 3} is the largest of 1, 5 and 2. With
    // {7, 4, 1} it consumes just the 4, and the 7 below is left for the addition, giving 11. It
    // never goes below -1e20. Clamp takes value, lower, upper and applies the upper bound last, so
    // 5 with bounds 10 and 9 gives 9. Divide-or yields its third value when the divisor is 0. An
    // unknown opcode leaves the stack as it is.
    const OpCase cases[] = {
        {"divide", {7, 2}, {kAreaOpDivide}, 3.5},
        // An infinite result counts as equal to any value: nothing is stored.
        {"divide by zero", {1, 0}, {kAreaOpDivide}, 0},
        {"divide-or by 4", {8, 4, 99}, {kAreaOpDivideOr}, 2},
        {"divide-or by 0", {8, 0, 99}, {kAreaOpDivideOr}, 99},
        {"half", {5}, {kAreaOpHalf}, 2.5},
        {"floor", {-2.5}, {kAreaOpFloor}, -3},
        {"max", {3, 8}, {kAreaOpMax}, 8},
        {"min", {3, 8}, {kAreaOpMin}, 3},
        {"max of 0", {0}, {kAreaOpMaxOfN}, 0},
        {"max of 3", {1, 5, 2, 3}, {kAreaOpMaxOfN}, 5},
        {"max of 1 keeps values below", {7, 4, 1}, {kAreaOpMaxOfN, kAreaOpAdd}, 11},
        {"max of n floor", {-1e30, 1}, {kAreaOpMaxOfN}, -1e20},
        {"clamp inside", {5, 1, 9}, {kAreaOpClamp}, 5},
        {"clamp low", {-5, 1, 9}, {kAreaOpClamp}, 1},
        {"clamp upper wins", {5, 10, 9}, {kAreaOpClamp}, 9},
        {"subtract", {10, 4}, {kAreaOpSubtract}, 6},
        {"add", {10, 4}, {kAreaOpAdd}, 14},
        {"round half up", {2.5}, {kAreaOpRound}, 3},
        {"round half negative", {-2.5}, {kAreaOpRound}, -3},
        {"round down", {-2.4}, {kAreaOpRound}, -2},
        {"unknown opcode", {4}, {99}, 4},
    };
    for (const OpCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new variable per case starts at 0, so no result carries over from the case before.
        const int32_t id = var();
        CViewAreaExpr e;
        for (double x : c.pushed) engine.pushConstant(e, x);
        for (int32_t op : c.ops) CViewAreaEngine::pushOp(e, op);
        engine.setExpression(id, e);
        EXPECT_EQ(engine.value(id), c.expected);
    }
}

// A result is stored just when exactly one value is left on the stack. The expression is accepted
// and stays installed all the same; the variable simply keeps its 4.
TEST_F(AreaEngine, ExpressionLeavingNoneOrSeveralValuesChangesNothing) {
    const int32_t id = var();
    engine.setConstant(id, 4);
    CViewAreaExpr two;
    engine.pushConstant(two, 1);
    engine.pushConstant(two, 2);
    engine.setExpression(id, two);
    EXPECT_EQ(engine.value(id), 4.0);
    EXPECT_TRUE(engine.hasExpression(id));
}

// These programs are rejected by setExpression() before they run. A refusal must leave the
// variable's previous expression and its links untouched.
TEST_F(AreaEngine, MalformedExpressionsAreRefused) {
    const int32_t a = var();
    const int32_t freed = 2000;  // in the table, never handed out
    // The operand word of a push-constant is an index, so the constants are added first and their
    // indices used in the raw programs.
    const int32_t one = engine.addConstant(1);
    const int32_t three = engine.addConstant(3);
    struct Case {
        const char* name;
        std::vector<int32_t> words;
    };
    const Case cases[] = {
        {"missing constant", {kAreaOpPushConstant, 57}},
        {"negative constant", {kAreaOpPushConstant, -1}},
        {"missing variable", {kAreaOpPushVariable, 4000}},
        {"freed variable", {kAreaOpPushVariable, freed}},
        {"operand cut off", {kAreaOpPushConstant, one, kAreaOpPushVariable}},
        {"add on one value", {kAreaOpPushConstant, one, kAreaOpAdd}},
        {"half on nothing", {kAreaOpHalf}},
        {"clamp on two", {kAreaOpPushConstant, one, kAreaOpPushConstant, one, kAreaOpClamp}},
        {"max of 3 over 2",
         {kAreaOpPushVariable, a, kAreaOpPushVariable, a, kAreaOpPushConstant, three, kAreaOpMaxOfN}},
        {"max of n on nothing", {kAreaOpMaxOfN}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t id = var();
        // Gives the variable a valid a + 5, so there is an old expression that a refusal could
        // damage.
        setPlus(id, a, 5);
        engine.setConstant(a, 2);
        ASSERT_EQ(engine.value(id), 7.0);
        CLogCapture log;
        engine.setExpression(id, c.words.data(), int32_t(c.words.size()));
        EXPECT_TRUE(log.contains("refused")) << (log.lines.empty() ? "" : log.lines[0]);
        // The old expression stays in force.
        engine.setConstant(a, 3);
        // 3 + 5 = 8 proves that the old expression still runs and is still linked to its operand.
        EXPECT_EQ(engine.value(id), 8.0);
        engine.setConstant(a, 0);
    }
}

// The count comes from a variable, so its size is unknown when the expression is set, in contrast
// to the constant 3 over two values above. The check has to happen at each evaluation, and a
// failed one stores nothing.
TEST_F(AreaEngine, MaxOfComputedCountIsCheckedWhenRun) {
    const int32_t count = var(), a = var(), id = var();
    // max of `count` values over a single pushed value
    CViewAreaExpr e;
    CViewAreaEngine::pushVariable(e, a);
    CViewAreaEngine::pushVariable(e, count);
    CViewAreaEngine::pushOp(e, kAreaOpMaxOfN);
    engine.setConstant(a, 6);
    engine.setConstant(count, 1);
    engine.setExpression(id, e);
    EXPECT_EQ(engine.value(id), 6.0);

    CLogCapture log;
    // Asks for two values where one was pushed: the run is logged and abandoned, and 6 stays.
    engine.setConstant(count, 2);
    EXPECT_TRUE(log.contains("pops more values than were pushed"));
    EXPECT_EQ(engine.value(id), 6.0);
    engine.setConstant(count, -1);
    // A negative count and one that is not a number must not change the result either.
    engine.setConstant(count, std::nan(""));
    EXPECT_EQ(engine.value(id), 6.0);
    engine.setConstant(count, 0);  // the count becomes 0 over the value below: two values, no store
    EXPECT_EQ(engine.value(id), 6.0);
}

TEST_F(AreaEngine, MaxOverMoreValuesThanTheStackHolds) {
    const int n = 1000;
    CViewAreaExpr e;
    std::vector<int32_t> ids;
    for (int i = 0; i < n; ++i) {
        ids.push_back(var());
        // The values repeat 0 to 96, so the largest is 96.
        engine.setConstant(ids.back(), i % 97);
        CViewAreaEngine::pushVariable(e, ids.back());
    }
    engine.pushConstant(e, n);
    CViewAreaEngine::pushOp(e, kAreaOpMaxOfN);
    const int32_t largest = var();
    engine.setExpression(largest, e);
    EXPECT_EQ(engine.value(largest), 96.0);
    // Raising the last variable pushed shows that the far end of the long stack takes part.
    engine.setConstant(ids[n - 1], 500);
    EXPECT_EQ(engine.value(largest), 500.0);
    EXPECT_EQ(engine.dependentCount(ids[0]), 1);
}

// The first call stores a = 1. The second starts the loop at level 1 with b = 2, then a = 3 at
// level 2, b = 4 at level 3 and so on, one higher per level. Level 199 stores b = 200 and level
// 200 stores a = 201; level 201 is refused with a single message. The limit is what ends a cycle,
// since its values never settle.
TEST_F(AreaEngine, MutualRecursionStopsAtLevel201) {
    const int32_t a = var(1), b = var(2);
    setPlus(a, b, 1);
    CLogCapture log;
    setPlus(b, a, 1);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0], "Too many recursions (level 201)");
    // 200 values stored along the chain, b at the odd levels, a at the even.
    EXPECT_EQ(engine.value(b), 200.0);
    EXPECT_EQ(engine.value(a), 201.0);
}

// Fixes the limit from both sides: a store at level 200 still works and one at level 201 is
// dropped. setConstant() stores its own variable at level 0, whereas setExpression() stores at
// level 1.
TEST_F(AreaEngine, ChainOf200StoresWithoutMessage) {
    std::vector<int32_t> ids{var()};
    for (int i = 1; i < 200; ++i) {
        ids.push_back(var());
        setPlus(ids[i], ids[i - 1], 1);
    }
    CLogCapture log;
    engine.setConstant(ids[0], 10);  // the dependents store at levels 1..199
    EXPECT_TRUE(log.lines.empty());
    EXPECT_EQ(engine.value(ids.back()), 209.0);

    const int32_t head = var();
    setPlus(ids[0], head, 0);  // now the last one stores at level 200
    engine.setConstant(head, 20);
    EXPECT_TRUE(log.lines.empty());
    // 20 at the head plus the 199 links that add 1 gives 219.
    EXPECT_EQ(engine.value(ids.back()), 219.0);

    const int32_t first = var();
    setPlus(head, first, 0);  // one more link: the last store would be at level 201
    engine.setConstant(first, 30);
    // Two messages: setPlus() already moves the head from 20 to 0 and runs into the limit, and
    // then setConstant() does so again.
    EXPECT_EQ(log.lines, std::vector<std::string>(2, "Too many recursions (level 201)"));
    // The last variable keeps its old value because its store was refused, while the one before
    // it, at level 200, has followed.
    EXPECT_EQ(engine.value(ids.back()), 219.0);
    EXPECT_EQ(engine.value(ids[198]), 30.0 + 198);
}

TEST_F(AreaEngine, ChangeEvaluatesOnlyItsReaders) {
    // a -> b -> c, and an unrelated x -> y
    const int32_t a = var(1), b = var(2), c = var(3), x = var(4), y = var(5);
    setPlus(b, a, 1);
    setPlus(c, b, 1);
    setPlus(y, x, 1);
    dropUpdates();
    uint64_t before = engine.evaluationCount();
    // The owners of b and c are queued. The operand a lies upstream and is not touched, nor is the
    // unrelated pair.
    engine.setConstant(b, 7);  // b becomes a constant: only c follows
    EXPECT_EQ(engine.evaluationCount() - before, 1u);
    EXPECT_EQ(engine.value(c), 8.0);
    EXPECT_EQ(updateCount(), 2);
    EXPECT_FALSE(updateQueued(4) || updateQueued(5) || updateQueued(1));

    // A value that ends equal stops the propagation there.
    setPlus(b, a, 1);
    // min(a, 0) stays 0 for any a that is not negative, which makes it a link that runs without
    // changing.
    const int32_t clipped = var(6), after = var(7);
    CViewAreaExpr e;
    CViewAreaEngine::pushVariable(e, a);
    engine.pushConstant(e, 0);
    CViewAreaEngine::pushOp(e, kAreaOpMin);
    engine.setExpression(clipped, e);
    setPlus(after, clipped, 1);
    dropUpdates();
    before = engine.evaluationCount();
    engine.setConstant(a, 5);  // b, c follow; clipped stays 0 so `after` is not run
    EXPECT_EQ(engine.evaluationCount() - before, 3u);
    EXPECT_FALSE(updateQueued(6) || updateQueued(7));
    EXPECT_EQ(engine.value(c), 7.0);
}

// The cost of a change must depend on how many variables follow it, not on the size of the table.
TEST_F(AreaEngine, ThousandLinkChainCostsItsDependents) {
    const int n = 1000;
    std::vector<int32_t> ids{var(1)};
    for (int i = 1; i < n; ++i) {
        ids.push_back(var(1 + i));
        setPlus(ids[i], ids[i - 1], 1);
    }
    EXPECT_EQ(engine.tableSize(), 2048);
    dropUpdates();
    // A change runs each link after it once and queues its owner, the
    // changed one's included; links before it are not touched. The changed
    // link becomes a constant, so each round cuts the chain there.
    double base = 0;
    // The positions have to rise. If 900 had already become a constant, a change at 820 would end
    // at 899 and run 79 links instead of 179. All four also lie within 200 links of the end, so
    // the recursion limit does not interfere.
    for (int at : {820, 900, 990, 999}) {
        SCOPED_TRACE(at);
        base += 1e6;  // every link moves
        const uint64_t before = engine.evaluationCount();
        engine.setConstant(ids[at], base);
        const int readers = n - 1 - at;
        EXPECT_EQ(engine.evaluationCount() - before, uint64_t(readers));
        // The changed variable's owner and one owner per reader.
        EXPECT_EQ(updateCount(), 1 + readers);
        EXPECT_FALSE(updateQueued(at));  // owner of ids[at - 1]
        EXPECT_EQ(engine.value(ids[n - 1]), base + readers);
        dropUpdates();
    }
    // A change at the head stops where the chain passes 200 stored values.
    CLogCapture log;
    const uint64_t before = engine.evaluationCount();
    engine.setConstant(ids[0], -5);
    // Links 1 to 200 are evaluated and stored; link 201 is evaluated but its store is refused.
    // That makes 201 evaluations, and 201 queued owners with the head's own included.
    EXPECT_EQ(engine.evaluationCount() - before, 201u);
    EXPECT_EQ(updateCount(), 201);
    EXPECT_EQ(log.lines, std::vector<std::string>{"Too many recursions (level 201)"});
}

// Freed ids are taken from a stack: 5 and then 9 are freed, so 9 comes back first. New ids
// continue at 12 once the stack is empty, and 12 - 2 + 3 leaves 13 alive.
TEST_F(AreaEngine, IdsAreReusedLastFreedFirst) {
    EXPECT_EQ(var(), 0);
    for (int i = 1; i < 12; ++i) var();
    engine.freeVariable(5);
    engine.freeVariable(9);
    EXPECT_EQ(engine.liveVariableCount(), 10);
    EXPECT_EQ(var(), 9);
    EXPECT_EQ(var(), 5);
    EXPECT_EQ(var(), 12);
    EXPECT_EQ(engine.liveVariableCount(), 13);
}

// Callers may keep the pointer that newVariable() hands out, so growing the table must add a chunk
// and not move existing values.
TEST_F(AreaEngine, TableGrowsByChunksWithoutMovingValues) {
    const double* first = nullptr;
    const int32_t id0 = engine.newVariable(nullptr, &first);
    EXPECT_EQ(engine.tableSize(), 2048);
    // Together with the first one this makes 2049 variables, one more than a chunk holds.
    for (int i = 1; i <= 2048; ++i) var();
    EXPECT_EQ(engine.tableSize(), 4096);
    engine.setConstant(id0, 42);
    EXPECT_EQ(*first, 42.0);
    EXPECT_EQ(engine.valueRef(id0), first);
}

// Freeing an operand removes the expressions that read it, but their variables keep the last
// results, 5 + 1 and 5 + 2. Otherwise they would go on reading an id that may soon belong to
// someone else.
TEST_F(AreaEngine, FreeingClearsDependentsExpressions) {
    const int32_t a = var(), b = var(), c = var();
    setPlus(b, a, 1);
    setPlus(c, a, 2);
    engine.setConstant(a, 5);
    engine.freeVariable(a);
    EXPECT_FALSE(engine.isVariable(a));
    EXPECT_FALSE(engine.hasExpression(b));
    EXPECT_FALSE(engine.hasExpression(c));
    EXPECT_EQ(engine.value(b), 6.0);
    EXPECT_EQ(engine.value(c), 7.0);

    // The freed id comes back as a fresh variable nothing reads.
    const int32_t again = var();
    EXPECT_EQ(again, a);
    EXPECT_EQ(engine.value(again), 0.0);
    EXPECT_EQ(engine.dependentCount(again), 0);
    // The new variable shares the id of the old operand, so a link left behind would show up here
    // as a change of b.
    engine.setConstant(again, 1);
    EXPECT_EQ(engine.value(b), 6.0);

    // Freeing a reader unlinks it from what it read.
    setPlus(b, again, 1);
    engine.freeVariable(b);
    EXPECT_EQ(engine.dependentCount(again), 0);
}

TEST_F(AreaEngine, InvalidIdsAreLoggedAndIgnored) {
    const int32_t a = var();
    engine.freeVariable(a);
    CLogCapture log;
    engine.freeVariable(a);  // twice would loop the free list
    engine.setConstant(-1, 1);
    engine.setConstant(70000, 1);
    // One message each for the second free, the negative id and the id beyond the table.
    EXPECT_EQ(log.lines.size(), 3u);
    EXPECT_EQ(var(), a);
    // Had the id been put on the free list twice, it would be handed out again here instead of 1.
    EXPECT_EQ(var(), 1);
}

TEST_F(AreaEngine, LongExpressionsAndManyDependents) {
    const int32_t a = var();
    std::vector<int32_t> readers;
    for (int i = 0; i < 40; ++i) {
        readers.push_back(var());
        CViewAreaExpr e;  // 1 + a + a + ... : 2 + 3 * 20 words
        engine.pushConstant(e, i);
        for (int k = 0; k < 20; ++k) {
            CViewAreaEngine::pushVariable(e, a);
            CViewAreaEngine::pushOp(e, kAreaOpAdd);
        }
        engine.setExpression(readers.back(), e);
    }
    EXPECT_EQ(engine.dependentCount(a), 40);
    engine.setConstant(a, 1);
    // Each reader computes its own i plus twenty times the operand, so with 1 it gives i + 20.
    for (int i = 0; i < 40; ++i) EXPECT_EQ(engine.value(readers[i]), i + 20.0);
    engine.freeVariable(readers[3]);
    EXPECT_EQ(engine.dependentCount(a), 39);
    engine.freeVariable(a);
    for (int32_t r : readers) {
        // The reader freed above is no longer a variable and is passed over.
        if (!engine.isVariable(r)) continue;
        EXPECT_FALSE(engine.hasExpression(r));
    }
}

// Nearby constants share one entry, and the first value added is the one that counts: asking for
// 1000.05 returns the entry of 1000, which still reads 1000. A difference of 0.5 is enough for a
// separate entry.
TEST_F(AreaEngine, ConstantsAreShared) {
    const int32_t k = engine.addConstant(1000);
    EXPECT_EQ(engine.addConstant(1000.05), k);
    EXPECT_NE(engine.addConstant(1000.5), k);
    EXPECT_EQ(engine.addConstant(0), engine.addConstant(0.0));
    EXPECT_EQ(engine.constant(k), 1000.0);
}

TEST_F(AreaEngine, PendingListsHoldEachAreaOnce) {
    EXPECT_EQ(engine.pendingList(CViewAreaEngine::kListRebuild), nullptr);
    engine.queueRebuild(fakeArea(1));
    engine.queueRebuild(fakeArea(2));
    // Queuing an area again neither adds an entry nor changes the order.
    engine.queueRebuild(fakeArea(1));
    engine.queueDirty(fakeArea(1));
    engine.queueIdleUpdate(fakeArea(3));
    engine.queueUpdate(fakeArea(1));
    ASSERT_EQ(engine.pendingList(CViewAreaEngine::kListRebuild)->count(), 2);

    // A detached list belongs to the caller and no longer changes, so areas queued from here on go
    // to a new list and do not disturb a walk over the old one.
    CViewAreaList* detached = engine.detachList(CViewAreaEngine::kListRebuild);
    EXPECT_FALSE(engine.hasPending(CViewAreaEngine::kListRebuild));
    engine.queueRebuild(fakeArea(1));  // starts a new list
    EXPECT_TRUE(engine.hasPending(CViewAreaEngine::kListRebuild));
    EXPECT_EQ(detached->at(0), fakeArea(1));
    EXPECT_EQ(detached->at(1), fakeArea(2));
    CViewAreaEngine::releaseList(detached);

    // Takes the area out of all the pending lists, which matters because they hold bare pointers.
    // The idle list stays pending since it holds area 3.
    engine.forgetArea(fakeArea(1));
    EXPECT_FALSE(engine.hasPending(CViewAreaEngine::kListRebuild));
    EXPECT_FALSE(engine.hasPending(CViewAreaEngine::kListDirty));
    EXPECT_FALSE(engine.hasPending(CViewAreaEngine::kListUpdate));
    EXPECT_TRUE(engine.hasPending(CViewAreaEngine::kListIdle));
}

// Up to 12 words live inside the object, and the thirteenth moves them to a larger block with
// their contents kept. release() returns to the empty in-place state.
TEST(AreaEngineStorage, ShortExpressionsStayInPlace) {
    CViewAreaWords<12> words;
    words.init();
    int32_t program[12];
    for (int i = 0; i < 12; ++i) program[i] = i;
    words.assign(program, 12);
    EXPECT_EQ(words.capacity, 12);  // still in place: no pool block
    words.add(12);
    EXPECT_GT(words.capacity, 12);
    EXPECT_EQ(words.data()[0], 0);
    EXPECT_EQ(words.data()[12], 12);
    // Removes by value, not by index, and closes the gap, so 1 moves to the front.
    EXPECT_TRUE(words.removeFirst(0));
    EXPECT_EQ(words.data()[0], 1);
    EXPECT_EQ(words.count, 12);
    words.release();
    EXPECT_EQ(words.capacity, 12);
    EXPECT_EQ(words.count, 0);
}

// Deletes the engine while an expression is set and an update is still queued, so its destructor
// has to give back all of that. There is no expectation in here; besides a crash, just a leak
// checker can make it fail.
TEST(AreaEngineStorage, EngineFromThePools) {
    CViewAreaEngine* engine = poolNew<CViewAreaEngine>();
    const int32_t a = engine->newVariable(nullptr);
    CViewAreaExpr e;
    for (int i = 0; i < 300; ++i) CViewAreaEngine::pushVariable(e, a);
    engine->pushConstant(e, 300);
    CViewAreaEngine::pushOp(e, kAreaOpMaxOfN);
    engine->setExpression(engine->newVariable(nullptr), e);  // a long expression and a grown stack
    engine->queueUpdate(fakeArea(1));
    poolDelete(engine);  // leak checkers see the rest
}

}  // namespace
