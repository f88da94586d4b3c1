// zlib between a stream and its user: CInputZipStream inflates what it reads
// from a source, COutputZipStream deflates what is written to it and passes the
// result to a target. Both are locals of one block operation; zlib allocates
// from the pools. A stream is open exactly while its source or target is set.
#pragma once

#include <zlib.h>
#include <cstdint>

#include "Core/CByteBuffer.h"
#include "Core/CCheckedObject.h"
#include "Core/CStream.h"

namespace qel {

class CZipStream : public CQelMemAllocator {
public:
    static constexpr int32_t kBufferBytes = 32768;

protected:
    CZipStream();

    z_stream m_zip;
};

class CInputZipStream : public CInputStream, public virtual CZipStream {
public:
    CInputZipStream();
    CInputZipStream(const CInputZipStream&) = delete;
    CInputZipStream& operator=(const CInputZipStream&) = delete;
    // Closes; a close error goes to the log.
    ~CInputZipStream() override;

    // Closes any earlier use, attaches the source, fills the input buffer once
    // (the source is asked for kBufferBytes at a time) and starts inflation.
    [[nodiscard]] CErrorTrace* open(CInputStream* source);
    // Exactly count inflated bytes, or fails; a compressed stream that ends
    // first fails with "Premature end of file.".
    [[nodiscard]] CErrorTrace* read(void* dest, int32_t count) override;
    // Succeeds when the compressed stream ends (its check value verified) with
    // no byte beyond those already read.
    [[nodiscard]] CErrorTrace* readEnd();
    // Ends inflation and detaches the source; nothing to do when not open.
    [[nodiscard]] CErrorTrace* close();

private:
    [[nodiscard]] CErrorTrace* fillInput();
    [[nodiscard]] CErrorTrace* zlibError(const char* message, int result);

    CByteBuffer m_buffer;
    CInputStream* m_source = nullptr;
    bool m_initialised = false;
    bool m_ended = false;
};

class COutputZipStream : public COutputStream, public virtual CZipStream {
public:
    COutputZipStream();
    COutputZipStream(const COutputZipStream&) = delete;
    COutputZipStream& operator=(const COutputZipStream&) = delete;
    // Closes; a close error goes to the log.
    ~COutputZipStream() override;

    // Closes any earlier use, attaches the target and starts deflation at `level`.
    [[nodiscard]] CErrorTrace* open(COutputStream* target, int32_t level);
    // Deflates all count bytes, passing every filled buffer of kBufferBytes on.
    [[nodiscard]] CErrorTrace* write(const void* src, int32_t count) override;
    // Finishes the zlib stream, passes the rest on and ends deflation (also
    // after a failure); nothing to do when not open.
    [[nodiscard]] CErrorTrace* close();

private:
    [[nodiscard]] CErrorTrace* zlibError(const char* message, int result);

    CByteBuffer m_buffer;
    COutputStream* m_target = nullptr;
    bool m_initialised = false;
};

}  // namespace qel
