/*
 * Hands each write to the host's stream at once, without a buffer, and turns a refusal or a short
 * count into an error trace; null means success.
 */
#include "Audio/VST/COutputStreamVST.h"

#include "Audio/VST/VstStream.h"

namespace qel {
namespace vst {

CErrorTrace* COutputStreamVST::write(const void* src, int32_t count) {
    if (count < 0 || (count > 0 && !src)) {
        return QEL_ERROR("@qelstr_COutputStreamVST_write_Count Invalid write of %1 bytes to the host stream.",
                         CString::fromInt(count));
    }
    // An empty write succeeds even without a stream, because this comes before the stream check.
    if (count == 0) return nullptr;
    if (!m_stream) return QEL_ERROR("@qelstr_COutputStreamVST_write_NoStream No host stream to write to.");
    // Starts at 0, so a host that returns success without setting the count fails the comparison
    // below instead of passing as a full write.
    int32 written = 0;
    // The host's write takes a non-const buffer but does not change it.
    const tresult result = m_stream->write(const_cast<void*>(src), count, &written);
    if (result != kResultOk) {
        return QEL_ERROR("@qelstr_COutputStreamVST_write_Host Host stream failed writing %1 bytes (result %2).",
                         CString::fromInt(count), CString::fromInt(result));
    }
    if (written != count) {
        return QEL_ERROR("@qelstr_COutputStreamVST_write_Short Host stream took %1 of %2 bytes.",
                         CString::fromInt(written), CString::fromInt(count));
    }
    return nullptr;
}

}  // namespace vst
}  // namespace qel
