// The host's state stream read as a framework input stream, strictly forward
// from the host's current position.
#pragma once

#include "Core/CStream.h"

namespace qel {
namespace vst {

class IBStream;

// Lives on the stack of one setState call, on the calling thread; the host
// stream is borrowed (not counted). A read that gets fewer bytes than asked
// fails, and all reads together take at most the read budget.
class CInputStreamVST : public CInputStream {
public:
    // Far above the largest state we write, far below what the framework's
    // block readers would accept.
    static constexpr int64_t kDefaultReadBudget = int64_t(16) << 20;

    explicit CInputStreamVST(IBStream* stream, int64_t readBudget = kDefaultReadBudget);
    ~CInputStreamVST() override {}

    [[nodiscard]] CErrorTrace* read(void* dest, int32_t count) override;
    // What the host delivered, at most count bytes; a host failure without
    // bytes is the end of the data.
    [[nodiscard]] CErrorTrace* readAvailable(void* dest, int32_t& count) override;

private:
    IBStream* m_stream;
    int64_t m_budget;
    int64_t m_budgetLeft;
};

}  // namespace vst
}  // namespace qel
