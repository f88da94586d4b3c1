/*
 * Keeps an image as interleaved 8-bit or 16-bit samples, edits it in memory and writes it as a PNG
 * through libpng. savePNG checks the geometry, builds the row pointers and calls writeFile, where
 * a libpng error comes back by a long jump; releaseWrite then frees and closes whatever was
 * opened. Filling, copying and canvas changes take 8-bit RGB or RGBA only and clip their
 * rectangles with clipSpan. Sample conversion and resizeCanvas build a new buffer and swap it in
 * at the end, so a failure leaves the image as it was. The static parsers check output names and
 * sizes given as text.
 */
#include "Utils/Classes/CImageFile.h"

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "Core/CMemPool.h"
#include "Core/CSystem.h"

namespace qel {

namespace {

const char* const kImageFileSource = "Sources/Utils/Classes/CImageFile";
// Up to this many rows, savePNG keeps its row pointers on the stack; taller images allocate the
// table.
constexpr int32_t kLocalRows = 8;
constexpr int kCompressionLevel = 7;

CErrorTrace* imageError(int32_t line, const CString& message, const CString& a1, const CString& a2 = CString::empty()) {
    return errorTraceAdd(nullptr, kImageFileSource, line, CString::empty(), message, a1, a2);
}

CErrorTrace* writeError(int32_t line, const CString& fileName, const CString& text) {
    return imageError(line, "@qelstr_utils_tilebake_PNGWriteError PNG file \"%1\" write error: %2.", fileName, text);
}

// Dots per inch to whole pixels per metre, rounded half away from zero.
png_uint_32 pixelsPerMetre(double dpi) {
    // One inch is 0.0254 m, so 72 dpi gives 2834.6 and is stored as 2835.
    const double v = std::round(dpi / 0.0254);
    // Written as a negation so that NaN gives 0 too, like zero and negative values.
    if (!(v > 0.0)) return 0;
    // PNG integers end at 2^31 - 1; the limit also keeps the cast below in range.
    if (v > 2147483647.0) return 2147483647u;
    return static_cast<png_uint_32>(v);
}

// A run of decimal digits up to `maximum`; false for anything else.
bool parseDecimal(const CString& text, int64_t maximum, int32_t& out) {
    // Signs, spaces and empty text are refused, and `out` keeps its value on failure. Leading
    // zeros pass: "0100" reads as 100.
    if (text.isEmpty()) return false;
    int64_t v = 0;
    for (int32_t i = 0; i < text.length(); ++i) {
        const uint32_t c = text.at(i);
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
        // Checked after each digit, so a long run of digits stops before v can overflow 64 bits
        // for the limits used here. With a maximum of 100, "101" fails at its third digit.
        if (v > maximum) return false;
    }
    out = static_cast<int32_t>(v);
    return true;
}

// Clips a span [start, start + length) of a source and of a destination that
// move together to [0, sourceSize) and [0, destSize); false when nothing is left.
bool clipSpan(int64_t& srcStart, int64_t& dstStart, int64_t& length, int64_t sourceSize, int64_t destSize) {
    // The larger overhang below zero moves both starts, so source and destination stay matched.
    // Source 0, destination -3, length 10 and both sizes 5 give a shift of 3: source 3,
    // destination 0, length 7, then cut to the 2 left in the source.
    const int64_t shift = std::max({int64_t(0), -srcStart, -dstStart});
    srcStart += shift;
    dstStart += shift;
    length -= shift;
    // The length can turn negative when a start lies past its end; the return treats that as
    // nothing left.
    length = std::min({length, sourceSize - srcStart, destSize - dstStart});
    return length > 0;
}

// Where content of `oldSize` starts on a canvas of `newSize`; negative crops.
int64_t alignedOffset(int64_t oldSize, int64_t newSize, int32_t align) {
    // Negative aligns to the start, positive to the end and zero centres. Centring 100 on 140
    // gives 20, and on 60 gives -20. An odd difference is cut towards zero: 5 on 8 gives 1.
    if (align < 0) return 0;
    if (align > 0) return newSize - oldSize;
    return (newSize - oldSize) / 2;
}

}  // namespace

// ---------------------------------------------------------------------------
// CImageBytes

bool CImageBytes::resize(int64_t size) {
    // The old bytes go first, so they are lost even when the allocation fails. Size 0 succeeds
    // with a null data pointer.
    clear();
    if (size < 0) return false;
    if (size == 0) return true;
    m_data = static_cast<uint8_t*>(memTryAlloc(static_cast<size_t>(size)));
    if (!m_data) return false;
    m_size = size;
    return true;
}

void CImageBytes::clear() {
    if (m_data) memFree(m_data);
    m_data = nullptr;
    m_size = 0;
}

// Exchanges the buffers without copying bytes. convertSamples and resizeCanvas use it to take over
// a finished buffer once no step can fail any more.
void CImageBytes::swap(CImageBytes& other) {
    uint8_t* d = m_data;
    m_data = other.m_data;
    other.m_data = d;
    const int64_t s = m_size;
    m_size = other.m_size;
    other.m_size = s;
}

// ---------------------------------------------------------------------------
// CImageFile

void CImageFile::destroy() {
    releaseWrite();
    pixels.clear();
    fileName.clear();
    // Cleared after releaseWrite, which may have put a close error here.
    m_errorText.clear();
}

// Works at whatever stage writing stopped, and again after that, because each handle is tested and
// then nulled. False means that the close failed, with the reason in m_errorText.
bool CImageFile::releaseWrite() {
    if (m_pngWrite) png_destroy_write_struct(&m_pngWrite, m_pngInfo ? &m_pngInfo : nullptr);
    m_pngWrite = nullptr;
    m_pngInfo = nullptr;
    bool ok = true;
    if (m_file) {
        // Closing can still report a write failure. The stream is gone either way, so the pointer
        // is nulled after a failure too.
        if (std::fclose(m_file) != 0) {
            m_errorText = std::strerror(errno);
            ok = false;
        }
        m_file = nullptr;
    }
    return ok;
}

// libpng requires that its error handler does not return, hence the jump to the setjmp in
// writeFile. The text is stored first, since the jump itself carries only a number.
void CImageFile::onPNGError(png_struct_def* png, const char* message) {
    CImageFile* self = static_cast<CImageFile*>(png_get_error_ptr(png));
    self->m_errorText = message ? message : "";
    std::longjmp(self->m_errorJump, 1);
}

// Runs between the jump target and the last libpng call; nothing here has a
// destructor, so a jump back from onPNGError skips no clean-up.
CImageFile::WriteResult CImageFile::writeFile(const char* path, uint8_t** rows) {
    // Must come before the create call below, which hands onPNGError to libpng. The jump is valid
    // only while this method is running, so the libpng writing calls all stay inside it. The
    // handles are members rather than locals, so releaseWrite finds them after a jump.
    if (setjmp(m_errorJump)) return WriteResult::pngError;

    m_pngWrite = png_create_write_struct(PNG_LIBPNG_VER_STRING, this, onPNGError, nullptr);
    if (!m_pngWrite) return WriteResult::noWriteStruct;
    m_pngInfo = png_create_info_struct(m_pngWrite);
    if (!m_pngInfo) return WriteResult::noInfoStruct;

    m_file = std::fopen(path, "wb");
    if (!m_file) return WriteResult::noFile;
    std::error_code ec;
    // Set only after the open succeeded, so a file that could not be opened is not removed later.
    // It is true as well for a file that existed before, whose content "wb" has already cut to
    // nothing. With the error code a failed query gives false instead of throwing.
    m_createdRegularFile = std::filesystem::is_regular_file(path, ec);

    png_init_io(m_pngWrite, m_file);
    png_set_compression_level(m_pngWrite, kCompressionLevel);
    png_set_IHDR(m_pngWrite, m_pngInfo, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height),
                 bytesPerChannel * 8, channels == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // The resolution must be set before png_write_info, which writes it out with the header.
    png_set_pHYs(m_pngWrite, m_pngInfo, pixelsPerMetre(resolutionX), pixelsPerMetre(resolutionY), PNG_RESOLUTION_METER);

    png_write_info(m_pngWrite, m_pngInfo);
    // Little-endian samples to the file's big-endian order (16-bit only).
    png_set_swap(m_pngWrite);
    png_write_image(m_pngWrite, rows);
    png_write_end(m_pngWrite, m_pngInfo);
    // The last bytes may still sit in the stream's buffer.
    if (std::fflush(m_file) != 0 || std::ferror(m_file)) png_error(m_pngWrite, std::strerror(errno));
    return WriteResult::done;
}

// Size, sample width and buffer are checked before a file is opened, so a refused image leaves an
// existing file of that name untouched.
CErrorTrace* CImageFile::savePNG() {
    m_errorText.clear();
    releaseWrite();
    // Keeps an earlier save from deciding whether this one removes the file.
    m_createdRegularFile = false;

    if (width <= 0 || height <= 0)
        return writeError(__LINE__, fileName,
                          CString("invalid image size ")
                              .concat(CString::fromInt(width))
                              .concat(" x ")
                              .concat(CString::fromInt(height)));
    if (bytesPerChannel != 1 && bytesPerChannel != 2)
        return writeError(
            __LINE__, fileName,
            CString("unsupported sample size of ").concat(CString::fromInt(bytesPerChannel)).concat(" bytes"));
    const int64_t rowBytes = int64_t(width) * writtenChannels() * bytesPerChannel;
    // The last row needs only its own bytes, not a full stride. Width 10 in 8-bit RGB with stride
    // 32 and height 4 needs 3 * 32 + 30 = 126 bytes, not 128.
    if (rowStride < rowBytes || (height - 1) * int64_t(rowStride) + rowBytes > pixels.size())
        return writeError(__LINE__, fileName, "the pixel buffer does not hold the image");

    uint8_t* localRows[kLocalRows];
    uint8_t** rows = localRows;
    if (height > kLocalRows) rows = static_cast<uint8_t**>(memAlloc(sizeof(uint8_t*) * size_t(height)));
    // The entries point into the pixel buffer, so no samples are copied. The offset is computed in
    // 64 bits because large images pass the 32-bit range.
    for (int32_t i = 0; i < height; ++i) rows[i] = pixels.data() + int64_t(i) * rowStride;

    // The path buffer and the row table live here and not in writeFile, where a jump back from
    // libpng would skip their release.
    const CUtf8Buffer path(fileName);
    const WriteResult result = writeFile(path.c_str(), rows);
    if (rows != localRows) memFree(rows);
    // The file is closed before it may be removed, and a failed close counts as a failed write
    // even when libpng reported none.
    const bool closed = releaseWrite();
    // A partial file is worse than none; devices and pipes are left alone.
    if ((result == WriteResult::pngError || !closed) && m_createdRegularFile) CSystem::removeFile(fileName);
    m_createdRegularFile = false;

    switch (result) {
        case WriteResult::noWriteStruct:
            return imageError(__LINE__,
                              "@qelstr_utils_tilebake_PNGWriteStructError PNG error - unable to create write "
                              "structure, when writing file \"%1\".",
                              fileName);
        case WriteResult::noInfoStruct:
            return imageError(__LINE__,
                              "@qelstr_utils_tilebake_PNGInfoStructError PNG error - unable to create info "
                              "structure, when writing file \"%1\".",
                              fileName);
        case WriteResult::noFile:
            return imageError(__LINE__, "@qelstr_utils_tilebake_FileCreateError File \"%1\" create error.", fileName);
        case WriteResult::pngError:
            return writeError(__LINE__, fileName, m_errorText);
        case WriteResult::done:
            break;
    }
    // A close error left its text in m_errorText, so it is reported like a libpng write error.
    if (!closed) return writeError(__LINE__, fileName, m_errorText);
    return nullptr;
}

CErrorTrace* CImageFile::readClipboardImage() {
    return imageError(__LINE__,
                      "@qelstr_utils_tilebake_NoImageInClipboard There is no image in the clipboard available.",
                      CString::empty());
}

// True when the fields describe rows that really lie inside the buffer; the pixel methods test
// this before they touch memory. It accepts any positive channel count, and rows may carry padding
// at their end.
bool CImageFile::holdsImage() const {
    if (bytesPerChannel != 1 && bytesPerChannel != 2) return false;
    if (width <= 0 || height <= 0 || channels <= 0 || !pixels.data()) return false;
    const int64_t rowBytes = int64_t(width) * channels * bytesPerChannel;
    return rowStride >= rowBytes && (height - 1) * int64_t(rowStride) + rowBytes <= pixels.size();
}

bool CImageFile::holdsImage8() const {
    // Drawing handles one byte per sample in red, green, blue and optional alpha order, so 16-bit
    // images must go through convertTo8Bit first.
    return bytesPerChannel == 1 && (channels == 3 || channels == 4) && holdsImage();
}

// Passes every sample, alpha included, through `convert` into a new buffer without row padding.
// Five RGBA pixels going from 8 to 16 bits change from 20 to 40 bytes a row. False leaves the
// image unchanged.
template <typename F>
bool CImageFile::convertSamples(int32_t newBytesPerChannel, F convert) {
    if (!holdsImage()) return false;
    const int64_t samples = int64_t(width) * channels;
    const int64_t newStride = samples * newBytesPerChannel;
    // rowStride is a 32-bit field, so a wider row could not be described.
    if (newStride > INT32_MAX) return false;
    CImageBytes out;
    if (!out.resize(newStride * height)) return false;

    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* src = pixels.data() + int64_t(y) * rowStride;
        uint8_t* dst = out.data() + int64_t(y) * newStride;
        for (int64_t i = 0; i < samples; ++i) {
            // 16-bit samples are put together byte by byte, low byte first, whatever the machine's
            // own order: bytes 0x34 0x12 read as 0x1234.
            const uint32_t v = bytesPerChannel == 2 ? uint32_t(src[i * 2]) | uint32_t(src[i * 2 + 1]) << 8 : src[i];
            const uint32_t w = convert(v);
            if (newBytesPerChannel == 2) {
                dst[i * 2] = static_cast<uint8_t>(w);
                dst[i * 2 + 1] = static_cast<uint8_t>(w >> 8);
            } else {
                dst[i] = static_cast<uint8_t>(w);
            }
        }
    }
    // The stride and sample size must change together with the buffer, or holdsImage would judge
    // the new bytes by the old layout.
    pixels.swap(out);
    rowStride = static_cast<int32_t>(newStride);
    bytesPerChannel = newBytesPerChannel;
    return true;
}

// An image that is already 8-bit succeeds without a look at its buffer. Otherwise the full range
// maps onto 0 to 255: 65535 gives 255, 128 gives 0 and 129 gives 1.
bool CImageFile::convertTo8Bit() {
    if (bytesPerChannel == 1) return true;
    // v / 257 never lies halfway between two integers, so this rounds it.
    return convertSamples(1, [](uint32_t v) { return (v + 128) / 257; });
}

// Multiplying by 257 repeats the byte in both halves, so 0xAB becomes 0xABAB and 255 becomes
// 65535. convertTo8Bit brings back exactly the value that went in.
bool CImageFile::convertTo16Bit() {
    if (bytesPerChannel == 2) return true;
    return convertSamples(2, [](uint32_t v) { return v * 257; });
}

// Clears pixels whose alpha is below the threshold, given on the 8-bit scale for both sample
// sizes. Images without alpha and thresholds of zero or less succeed with no change.
bool CImageFile::applyAlphaThreshold(int32_t threshold) {
    if (!holdsImage()) return false;
    if (channels != 4 || threshold <= 0) return true;
    // Scaled as convertTo16Bit scales samples: threshold 128 becomes 32896, so 16-bit alpha 32895
    // is cleared and 32896 stays.
    const int64_t limit = bytesPerChannel == 2 ? int64_t(threshold) * 257 : threshold;
    const int32_t pixelBytes = 4 * bytesPerChannel;
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* p = pixels.data() + int64_t(y) * rowStride;
        for (int32_t x = 0; x < width; ++x, p += pixelBytes) {
            const uint32_t alpha = bytesPerChannel == 2 ? uint32_t(p[6]) | uint32_t(p[7]) << 8 : p[3];
            // Colour goes to zero along with alpha, so no hidden colour remains in a transparent
            // pixel.
            if (alpha < limit) std::memset(p, 0, size_t(pixelBytes));
        }
    }
    return true;
}

bool CImageFile::makeColorRow(CImageBytes& out, int32_t count, int32_t channels, uint32_t color) {
    if (count < 0 || (channels != 3 && channels != 4)) return false;
    // The colour is 0xAARRGGBB and the bytes go out as red, green, blue, alpha: 0x80FF0000 gives
    // FF 00 00 80. With three channels the copy below stops before the alpha byte.
    const uint8_t pixel[4] = {uint8_t(color >> 16), uint8_t(color >> 8), uint8_t(color), uint8_t(color >> 24)};
    if (!out.resize(int64_t(count) * channels)) return false;
    for (int32_t i = 0; i < count; ++i) std::memcpy(out.data() + int64_t(i) * channels, pixel, size_t(channels));
    return true;
}

bool CImageFile::fill(uint32_t color) { return holdsImage8() && fillRect(0, 0, width, height, color); }

// Builds one row of the colour and copies it to each line of the clipped rectangle. The colour
// replaces what was there, alpha included; nothing is blended.
bool CImageFile::fillRect(int32_t x, int32_t y, int32_t rectWidth, int32_t rectHeight, uint32_t color) {
    if (!holdsImage8()) return false;
    int64_t x0 = x, y0 = y, w = rectWidth, h = rectHeight;
    int64_t unusedX = x0, unusedY = y0;
    // clipSpan moves two spans at once, so a copy of the start stands in for the source. On a 100
    // wide image, x -5 with width 20 becomes x 0 with width 15. A rectangle wholly outside counts
    // as success.
    if (!clipSpan(unusedX, x0, w, width, width) || !clipSpan(unusedY, y0, h, height, height)) return true;
    CImageBytes row;
    if (!makeColorRow(row, static_cast<int32_t>(w), channels, color)) return false;
    for (int64_t r = y0; r < y0 + h; ++r)
        std::memcpy(pixels.data() + r * rowStride + x0 * channels, row.data(), size_t(row.size()));
    return true;
}

// Copies the part of the rectangle that lies in both images, converting between RGB and RGBA where
// they differ. A rectangle with no such part is a success without change. `background` matters
// only when RGBA goes onto RGB.
bool CImageFile::copyRect(const CImageFile& source, int32_t srcX, int32_t srcY, int32_t dstX, int32_t dstY,
                          int32_t rectWidth, int32_t rectHeight, uint32_t background) {
    if (!holdsImage8() || !source.holdsImage8()) return false;
    int64_t sx = srcX, sy = srcY, dx = dstX, dy = dstY, w = rectWidth, h = rectHeight;
    if (!clipSpan(sx, dx, w, source.width, width) || !clipSpan(sy, dy, h, source.height, height)) return true;

    const int32_t sc = source.channels;
    const int32_t dc = channels;
    // Within one image, rows are taken in the order that reads each before
    // it is overwritten.
    const bool upwards = &source == this && sy < dy;
    for (int64_t i = 0; i < h; ++i) {
        // Moving rows 0 to 9 down by two starts with row 9, which lands on 11; starting with row 0
        // would overwrite row 2 before it was read.
        const int64_t r = upwards ? h - 1 - i : i;
        const uint8_t* s = source.pixels.data() + (sy + r) * source.rowStride + sx * sc;
        uint8_t* d = pixels.data() + (dy + r) * rowStride + dx * dc;
        if (sc == dc) {
            // Within one image the two spans of a row can overlap, which memmove allows and memcpy
            // does not. Such a copy has equal channel counts, so it always takes this branch.
            std::memmove(d, s, size_t(w * dc));
        } else if (dc == 4) {
            for (int64_t k = 0; k < w; ++k, s += 3, d += 4) {
                d[0] = s[0];
                d[1] = s[1];
                d[2] = s[2];
                // A source without alpha is fully opaque.
                d[3] = 255;
            }
        } else {
            // The top byte of the background is ignored, as the destination has no alpha to hold
            // it.
            const uint32_t bg[3] = {(background >> 16) & 0xFF, (background >> 8) & 0xFF, background & 0xFF};
            for (int64_t k = 0; k < w; ++k, s += 4, d += 3) {
                const uint32_t a = s[3];
                // Alpha 255 gives the source and 0 the background. Between them the result is cut
                // down, not rounded: alpha 128 with source 200 over 0 is 25600 / 255, stored as
                // 100.
                for (int c = 0; c < 3; ++c) d[c] = uint8_t(((255 - a) * bg[c] + s[c] * a) / 255);
            }
        }
    }
    return true;
}

// Puts the image on a canvas of the new size and channel count, aligned on each axis by the sign
// of alignX and alignY. A smaller canvas crops. `color` fills the margins when asked, and its RGB
// part is also what transparent pixels blend onto when alpha is dropped.
bool CImageFile::resizeCanvas(int32_t newWidth, int32_t newHeight, int32_t newChannels, uint32_t color, int32_t alignX,
                              int32_t alignY, bool fillMargins) {
    if (!holdsImage8() || newWidth <= 0 || newHeight <= 0 || (newChannels != 3 && newChannels != 4)) return false;
    const int64_t stride = int64_t(newWidth) * newChannels;
    if (stride > INT32_MAX) return false;

    // All work happens on a separate canvas, so a failed allocation or copy leaves this image
    // untouched.
    CImageFile canvas;
    canvas.width = newWidth;
    canvas.height = newHeight;
    canvas.channels = newChannels;
    canvas.rowStride = static_cast<int32_t>(stride);
    if (!canvas.pixels.resize(stride * newHeight)) return false;
    if (fillMargins) {
        if (!canvas.fill(color)) return false;
    } else {
        // Without a fill the margins are zero: black, and transparent where there is alpha.
        std::memset(canvas.pixels.data(), 0, size_t(canvas.pixels.size()));
    }
    // A negative offset crops through the clipping in copyRect. Centring width 100 on 60 gives
    // -20, which keeps source columns 20 to 79.
    const int64_t offsetX = alignedOffset(width, newWidth, alignX);
    const int64_t offsetY = alignedOffset(height, newHeight, alignY);
    // The offsets lie within +-INT32_MAX: both sizes are positive int32.
    if (!canvas.copyRect(*this, 0, 0, static_cast<int32_t>(offsetX), static_cast<int32_t>(offsetY), width, height,
                         color & 0xFFFFFF))
        return false;

    // Nothing can fail from here on; buffer and geometry are replaced together.
    pixels.swap(canvas.pixels);
    width = newWidth;
    height = newHeight;
    channels = newChannels;
    rowStride = canvas.rowStride;
    return true;
}

// Splits a path into folder, base name and extension and checks the quality that goes with the
// format. The outputs are written only on success. "out/v1.2/tile.PNG" gives "out/v1.2/", "tile"
// and ".png".
CErrorTrace* CImageFile::parseOutputFileName(const CString& path, const CString& qualityText, CString& folder,
                                             CString& baseName, CString& extension, int32_t& quality) {
    const int32_t slash = path.findLast("/");
    // The dot is searched in the name alone, so a dot in a folder name is not taken for an
    // extension.
    const CString name = path.substring(slash + 1);
    const int32_t dot = name.findLast(".");
    // A name that is all extension (".png") has none.
    if (dot <= 0)
        return imageError(__LINE__,
                          "@qelstr_utils_CImageFile_FileNameExtInvalid Invalid or unsupported file name extension "
                          "specified in \"%1\".",
                          path);
    const CString ext = name.substring(dot).toLower();
    // Stays at 100 for PNG, whose quality text is not looked at.
    int32_t q = 100;
    if (ext.equals(".webp")) {
        // WebP takes 0 to 100. Empty text fails in parseDecimal, so a quality must be given.
        if (!parseDecimal(qualityText, 100, q))
            return imageError(__LINE__,
                              "@qelstr_utils_CImageFile_WebPQualityInvalid Invalid quality value \"%1\" specified for "
                              "WebP output image format.",
                              qualityText);
    } else if (ext.equals(".jpg") || ext.equals(".jpeg")) {
        // JPEG starts at 1, so 0 is refused here although WebP accepts it.
        if (!parseDecimal(qualityText, 100, q) || q < 1)
            return imageError(__LINE__,
                              "@qelstr_utils_CImageFile_JPGQualityInvalid Invalid quality value \"%1\" specified for "
                              "JPG output image format.",
                              qualityText);
    } else if (!ext.equals(".png")) {
        return imageError(__LINE__,
                          "@qelstr_utils_CImageFile_FileNameExtInvalid Invalid or unsupported file name extension "
                          "specified in \"%1\".",
                          path);
    }
    // The folder keeps its closing slash, so joining the three parts gives the path again, with
    // the extension in lower case.
    folder = path.substring(0, slash + 1);
    baseName = name.substring(0, dot);
    extension = ext;
    quality = q;
    return nullptr;
}

// Reads "WIDTHxHEIGHT" with either case of the x. One side may be 0, as in "800x0", but not both;
// the caller has to handle that zero. The outputs change only on success.
CErrorTrace* CImageFile::parseImageSize(const CString& text, const CString& argName, int32_t& outWidth,
                                        int32_t& outHeight) {
    int32_t x = text.findChar('x');
    const int32_t upper = text.findChar('X');
    // Takes whichever letter comes first. "10X20x30" splits at the X, and the height text "20x30"
    // then fails as a number.
    if (x < 0 || (upper >= 0 && upper < x)) x = upper;
    if (x < 0)
        return imageError(__LINE__,
                          "@qelstr_CImageFile_parseImageSize_ImageSizeInvalid Invalid image size \"%1\" specified in "
                          "the \"%2\" command line argument.",
                          text, argName);
    const CString widthText = text.substring(0, x);
    const CString heightText = text.substring(x + 1);
    int32_t w = 0;
    int32_t h = 0;
    if (!parseDecimal(widthText, INT32_MAX, w))
        return imageError(__LINE__,
                          "@qelstr_CImageFile_parseImageSize_ImageWidthInvalid Invalid image width \"%1\" specified "
                          "in the \"%2\" command line argument.",
                          widthText, argName);
    if (!parseDecimal(heightText, INT32_MAX, h))
        return imageError(__LINE__,
                          "@qelstr_CImageFile_parseImageSize_ImageHeightInvalid Invalid image height \"%1\" "
                          "specified in the \"%2\" command line argument.",
                          heightText, argName);
    if (w == 0 && h == 0)
        return imageError(__LINE__,
                          "@qelstr_CImageFile_parseImageSize_ImageWHBothZero Image height and image width cannot be "
                          "both zero at the same time.",
                          CString::empty());
    outWidth = w;
    outHeight = h;
    return nullptr;
}

// A missing argument is reported on standard output and returned as null, not as an error trace,
// so the caller must test the pointer.
const CArguments::CValue* CImageFile::findArgument(const CArguments& args, const CString& name) {
    const CArguments::CValue* value = args.optional(name);
    if (!value) {
        std::printf("? Argument \"%s\" does not exist.\n", name.toUtf8().c8());
        // Standard output is usually buffered when it goes to a pipe or file; the flush makes the
        // notice appear at once.
        std::fflush(stdout);
    }
    return value;
}

}  // namespace qel
