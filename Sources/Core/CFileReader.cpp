/*
 * Opens files for reading and fetches bytes from them, on top of the handle and name kept by the
 * base class. Either way of opening first closes what the object still holds, then stores the name
 * and, on success, the handle. Reading and skipping work from the current position and need a
 * successful open before them. One read demands the full count, the other accepts whatever
 * arrives.
 */
#include "Core/CFileReader.h"

#include "Core/CSystem.h"
#include "platform/File.h"

namespace qel {

namespace {

[[nodiscard]] CErrorTrace* openError(const CString& name, int err) {
    return QEL_ERROR("@qelstr_CFileReader_open_OpenError Unable to open file '%1' for reading (%2).", name,
                     CSystem::errorText(err));
}

}  // namespace

CErrorTrace* CFileReader::open(const CString& path, bool writable) {
    if (CErrorTrace* e = close()) return QEL_PASS(e);
    setName(path);
    m_writable = writable;
    m_locked = false;
    // The name "*" selects standard input. Attaching it replaces the name by "stdin", which later
    // error texts then show.
    if (m_name.equals("*")) {
        attachStandard(platform::kStandardInput, "stdin");
        return nullptr;
    }
    int err = 0;
    const platform::FileHandle handle = platform::fileOpenRead(m_name.toUtf8().c8(), writable, &err);
    // On failure the handle stays empty while the name remains set until the next close or open.
    if (handle == platform::kNoFile) return openError(m_name, err);
    m_handle = handle;
    return nullptr;
}

// Here "*" has no special meaning and is opened as an ordinary file name. The flag missing lets a
// caller tell an absent file from other failures, as both return an error.
CErrorTrace* CFileReader::openRegular(const CString& path, bool& missing) {
    missing = false;
    if (CErrorTrace* e = close()) return QEL_PASS(e);
    setName(path);
    m_writable = false;
    m_locked = false;
    int err = 0;
    const platform::FileHandle handle = platform::fileOpenRegular(m_name.toUtf8().c8(), &err);
    if (handle == platform::kNoFile) {
        // Tested first, so a path that exists but is no regular file leaves missing false.
        if (err == platform::kErrNotRegular)
            return QEL_ERROR("@qelstr_CFileReader_openRegular_NotRegular '%1' is not a regular file.", m_name);
        missing = platform::fileErrorIsMissing(err);
        return openError(m_name, err);
    }
    m_handle = handle;
    return nullptr;
}

// The offset is relative, so a negative one moves back.
CErrorTrace* CFileReader::skip(int32_t offset) {
    int err = 0;
    if (!platform::fileSeek(m_handle, offset, platform::FileSeek::current, nullptr, &err))
        return QEL_ERROR("@qelstr_CFileReader_skip_PosError Unable to increment file's '%1' position by %2 (%3).",
                         m_name, CString::fromInt(offset), CSystem::errorText(err));
    return nullptr;
}

CErrorTrace* CFileReader::read(void* dest, int32_t count) {
    if (count <= 0) return nullptr;
    int err = 0;
    int32_t got = 0;
    if (!platform::fileReadAll(m_handle, dest, count, &got, &err))
        return QEL_ERROR("@qelstr_CFileReader_read_ReadError Error reading from file '%1', required %2 bytes (%3).",
                         m_name, CString::fromInt(count), CSystem::errorText(err));
    // A short read is an error here: with 100 bytes wanted and 60 left, the message reports both
    // numbers. The destination may be partly filled by then.
    if (got < count)
        return QEL_ERROR(
            "@qelstr_CFileReader_read_ReadBeyondEnd Unable to read from file '%1' (required %2 bytes, read %3 bytes).",
            m_name, CString::fromInt(count), CString::fromInt(got));
    return nullptr;
}

CErrorTrace* CFileReader::readAvailable(void* dest, int32_t& count) {
    if (count <= 0) return nullptr;
    int err = 0;
    int32_t got = 0;
    if (!platform::fileReadSome(m_handle, dest, count, &got, &err))
        return QEL_ERROR("@qelstr_CFileReader_read_ReadError Error reading from file '%1', required %2 bytes (%3).",
                         m_name, CString::fromInt(count), CSystem::errorText(err));
    // On return count holds the bytes actually read, which may be fewer than asked for without
    // being an error. After a failure it keeps the requested value.
    count = got;
    return nullptr;
}

}  // namespace qel
