// The layout engine of one window tree: a table of variables, each a constant
// or a small postfix expression over constants and other variables, kept up to
// date as their operands change, and the four pending lists that batch the
// layout work of the window. The engine knows nothing of layout itself.
// Main thread only.
#pragma once

#include <cstdint>

#include "Core/CArray.h"

namespace qel {

class CViewArea;

// Expression words. Opcodes 0 and 13 are followed by one operand word; a is
// the value below the top of the stack, b the top.
enum : int32_t {
    kAreaOpPushConstant = 0,  // operand: constant pool index
    kAreaOpDivide = 1,        // a / b, unchecked
    kAreaOpDivideOr = 2,      // pop c, b, a: a / b when b is usable as a divisor, else c
    kAreaOpHalf = 3,          // top * 0.5
    kAreaOpFloor = 4,         // floor(top)
    kAreaOpMax = 5,           // max(a, b)
    kAreaOpMaxOfN = 6,        // pop count n and n values, push their maximum (at least -1e20); n = 0 gives 0
    kAreaOpMin = 7,           // min(a, b)
    kAreaOpClamp = 8,         // pop hi, lo, v: min(max(v, lo), hi)
    kAreaOpSubtract = 9,      // a - b
    kAreaOpMultiply = 10,     // a * b
    kAreaOpAdd = 11,          // a + b
    kAreaOpRound = 12,        // halves away from zero
    kAreaOpPushVariable = 13  // operand: variable id
};

// An expression as callers build it; the engine copies it.
using CViewAreaExpr = CArray<int32_t>;
// A pending list: areas in queueing order, each at most once; does not own them.
// (CPtrList needs the complete type, which this header does not see.)
class CViewAreaList : public CPtrArray {
public:
    CViewArea* operator[](int32_t i) const { return static_cast<CViewArea*>(m_items[i]); }
    CViewArea* at(int32_t i) const { return static_cast<CViewArea*>(m_items[i]); }
    int32_t add(CViewArea* area) { return CPtrArray::add(area); }
    CViewArea** begin() const { return reinterpret_cast<CViewArea**>(m_items); }
    CViewArea** end() const { return reinterpret_cast<CViewArea**>(m_items) + m_count; }
};

// Small int32 list with room for N items in place; larger lists move to one
// pool block. Moved as bytes by the engine; the owner frees it with release().
template <int32_t N>
struct CViewAreaWords {
    int32_t count;
    int32_t capacity;  // N while the items are in place
    union {
        int32_t local[N];
        int32_t* heap;
    };

    void init() {
        count = 0;
        capacity = N;
    }
    int32_t* data() { return capacity > N ? heap : local; }
    const int32_t* data() const { return capacity > N ? heap : local; }
    // Room for n items; the items kept.
    void reserve(int32_t n);
    void add(int32_t v) {
        if (count == capacity) reserve(arrayGrowCapacity(capacity, count));
        data()[count++] = v;
    }
    // Removes the first occurrence of v, later items move up; false when missing.
    bool removeFirst(int32_t v);
    int32_t indexOf(int32_t v) const;
    void assign(const int32_t* words, int32_t n);
    // Frees a pool block and empties the list.
    void release();
};

// One variable. Records live in chunks that never move.
struct CViewAreaVariable {
    double value;                   // 0.0 when created
    CViewArea* owner;               // queued for an update when the value changes; may be null
    CViewAreaWords<12> expression;  // empty: the variable is a constant
    int32_t nextFree;               // next id of the free list; -1 ends it; kLive while in use
    CViewAreaWords<3> dependents;   // ids whose expressions push this variable, each once

    static constexpr int32_t kLive = -2;
};

class CViewAreaEngine {
public:
    static constexpr int32_t kChunkShift = 11;
    static constexpr int32_t kChunkSize = 1 << kChunkShift;  // variables per chunk
    static constexpr int32_t kStackSize = 256;               // places of the evaluation stack
    static constexpr int32_t kMaxLevel = 201;                // first refused level: 200 stores per chain

    // Pending lists.
    enum ListKind : int32_t { kListRebuild = 0, kListIdle = 1, kListDirty = 2, kListUpdate = 3, kListCount = 4 };

    CViewAreaEngine();
    CViewAreaEngine(const CViewAreaEngine&) = delete;
    CViewAreaEngine& operator=(const CViewAreaEngine&) = delete;
    // Releases chunks (last first), the chunk array, the lists and the pool.
    ~CViewAreaEngine();

    // --- Variables and expressions ---

    // A fresh variable (value 0, constant, no dependents) owned by `owner`;
    // `value` receives a reference valid until the variable is freed.
    int32_t newVariable(CViewArea* owner, const double** value = nullptr);
    // Dependents lose their expressions (keeping their values); the id goes
    // to the head of the free list. Unknown or free ids are logged and ignored.
    void freeVariable(int32_t id);
    // Copies the expression, links its operands and evaluates it. An
    // expression that names a missing constant or variable, ends inside an
    // operand or pops more than it pushed is refused with a log line and
    // leaves the variable as it was.
    void setExpression(int32_t id, const int32_t* words, int32_t count);
    void setExpression(int32_t id, const CViewAreaExpr& expression) {
        setExpression(id, expression.data(), expression.count());
    }
    // Drops the expression and stores x; equal values (within 2^-52
    // relative) propagate and queue nothing.
    void setConstant(int32_t id, double x);
    // Drops the expression; the value stays.
    void clearExpression(int32_t id);
    // Index of the first pool constant within 1e-4 relative of x, else of x
    // appended.
    int32_t addConstant(double x);

    // Expression builders.
    void pushConstant(CViewAreaExpr& expr, double x) {
        expr.add(kAreaOpPushConstant);
        expr.add(addConstant(x));
    }
    static void pushVariable(CViewAreaExpr& expr, int32_t id) {
        expr.add(kAreaOpPushVariable);
        expr.add(id);
    }
    static void pushOp(CViewAreaExpr& expr, int32_t op) { expr.add(op); }

    // Read access. `isVariable` is true for live ids only; the others need a
    // live id.
    bool isVariable(int32_t id) const;
    double value(int32_t id) const { return variable(id).value; }
    const double* valueRef(int32_t id) const { return &variable(id).value; }
    CViewArea* owner(int32_t id) const { return variable(id).owner; }
    bool hasExpression(int32_t id) const { return variable(id).expression.count > 0; }
    int32_t dependentCount(int32_t id) const { return variable(id).dependents.count; }
    int32_t constantCount() const { return m_constants.count(); }
    double constant(int32_t index) const { return m_constants[index]; }
    int32_t liveVariableCount() const { return m_liveCount; }
    int32_t tableSize() const { return m_total; }
    // Expressions run since creation (a measure of propagation work).
    uint64_t evaluationCount() const { return m_evaluations; }

    // --- Pending lists ---
    // CViewArea::queueRebuild, queueUpdate, queueDirty and queueIdleUpdate
    // land here. Each list is created on first use and holds an area once.

    void queue(ListKind kind, CViewArea* area);
    void queueRebuild(CViewArea* area) { queue(kListRebuild, area); }
    void queueUpdate(CViewArea* area) { queue(kListUpdate, area); }
    void queueDirty(CViewArea* area) { queue(kListDirty, area); }
    void queueIdleUpdate(CViewArea* area) { queue(kListIdle, area); }
    // The current list, or null when none was started since the last detach.
    CViewAreaList* pendingList(ListKind kind) const { return m_lists[kind]; }
    bool hasPending(ListKind kind) const { return m_lists[kind] && m_lists[kind]->count() > 0; }
    // Hands the current list to the caller (null when none); later requests
    // start a new list. The caller returns it with releaseList.
    CViewAreaList* detachList(ListKind kind);
    static void releaseList(CViewAreaList* list);
    // Removes the area (first occurrence) from each of the four lists.
    void forgetArea(CViewArea* area);

private:
    CViewAreaVariable& variable(int32_t id) const { return m_chunks[id >> kChunkShift][id & (kChunkSize - 1)]; }
    bool checkLive(int32_t id, const char* operation) const;
    // False, with a log line, for an expression that cannot run.
    bool checkExpression(const int32_t* words, int32_t count) const;
    void linkExpression(int32_t id, bool unlink);
    void evaluate(int32_t id, int32_t level);
    void storeComputed(int32_t id, int32_t level, double x);
    void resizeTable(int32_t count);
    // Grows the evaluation stack to n places.
    void growStack(int32_t n);

    CArray<double> m_constants;
    int32_t m_freeHead = -1;
    CViewAreaList* m_lists[kListCount] = {};
    int32_t m_total = 0;
    int32_t m_chunkCount = 0;
    CArray<CViewAreaVariable*> m_chunks;
    int32_t m_liveCount = 0;
    uint64_t m_evaluations = 0;
    double* m_stack;  // m_stackLocal or a pool block
    int32_t m_stackCapacity = kStackSize;
    double m_stackLocal[kStackSize];
};

// 2^-52, the relative tolerance of layout values.
constexpr double kAreaEpsilon = 2.220446049250313e-16;
// Equality of layout values: |a - b| <= (|a| + |b|) * 2^-52.
bool areaValuesEqual(double a, double b);
// Halves away from zero, staying a double.
double areaRound(double x);

}  // namespace qel
