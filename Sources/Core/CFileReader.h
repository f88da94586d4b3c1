// A file opened for reading: every read is one transfer request (partial
// transfers and interrupted calls are completed), no buffering of its own.
#pragma once

#include <cstdint>

#include "Core/CCheckedObject.h"
#include "Core/CFileBase.h"
#include "Core/CStream.h"

namespace qel {

class CFileReader : public CCheckedObject, public CPosInputStream, public CFileBase {
public:
    CFileReader() = default;

    // Closes the current file first. "*" attaches standard input ("stdin").
    // With writable the file is opened read-write and created (mode 0644) if
    // missing (lockf needs write access). On failure the object is closed
    // with the new name stored.
    [[nodiscard]] CErrorTrace* open(const CString& path, bool writable = false);
    // Opens an existing regular file for reading without waiting on a FIFO or
    // device; those and folders are refused. `missing` tells whether the
    // failure was only that nothing is at the path.
    [[nodiscard]] CErrorTrace* openRegular(const CString& path, bool& missing);

    // Moves by a signed offset from the current position; past the end is no error.
    [[nodiscard]] CErrorTrace* skip(int32_t offset) override;
    // Exactly count bytes (count <= 0 succeeds at once); fewer is an error,
    // and the bytes read are consumed.
    [[nodiscard]] CErrorTrace* read(void* dest, int32_t count) override;
    // At most count bytes; count becomes the number read (0 at the end).
    [[nodiscard]] CErrorTrace* readAvailable(void* dest, int32_t& count) override;
};

}  // namespace qel
