/*
 * Keeps layout numbers as a graph of variables, each a plain value or a postfix expression over
 * other variables. Setting one checks the words, records it as a dependent of what it reads,
 * computes it and passes a real change on to its own dependents straight away. Owners of changed
 * variables are put on a pending list, which a run detaches and works through. Variables live in
 * chunks that stay in place, with unused ids chained in a free list. Evaluation relies on the
 * earlier check for valid operands, so expressions should enter only through setExpression.
 */
#include "UI/CViewAreaEngine.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "Core/CCheckedObject.h"
#include "Core/CLog.h"

namespace qel {

namespace {

// Relative to the sum of both magnitudes when constants are compared for sharing a pool entry.
constexpr double kConstantShare = 1e-4;
// Starting value of a max of n; it is also the result when no operand is larger.
constexpr double kMaxOfNFloor = -1e20;

// A format with a single placeholder is fine, as printf functions ignore surplus arguments.
void logFormatted(const char* format, int32_t a, int32_t b = 0) {
    char line[160];
    std::snprintf(line, sizeof(line), format, a, b);
    logLine(line, true);
}

}  // namespace

// The tolerance grows with the operands, so zero equals only zero, however small the other value.
// NaN equals nothing, itself included, and therefore counts as a change.
bool areaValuesEqual(double a, double b) { return std::fabs(a - b) <= (std::fabs(a) + std::fabs(b)) * kAreaEpsilon; }

// Halves go away from zero, alike on both sides: 2.5 gives 3 and -2.5 gives -3, where floor(x +
// 0.5) alone would give -2.
double areaRound(double x) { return x >= 0.0 ? std::floor(x + 0.5) : -std::floor(0.5 - x); }

// --- CViewAreaWords ---

template <int32_t N>
void CViewAreaWords<N>::reserve(int32_t n) {
    // A capacity above N means that the words are in a heap block; up to N they are stored in the
    // record itself.
    if (n <= capacity) return;
    int32_t* block = static_cast<int32_t*>(memAlloc(sizeof(int32_t) * size_t(n)));
    // Copy and free come before heap and capacity change, because both still have to refer to the
    // old storage.
    if (count) std::memcpy(block, data(), sizeof(int32_t) * size_t(count));
    if (capacity > N) memFree(heap);
    heap = block;
    capacity = n;
}

// Closes the gap and keeps the order of the rest, so dependents are still evaluated in the order
// they were linked. With 5 words and a match at index 1, the 3 words behind it move down.
template <int32_t N>
bool CViewAreaWords<N>::removeFirst(int32_t v) {
    const int32_t i = indexOf(v);
    if (i < 0) return false;
    int32_t* items = data();
    std::memmove(items + i, items + i + 1, sizeof(int32_t) * size_t(count - 1 - i));
    --count;
    return true;
}

template <int32_t N>
int32_t CViewAreaWords<N>::indexOf(int32_t v) const {
    const int32_t* items = data();
    for (int32_t i = 0; i < count; ++i)
        if (items[i] == v) return i;
    return -1;
}

// Setting count to 0 first keeps reserve from copying words that are about to be replaced. The
// source must not lie in this object's own storage, which reserve may free.
template <int32_t N>
void CViewAreaWords<N>::assign(const int32_t* words, int32_t n) {
    count = 0;
    reserve(n);
    if (n) std::memcpy(data(), words, sizeof(int32_t) * size_t(n));
    count = n;
}

template <int32_t N>
void CViewAreaWords<N>::release() {
    if (capacity > N) memFree(heap);
    init();
}

// The member templates are defined in this source file, so the two sizes in use, for expressions
// and for dependents, are instantiated here.
template struct CViewAreaWords<12>;
template struct CViewAreaWords<3>;

// --- CViewAreaEngine ---

CViewAreaEngine::CViewAreaEngine() : m_stack(m_stackLocal) {}

// Chunks are raw memory without destructors, so each entry's heap words are released by hand.
// Unused entries can be released too, since resizeTable initializes all of them.
CViewAreaEngine::~CViewAreaEngine() {
    for (int32_t c = m_chunkCount - 1; c >= 0; --c) {
        CViewAreaVariable* chunk = m_chunks[c];
        for (int32_t i = 0; i < kChunkSize; ++i) {
            chunk[i].expression.release();
            chunk[i].dependents.release();
        }
        memFree(chunk);
    }
    m_chunks.clear();
    for (CViewAreaList*& list : m_lists) {
        releaseList(list);
        list = nullptr;
    }
    if (m_stack != m_stackLocal) memFree(m_stack);
}

// Rounds up to whole chunks, so a request for one more id adds a full chunk. Existing chunks don't
// move, which keeps the value pointers handed out by newVariable valid as the table grows.
void CViewAreaEngine::resizeTable(int32_t count) {
    const int32_t chunks = (count + kChunkSize - 1) / kChunkSize;
    if (chunks <= m_chunkCount) return;
    const int32_t firstNew = m_total;
    while (m_chunkCount < chunks) {
        auto* chunk = static_cast<CViewAreaVariable*>(memAlloc(sizeof(CViewAreaVariable) * kChunkSize));
        for (int32_t i = 0; i < kChunkSize; ++i) {
            CViewAreaVariable& v = chunk[i];
            v.value = 0.0;
            v.owner = nullptr;
            v.expression.init();
            v.dependents.init();
            v.nextFree = -1;
        }
        m_chunks.add(chunk);
        ++m_chunkCount;
    }
    m_total = m_chunkCount * kChunkSize;
    // New ids join the free list in ascending order, ahead of any kept there.
    for (int32_t id = firstNew; id < m_total - 1; ++id) variable(id).nextFree = id + 1;
    // The last new id leads on to the former head, or to -1 when the list was empty.
    variable(m_total - 1).nextFree = m_freeHead;
    m_freeHead = firstNew;
}

// Takes the head of the free list and grows the table only when that is empty. The pointer stored
// in value is good until the variable is freed; the variable starts at 0 without an expression and
// without queuing its owner.
int32_t CViewAreaEngine::newVariable(CViewArea* owner, const double** value) {
    if (m_freeHead < 0) resizeTable(m_total + 1);
    const int32_t id = m_freeHead;
    CViewAreaVariable& v = variable(id);
    m_freeHead = v.nextFree;
    v.expression.count = 0;
    v.dependents.count = 0;
    v.nextFree = CViewAreaVariable::kLive;
    v.owner = owner;
    v.value = 0.0;
    ++m_liveCount;
    if (value) *value = &v.value;
    return id;
}

// nextFree doubles as the state: a free entry holds the next free id or -1, a live one the kLive
// mark.
bool CViewAreaEngine::isVariable(int32_t id) const {
    return id >= 0 && id < m_total && variable(id).nextFree == CViewAreaVariable::kLive;
}

bool CViewAreaEngine::checkLive(int32_t id, const char* operation) const {
    if (isVariable(id)) return true;
    char line[160];
    std::snprintf(line, sizeof(line), "Layout variable %i does not exist (%s)", int(id), operation);
    logLine(line, true);
    return false;
}

// Dependents lose their expression and keep their last value; they are not re-evaluated. The id
// becomes the head of the free list and is the next one given out, so a stale copy of it may soon
// name another variable.
void CViewAreaEngine::freeVariable(int32_t id) {
    if (!checkLive(id, "free")) return;
    CViewAreaVariable& v = variable(id);
    // Clearing a dependent unlinks it from this list too.
    while (v.dependents.count > 0) {
        // Read afresh on each pass because the list shrinks from the front.
        const int32_t d = v.dependents.data()[0];
        if (isVariable(d)) clearExpression(d);
        // Guarantees progress: if the entry is still at the head, it is taken out here and the
        // loop can end.
        if (v.dependents.count > 0 && v.dependents.data()[0] == d) v.dependents.removeFirst(d);
    }
    clearExpression(id);
    v.expression.release();
    v.dependents.release();
    v.value = 0.0;
    v.owner = nullptr;
    v.nextFree = m_freeHead;
    m_freeHead = id;
    --m_liveCount;
}

// Walks the words without computing, to refuse what evaluate could not run: it reads operands and
// pool entries without any checks. For "constant, variable, multiply, round" the depth goes 1, 2,
// 1, 1. The final depth is not tested here; evaluate stores a result only when exactly one value
// is left.
bool CViewAreaEngine::checkExpression(const int32_t* words, int32_t count) const {
    // Tracks the stack depth while it is known; a max of n over a computed
    // count leaves it to the run.
    int32_t depth = 0;
    bool depthKnown = true;
    int32_t lastConstant = -1;  // pool index pushed by the previous word, else -1
    for (int32_t i = 0; i < count; ++i) {
        const int32_t op = words[i];
        int32_t pops = 0, pushes = 0;
        int32_t pushedConstant = -1;
        switch (op) {
            case kAreaOpPushConstant:
            case kAreaOpPushVariable: {
                if (i + 1 >= count) {
                    logFormatted("Layout expression refused: word %i lacks its operand", i);
                    return false;
                }
                const int32_t operand = words[++i];
                if (op == kAreaOpPushConstant && (operand < 0 || operand >= m_constants.count())) {
                    logFormatted("Layout expression refused: constant %i does not exist", operand);
                    return false;
                }
                if (op == kAreaOpPushVariable && !isVariable(operand)) {
                    logFormatted("Layout expression refused: variable %i does not exist", operand);
                    return false;
                }
                if (op == kAreaOpPushConstant) pushedConstant = operand;
                pushes = 1;
                break;
            }
            case kAreaOpHalf:
            case kAreaOpFloor:
            case kAreaOpRound:
                pops = pushes = 1;
                break;
            case kAreaOpDivide:
            case kAreaOpMax:
            case kAreaOpMin:
            case kAreaOpSubtract:
            case kAreaOpMultiply:
            case kAreaOpAdd:
                pops = 2;
                pushes = 1;
                break;
            case kAreaOpDivideOr:
            case kAreaOpClamp:
                pops = 3;
                pushes = 1;
                break;
            case kAreaOpMaxOfN:
                pops = pushes = 1;
                // The count is known in advance only if the word just before pushed a constant.
                // With an empty stack the break leads to the refusal below; otherwise depth
                // tracking stops for the rest of the expression.
                if (lastConstant < 0) {
                    // A computed count: the run checks it.
                    if (depthKnown && depth < 1) break;
                    depthKnown = false;
                } else if (depthKnown) {
                    const double n = areaRound(m_constants[lastConstant]);
                    // One of the depth values is the count itself. At depth 4 a count of 3 is
                    // accepted, pops 4 and pushes 1, while a count of 4 is refused.
                    if (!(n >= 0.0) || n > double(depth - 1)) {
                        logFormatted("Layout expression refused: word %i pops more values than were pushed", i);
                        return false;
                    }
                    pops += int32_t(n);
                }
                break;
            default:
                break;  // no effect
        }
        if (depthKnown && depth < pops) {
            logFormatted("Layout expression refused: word %i pops more values than were pushed", i);
            return false;
        }
        depth += pushes - pops;
        lastConstant = pushedConstant;
    }
    return true;
}

// Adds id to, or removes it from, the dependents of each variable its expression reads. It works
// on the words currently stored, so it must run once before they are replaced and once after.
void CViewAreaEngine::linkExpression(int32_t id, bool unlink) {
    CViewAreaWords<12>& expr = variable(id).expression;
    const int32_t* words = expr.data();
    for (int32_t i = 0; i < expr.count; ++i) {
        const int32_t op = words[i];
        if (op != kAreaOpPushConstant && op != kAreaOpPushVariable) continue;
        // Steps over the operand, which could otherwise be taken for an operation.
        if (++i >= expr.count) break;
        if (op != kAreaOpPushVariable) continue;
        // A variable read twice in one expression is linked once, so it triggers one evaluation;
        // when unlinking, the second removal finds nothing and does no harm.
        CViewAreaWords<3>& deps = variable(words[i]).dependents;
        if (unlink)
            deps.removeFirst(id);
        else if (deps.indexOf(id) < 0)
            deps.add(id);
    }
}

void CViewAreaEngine::setExpression(int32_t id, const int32_t* words, int32_t count) {
    if (!checkLive(id, "expression")) return;
    if (count < 0) count = 0;
    CViewAreaVariable& v = variable(id);
    // The same words would give the value already held, as changes of the operands are passed on
    // when they happen. Variables without an expression don't take this exit.
    if (v.expression.count > 0 && v.expression.count == count &&
        std::memcmp(v.expression.data(), words, sizeof(int32_t) * size_t(count)) == 0)
        return;
    // A refused expression leaves the old one, its links and the value in force.
    if (!checkExpression(words, count)) {
        logFormatted("Expression of layout variable %i kept", id);
        return;
    }
    // Must come before assign, which overwrites the words that tell where the old links are.
    linkExpression(id, true);
    v.expression.assign(words, count);
    linkExpression(id, false);
    evaluate(id, 0);
}

// The expression is dropped even if the value stays equal, so the variable stops following its
// former operands. Only a real change goes on to the dependents and the owner.
void CViewAreaEngine::setConstant(int32_t id, double x) {
    if (!checkLive(id, "constant")) return;
    CViewAreaVariable& v = variable(id);
    linkExpression(id, true);
    v.expression.count = 0;
    if (areaValuesEqual(v.value, x)) return;
    v.value = x;
    // The new value is already stored, because each evaluation reads it from the table.
    for (int32_t i = 0; i < v.dependents.count; ++i) evaluate(v.dependents.data()[i], 0);
    if (v.owner) queueUpdate(v.owner);
}

// Leaves the value as it was and tells neither the dependents nor the owner.
void CViewAreaEngine::clearExpression(int32_t id) {
    if (!checkLive(id, "clear")) return;
    linkExpression(id, true);
    variable(id).expression.count = 0;
}

// Returns an existing index for a near match, so a stored constant may differ slightly from the
// one asked for. With 10000 in the pool, 10002 shares it (difference 2, limit 2.0002) and 10003
// gets an entry of its own.
int32_t CViewAreaEngine::addConstant(double x) {
    const int32_t n = m_constants.count();
    for (int32_t i = 0; i < n; ++i) {
        const double a = m_constants[i];
        if (std::fabs(a - x) <= (std::fabs(a) + std::fabs(x)) * kConstantShare) return i;
    }
    m_constants.add(x);
    return n;
}

void CViewAreaEngine::growStack(int32_t n) {
    auto* block = static_cast<double*>(memAlloc(sizeof(double) * size_t(n)));
    std::memcpy(block, m_stack, sizeof(double) * size_t(m_stackCapacity));
    if (m_stack != m_stackLocal) memFree(m_stack);
    m_stack = block;
    m_stackCapacity = n;
}

// Runs the postfix words on the shared stack and hands the result to storeComputed. A variable
// without an expression is a plain value and stays untouched. The level counts how deep the chain
// of dependents has become.
void CViewAreaEngine::evaluate(int32_t id, int32_t level) {
    const CViewAreaVariable& v = variable(id);
    const int32_t count = v.expression.count;
    if (count == 0) return;
    ++m_evaluations;
    const int32_t* words = v.expression.data();
    double* s = m_stack;
    int32_t sp = 0;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t op = words[i];
        switch (op) {
            case kAreaOpPushConstant:
            case kAreaOpPushVariable: {
                if (sp == m_stackCapacity) {
                    growStack(arrayGrowCapacity(m_stackCapacity, sp));
                    // Growing moved the stack, so the local pointer has to be renewed.
                    s = m_stack;
                }
                const int32_t operand = words[++i];
                s[sp++] = op == kAreaOpPushConstant ? m_constants[operand] : variable(operand).value;
                break;
            }
            case kAreaOpHalf:
                if (sp < 1) goto underflow;
                s[sp - 1] *= 0.5;
                break;
            case kAreaOpFloor:
                if (sp < 1) goto underflow;
                s[sp - 1] = std::floor(s[sp - 1]);
                break;
            case kAreaOpRound:
                if (sp < 1) goto underflow;
                s[sp - 1] = areaRound(s[sp - 1]);
                break;
            case kAreaOpDivide:
            case kAreaOpMax:
            case kAreaOpMin:
            case kAreaOpSubtract:
            case kAreaOpMultiply:
            case kAreaOpAdd: {
                if (sp < 2) goto underflow;
                // The right operand is on top: pushing 10, then 4, then subtracting gives 6.
                const double b = s[--sp];
                const double a = s[sp - 1];
                double r;
                switch (op) {
                    case kAreaOpDivide:
                        r = a / b;
                        break;
                    case kAreaOpMax:
                        r = a > b ? a : b;
                        break;
                    case kAreaOpMin:
                        r = a < b ? a : b;
                        break;
                    case kAreaOpSubtract:
                        r = a - b;
                        break;
                    case kAreaOpMultiply:
                        r = a * b;
                        break;
                    default:
                        r = a + b;
                        break;
                }
                s[sp - 1] = r;
                break;
            }
            // Takes a, b and a fallback c. The test fails for a b of 0, NaN or infinity: 300, 3, 0
            // gives 100, while 300, 0, 0 gives the fallback 0.
            case kAreaOpDivideOr: {
                if (sp < 3) goto underflow;
                const double c = s[--sp];
                const double b = s[--sp];
                const double a = s[sp - 1];
                s[sp - 1] = std::fabs(b) > std::fabs(b) * 1e-4 ? a / b : c;
                break;
            }
            case kAreaOpClamp: {
                if (sp < 3) goto underflow;
                const double hi = s[--sp];
                const double lo = s[--sp];
                const double x = s[sp - 1];
                // Raised to the lower bound first and cut to the upper one last, so the upper
                // bound wins when they cross: x 5 with bounds 10 and 8 gives 8.
                const double raised = x > lo ? x : lo;
                s[sp - 1] = raised < hi ? raised : hi;
                break;
            }
            case kAreaOpMaxOfN: {
                if (sp < 1) goto underflow;
                const double n = areaRound(s[sp - 1]);
                // No values to compare: the count itself is replaced by 0 and anything below it
                // stays on the stack.
                if (n == 0.0) {
                    s[sp - 1] = 0.0;
                    break;
                }
                // Written as a negation to catch NaN as well as negative counts. This is the check
                // that checkExpression leaves to the run for a computed count.
                if (!(n > 0.0) || n > double(sp - 1)) goto underflow;
                const int32_t values = int32_t(n);
                // Drops the count and its operands together; the loop then reads them just above
                // the new top. For 4, 9, 7 and a count of 3, sp goes from 4 to 0 and 9 is pushed
                // back.
                sp -= 1 + values;
                double largest = kMaxOfNFloor;
                for (int32_t k = 0; k < values; ++k)
                    if (s[sp + k] > largest) largest = s[sp + k];
                s[sp++] = largest;
                break;
            }
            default:
                break;
        }
    }
    // The result is passed by value, so the nested evaluations started from here can reuse the
    // same stack. With any other number of values left, the variable keeps its old one.
    if (sp == 1) storeComputed(id, level + 1, s[0]);
    return;
underflow:
    logFormatted("Expression of layout variable %i pops more values than were pushed", id);
}

// An equal value ends the spread, which also lets a cycle of expressions come to rest once its
// values settle. A cycle that keeps changing is stopped by the level limit, and the value that
// reached it is not stored.
void CViewAreaEngine::storeComputed(int32_t id, int32_t level, double x) {
    CViewAreaVariable& v = variable(id);
    if (areaValuesEqual(v.value, x)) return;
    if (level >= kMaxLevel) {
        logFormatted("Too many recursions (level %i)", level);
        return;
    }
    v.value = x;
    // A variable reached along two paths is evaluated once for each. An early pass may still see
    // an old operand; the later one corrects it.
    for (int32_t i = 0; i < v.dependents.count; ++i) evaluate(v.dependents.data()[i], level);
    if (v.owner) queueUpdate(v.owner);
}

// --- Pending lists ---

void CViewAreaEngine::queue(ListKind kind, CViewArea* area) {
    // The list is created on demand, as detaching leaves the slot empty. An area already waiting
    // keeps its position.
    if (!area) return;
    CViewAreaList*& list = m_lists[kind];
    if (!list) list = poolNew<CViewAreaList>();
    if (list->indexOf(area) >= 0) return;
    list->add(area);
}

// The caller takes the list over and gives it back to releaseList. Areas queued from then on go to
// a fresh list, so the detached one doesn't grow while it is being worked through.
CViewAreaList* CViewAreaEngine::detachList(ListKind kind) {
    CViewAreaList* list = m_lists[kind];
    m_lists[kind] = nullptr;
    return list;
}

void CViewAreaEngine::releaseList(CViewAreaList* list) { poolDelete(list); }

// Covers only the lists the engine still holds; the area's destructor takes it out of detached
// ones.
void CViewAreaEngine::forgetArea(CViewArea* area) {
    for (CViewAreaList* list : m_lists) {
        if (!list) continue;
        const int32_t i = list->indexOf(area);
        if (i >= 0) list->removeAt(i);
    }
}

}  // namespace qel
