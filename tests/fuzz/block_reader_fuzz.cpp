// Fuzz target of the compressed data block readers. The first byte picks the
// reader (zlib form, LZ4 form, LZ4 form with direct data); the rest is the
// stream, whose first four bytes are taken as the expected tag so that inputs
// get past the tag check.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Core/CByteBuffer.h"
#include "Core/CErrorTrace.h"
#include "Core/CMemoryReader.h"

namespace {

class CDirectReader : public qel::CMemoryReader {
public:
    using CMemoryReader::CMemoryReader;
    const uint8_t* getDirectData() override { return m_data + m_position; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 0x1000000) return 0;
    const uint8_t mode = data[0] % 3;
    const uint8_t* stream = data + 1;
    const int32_t n = static_cast<int32_t>(size - 1);
    uint32_t tag = 0;
    if (n >= 4) std::memcpy(&tag, stream, 4);

    qel::CByteBuffer out;
    qel::CErrorTrace* e = nullptr;
    if (mode == 2) {
        CDirectReader r(stream, n);
        e = r.readCompressedDataLZ4(out, tag);
    } else {
        qel::CMemoryReader r(stream, n);
        e = mode == 0 ? r.readCompressedData(out, tag) : r.readCompressedDataLZ4(out, tag);
        int64_t pos = 0;
        if (r.getPosition(pos) || pos < 0 || pos > n) __builtin_trap();
    }
    // Touch every byte reported as read.
    if (!e) {
        uint8_t sum = 0;
        for (int32_t i = 0; i < out.size(); ++i) sum ^= out.data()[i];
        asm volatile("" : : "r"(sum));
    }
    qel::errorTraceFree(e);
    return 0;
}
