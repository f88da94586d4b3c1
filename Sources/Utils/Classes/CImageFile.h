// A plain image buffer of 8- or 16-bit RGB or RGBA samples that can be written
// to disk as a PNG file. One thread at a time.
#pragma once

#include <csetjmp>
#include <cstdint>
#include <cstdio>

#include "Core/CErrorTrace.h"
#include "Core/CString.h"

struct png_struct_def;
struct png_info_def;

namespace qel {

// An owned byte block with a 64-bit byte count: pooled up to the largest pool
// block, from the system allocator above.
class CImageBytes {
public:
    CImageBytes() = default;
    CImageBytes(const CImageBytes&) = delete;
    CImageBytes& operator=(const CImageBytes&) = delete;
    ~CImageBytes() { clear(); }

    // Replaces the block by one of `size` bytes; the contents are not kept.
    // False, and an empty block, for a negative size or when the system has
    // no memory.
    bool resize(int64_t size);
    void clear();
    void swap(CImageBytes& other);

    uint8_t* data() { return m_data; }
    const uint8_t* data() const { return m_data; }
    int64_t size() const { return m_size; }

private:
    uint8_t* m_data = nullptr;
    int64_t m_size = 0;
};

class CImageFile {
public:
    CImageFile() = default;
    CImageFile(const CImageFile&) = delete;
    CImageFile& operator=(const CImageFile&) = delete;
    ~CImageFile() { destroy(); }

    // Frees everything the object holds (libpng structures, an open file,
    // the pixels and texts); the object is left empty.
    void destroy();

    // Writes the image to `fileName` (used as given). Before anything is
    // opened the layout is checked: width and height above 0, 1 or 2 bytes per
    // sample, and `pixels` holding `height` rows of `rowStride` bytes of which
    // each has room for its samples. A failed write leaves what was written.
    [[nodiscard]] CErrorTrace* savePNG();

    // 16-bit samples to round(v / 257); the stride becomes width x channels.
    // Nothing when already 8-bit. False, and nothing changed, when `pixels`
    // does not hold the image or the system has no memory for the new one.
    bool convertTo8Bit();
    // 8-bit samples to v x 257; the stride becomes width x channels x 2.
    // Nothing when already 16-bit; false as above.
    bool convertTo16Bit();

    // Set by the owner. Rows top to bottom, each pixel R, G, B (, A)
    // interleaved; 16-bit samples in little-endian byte order.
    CString fileName;
    int32_t width = 0;
    int32_t height = 0;
    // 3 = RGB; any other value is written as RGBA.
    int32_t channels = 0;
    int32_t bytesPerChannel = 1;
    int32_t rowStride = 0;
    CImageBytes pixels;
    // Dots per inch.
    double resolutionX = 72.0;
    double resolutionY = 72.0;

private:
    enum class WriteResult { done, noWriteStruct, noInfoStruct, noFile, pngError };

    // Every libpng call of a write, behind the error jump: `path` is the
    // file's UTF-8 path, `rows` one pointer per row.
    WriteResult writeFile(const char* path, uint8_t** rows);
    // Frees the libpng structures and closes the file; false when the close
    // reported an error.
    bool releaseWrite();
    // Samples per pixel as written: 3 or 4.
    int32_t writtenChannels() const { return channels == 3 ? 3 : 4; }
    // Converts every sample through `convert` into a new buffer of the given
    // sample size; the stride becomes dense.
    template <typename F>
    bool convertSamples(int32_t newBytesPerChannel, F convert);

    static void onPNGError(png_struct_def* png, const char* message);

    std::FILE* m_file = nullptr;
    png_struct_def* m_pngWrite = nullptr;
    png_info_def* m_pngInfo = nullptr;
    CString m_errorText;
    std::jmp_buf m_errorJump;
};

}  // namespace qel
