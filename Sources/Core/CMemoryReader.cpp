/*
 * Serves bytes from a fixed memory range through one cursor, which the reads and skip advance and
 * setPosition places freely. A null return means success; a failed call leaves the cursor where it
 * was.
 */
#include "Core/CMemoryReader.h"

#include <cstring>

namespace qel {

CMemoryReader::CMemoryReader(const void* data, int32_t size)
    : m_data(static_cast<const uint8_t*>(data)), m_size(size < 0 ? 0 : size) {}

// Bounds are tested as count > size - position: position + count may not fit
// in 32 bits.

CErrorTrace* CMemoryReader::skip(int32_t count) {
    // With size 10 and position 8, a count of 2 passes and ends at the size, while 3 exceeds the 2
    // bytes left.
    if (count < 0 || count > m_size - m_position)
        return QEL_ERROR(
            "@qelstr_CMemoryReader_skip_EOF Premature end of memory resource while skipping (pos %1, count %2, size "
            "%3).",
            CString::fromInt(m_position), CString::fromInt(count), CString::fromInt(m_size));
    m_position += count;
    return nullptr;
}

CErrorTrace* CMemoryReader::read(void* dest, int32_t count) {
    if (count < 0 || count > m_size - m_position)
        return QEL_ERROR(
            "@qelstr_CMemoryReader_read_EOF Premature end of memory resource while reading (pos %1, count %2, size "
            "%3).",
            CString::fromInt(m_position), CString::fromInt(count), CString::fromInt(m_size));
    // A zero count skips memcpy, which must not get null pointers even for no bytes.
    if (count > 0) std::memcpy(dest, m_data + m_position, static_cast<size_t>(count));
    m_position += count;
    return nullptr;
}

CErrorTrace* CMemoryReader::readAvailable(void* dest, int32_t& count) {
    if (count < 0) count = 0;
    // With size 10 and position 8, a count of 5 comes back as 2; at the end it comes back as 0,
    // still without an error.
    if (count > m_size - m_position) count = m_size - m_position;
    if (count > 0) std::memcpy(dest, m_data + m_position, static_cast<size_t>(count));
    m_position += count;
    return nullptr;
}

CErrorTrace* CMemoryReader::getPosition(int64_t& pos) {
    pos = m_position;
    return nullptr;
}

CErrorTrace* CMemoryReader::setPosition(int64_t pos) {
    if (pos < 0 || pos > m_size)
        return QEL_ERROR(
            "@qelstr_CMemoryReader_setPosition_seek Positioning beyond memory resource end (newpos %1, size %2).",
            CString::fromInt64(pos), CString::fromInt(m_size));
    // The range check ran on 64 bits, so this narrowing loses nothing.
    m_position = static_cast<int32_t>(pos);
    return nullptr;
}

CErrorTrace* CMemoryReader::getSize(int64_t& size) {
    size = m_size;
    return nullptr;
}

}  // namespace qel
