/*
 * Pulls bytes from the host's stream under one budget shared by both kinds of read. read()
 * delivers the full count or an error, while readAvailable() passes on whatever came and reports
 * the amount in `count`. A null trace means success, and the budget only ever shrinks.
 */
#include "Audio/VST/CInputStreamVST.h"

#include "Audio/VST/VstStream.h"

namespace qel {
namespace vst {

// A budget of zero or less becomes 0, which refuses every non-empty read(). m_budget keeps the
// full figure for the error texts.
CInputStreamVST::CInputStreamVST(IBStream* stream, int64_t readBudget)
    : m_stream(stream), m_budget(readBudget > 0 ? readBudget : 0), m_budgetLeft(m_budget) {}

CErrorTrace* CInputStreamVST::read(void* dest, int32_t count) {
    if (count < 0 || (count > 0 && !dest)) {
        return QEL_ERROR("@qelstr_CInputStreamVST_read_Count Invalid read of %1 bytes from the host stream.",
                         CString::fromInt(count));
    }
    if (count == 0) return nullptr;
    if (!m_stream) return QEL_ERROR("@qelstr_CInputStreamVST_read_NoStream No host stream to read from.");
    // Checked before the host is asked: with 10 bytes left, a read of 12 fails and leaves the
    // stream where it was.
    if (count > m_budgetLeft) {
        return QEL_ERROR("@qelstr_CInputStreamVST_read_Budget Host state larger than %1 bytes.",
                         CString::fromInt64(m_budget));
    }
    int32 got = 0;
    const tresult result = m_stream->read(dest, count, &got);
    // Charged before the result is looked at, so failed and short reads count too. The cap at
    // `count` keeps a host that claims 20 bytes for a read of 8 from pushing the budget below
    // zero.
    if (got > 0) m_budgetLeft -= got < count ? got : count;
    if (result != kResultOk) {
        return QEL_ERROR("@qelstr_CInputStreamVST_read_Host Host stream failed reading %1 bytes (result %2).",
                         CString::fromInt(count), CString::fromInt(result));
    }
    if (got != count) {
        return QEL_ERROR("@qelstr_CInputStreamVST_read_Short Host stream delivered %1 of %2 bytes.",
                         CString::fromInt(got), CString::fromInt(count));
    }
    return nullptr;
}

CErrorTrace* CInputStreamVST::readAvailable(void* dest, int32_t& count) {
    const int32_t asked = count;
    count = 0;
    if (asked < 0 || (asked > 0 && !dest)) {
        return QEL_ERROR("@qelstr_CInputStreamVST_readAvailable_Count Invalid read of %1 bytes from the host stream.",
                         CString::fromInt(asked));
    }
    if (asked == 0) return nullptr;
    if (!m_stream) return QEL_ERROR("@qelstr_CInputStreamVST_read_NoStream No host stream to read from.");
    if (m_budgetLeft == 0) {
        // Spent: only the end of the data is still acceptable.
        uint8_t probe = 0;
        // One byte tells a state that exactly fills the budget from a longer one; `dest` is not
        // touched and `count` stays 0.
        int32 got = 0;
        if (m_stream->read(&probe, 1, &got) == kResultOk && got > 0) {
            return QEL_ERROR("@qelstr_CInputStreamVST_read_Budget Host state larger than %1 bytes.",
                             CString::fromInt64(m_budget));
        }
        return nullptr;
    }
    // The cast cannot overflow, as the budget is used only when it is no larger than `asked`:
    // asking 4096 with 100 left asks the host for 100.
    const int32_t ask = asked < m_budgetLeft ? asked : static_cast<int32_t>(m_budgetLeft);
    int32 got = 0;
    m_stream->read(dest, ask, &got);
    // A host claiming more than it was asked for is not believed.
    if (got < 0) got = 0;
    if (got > ask) got = ask;
    m_budgetLeft -= got;
    count = got;
    return nullptr;
}

}  // namespace vst
}  // namespace qel
