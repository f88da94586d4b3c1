/*
 * Collects a byte sequence of unknown length in a chain of blocks, so that growing never moves
 * bytes already written. Writes go to the last block through m_write and m_free; when it lacks
 * room, closeBlock fixes its byte count and openBlock adds the next. Reading out with writeTo,
 * copyTo or dumpToStdout walks the blocks in order and leaves the content in place, while moveTo
 * also empties the buffer.
 */
#include "Core/CWriteSeqBuffer.h"

#include <cstdio>
#include <cstring>

#include "Core/CByteBuffer.h"
#include "Core/CMemPool.h"

namespace qel {

CWriteSeqBuffer::CWriteSeqBuffer() : m_capacity(kFirstBlockBytes), m_free(kFirstBlockBytes), m_write(m_first) {
    m_blocks.reserve(1);
    m_blocks.add(CBlock{m_first, 0});
}

CWriteSeqBuffer::~CWriteSeqBuffer() { freeBlocks(); }

void CWriteSeqBuffer::freeBlocks() {
    // Starts at 1 because block 0 is m_first, which does not come from memAlloc.
    for (int32_t i = 1; i < m_blocks.count(); ++i) memFree(m_blocks[i].start);
}

void CWriteSeqBuffer::closeBlock(int32_t bytesHeld) { m_blocks[m_blocks.count() - 1].bytes = bytesHeld; }

void CWriteSeqBuffer::openBlock(int32_t size) {
    uint8_t* block = static_cast<uint8_t*>(memAlloc(static_cast<size_t>(size)));
    m_blocks.add(CBlock{block, 0});
    m_capacity = size;
    m_free = size;
    m_write = block;
}

CErrorTrace* CWriteSeqBuffer::write(const void* src, int32_t count) {
    if (count <= 0) return nullptr;
    const uint8_t* s = static_cast<const uint8_t*>(src);
    if (count <= m_free) {
        std::memcpy(m_write, s, static_cast<size_t>(count));
        m_write += count;
        m_free -= count;
        return nullptr;
    }
    // Fills the current block to its end before a new one is opened: with 10 bytes free, a write
    // of 25 puts 10 here and 15 in the next block.
    const int32_t copied = m_free;
    if (copied > 0) std::memcpy(m_write, s, static_cast<size_t>(copied));
    closeBlock(m_capacity);
    const int32_t rest = count - copied;
    int32_t size = m_blocks.count() < kSmallBlockLimit ? kSmallBlockBytes : kLargeBlockBytes;
    // The remainder stays in one block whatever its length, so one write opens at most one.
    if (rest > size) size = rest;
    openBlock(size);
    std::memcpy(m_write, s + copied, static_cast<size_t>(rest));
    m_write += rest;
    m_free -= rest;
    return nullptr;
}

CErrorTrace* CWriteSeqBuffer::writeText(const char* text, bool withNul) {
    for (const uint8_t* p = reinterpret_cast<const uint8_t*>(text); *p; ++p) {
        // A Latin-1 character takes up to 2 bytes in UTF-8 and is not split across blocks. A
        // single free byte is left unused, so the block is closed with the bytes it holds, not
        // with its capacity.
        if (m_free < 2) {
            closeBlock(m_capacity - m_free);
            openBlock(m_blocks.count() < kSmallBlockLimit ? kSmallBlockBytes : kLargeBlockBytes);
        }
        const int32_t n = utf8EncodeLatin1(*p, m_write);
        m_write += n;
        m_free -= n;
    }
    if (withNul) {
        const uint8_t zero = 0;
        return write(&zero, 1);
    }
    return nullptr;
}

CErrorTrace* CWriteSeqBuffer::writeTextWide(const uint32_t* text, bool withNul) {
    for (const uint32_t* p = text; *p; ++p) {
        // A code takes up to 4 bytes, so as many as 3 bytes at a block's end can stay unused.
        if (m_free < 4) {
            closeBlock(m_capacity - m_free);
            openBlock(m_blocks.count() < kSmallBlockLimit ? kSmallBlockBytes : kLargeBlockBytes);
        }
        const int32_t n = utf8EncodeCode(*p, m_write);
        m_write += n;
        m_free -= n;
    }
    if (withNul) {
        const uint8_t zero = 0;
        return write(&zero, 1);
    }
    return nullptr;
}

int32_t CWriteSeqBuffer::getSize() const {
    // The last block's bytes entry is set only when the block is closed, so its fill is worked out
    // from the capacity and the free count.
    int32_t size = m_capacity - m_free;
    for (int32_t i = 0; i + 1 < m_blocks.count(); ++i) size += m_blocks[i].bytes;
    return size;
}

CErrorTrace* CWriteSeqBuffer::writeTo(COutputStream& out) const {
    const int32_t last = m_blocks.count() - 1;
    for (int32_t i = 0; i <= last; ++i) {
        const int32_t bytes = i < last ? m_blocks[i].bytes : m_capacity - m_free;
        if (CErrorTrace* e = out.write(m_blocks[i].start, bytes)) return QEL_PASS(e);
    }
    return nullptr;
}

void CWriteSeqBuffer::copyTo(void* dest) const {
    uint8_t* d = static_cast<uint8_t*>(dest);
    const int32_t last = m_blocks.count() - 1;
    for (int32_t i = 0; i <= last; ++i) {
        const int32_t bytes = i < last ? m_blocks[i].bytes : m_capacity - m_free;
        if (bytes > 0) std::memcpy(d, m_blocks[i].start, static_cast<size_t>(bytes));
        d += bytes;
    }
}

void CWriteSeqBuffer::moveTo(CByteBuffer& buffer) {
    buffer.resize(getSize());
    copyTo(buffer.data());
    clear();
}

void CWriteSeqBuffer::clear() {
    // Must come before the resize, which drops the pointers that are to be freed.
    freeBlocks();
    m_blocks.resize(1);
    m_blocks[0].bytes = 0;
    m_capacity = kFirstBlockBytes;
    m_free = kFirstBlockBytes;
    m_write = m_first;
}

void CWriteSeqBuffer::dumpToStdout() const {
    const int32_t last = m_blocks.count() - 1;
    for (int32_t i = 0; i <= last; ++i) {
        const int32_t bytes = i < last ? m_blocks[i].bytes : m_capacity - m_free;
        if (bytes > 0) std::fwrite(m_blocks[i].start, 1, static_cast<size_t>(bytes), stdout);
    }
}

}  // namespace qel
