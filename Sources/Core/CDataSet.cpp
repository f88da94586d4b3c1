/*
 * Moves a data set between memory and a resource, a byte buffer or a file, each method setting up
 * the matching stream and handing it to load or save.
 */
#include "Core/CDataSet.h"

#include "Core/CFileWriter.h"
#include "Core/CMemoryReader.h"
#include "Core/COutputBufStream.h"
#include "Core/CResourceReader.h"
#include "Core/CWriteSeqBuffer.h"

namespace qel {

CErrorTrace* CDataSet::loadResource(CDataSet& dataSet, const CString& name) {
    CResourceReader reader;
    CErrorTrace* e = reader.open(name);
    if (!e) e = dataSet.load(reader);
    return QEL_PASS(e);
}

CErrorTrace* CDataSet::loadMemory(CDataSet& dataSet, const CByteBuffer& buffer) {
    CMemoryReader reader(buffer.data(), buffer.size());
    CErrorTrace* e = dataSet.load(reader);
    return QEL_PASS(e);
}

CErrorTrace* CDataSet::saveBuffer(const CDataSet& dataSet, CByteBuffer& buffer) {
    CWriteSeqBuffer out;
    CErrorTrace* e = dataSet.save(out);
    if (e) return QEL_PASS(e);
    // Reached only after a full save, so on an error buffer keeps its earlier content.
    out.moveTo(buffer);
    return nullptr;
}

CErrorTrace* CDataSet::saveFile(const CDataSet& dataSet, const CString& path) {
    CFileWriter file;
    CErrorTrace* e = file.open(path, false);
    if (e) return QEL_PASS(e);
    CErrorTrace* result = nullptr;
    {
        // The inner scope destroys buffered before its file is closed; the explicit flush brings a
        // late write error into result.
        COutputBufStream buffered;
        e = buffered.open(&file);
        if (!e) e = dataSet.save(buffered);
        if (!e) e = buffered.flush();
        result = QEL_PASS(e);
    }
    e = file.close();
    // An earlier save error wins over the close error.
    if (!result && e) return QEL_PASS(e);
    errorTraceFree(e);
    return result;
}

}  // namespace qel
