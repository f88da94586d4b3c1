/*
 * Keeps one platform file handle together with its name and its writable, locked and standard
 * flags, and moves them as a unit. A derived class opens the file and fills these fields;
 * positioning, locking and truncating then work on the handle. Locking depends on the file
 * position, so it goes to 0 and back around each attempt. Closing or handing the file over clears
 * the handle, and that is what marks the object as closed.
 */
#include "Core/CFileBase.h"

#include <chrono>
#include <thread>

#include "Core/CSystem.h"
#include "platform/File.h"

namespace qel {

CFileBase::~CFileBase() { errorTracePrintFree(close()); }

void CFileBase::setName(const CString& path) {
    m_name = path;
    for (int32_t i = 0; i < m_name.length(); ++i)
        if (m_name.at(i) == '\\') m_name.setAt(i, '/');
}

void CFileBase::attachStandard(platform::FileHandle handle, const char* name) {
    m_name = name;
    m_handle = handle;
    m_standard = true;
}

CErrorTrace* CFileBase::getPosition(int64_t& pos) {
    int err = 0;
    // Seeking by 0 from the current place moves nothing and only reports the position.
    if (!platform::fileSeek(m_handle, 0, platform::FileSeek::current, &pos, &err))
        return QEL_ERROR("@qelstr_CFileBase_getPosition_PosError Unable to get file's '%1' position (%2).", m_name,
                         CSystem::errorText(err));
    return nullptr;
}

CErrorTrace* CFileBase::setPosition(int64_t pos) {
    int err = 0;
    if (!platform::fileSeek(m_handle, pos, platform::FileSeek::set, nullptr, &err))
        return QEL_ERROR("@qelstr_CFileBase_setPosition_PosError Unable to set file's '%1' position to %2 (%3).",
                         m_name, CString::fromInt64(pos), CSystem::errorText(err));
    return nullptr;
}

CErrorTrace* CFileBase::getSize(int64_t& size) {
    int err = 0;
    int64_t pos = 0;
    int64_t end = 0;
    // The end is found by seeking there, so the old position is read first and restored last.
    // Because of || the first failure skips the remaining steps, and size is then left untouched.
    if (!platform::fileSeek(m_handle, 0, platform::FileSeek::current, &pos, &err) ||
        !platform::fileSeek(m_handle, 0, platform::FileSeek::end, &end, &err) ||
        !platform::fileSeek(m_handle, pos, platform::FileSeek::set, nullptr, &err))
        return QEL_ERROR("@qelstr_CFileBase_getSize_FileSizeError Unable to get file's '%1' size (%2).", m_name,
                         CSystem::errorText(err));
    size = end;
    return nullptr;
}

CErrorTrace* CFileBase::lockOnce(bool& locked) {
    locked = false;
    int64_t pos = 0;
    if (CErrorTrace* e = getPosition(pos)) return QEL_PASS(e);
    // lockf with length 0 locks from the current position on: start at 0.
    if (pos > 0) {
        if (CErrorTrace* e = setPosition(0)) return QEL_PASS(e);
    }
    int err = 0;
    bool got = false;
    if (!platform::fileTryLock(m_handle, &got, &err)) {
        // A failed attempt must not move the caller's position either, so it is restored before
        // the error is made. If restoring fails too, that error is the one returned.
        if (pos > 0) {
            if (CErrorTrace* e = setPosition(pos)) return QEL_PASS(e);
        }
        return QEL_ERROR("@qelstr_CFileBase_lock_LockError Unable to lock file '%1' (%2).", m_name,
                         CSystem::errorText(err));
    }
    // When another process holds the lock, got stays false and the call still succeeds, so callers
    // must test locked as well as the returned trace.
    if (got) {
        m_locked = true;
        locked = true;
    }
    if (pos > 0) {
        if (CErrorTrace* e = setPosition(pos)) return QEL_PASS(e);
    }
    return nullptr;
}

CErrorTrace* CFileBase::lock(bool& locked) {
    CErrorTrace* e = lockOnce(locked);
    return QEL_PASS(e);
}

CErrorTrace* CFileBase::lock(bool& locked, int32_t timeout, int32_t interval) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    // The time is checked after an attempt, so at least one is made and the wait can overrun by
    // about one interval. With timeout 1500 and interval 400, attempts fall near 0, 400, 800, 1200
    // and 1600 ms; if the last finds the file still locked, 1.6 s exceeds 1.5 s and the error is
    // returned.
    for (;;) {
        if (CErrorTrace* e = lockOnce(locked)) return QEL_PASS(e);
        if (locked || timeout == 0) return nullptr;
        if (timeout > 0) {
            const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
            if (elapsed >= timeout * 0.001)
                return QEL_ERROR("@qelstr_CFileBase_lock Lock wait timeout after %1 seconds.",
                                 CString::fromFixed(timeout, 3));
        }
        if (interval > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(interval));
        else
            std::this_thread::yield();
    }
}

CErrorTrace* CFileBase::truncate() {
    if (!m_writable)
        return QEL_ERROR(
            "@qelstr_CFileBase_truncate_NotWritableError Unable to truncate file '%1' - file is not writable.", m_name);
    // The cut happens at the current position, so callers seek to the wanted length first. At
    // position 10 the file keeps its first 10 bytes.
    int64_t pos = 0;
    if (CErrorTrace* e = getPosition(pos)) return QEL_PASS(e);
    int err = 0;
    if (!platform::fileTruncate(m_handle, pos, &err))
        return QEL_ERROR("@qelstr_CFileBase_truncate_TruncateError Unable to truncate file '%1' (%2).", m_name,
                         CSystem::errorText(err));
    return nullptr;
}

CErrorTrace* CFileBase::inherit(CFileBase& source) {
    if (source.m_handle == platform::kNoFile)
        return QEL_ERROR("@qelstr_CFileBase_inherit_InheritNotOpenError Unable to inherit file - file not open.");
    if (!source.m_writable)
        return QEL_ERROR(
            "@qelstr_CFileBase_inherit_InheritNotWritableError Unable to inherit file '%1' - file is not writable.",
            source.m_name);
    // Replacing an open file would leak it, and with it any lock it holds.
    if (&source != this && m_handle != platform::kNoFile) {
        // When this close fails, source has not been touched and still owns its file.
        if (CErrorTrace* e = close()) return QEL_PASS(e);
    }
    // Everything is copied to locals before source is cleared, because source may be this very
    // object; clearing first would then lose the handle.
    const platform::FileHandle handle = source.m_handle;
    const bool locked = source.m_locked;
    const bool standard = source.m_standard;
    CString name = source.m_name;
    source.m_handle = platform::kNoFile;
    source.m_locked = false;
    source.m_standard = false;
    source.m_name.clear();
    m_handle = handle;
    m_writable = true;
    // The lock travels with the handle, so the later close of this object is the one that releases
    // it.
    m_locked = locked;
    m_standard = standard;
    m_name = name;
    // Ownership has already moved by now. If the seek fails, the file still belongs to this object
    // and source stays closed.
    CErrorTrace* e = setPosition(0);
    return QEL_PASS(e);
}

CErrorTrace* CFileBase::close() {
    if (m_handle == platform::kNoFile) {
        m_name.clear();
        return nullptr;
    }
    int err = 0;
    if (m_locked) {
        m_locked = false;
        // The lock was taken from position 0 on, so the unlock has to start there as well.
        if (CErrorTrace* e = setPosition(0)) return QEL_PASS(e);
        if (!platform::fileUnlock(m_handle, &err))
            return QEL_ERROR("@qelstr_CFileBase_close_UnlockError Unable to unlock file '%1' (%2).", m_name,
                             CSystem::errorText(err));
    }
    const platform::FileHandle handle = m_handle;
    // Cleared before the system call, so a close that fails is not tried again on a number that
    // another file may have received since. The name is kept for the error text, and the next
    // close() empties it.
    m_handle = platform::kNoFile;
    if (m_standard) {
        // The process's standard streams belong to the host: closing one would
        // let the next opened file take its number.
        m_standard = false;
    } else if (!platform::fileClose(handle, &err)) {
        return QEL_ERROR("@qelstr_CFileBase_open_CloseError Unable to close file '%1' (%2).", m_name,
                         CSystem::errorText(err));
    }
    m_name.clear();
    return nullptr;
}

}  // namespace qel
