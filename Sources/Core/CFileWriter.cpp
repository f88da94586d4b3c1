/*
 * Opens a file or a standard stream for writing and hands each write straight to the platform
 * layer, turning its failures into error traces that quote the file name. A successful open must
 * come first, since write and flush both use the handle it leaves in m_handle. Nothing is held
 * back between calls, so flush has no pending data of its own to send and just syncs the handle.
 */
#include "Core/CFileWriter.h"

#include "Core/CSystem.h"
#include "platform/File.h"

namespace qel {

CErrorTrace* CFileWriter::open(const CString& path, bool append) {
    if (CErrorTrace* e = close()) return QEL_PASS(e);
    setName(path);
    m_writable = true;
    m_locked = false;
    if (m_name.equals("*")) {
        attachStandard(platform::kStandardOutput, "stdout");
        return nullptr;
    }
    if (m_name.equals("*e")) {
        attachStandard(platform::kStandardError, "stderr");
        return nullptr;
    }
    int err = 0;
    const platform::FileHandle handle = platform::fileOpenWrite(m_name.toUtf8().c8(), append, &err);
    if (handle == platform::kNoFile)
        return QEL_ERROR("@qelstr_CFileWriter_open_OpenError Unable to open file '%1' for %2 (%3).", m_name,
                         append ? "appending" : "rewriting", CSystem::errorText(err));
    // Stored on success alone, so a failed open leaves the handle as close() left it.
    m_handle = handle;
    return nullptr;
}

CErrorTrace* CFileWriter::write(const void* src, int32_t count) {
    if (count <= 0) return nullptr;
    int err = 0;
    int32_t done = 0;
    if (!platform::fileWriteAll(m_handle, src, count, &done, &err))
        return QEL_ERROR("@qelstr_CFileWriter_write_WriteError Unable to write to file '%1' (%2).", m_name,
                         CSystem::errorText(err));
    // Catches a transfer that reports success but moved fewer bytes than asked.
    if (done < count)
        return QEL_ERROR(
            "@qelstr_CFileWriter_write_WriteErrorCount Unable to write to file '%1' (required %2 bytes, written %3 "
            "bytes).",
            m_name, CString::fromInt(count), CString::fromInt(done));
    return nullptr;
}

CErrorTrace* CFileWriter::flush() {
    int err = 0;
    if (!platform::fileSync(m_handle, &err))
        return QEL_ERROR("@qelstr_CFileWriter_flush_FlushError Unable to flush data to file '%1' (%2).", m_name,
                         CSystem::errorText(err));
    return nullptr;
}

}  // namespace qel
