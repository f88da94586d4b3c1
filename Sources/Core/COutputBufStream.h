// Output stream in front of another (in practice a file writer) that passes the
// bytes on in pieces of kBufferBytes, so that a record written field by field
// costs few system calls. Never closes its target. One thread at a time.
#pragma once

#include <cstdint>

#include "Core/CByteBuffer.h"
#include "Core/CStream.h"

namespace qel {

class COutputBufStream : public COutputStream {
public:
    static constexpr int32_t kBufferBytes = 32768;

    COutputBufStream() = default;
    COutputBufStream(const COutputBufStream&) = delete;
    COutputBufStream& operator=(const COutputBufStream&) = delete;
    // Flushes; a flush error goes to the log.
    ~COutputBufStream() override;

    // Attaches a target; refused while bytes of an earlier use are buffered.
    [[nodiscard]] CErrorTrace* open(COutputStream* target);
    // Passes the buffered bytes on in one write; they are dropped even when it fails.
    [[nodiscard]] CErrorTrace* flush();

    [[nodiscard]] CErrorTrace* write(const void* src, int32_t count) override;
    [[nodiscard]] CErrorTrace* writeText(const char* text, bool withNul) override;
    [[nodiscard]] CErrorTrace* writeTextWide(const uint32_t* text, bool withNul) override;

    int32_t bufferedBytes() const { return m_used; }

private:
    [[nodiscard]] CErrorTrace* passFullBuffer(int32_t bytes);

    COutputStream* m_target = nullptr;
    CByteBuffer m_buffer;
    int32_t m_used = 0;
};

}  // namespace qel
