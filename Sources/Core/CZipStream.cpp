/*
 * Moves data through zlib with one 32768-byte buffer on the compressed side, while the
 * uncompressed side works directly in the caller's memory. When reading, fillInput() loads the
 * buffer from the source and inflate() writes straight to the destination; input left over serves
 * the next call. When writing, full buffers go to the target and close() sends the remainder, so
 * an output stream is complete only once close() has succeeded.
 */
#include "Core/CZipStream.h"

#include <cstring>

#include "Core/CMemPool.h"

namespace qel {

// --- pool allocation for zlib

void* CQelMemAllocator::zlibAlloc(void*, unsigned items, unsigned size) {
    // Multiplied in 64 bits because a 32-bit product can wrap: 65536 items of 65536 bytes would
    // come out as 0 and yield a far too small block.
    const uint64_t n = static_cast<uint64_t>(items) * size;
    if (n > UINT32_MAX) return nullptr;
    return memTryAlloc(static_cast<size_t>(n));  // zlib reports null as Z_MEM_ERROR
}

void CQelMemAllocator::zlibFree(void*, void* block) {
    if (block) memFree(block);
}

// zlibError() reads msg even when an init call fails, and zlib can refuse the version before it
// sets that field, so it has to start out null.
CZipStream::CZipStream() { std::memset(&m_zip, 0, sizeof(m_zip)); }

// --- CInputZipStream

CInputZipStream::CInputZipStream() { m_buffer.resize(kBufferBytes); }

CInputZipStream::~CInputZipStream() { errorTracePrintFree(close()); }

CErrorTrace* CInputZipStream::zlibError(const char* message, int result) {
    return QEL_ERROR(message, CString::fromInt(result), CString(m_zip.msg ? m_zip.msg : ""));
}

// Overwrites the buffer from its start, so it may run only when avail_in is 0. n carries the
// capacity in and the bytes delivered out; read() and readEnd() take 0 as the end of the source.
CErrorTrace* CInputZipStream::fillInput() {
    int32_t n = kBufferBytes;
    if (CErrorTrace* e = m_source->readAvailable(m_buffer.data(), n)) return QEL_PASS(e);
    m_zip.next_in = m_buffer.data();
    m_zip.avail_in = static_cast<uInt>(n);
    return nullptr;
}

CErrorTrace* CInputZipStream::open(CInputStream* source) {
    if (CErrorTrace* e = close()) return QEL_PASS(e);
    m_source = source;
    m_zip.zalloc = &CQelMemAllocator::zlibAlloc;
    m_zip.zfree = &CQelMemAllocator::zlibFree;
    m_zip.opaque = nullptr;
    m_zip.next_in = nullptr;
    m_zip.avail_in = 0;
    m_ended = false;
    if (CErrorTrace* e = fillInput()) return QEL_PASS(e);
    const int r = inflateInit(&m_zip);
    if (r != Z_OK) return zlibError("@qelstr_CInputZipStream_open_inflateInit zlib inflateInit error %1 (%2).", r);
    // Set only now, so that close() after a failed open() detaches the source without calling
    // inflateEnd().
    m_initialised = true;
    return nullptr;
}

CErrorTrace* CInputZipStream::read(void* dest, int32_t count) {
    if (!m_source) return QEL_ERROR("@qelstr_CInputZipStream_read_NoStream Input stream not specified.");
    if (count <= 0) return nullptr;
    m_zip.next_out = static_cast<Bytef*>(dest);
    m_zip.avail_out = static_cast<uInt>(count);
    // The end matters only while bytes are still wanted: with 10 bytes of content, read(10)
    // succeeds even if inflate() reports the end along with the last byte, and the next read(1)
    // fails.
    while (m_zip.avail_out > 0) {
        // Once the compressed stream has ended, inflate makes no more progress.
        if (m_ended) return QEL_ERROR("@qelstr_CInputZipStream_read_EOF Premature end of file.");
        if (m_zip.avail_in == 0) {
            if (CErrorTrace* e = fillInput()) return QEL_PASS(e);
            if (m_zip.avail_in == 0) return QEL_ERROR("@qelstr_CInputZipStream_read_EOF Premature end of file.");
        }
        const int r = inflate(&m_zip, Z_SYNC_FLUSH);
        if (r == Z_STREAM_END)
            m_ended = true;
        else if (r != Z_OK)
            return zlibError("@qelstr_CInputZipStream_read_inflate zlib inflate error %1 (%2).", r);
    }
    return nullptr;
}

CErrorTrace* CInputZipStream::readEnd() {
    if (!m_source) return QEL_ERROR("@qelstr_CInputZipStream_read_NoStream Input stream not specified.");
    while (!m_ended) {
        if (m_zip.avail_in == 0) {
            if (CErrorTrace* e = fillInput()) return QEL_PASS(e);
            if (m_zip.avail_in == 0) return QEL_ERROR("@qelstr_CInputZipStream_read_EOF Premature end of file.");
        }
        // The check value may still be unread after the last content byte, so inflation goes on
        // with room for one byte. That room is tested before r, since inflate() can deliver a byte
        // and report the end in one call.
        uint8_t extra;
        m_zip.next_out = &extra;
        m_zip.avail_out = 1;
        const int r = inflate(&m_zip, Z_SYNC_FLUSH);
        if (m_zip.avail_out == 0)
            return QEL_ERROR("@qelstr_CInputZipStream_readEnd_DataBeyondEnd Compressed data longer than expected.");
        if (r == Z_STREAM_END)
            m_ended = true;
        else if (r != Z_OK)
            return zlibError("@qelstr_CInputZipStream_read_inflate zlib inflate error %1 (%2).", r);
    }
    return nullptr;
}

CErrorTrace* CInputZipStream::close() {
    if (!m_source) return nullptr;
    // Detached before inflateEnd(), so the stream counts as closed even if that fails. Input still
    // buffered is dropped, so the source may stand past the end of the compressed data.
    m_source = nullptr;
    m_zip.next_in = nullptr;
    m_zip.avail_in = 0;
    m_ended = false;
    if (!m_initialised) return nullptr;
    m_initialised = false;
    const int r = inflateEnd(&m_zip);
    if (r != Z_OK) return zlibError("@qelstr_CInputZipStream_close_inflateEnd zlib inflateEnd error %1 (%2).", r);
    return nullptr;
}

// --- COutputZipStream

COutputZipStream::COutputZipStream() { m_buffer.resize(kBufferBytes); }

// An open stream still writes to its target here, so the target must outlive this object unless
// close() was called before.
COutputZipStream::~COutputZipStream() { errorTracePrintFree(close()); }

CErrorTrace* COutputZipStream::zlibError(const char* message, int result) {
    return QEL_ERROR(message, CString::fromInt(result), CString(m_zip.msg ? m_zip.msg : ""));
}

CErrorTrace* COutputZipStream::open(COutputStream* target, int32_t level) {
    if (CErrorTrace* e = close()) return QEL_PASS(e);
    m_target = target;
    m_zip.zalloc = &CQelMemAllocator::zlibAlloc;
    m_zip.zfree = &CQelMemAllocator::zlibFree;
    m_zip.opaque = nullptr;
    const int r = deflateInit(&m_zip, level);
    if (r != Z_OK) return zlibError("@qelstr_COutputZipStream_open_deflateInit zlib deflateInit error %1 (%2).", r);
    m_initialised = true;
    m_zip.next_in = nullptr;
    m_zip.avail_in = 0;
    // The buffer starts out empty, and write() empties it again as soon as it is full, so that
    // deflate() has room. A failed target write leaves avail_out at 0; close() then gets
    // Z_BUF_ERROR and fails too.
    m_zip.next_out = m_buffer.data();
    m_zip.avail_out = kBufferBytes;
    return nullptr;
}

CErrorTrace* COutputZipStream::write(const void* src, int32_t count) {
    if (!m_target) return QEL_ERROR("@qelstr_COutputZipStream_write_NoStream Output stream not specified.");
    if (count <= 0) return nullptr;
    m_zip.next_in = static_cast<Bytef*>(const_cast<void*>(src));
    m_zip.avail_in = static_cast<uInt>(count);
    // deflate() may take all the input without giving output yet. It keeps what it needs, so src
    // is free again after success, and small writes may reach the target only in close().
    while (m_zip.avail_in > 0) {
        const int r = deflate(&m_zip, Z_NO_FLUSH);
        if (r != Z_OK) return zlibError("@qelstr_COutputZipStream_write_deflate zlib deflate error %1 (%2).", r);
        if (m_zip.avail_out == 0) {
            if (CErrorTrace* e = m_target->write(m_buffer.data(), kBufferBytes)) return QEL_PASS(e);
            m_zip.next_out = m_buffer.data();
            m_zip.avail_out = kBufferBytes;
        }
    }
    return nullptr;
}

CErrorTrace* COutputZipStream::close() {
    if (!m_target) return nullptr;
    COutputStream* target = m_target;
    m_target = nullptr;
    if (!m_initialised) return nullptr;

    CErrorTrace* err = nullptr;
    for (;;) {
        // Z_FINISH returns Z_OK while output is still pending and Z_STREAM_END once the trailer is
        // out. A stream that was never written to still gets its header and trailer here.
        const int r = deflate(&m_zip, Z_FINISH);
        if (r == Z_OK) {
            if (m_zip.avail_out == 0) {
                if (CErrorTrace* e = target->write(m_buffer.data(), kBufferBytes)) {
                    err = QEL_PASS(e);
                    break;
                }
                m_zip.next_out = m_buffer.data();
                m_zip.avail_out = kBufferBytes;
            }
            continue;
        }
        if (r == Z_STREAM_END) {
            if (CErrorTrace* e = target->write(m_buffer.data(), kBufferBytes - static_cast<int32_t>(m_zip.avail_out))) {
                err = QEL_PASS(e);
                break;
            }
            m_initialised = false;
            const int endResult = deflateEnd(&m_zip);
            if (endResult != Z_OK)
                return zlibError("@qelstr_COutputZipStream_close_deflateEnd zlib deflateEnd error %1 (%2).", endResult);
            return nullptr;
        }
        err = zlibError("@qelstr_COutputZipStream_close_deflate zlib deflate error %1 (%2).", r);
        break;
    }
    // No zlib state survives a failed close.
    m_initialised = false;
    // deflateEnd() reports Z_DATA_ERROR for a stream given up early, so its result is dropped and
    // err keeps the first cause.
    deflateEnd(&m_zip);
    return err;
}

}  // namespace qel
