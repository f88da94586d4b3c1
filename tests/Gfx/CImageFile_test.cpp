// The PNG image file: written files are read back with libpng's own reader and
// compared sample by sample; failures, and the 8/16-bit conversions.
#include "Utils/Classes/CImageFile.h"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/ErrorText.h"

using qel::CImageFile;

namespace {

// What a PNG file holds, as libpng reads it without transformations.
struct PngContent {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int bitDepth = 0;
    int colorType = -1;
    int interlace = -1;
    bool hasPhys = false;
    png_uint_32 physX = 0;
    png_uint_32 physY = 0;
    int physUnit = -1;
    // Rows as stored in the file: 16-bit samples big-endian.
    std::vector<std::vector<uint8_t>> rows;
};

// False when libpng cannot read the file.
bool readPng(const std::string& path, PngContent& out) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_get_IHDR(png, info, &out.width, &out.height, &out.bitDepth, &out.colorType, &out.interlace, nullptr, nullptr);
    out.hasPhys = png_get_pHYs(png, info, &out.physX, &out.physY, &out.physUnit) != 0;
    const size_t rowBytes = png_get_rowbytes(png, info);
    png_bytepp rows = png_get_rows(png, info);
    out.rows.clear();
    for (png_uint_32 y = 0; y < out.height; ++y) out.rows.emplace_back(rows[y], rows[y] + rowBytes);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return true;
}

// A sample of the test pattern; 16-bit values have different high and low bytes.
uint32_t patternSample(int x, int y, int c, int bytesPerChannel) {
    const uint32_t v = uint32_t(x) * 131u + uint32_t(y) * 2053u + uint32_t(c) * 4099u + 0x1234u;
    return bytesPerChannel == 2 ? (v * 40503u) & 0xFFFFu : v & 0xFFu;
}

// Fills the image with the pattern, little-endian samples; the bytes between
// the end of a row and the stride are 0xEE.
void fillPattern(CImageFile& img, int width, int height, int channels, int bytesPerChannel, int padding) {
    img.width = width;
    img.height = height;
    img.channels = channels;
    img.bytesPerChannel = bytesPerChannel;
    img.rowStride = width * channels * bytesPerChannel + padding;
    ASSERT_TRUE(img.pixels.resize(int64_t(img.rowStride) * height));
    std::memset(img.pixels.data(), 0xEE, size_t(img.pixels.size()));
    for (int y = 0; y < height; ++y) {
        uint8_t* row = img.pixels.data() + int64_t(y) * img.rowStride;
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < channels; ++c) {
                const uint32_t v = patternSample(x, y, c, bytesPerChannel);
                const int i = (x * channels + c) * bytesPerChannel;
                row[i] = uint8_t(v);
                if (bytesPerChannel == 2) row[i + 1] = uint8_t(v >> 8);
            }
        }
    }
}

class ImageFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "imagefile-XXXXXX").string();
        const char* dir = mkdtemp(pattern.data());
        ASSERT_NE(dir, nullptr);
        m_dir = dir;
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    std::string path(const char* name) const { return m_dir + "/" + name; }

    std::string m_dir;
};

struct FormatCase {
    const char* name;
    int width, height, channels, bytesPerChannel, padding;
    int colorType;
};

TEST_F(ImageFileTest, WritesEverySampleOfEachFormat) {
    const FormatCase cases[] = {
        {"rgb8", 7, 5, 3, 1, 0, PNG_COLOR_TYPE_RGB},
        {"rgba8", 6, 4, 4, 1, 0, PNG_COLOR_TYPE_RGB_ALPHA},
        {"rgb16", 5, 6, 3, 2, 0, PNG_COLOR_TYPE_RGB},
        {"rgba16", 9, 3, 4, 2, 0, PNG_COLOR_TYPE_RGB_ALPHA},
        // Rows beyond the pointers kept on the stack, and padded strides.
        {"rgb8-tall-padded", 11, 37, 3, 1, 5, PNG_COLOR_TYPE_RGB},
        {"rgba16-tall-padded", 3, 9, 4, 2, 6, PNG_COLOR_TYPE_RGB_ALPHA},
        {"single-pixel", 1, 1, 4, 2, 0, PNG_COLOR_TYPE_RGB_ALPHA},
    };
    for (const FormatCase& fc : cases) {
        SCOPED_TRACE(fc.name);
        CImageFile img;
        fillPattern(img, fc.width, fc.height, fc.channels, fc.bytesPerChannel, fc.padding);
        const std::string file = path((std::string(fc.name) + ".png").c_str());
        img.fileName = file.c_str();
        ASSERT_EQ(qeltest::takeMessage(img.savePNG()), "");

        PngContent png;
        ASSERT_TRUE(readPng(file, png));
        EXPECT_EQ(png.width, png_uint_32(fc.width));
        EXPECT_EQ(png.height, png_uint_32(fc.height));
        EXPECT_EQ(png.bitDepth, fc.bytesPerChannel * 8);
        EXPECT_EQ(png.colorType, fc.colorType);
        EXPECT_EQ(png.interlace, PNG_INTERLACE_NONE);
        ASSERT_EQ(png.rows.size(), size_t(fc.height));
        int mismatches = 0;
        for (int y = 0; y < fc.height; ++y) {
            ASSERT_EQ(png.rows[y].size(), size_t(fc.width * fc.channels * fc.bytesPerChannel));
            for (int x = 0; x < fc.width; ++x) {
                for (int c = 0; c < fc.channels; ++c) {
                    const uint32_t want = patternSample(x, y, c, fc.bytesPerChannel);
                    const uint8_t* s = &png.rows[y][size_t((x * fc.channels + c) * fc.bytesPerChannel)];
                    const uint32_t got = fc.bytesPerChannel == 2 ? uint32_t(s[0]) << 8 | s[1] : s[0];
                    if (got != want && ++mismatches <= 5)
                        ADD_FAILURE() << "sample x " << x << " y " << y << " c " << c << ": " << got << " != " << want;
                }
            }
        }
        EXPECT_EQ(mismatches, 0);
    }
}

TEST_F(ImageFileTest, SixteenBitSamplesAreStoredBigEndian) {
    CImageFile img;
    img.width = 1;
    img.height = 1;
    img.channels = 3;
    img.bytesPerChannel = 2;
    img.rowStride = 6;
    ASSERT_TRUE(img.pixels.resize(6));
    const uint8_t samples[6] = {0x34, 0x12, 0xCD, 0xAB, 0x01, 0x00};  // 0x1234, 0xABCD, 0x0001
    std::memcpy(img.pixels.data(), samples, 6);
    const std::string file = path("order.png");
    img.fileName = file.c_str();
    ASSERT_EQ(qeltest::takeMessage(img.savePNG()), "");

    PngContent png;
    ASSERT_TRUE(readPng(file, png));
    ASSERT_EQ(png.rows.size(), 1u);
    const std::vector<uint8_t> want = {0x12, 0x34, 0xAB, 0xCD, 0x00, 0x01};
    EXPECT_EQ(png.rows[0], want);
    // The buffer itself is left as it was.
    EXPECT_EQ(std::memcmp(img.pixels.data(), samples, 6), 0);
}

TEST_F(ImageFileTest, WritesResolutionAsPixelsPerMetre) {
    struct ResolutionCase {
        double x, y;
        png_uint_32 wantX, wantY;
    };
    const ResolutionCase cases[] = {
        {72.0, 72.0, 2835, 2835},
        {96.0, 96.0, 3780, 3780},
        {72.0, 300.0, 2835, 11811},
    };
    for (const ResolutionCase& rc : cases) {
        SCOPED_TRACE(rc.x);
        CImageFile img;
        fillPattern(img, 2, 2, 3, 1, 0);
        if (rc.x != 72.0 || rc.y != 72.0) {
            img.resolutionX = rc.x;
            img.resolutionY = rc.y;
        }
        const std::string file = path("res.png");
        img.fileName = file.c_str();
        ASSERT_EQ(qeltest::takeMessage(img.savePNG()), "");
        PngContent png;
        ASSERT_TRUE(readPng(file, png));
        ASSERT_TRUE(png.hasPhys);
        EXPECT_EQ(png.physX, rc.wantX);
        EXPECT_EQ(png.physY, rc.wantY);
        EXPECT_EQ(png.physUnit, PNG_RESOLUTION_METER);
    }
}

TEST_F(ImageFileTest, ReplacesAnExistingFileAndCanWriteAgain) {
    const std::string file = path("again.png");
    CImageFile big;
    fillPattern(big, 40, 40, 4, 2, 0);
    big.fileName = file.c_str();
    ASSERT_EQ(qeltest::takeMessage(big.savePNG()), "");

    CImageFile small;
    fillPattern(small, 2, 3, 3, 1, 0);
    small.fileName = file.c_str();
    ASSERT_EQ(qeltest::takeMessage(small.savePNG()), "");
    ASSERT_EQ(qeltest::takeMessage(small.savePNG()), "");
    PngContent png;
    ASSERT_TRUE(readPng(file, png));
    EXPECT_EQ(png.width, 2u);
    EXPECT_EQ(png.height, 3u);
    EXPECT_EQ(png.bitDepth, 8);
}

TEST_F(ImageFileTest, MissingFolderFailsWithoutCreatingAFile) {
    CImageFile img;
    fillPattern(img, 3, 3, 3, 1, 0);
    const std::string file = path("no-such-folder/out.png");
    img.fileName = file.c_str();
    const std::string all = qeltest::takeAll(img.savePNG());
    const std::string message = "File \"" + file + "\" create error.\n";
    ASSERT_EQ(all.substr(0, message.size()), message);
    // One location line, of this source and without an object name.
    const std::string location = all.substr(message.size());
    EXPECT_EQ(location.rfind("Sources/Utils/Classes/CImageFile( ", 0), 0u) << location;
    EXPECT_EQ(location.find(" // "), std::string::npos) << location;
    EXPECT_EQ(std::count(location.begin(), location.end(), '\n'), 1) << location;
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_FALSE(std::filesystem::exists(path("no-such-folder")));
}

TEST_F(ImageFileTest, FullDiskFailsWithAWriteError) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    struct SizeCase {
        const char* name;
        int width, height;
        std::string text;
    };
    // A small file fails when its buffered bytes are flushed (the system's
    // text), a large one while libpng writes (libpng's text).
    const SizeCase cases[] = {{"small", 2, 2, std::strerror(ENOSPC)}, {"large", 300, 200, "Write Error"}};
    for (const SizeCase& sc : cases) {
        SCOPED_TRACE(sc.name);
        CImageFile img;
        fillPattern(img, sc.width, sc.height, 4, 2, 0);
        // Noise, so that the compressed rows stay large.
        uint32_t seed = 12345;
        for (int64_t i = 0; i < img.pixels.size(); ++i) {
            seed = seed * 1103515245u + 12345u;
            img.pixels.data()[i] = uint8_t(seed >> 24);
        }
        img.fileName = "/dev/full";
        EXPECT_EQ(qeltest::takeMessage(img.savePNG()), "PNG file \"/dev/full\" write error: " + sc.text + ".");

        // The object is usable again after the failure.
        const std::string file = path("after-full.png");
        img.fileName = file.c_str();
        EXPECT_EQ(qeltest::takeMessage(img.savePNG()), "");
        PngContent png;
        EXPECT_TRUE(readPng(file, png));
    }
}

TEST_F(ImageFileTest, LibpngErrorIsReportedWithItsText) {
    // libpng refuses widths above its user limit while setting the header,
    // after the file was created.
    CImageFile img;
    img.width = PNG_USER_WIDTH_MAX + 1;
    img.height = 1;
    img.channels = 3;
    img.rowStride = img.width * 3;
    ASSERT_TRUE(img.pixels.resize(img.rowStride));
    std::memset(img.pixels.data(), 0, size_t(img.rowStride));
    const std::string file = path("too-wide.png");
    img.fileName = file.c_str();
    EXPECT_EQ(qeltest::takeMessage(img.savePNG()), "PNG file \"" + file + "\" write error: Invalid IHDR data.");
    // What was written stays.
    EXPECT_TRUE(std::filesystem::exists(file));
}

TEST_F(ImageFileTest, InvalidLayoutsFailBeforeAFileIsCreated) {
    struct LayoutCase {
        const char* name;
        int width, height, channels, bytesPerChannel, stride;
        int64_t bufferBytes;
    };
    const LayoutCase cases[] = {
        {"zero width", 0, 4, 3, 1, 12, 48},
        {"zero height", 4, 0, 3, 1, 12, 48},
        {"negative width", -4, 4, 3, 1, 12, 48},
        {"negative height", 4, -4, 3, 1, 12, 48},
        {"zero-byte samples", 4, 4, 3, 0, 12, 48},
        {"3-byte samples", 4, 4, 3, 3, 36, 144},
        {"stride below the row", 4, 4, 4, 1, 12, 64},
        {"buffer one byte short", 4, 4, 4, 2, 32, 127},
        {"empty buffer", 4, 4, 3, 1, 12, 0},
        // Any count other than 3 is written as RGBA: a one-channel buffer
        // does not hold such rows.
        {"one channel", 4, 4, 1, 1, 4, 16},
    };
    for (const LayoutCase& lc : cases) {
        SCOPED_TRACE(lc.name);
        CImageFile img;
        img.width = lc.width;
        img.height = lc.height;
        img.channels = lc.channels;
        img.bytesPerChannel = lc.bytesPerChannel;
        img.rowStride = lc.stride;
        ASSERT_TRUE(img.pixels.resize(lc.bufferBytes));
        if (lc.bufferBytes > 0) std::memset(img.pixels.data(), 0, size_t(lc.bufferBytes));
        const std::string file = path("bad.png");
        img.fileName = file.c_str();
        const std::string message = qeltest::takeMessage(img.savePNG());
        const std::string head = "PNG file \"" + file + "\" write error: ";
        EXPECT_EQ(message.substr(0, head.size()), head) << message;
        EXPECT_FALSE(std::filesystem::exists(file));
    }
}

TEST(ImageFileConvert, To8BitRoundsAndPacksTheRows) {
    struct Case {
        uint16_t in;
        uint8_t out;
    };
    const Case cases[] = {{65535, 255}, {32896, 128}, {128, 0},     {0, 0},      {257, 1},
                          {385, 1},     {386, 2},     {65406, 254}, {65407, 255}};
    const int n = int(sizeof(cases) / sizeof(cases[0]));
    CImageFile img;
    img.width = n;
    img.height = 2;
    img.channels = 1;
    img.bytesPerChannel = 2;
    img.rowStride = n * 2 + 4;
    ASSERT_TRUE(img.pixels.resize(int64_t(img.rowStride) * 2));
    std::memset(img.pixels.data(), 0xEE, size_t(img.pixels.size()));
    for (int y = 0; y < 2; ++y) {
        for (int i = 0; i < n; ++i) {
            const uint16_t v = y == 0 ? cases[i].in : cases[n - 1 - i].in;
            img.pixels.data()[y * img.rowStride + i * 2] = uint8_t(v);
            img.pixels.data()[y * img.rowStride + i * 2 + 1] = uint8_t(v >> 8);
        }
    }
    ASSERT_TRUE(img.convertTo8Bit());
    EXPECT_EQ(img.bytesPerChannel, 1);
    EXPECT_EQ(img.rowStride, n);
    ASSERT_EQ(img.pixels.size(), int64_t(n) * 2);
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(img.pixels.data()[i], cases[i].out) << "from " << cases[i].in;
        EXPECT_EQ(img.pixels.data()[n + i], cases[n - 1 - i].out) << "row 1, from " << cases[n - 1 - i].in;
    }

    // Already 8-bit: nothing changes.
    const uint8_t* before = img.pixels.data();
    ASSERT_TRUE(img.convertTo8Bit());
    EXPECT_EQ(img.pixels.data(), before);
    EXPECT_EQ(img.rowStride, n);
}

TEST(ImageFileConvert, To16BitScalesEverySample) {
    CImageFile img;
    img.width = 2;
    img.height = 2;
    img.channels = 3;
    img.rowStride = 8;  // 6 bytes of samples and 2 of padding
    ASSERT_TRUE(img.pixels.resize(16));
    const uint8_t in[16] = {255, 0, 1, 128, 2, 254, 0xEE, 0xEE, 7, 8, 9, 10, 11, 12, 0xEE, 0xEE};
    std::memcpy(img.pixels.data(), in, 16);
    ASSERT_TRUE(img.convertTo16Bit());
    EXPECT_EQ(img.bytesPerChannel, 2);
    EXPECT_EQ(img.rowStride, 12);
    ASSERT_EQ(img.pixels.size(), 24);
    const uint8_t samples[12] = {255, 0, 1, 128, 2, 254, 7, 8, 9, 10, 11, 12};
    for (int i = 0; i < 12; ++i) {
        const uint8_t* s = img.pixels.data() + i * 2;
        EXPECT_EQ(uint32_t(s[0]) | uint32_t(s[1]) << 8, samples[i] * 257u) << "sample " << i;
    }
    EXPECT_EQ(img.pixels.data()[0] | img.pixels.data()[1] << 8, 65535);

    const uint8_t* before = img.pixels.data();
    ASSERT_TRUE(img.convertTo16Bit());
    EXPECT_EQ(img.pixels.data(), before);

    // And back: every 8-bit value survives the round trip.
    ASSERT_TRUE(img.convertTo8Bit());
    EXPECT_EQ(std::memcmp(img.pixels.data(), samples, 12), 0);
}

TEST(ImageFileConvert, RefusesABufferThatDoesNotHoldTheImage) {
    CImageFile img;
    img.width = 4;
    img.height = 4;
    img.channels = 4;
    img.bytesPerChannel = 2;
    img.rowStride = 32;
    ASSERT_TRUE(img.pixels.resize(32 * 4 - 1));
    EXPECT_FALSE(img.convertTo8Bit());
    EXPECT_EQ(img.bytesPerChannel, 2);
    EXPECT_EQ(img.rowStride, 32);
    EXPECT_EQ(img.pixels.size(), 32 * 4 - 1);
}

}  // namespace
