// The host's state stream written as a framework output stream, strictly
// forward from the host's current position.
#pragma once

#include "Core/CStream.h"

namespace qel {
namespace vst {

class IBStream;

// Lives on the stack of one getState call, on the calling thread; the host
// stream is borrowed (not counted). A write the host refuses or takes only in
// part fails.
class COutputStreamVST : public COutputStream {
public:
    explicit COutputStreamVST(IBStream* stream) : m_stream(stream) {}
    ~COutputStreamVST() override {}

    [[nodiscard]] CErrorTrace* write(const void* src, int32_t count) override;

private:
    IBStream* m_stream;
};

}  // namespace vst
}  // namespace qel
