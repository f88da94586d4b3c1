/*
 * Encodes, decodes and runs the messages of the parameter link. A writer puts the event name first
 * and the fields behind it; runParamMessage points a reader at the bytes, takes the name and runs
 * that event on the receiver, whose handler reads the remaining fields in the same order. Write
 * errors are printed and freed, read errors are returned.
 */
#include "Other/CParamMessage.h"

#include <cstring>

#include "Core/CObject.h"

namespace qel {

void CParamMessage::copyFrom(const CParamMessage& other) {
    if (&other == this) return;
    m_block.resize(other.size());
    if (other.size() > 0) std::memcpy(m_block.data(), other.data(), static_cast<size_t>(other.size()));
}

CParamMessageWriter::CParamMessageWriter(const CString& name) { logWriteError(m_buffer.writeString(name)); }

void CParamMessageWriter::writeInt(int32_t value) { logWriteError(m_buffer.writeInt32(value)); }

void CParamMessageWriter::writeFlag(bool value) { logWriteError(m_buffer.writeInt32(value ? 1 : 0)); }

void CParamMessageWriter::writeDouble(double value) { logWriteError(m_buffer.writeDouble(value)); }

void CParamMessageWriter::writeString(const CString& text) { logWriteError(m_buffer.writeString(text)); }

void CParamMessageWriter::logWriteError(CErrorTrace* e) { errorTracePrintFree(e); }

void CParamMessageReader::point(const uint8_t* data, int32_t size, int32_t position) {
    m_data = data;
    m_size = size < 0 ? 0 : size;
    m_position = position < 0 ? 0 : position > m_size ? m_size : position;
}

CErrorTrace* CParamMessageReader::readFlag(bool& value) {
    int32_t v = 0;
    if (CErrorTrace* e = readInt32(v)) return QEL_PASS(e);
    value = v != 0;
    return nullptr;
}

CErrorTrace* CParamMessageReader::readCount(int32_t& count, int32_t itemBytes) {
    const int32_t start = m_position;
    int32_t n = 0;
    if (CErrorTrace* e = readInt32(n)) return QEL_PASS(e);
    // Computed in 64 bits, since a count of 1073741824 times 4 bytes would wrap to 0 in 32 bits
    // and pass the check. A refused count leaves `count` untouched and puts the position back
    // before the field.
    const int64_t need = static_cast<int64_t>(n) * (itemBytes > 0 ? itemBytes : 0);
    if (n < 0 || need > m_size - m_position) {
        m_position = start;
        return QEL_ERROR("@qelstr_CParamMessageReader_readCount_Invalid Invalid count %1 in message (pos %2, size %3).",
                         CString::fromInt(n), CString::fromInt(start), CString::fromInt(m_size));
    }
    count = n;
    return nullptr;
}

CErrorTrace* runParamMessage(CObject* receiver, CParamMessageReader& reader, const uint8_t* data, int32_t size,
                             int32_t position) {
    reader.point(data, size, position);
    CString name;
    CErrorTrace* e = reader.readString(name);
    if (!e) e = receiver->runEvent(name);
    // Done on failure too, so the reader does not keep pointing at bytes the caller may release.
    reader.detach();
    return QEL_PASS(e);
}

CErrorTrace* runParamMessageBatch(CObject* receiver, CParamMessageReader& reader, const CParamMessage* messages,
                                  int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        CErrorTrace* e = runParamMessage(receiver, reader, messages[i].data(), messages[i].size(), 0);
        // Messages before the failed one have already run; those after it are not run.
        if (e) return QEL_PASS(e);
    }
    return nullptr;
}

}  // namespace qel
