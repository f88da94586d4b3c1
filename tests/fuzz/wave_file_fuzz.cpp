// Fuzz target of the sound-file reader. The input is the file, parsed from
// memory; an accepted file is then read to its end, in blocks of the analysis
// (16384 frames) alternating with short ones that split the reader's blocks.
// An accepted format must be sane, reading must end (frames handed out never
// exceed the frame count nor the bytes that exist), and integer samples must
// lie in [-1, 1).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Core/CErrorTrace.h"
#include "Core/CMemoryReader.h"
#include "FuzzUtil.h"
#include "Other/CWaveFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qel;
    using fuzz::check;
    if (size > 0x400000) return 0;

    CMemoryReader input(data, static_cast<int32_t>(size));
    CWaveFile wf;
    if (CErrorTrace* e = wf.openFile(&input)) {
        check(e->lines.count() >= 2);  // a message and at least one location
        errorTraceFree(e);
        return 0;
    }
    check(wf.channelCount >= 1 && wf.channelCount <= 256);
    check(wf.blockAlign >= 1);
    check(wf.frameCount >= 0);
    check(wf.dataOffset >= 0);
    check(wf.isFloat
              ? (wf.physicalBits == 32 || wf.physicalBits == 64)
              : (wf.physicalBits == 8 || wf.physicalBits == 16 || wf.physicalBits == 24 || wf.physicalBits == 32));
    check(wf.channelCount * (wf.physicalBits / 8) <= wf.blockAlign);

    static std::vector<double> store(size_t(256) * kSampleBufferFrames);
    std::vector<double*> channels(static_cast<size_t>(wf.channelCount));
    for (size_t c = 0; c < channels.size(); ++c) channels[c] = store.data() + c * kSampleBufferFrames;

    int64_t total = 0;
    for (int32_t call = 0;; ++call) {
        const int32_t wanted = call % 2 ? 1000 : kSampleBufferFrames;
        int32_t n = -2;
        if (CErrorTrace* e = wf.readSamples(channels.data(), wanted, n)) {
            check(n == -2);  // not written on failure
            errorTraceFree(e);
            break;
        }
        if (n == -1) {
            // The end stays the end.
            n = -2;
            check(wf.readSamples(channels.data(), wanted, n) == nullptr && n == -1);
            break;
        }
        check(n >= 1 && n <= wanted);
        total += n;
        check(total <= wf.frameCount);
        // Every frame handed out came from the input.
        check(wf.dataOffset + total * wf.blockAlign <= int64_t(size));
        if (!wf.isFloat)
            for (size_t c = 0; c < channels.size(); ++c)
                for (int32_t k = 0; k < n; ++k) check(channels[c][k] >= -1.0 && channels[c][k] < 1.0);
    }
    return 0;
}
