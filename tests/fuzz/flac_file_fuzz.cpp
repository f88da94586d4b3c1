// Fuzz target of the FLAC reader. The input is the file, written to the
// process's temporary folder and opened by path (the decoder reads files
// only); an accepted stream is then read to its end in blocks of the
// analysis alternating with short ones. An accepted format must be sane,
// reading must end and stay ended, and samples must lie in [-1, 1).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "FuzzUtil.h"
#include "Other/CFLACReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qel;
    using fuzz::check;
    if (size > 0x100000) return 0;

    const std::string path = fuzz::tempFolder() + "input.flac";
    fuzz::writeFile(path, data, size);
    CFLACReader reader;
    if (CErrorTrace* e = reader.openFLAC(fuzz::utf8String(path))) {
        check(e->lines.count() >= 1);
        check(reader.decoder == nullptr);
        errorTraceFree(e);
        return 0;
    }
    check(reader.decoder != nullptr);
    check(reader.channelCount >= 1 && reader.channelCount <= 8);
    check(reader.sampleRate >= 1.0);
    check(reader.frameCount >= 0);
    check(reader.sampleCapacity >= kSampleBufferFrames && reader.sampleCapacity <= 65535);
    check(reader.sampleBuffer.size() == reader.sampleCapacity * reader.channelCount * 4);

    static std::vector<double> store(size_t(8) * kSampleBufferFrames);
    std::vector<double*> channels(static_cast<size_t>(reader.channelCount));
    for (size_t c = 0; c < channels.size(); ++c) channels[c] = store.data() + c * kSampleBufferFrames;

    for (int32_t call = 0;; ++call) {
        const int32_t wanted = call % 2 ? 1000 : kSampleBufferFrames;
        int32_t n = -2;
        check(reader.readSamples(channels.data(), wanted, n) == nullptr);
        if (n == -1) {
            // The end stays the end.
            n = -2;
            check(reader.readSamples(channels.data(), wanted, n) == nullptr && n == -1);
            break;
        }
        check(n >= 1 && n <= wanted);
        check(reader.bufferIndex >= 0 && reader.bufferIndex <= reader.bufferFrames);
        check(reader.bufferFrames <= reader.sampleCapacity);
        for (size_t c = 0; c < channels.size(); ++c)
            for (int32_t k = 0; k < n; ++k) check(channels[c][k] >= -1.0 && channels[c][k] < 1.0);
    }
    reader.close();
    int32_t n = -2;
    check(reader.readSamples(channels.data(), 10, n) == nullptr && n == -1);
    return 0;
}
