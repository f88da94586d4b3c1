// VST3 binary interface: the host's byte stream.
#pragma once

#include "Audio/VST/VstBase.h"

namespace qel {
namespace vst {

enum IStreamSeekMode : int32 { kIBSeekSet = 0, kIBSeekCur = 1, kIBSeekEnd = 2 };

// Host object. A read may deliver fewer bytes than asked; the count pointers may be null.
class IBStream : public FUnknown {
public:
    virtual tresult read(void* buffer, int32 numBytes, int32* numBytesRead) = 0;
    virtual tresult write(void* buffer, int32 numBytes, int32* numBytesWritten) = 0;
    virtual tresult seek(int64 pos, int32 mode, int64* result) = 0;
    virtual tresult tell(int64* pos) = 0;

    static constexpr TUIDBytes iid = makeIid(0xC3BF6EA2, 0x30994752, 0x9B6BF990, 0x1EE33E9B);
};

// Host object, queried on an IBStream (optional).
class ISizeableStream : public FUnknown {
public:
    virtual tresult getStreamSize(int64& size) = 0;
    virtual tresult setStreamSize(int64 size) = 0;

    static constexpr TUIDBytes iid = makeIid(0x04F9549E, 0xE02F4E6E, 0x87E86A87, 0x47F4E17F);
};

}  // namespace vst
}  // namespace qel
