// A plain image buffer of 8- or 16-bit RGB or RGBA samples that can be written
// to disk as a PNG file, with the canvas operations and command-line helpers
// of the image tool. One thread at a time.
#pragma once

#include <csetjmp>
#include <cstdint>
#include <cstdio>

#include "Core/CArguments.h"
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
    // each has room for its samples. A failed write closes the file and, when
    // it is a regular file, removes what was written.
    [[nodiscard]] CErrorTrace* savePNG();

    // There is no clipboard here: always fails.
    [[nodiscard]] static CErrorTrace* readClipboardImage();

    // 16-bit samples to round(v / 257); the stride becomes width x channels.
    // Nothing when already 8-bit. False, and nothing changed, when `pixels`
    // does not hold the image or the system has no memory for the new one.
    bool convertTo8Bit();
    // 8-bit samples to v x 257; the stride becomes width x channels x 2.
    // Nothing when already 16-bit; false as above.
    bool convertTo16Bit();

    // RGBA only, and only for threshold > 0: every pixel whose alpha is below
    // the threshold (x 257 for 16-bit samples) becomes all zeros. False, and
    // nothing changed, when `pixels` does not hold the image.
    bool applyAlphaThreshold(int32_t threshold);

    // The operations below work on 8-bit RGB or RGBA images and return false,
    // changing nothing, for any other image or one `pixels` does not hold.
    // Colours are 0xAARRGGBB; rectangles are clipped to the images, so an
    // empty or negative one changes nothing and succeeds.

    // `count` pixels of `color` as R, G, B (, A) bytes; `channels` is 3 or 4.
    // False for other channel counts or a negative count.
    static bool makeColorRow(CImageBytes& out, int32_t count, int32_t channels, uint32_t color);
    bool fill(uint32_t color);
    bool fillRect(int32_t x, int32_t y, int32_t rectWidth, int32_t rectHeight, uint32_t color);
    // Copies a rectangle of `source` (may be this image) to (dstX, dstY).
    // Same channel count: the bytes; RGB into RGBA: alpha 255; RGBA into RGB:
    // blended over `background` (0xRRGGBB).
    bool copyRect(const CImageFile& source, int32_t srcX, int32_t srcY, int32_t dstX, int32_t dstY, int32_t rectWidth,
                  int32_t rectHeight, uint32_t background);
    // Crops or pads to the new size (above 0) and channel count (3 or 4). The
    // old content is placed by the alignments (negative: left/top, 0: centre,
    // positive: right/bottom); margins take `color` with `fillMargins` set and
    // are zero otherwise. RGBA content going to RGB is blended over `color`.
    bool resizeCanvas(int32_t newWidth, int32_t newHeight, int32_t newChannels, uint32_t color, int32_t alignX,
                      int32_t alignY, bool fillMargins);

    // Splits `path` into `folder` (up to and with the last "/", else empty),
    // `baseName` and `extension` (from the last "." of the name, lower-case)
    // and reads `qualityText` (decimal digits): ".webp" takes 0..100, ".jpg"
    // and ".jpeg" 1..100, ".png" is always 100. Outputs are set on success only.
    [[nodiscard]] static CErrorTrace* parseOutputFileName(const CString& path, const CString& qualityText,
                                                          CString& folder, CString& baseName, CString& extension,
                                                          int32_t& quality);
    // Reads "<width>x<height>" (decimal digits, "x" or "X"); one of the two may
    // be 0, not both. `argName` names the argument in the messages. Outputs
    // are set on success only.
    [[nodiscard]] static CErrorTrace* parseImageSize(const CString& text, const CString& argName, int32_t& outWidth,
                                                     int32_t& outHeight);
    // The value of an option given on the checked command line; null, with a
    // line on standard output, when it was not given.
    static const CArguments::CValue* findArgument(const CArguments& args, const CString& name);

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
    // Size above 0, 1- or 2-byte samples, and `pixels` holds `height` rows of
    // `rowStride` bytes with room for `channels` samples each.
    bool holdsImage() const;
    // holdsImage() with 8-bit RGB or RGBA samples.
    bool holdsImage8() const;
    // Converts every sample through `convert` into a new buffer of the given
    // sample size; the stride becomes dense.
    template <typename F>
    bool convertSamples(int32_t newBytesPerChannel, F convert);

    static void onPNGError(png_struct_def* png, const char* message);

    std::FILE* m_file = nullptr;
    // The open file is a regular file, so a failed write may remove it.
    bool m_createdRegularFile = false;
    png_struct_def* m_pngWrite = nullptr;
    png_info_def* m_pngInfo = nullptr;
    CString m_errorText;
    std::jmp_buf m_errorJump;
};

}  // namespace qel
