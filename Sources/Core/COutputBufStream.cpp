/*
 * Collects small writes and encoded text in one buffer and hands them to the target when the
 * buffer cannot take more or on flush. Bytes are buffered only while a target is set, and open
 * refuses to switch targets until they are flushed, so flush needs no null check. The target is
 * not owned and must outlive any buffered bytes, since the destructor flushes too.
 */
#include "Core/COutputBufStream.h"

#include <cstring>

#include "Core/CMemPool.h"

namespace qel {

namespace {

[[nodiscard]] CErrorTrace* noTarget() {
    return QEL_ERROR("@qelstr_COutputBufStream_write_NoStream Output stream not specified.");
}

}  // namespace

COutputBufStream::~COutputBufStream() { errorTracePrintFree(flush()); }

CErrorTrace* COutputBufStream::open(COutputStream* target) {
    if (m_used >= 1)
        return QEL_ERROR("@qelstr_COutputBufStream_open_NoPriorFlushCall A previously opened stream was not flushed.");
    m_target = target;
    if (m_buffer.m_size < kBufferBytes) {
        // Inline storage is part of the buffer object and cannot go to memRealloc, so the first
        // growth allocates a block and copies; later opens find the size already sufficient.
        if (m_buffer.isInline()) {
            uint8_t* block = static_cast<uint8_t*>(memAlloc(kBufferBytes));
            if (m_buffer.m_size > 0) std::memcpy(block, m_buffer.m_inline, static_cast<size_t>(m_buffer.m_size));
            m_buffer.m_data = block;
        } else {
            m_buffer.m_data = static_cast<uint8_t*>(memRealloc(m_buffer.m_data, kBufferBytes));
        }
        m_buffer.m_size = kBufferBytes;
    }
    return nullptr;
}

CErrorTrace* COutputBufStream::flush() {
    if (m_used < 1) return nullptr;
    const int32_t n = m_used;
    // Reset before the write, so that a failed flush is not repeated by the destructor.
    m_used = 0;
    CErrorTrace* e = m_target->write(m_buffer.data(), n);
    return QEL_PASS(e);
}

CErrorTrace* COutputBufStream::passFullBuffer(int32_t bytes) {
    m_used = 0;
    CErrorTrace* e = m_target->write(m_buffer.data(), bytes);
    return QEL_PASS(e);
}

CErrorTrace* COutputBufStream::write(const void* src, int32_t count) {
    if (count <= 0) return nullptr;
    if (!m_target) return noTarget();
    const uint8_t* s = static_cast<const uint8_t*>(src);
    const int32_t capacity = m_buffer.size();
    const int32_t room = capacity - m_used;
    // An exact fit leaves the buffer full; the next write passes it on.
    if (count <= room) {
        std::memcpy(m_buffer.data() + m_used, s, static_cast<size_t>(count));
        m_used += count;
        return nullptr;
    }
    if (room > 0) std::memcpy(m_buffer.data() + m_used, s, static_cast<size_t>(room));
    if (CErrorTrace* e = passFullBuffer(capacity)) return QEL_PASS(e);
    const int32_t rest = count - room;
    // With 32000 bytes buffered, a write of 1000 fills the last 768, passes 32768 on and buffers
    // 232. A write of 40000 leaves 39232, which goes straight to the target without another copy.
    if (rest < capacity) {
        std::memcpy(m_buffer.data(), s + room, static_cast<size_t>(rest));
        m_used = rest;
        return nullptr;
    }
    CErrorTrace* e = m_target->write(s + room, rest);
    return QEL_PASS(e);
}

CErrorTrace* COutputBufStream::writeText(const char* text, bool withNul) {
    if (!m_target) return noTarget();
    const int32_t capacity = m_buffer.size();
    for (const uint8_t* p = reinterpret_cast<const uint8_t*>(text); *p; ++p) {
        // A Latin-1 character takes at most two UTF-8 bytes. Making room first keeps a character
        // from being split, so the piece passed on may be one byte short of capacity.
        if (capacity - m_used < 2) {
            if (CErrorTrace* e = passFullBuffer(m_used)) return QEL_PASS(e);
        }
        m_used += utf8EncodeLatin1(*p, m_buffer.data() + m_used);
    }
    if (withNul) {
        const uint8_t zero = 0;
        CErrorTrace* e = write(&zero, 1);
        return QEL_PASS(e);
    }
    return nullptr;
}

CErrorTrace* COutputBufStream::writeTextWide(const uint32_t* text, bool withNul) {
    if (!m_target) return noTarget();
    const int32_t capacity = m_buffer.size();
    for (const uint32_t* p = text; *p; ++p) {
        // Same scheme with room for four bytes, the longest UTF-8 sequence.
        if (capacity - m_used < 4) {
            if (CErrorTrace* e = passFullBuffer(m_used)) return QEL_PASS(e);
        }
        m_used += utf8EncodeCode(*p, m_buffer.data() + m_used);
    }
    if (withNul) {
        const uint8_t zero = 0;
        CErrorTrace* e = write(&zero, 1);
        return QEL_PASS(e);
    }
    return nullptr;
}

}  // namespace qel
