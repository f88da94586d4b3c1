/*
 * Keeps m_data pointing either at the inline array or at one owned block; freeBlock returns it to
 * the inline array before a new size or content is placed.
 */
#include "Core/CByteBuffer.h"

#include <cstring>

#include "Core/CMemPool.h"

namespace qel {

bool CByteBuffer::sameBytes(const CByteBuffer& other) const {
    return m_size == other.m_size && (m_size == 0 || std::memcmp(m_data, other.m_data, size_t(m_size)) == 0);
}

void CByteBuffer::freeBlock() {
    if (m_data != m_inline) memFree(m_data);
    m_data = m_inline;
}

void CByteBuffer::resize(int32_t size) {
    if (size < 0) size = 0;
    freeBlock();
    m_size = 0;
    // A size of 64 stays inline, 65 takes a block.
    if (size > kInlineBytes) m_data = static_cast<uint8_t*>(memAlloc(static_cast<size_t>(size)));
    m_size = size;
}

bool CByteBuffer::tryResize(int32_t size) {
    if (size < 0) size = 0;
    freeBlock();
    m_size = 0;
    if (size > kInlineBytes) {
        void* block = memTryAlloc(static_cast<size_t>(size));
        // Pointer and size already describe an empty inline buffer, so a failure needs no undoing.
        if (!block) return false;
        m_data = static_cast<uint8_t*>(block);
    }
    m_size = size;
    return true;
}

void CByteBuffer::moveFrom(CByteBuffer& other) {
    if (&other == this) return;
    freeBlock();
    if (other.m_data == other.m_inline) {
        if (other.m_size > 0) std::memcpy(m_inline, other.m_inline, static_cast<size_t>(other.m_size));
    } else {
        m_data = other.m_data;
        // Without this both destructors would free the same block.
        other.m_data = other.m_inline;
    }
    m_size = other.m_size;
    other.m_size = 0;
}

}  // namespace qel
