#include "Utils/Classes/CImageFile.h"

#include <png.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "Core/CMemPool.h"
#include "Core/CSystem.h"

namespace qel {

namespace {

const char* const kSource = "Sources/Utils/Classes/CImageFile";
constexpr int32_t kLocalRows = 8;
constexpr int kCompressionLevel = 7;

CErrorTrace* imageError(int32_t line, const CString& message, const CString& a1, const CString& a2 = CString::empty()) {
    return errorTraceAdd(nullptr, kSource, line, CString::empty(), message, a1, a2);
}

CErrorTrace* writeError(int32_t line, const CString& fileName, const CString& text) {
    return imageError(line, "@qelstr_utils_tilebake_PNGWriteError PNG file \"%1\" write error: %2.", fileName, text);
}

// Dots per inch to whole pixels per metre, rounded half away from zero.
png_uint_32 pixelsPerMetre(double dpi) {
    const double v = std::round(dpi / 0.0254);
    if (!(v > 0.0)) return 0;
    if (v > 2147483647.0) return 2147483647u;
    return static_cast<png_uint_32>(v);
}

}  // namespace

// ---------------------------------------------------------------------------
// CImageBytes

bool CImageBytes::resize(int64_t size) {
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
    m_errorText.clear();
}

bool CImageFile::releaseWrite() {
    if (m_pngWrite) png_destroy_write_struct(&m_pngWrite, m_pngInfo ? &m_pngInfo : nullptr);
    m_pngWrite = nullptr;
    m_pngInfo = nullptr;
    bool ok = true;
    if (m_file) {
        if (std::fclose(m_file) != 0) {
            m_errorText = std::strerror(errno);
            ok = false;
        }
        m_file = nullptr;
    }
    return ok;
}

void CImageFile::onPNGError(png_struct_def* png, const char* message) {
    CImageFile* self = static_cast<CImageFile*>(png_get_error_ptr(png));
    self->m_errorText = message ? message : "";
    std::longjmp(self->m_errorJump, 1);
}

// Runs between the jump target and the last libpng call; nothing here has a
// destructor, so a jump back from onPNGError skips no clean-up.
CImageFile::WriteResult CImageFile::writeFile(const char* path, uint8_t** rows) {
    if (setjmp(m_errorJump)) return WriteResult::pngError;

    m_pngWrite = png_create_write_struct(PNG_LIBPNG_VER_STRING, this, onPNGError, nullptr);
    if (!m_pngWrite) return WriteResult::noWriteStruct;
    m_pngInfo = png_create_info_struct(m_pngWrite);
    if (!m_pngInfo) return WriteResult::noInfoStruct;

    m_file = std::fopen(path, "wb");
    if (!m_file) return WriteResult::noFile;

    png_init_io(m_pngWrite, m_file);
    png_set_compression_level(m_pngWrite, kCompressionLevel);
    png_set_IHDR(m_pngWrite, m_pngInfo, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height),
                 bytesPerChannel * 8, channels == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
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

CErrorTrace* CImageFile::savePNG() {
    m_errorText.clear();
    releaseWrite();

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
    if (rowStride < rowBytes || (height - 1) * int64_t(rowStride) + rowBytes > pixels.size())
        return writeError(__LINE__, fileName, "the pixel buffer does not hold the image");

    uint8_t* localRows[kLocalRows];
    uint8_t** rows = localRows;
    if (height > kLocalRows) rows = static_cast<uint8_t**>(memAlloc(sizeof(uint8_t*) * size_t(height)));
    for (int32_t i = 0; i < height; ++i) rows[i] = pixels.data() + int64_t(i) * rowStride;

    const CUtf8Buffer path(fileName);
    const WriteResult result = writeFile(path.c_str(), rows);
    if (rows != localRows) memFree(rows);
    const bool closed = releaseWrite();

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
    if (!closed) return writeError(__LINE__, fileName, m_errorText);
    return nullptr;
}

template <typename F>
bool CImageFile::convertSamples(int32_t newBytesPerChannel, F convert) {
    if (bytesPerChannel != 1 && bytesPerChannel != 2) return false;
    if (width <= 0 || height <= 0 || channels <= 0) return false;
    const int64_t samples = int64_t(width) * channels;
    const int64_t oldRowBytes = samples * bytesPerChannel;
    if (rowStride < oldRowBytes || (height - 1) * int64_t(rowStride) + oldRowBytes > pixels.size()) return false;
    const int64_t newStride = samples * newBytesPerChannel;
    if (newStride > INT32_MAX) return false;
    CImageBytes out;
    if (!out.resize(newStride * height)) return false;

    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* src = pixels.data() + int64_t(y) * rowStride;
        uint8_t* dst = out.data() + int64_t(y) * newStride;
        for (int64_t i = 0; i < samples; ++i) {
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
    pixels.swap(out);
    rowStride = static_cast<int32_t>(newStride);
    bytesPerChannel = newBytesPerChannel;
    return true;
}

bool CImageFile::convertTo8Bit() {
    if (bytesPerChannel == 1) return true;
    // v / 257 never lies halfway between two integers, so this rounds it.
    return convertSamples(1, [](uint32_t v) { return (v + 128) / 257; });
}

bool CImageFile::convertTo16Bit() {
    if (bytesPerChannel == 2) return true;
    return convertSamples(2, [](uint32_t v) { return v * 257; });
}

}  // namespace qel
