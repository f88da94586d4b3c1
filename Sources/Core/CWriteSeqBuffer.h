// In-memory output stream into which records, strings and messages are written
// first: a chain of blocks that only grows and never moves written bytes. The
// first kFirstBlockBytes live in the object, so a short local costs no
// allocation; later blocks come from the lock-free pools (system allocator
// above kMemPoolMaxBlock). One thread at a time; the audio thread may use it.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CCheckedObject.h"
#include "Core/CStream.h"

namespace qel {

class CByteBuffer;

class CWriteSeqBuffer : public CQelMemAllocator, public COutputStream {
public:
    static constexpr int32_t kFirstBlockBytes = 1024;
    static constexpr int32_t kSmallBlockBytes = 2048;
    static constexpr int32_t kLargeBlockBytes = 32768;
    static constexpr int32_t kSmallBlockLimit = 6;  // blocks existing before large ones follow

    CWriteSeqBuffer();
    CWriteSeqBuffer(const CWriteSeqBuffer&) = delete;
    CWriteSeqBuffer& operator=(const CWriteSeqBuffer&) = delete;
    ~CWriteSeqBuffer() override;

    // None of the writers can fail.
    [[nodiscard]] CErrorTrace* write(const void* src, int32_t count) override;
    [[nodiscard]] CErrorTrace* writeText(const char* text, bool withNul) override;
    [[nodiscard]] CErrorTrace* writeTextWide(const uint32_t* text, bool withNul) override;

    // Total bytes held.
    int32_t getSize() const;
    // One write per block, in order (the last block even when empty).
    [[nodiscard]] CErrorTrace* writeTo(COutputStream& out) const;
    // Copies the content into a flat block of getSize() bytes.
    void copyTo(void* dest) const;
    // Resizes `buffer` to getSize(), moves the content there and leaves this
    // buffer empty.
    void moveTo(CByteBuffer& buffer);
    // Frees every block but the first and returns to the empty state.
    void clear();
    // The content on standard output.
    void dumpToStdout() const;

private:
    struct CBlock {
        uint8_t* start;
        int32_t bytes;  // of closed blocks; the last block holds capacity - free
    };

    void closeBlock(int32_t bytesHeld);
    void openBlock(int32_t size);
    void freeBlocks();

    int32_t m_capacity;
    int32_t m_free;
    uint8_t* m_write;
    CArray<CBlock> m_blocks;
    alignas(16) uint8_t m_first[kFirstBlockBytes];
};

}  // namespace qel
