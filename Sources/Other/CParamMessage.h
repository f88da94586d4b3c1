// Messages between the audio side of an instance and its editors: one flat
// block per message (the name as a stream string, then the fields back to back
// without gaps), the writer that builds a block in local storage, the reader
// that a receiving end re-points at each block, and the dispatch of a block to
// the receiver's event handler of the message's name.
#pragma once

#include <cstdint>

#include "Core/CByteBuffer.h"
#include "Core/CErrorTrace.h"
#include "Core/CMemoryReader.h"
#include "Core/CString.h"
#include "Core/CWriteSeqBuffer.h"

namespace qel {

class CObject;

// Destination index that addresses every registered client.
constexpr int32_t kParamMessageAllClients = -1;

// Listener and undo ids: counter + 1 + (client index << 16), one counter per
// kind, starting at 0. The high 16 bits name the client that owns the id.
constexpr int32_t makeParamMessageId(int32_t counter, int32_t clientIndex) {
    return static_cast<int32_t>(static_cast<uint32_t>(counter + 1) + (static_cast<uint32_t>(clientIndex) << 16));
}
// The client index that a reply about the id goes to.
constexpr int32_t paramMessageIdClient(int32_t id) { return id >> 16; }

// One message block: up to CByteBuffer::kInlineBytes inline, then a pool
// block, above kMemPoolMaxBlock a system block.
class CParamMessage {
public:
    CParamMessage() = default;
    // Inline bytes are copied, a pool or system block changes hands; the
    // source is left empty.
    CParamMessage(CParamMessage&& other) noexcept { m_block.moveFrom(other.m_block); }
    CParamMessage& operator=(CParamMessage&& other) noexcept {
        m_block.moveFrom(other.m_block);
        return *this;
    }
    CParamMessage(const CParamMessage&) = delete;
    CParamMessage& operator=(const CParamMessage&) = delete;

    // A copy for another receiver, in a new block of the same size class.
    void copyFrom(const CParamMessage& other);
    // Takes the whole content of `buffer` and leaves it empty.
    void assign(CWriteSeqBuffer& buffer) { buffer.moveTo(m_block); }
    void clear() { m_block.resize(0); }

    int32_t size() const { return m_block.size(); }
    const uint8_t* data() const { return m_block.data(); }
    bool isInline() const { return m_block.isInline(); }

private:
    CByteBuffer m_block;
};

// Builds one message in local storage, so any thread may build one. A field
// that cannot be written is printed to the log and left out; the message is
// finished all the same.
class CParamMessageWriter {
public:
    // Starts the message with its name.
    explicit CParamMessageWriter(const CString& name);
    CParamMessageWriter(const CParamMessageWriter&) = delete;
    CParamMessageWriter& operator=(const CParamMessageWriter&) = delete;

    void writeInt(int32_t value);
    // 1 or 0 as an int32.
    void writeFlag(bool value);
    void writeDouble(double value);
    void writeString(const CString& text);

    // Records are written by their own save operation into stream(); its
    // result goes to logWriteError.
    COutputStream& stream() { return m_buffer; }
    // Prints a failed write's error to the log and frees it; null does nothing.
    static void logWriteError(CErrorTrace* e);

    // Moves the bytes written so far into `message`; the writer is empty afterwards.
    void finish(CParamMessage& message) { message.assign(m_buffer); }

private:
    CWriteSeqBuffer m_buffer;
};

// The receiving end's reader: pointed at the block being handled (nothing is
// copied) while the end's message mutex is held; handlers read their fields
// from it in order.
class CParamMessageReader : public CMemoryReader {
public:
    CParamMessageReader() : CMemoryReader(nullptr, 0) {}

    // A negative size counts as 0; the position is kept within 0..size.
    void point(const uint8_t* data, int32_t size, int32_t position);
    // Points at nothing.
    void detach() { point(nullptr, 0, 0); }
    // The block pointed at, its byte count and the read position.
    const uint8_t* data() const { return m_data; }
    int32_t size() const { return m_size; }
    int32_t position() const { return m_position; }

    // An int32; any value but 0 is true.
    [[nodiscard]] CErrorTrace* readFlag(bool& value);
    // An int32 count of items that take at least itemBytes each: refused, with
    // the position unchanged, when negative or when the bytes left cannot hold
    // that many items.
    [[nodiscard]] CErrorTrace* readCount(int32_t& count, int32_t itemBytes);
};

// Points `reader` at the block, reads the message name and runs the event of
// that name on `receiver` (CObject::runEvent without attributes); the handler
// reads the fields from `reader`. The reader is detached before returning. The
// caller holds the receiver's message mutex.
[[nodiscard]] CErrorTrace* runParamMessage(CObject* receiver, CParamMessageReader& reader, const uint8_t* data,
                                           int32_t size, int32_t position);
// Runs the blocks in order from their first byte; the first failure ends the
// batch (the blocks after it are not run) and its error is returned.
[[nodiscard]] CErrorTrace* runParamMessageBatch(CObject* receiver, CParamMessageReader& reader,
                                                const CParamMessage* messages, int32_t count);

}  // namespace qel
