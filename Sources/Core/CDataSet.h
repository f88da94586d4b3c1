// A record that writes itself to an output stream and reads itself back, named
// by a four-character kind ("imgs" image sets, "font" fonts, "aspc" spectra),
// and the operations that connect data sets to resources, buffers and files.
// Compressed-block wrapping is the caller's affair.
#pragma once

#include <cstdint>

#include "Core/CByteBuffer.h"
#include "Core/CCheckedObject.h"
#include "Core/CErrorTrace.h"
#include "Core/CStream.h"

namespace qel {

class CDataSet : public CCheckedObject {
public:
    // The kind as a tag value (makeTag).
    virtual uint32_t getDataSetId() const = 0;
    // Reads the whole record from the current position. A failure may leave
    // the data set partly filled; the caller discards it.
    [[nodiscard]] virtual CErrorTrace* load(CInputStream& in) = 0;
    [[nodiscard]] virtual CErrorTrace* save(COutputStream& out) const = 0;

    // Loads from an embedded resource, or a file at an absolute path.
    [[nodiscard]] static CErrorTrace* loadResource(CDataSet& dataSet, const CString& name);
    // Loads from the buffer's bytes, from position 0 to its size.
    [[nodiscard]] static CErrorTrace* loadMemory(CDataSet& dataSet, const CByteBuffer& buffer);
    // Saves into the buffer (resized to the record); unchanged on failure.
    [[nodiscard]] static CErrorTrace* saveBuffer(const CDataSet& dataSet, CByteBuffer& buffer);
    // Saves into a new file (an existing one is cut to 0 bytes first).
    [[nodiscard]] static CErrorTrace* saveFile(const CDataSet& dataSet, const CString& path);
};

}  // namespace qel
