// A byte block: the unit in which records are compressed, stored and
// exchanged. Up to kInlineBytes live inline; larger blocks come from the pools
// (from the system allocator above kMemPoolMaxBlock). Resizing drops the
// contents.
#pragma once

#include <cstdint>

namespace qel {

class CByteBuffer {
public:
    static constexpr int32_t kInlineBytes = 64;

    CByteBuffer() = default;
    explicit CByteBuffer(int32_t size) { resize(size); }
    CByteBuffer(const CByteBuffer&) = delete;
    CByteBuffer& operator=(const CByteBuffer&) = delete;
    ~CByteBuffer() { freeBlock(); }

    // Frees the old block (unless inline) and places a new one of `size` bytes
    // (a negative size counts as 0); the earlier contents are not kept.
    void resize(int32_t size);
    // The same for sizes taken from input: false, and 0 bytes, when the
    // system has no memory for the block.
    bool tryResize(int32_t size);
    // Takes over `other`'s content: inline bytes are copied, a pool or system
    // block changes hands. `other` is left empty.
    void moveFrom(CByteBuffer& other);

    int32_t size() const { return m_size; }
    uint8_t* data() { return m_data; }
    const uint8_t* data() const { return m_data; }
    bool isInline() const { return m_data == m_inline; }
    // Whether both hold the same bytes.
    bool sameBytes(const CByteBuffer& other) const;

private:
    friend class COutputBufStream;
    void freeBlock();

    int32_t m_size = 0;
    uint8_t* m_data = m_inline;
    alignas(16) uint8_t m_inline[kInlineBytes];
};

}  // namespace qel
