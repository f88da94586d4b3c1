// A file opened for writing: every write is one transfer request (partial
// transfers and interrupted calls are completed), no buffering of its own.
#pragma once

#include <cstdint>

#include "Core/CCheckedObject.h"
#include "Core/CFileBase.h"
#include "Core/CStream.h"

namespace qel {

class CFileWriter : public CCheckedObject, public CPosOutputStream, public CFileBase {
public:
    CFileWriter() = default;

    // Closes the current file first. "*" attaches standard output ("stdout"),
    // "*e" standard error ("stderr"). Otherwise opens write-only, created
    // (mode 0644) if missing, appending or emptied. On failure the object is
    // closed with the new name stored.
    [[nodiscard]] CErrorTrace* open(const CString& path, bool append = false);

    // All count bytes (count <= 0 succeeds at once), or fails.
    [[nodiscard]] CErrorTrace* write(const void* src, int32_t count) override;
    // Hands the written data to the storage device (fsync).
    [[nodiscard]] CErrorTrace* flush();
};

}  // namespace qel
