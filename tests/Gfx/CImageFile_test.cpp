// The PNG image file: written files are read back with libpng's own reader and
// compared sample by sample; failures, the 8/16-bit conversions, the canvas
// operations and the command-line helpers.
#include "Utils/Classes/CImageFile.h"

#include <gtest/gtest.h>
#include <png.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/ErrorText.h"

using qel::CArguments;
using qel::CImageBytes;
using qel::CImageFile;
using qel::CString;

namespace {

// What a PNG file holds, as libpng reads it without transformations.
struct PngContent {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int bitDepth = 0;
    // The defaults of -1 matter because 0 is a real value in libpng: it is greyscale here, no
    // interlacing in interlace and an unknown unit in physUnit. A field that was never filled
    // therefore cannot pass a comparison by accident.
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
    // libpng reports errors by jumping back to this setjmp, so the reading calls have to come
    // after it. A null info stands for a failure of either create call, since info stays null when
    // png is null. In both cases this branch frees the structs, closes the file and returns false.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    // The identity transform leaves samples as stored: 16-bit ones stay big-endian and the bit
    // depth is that of the file. The callers rely on this when they check byte order and row
    // sizes.
    png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_get_IHDR(png, info, &out.width, &out.height, &out.bitDepth, &out.colorType, &out.interlace, nullptr, nullptr);
    // The getter returns 0 when the file has no pHYs chunk. In that case physX, physY and physUnit
    // keep their defaults, so hasPhys has to be checked before they are used.
    out.hasPhys = png_get_pHYs(png, info, &out.physX, &out.physY, &out.physUnit) != 0;
    const size_t rowBytes = png_get_rowbytes(png, info);
    png_bytepp rows = png_get_rows(png, info);
    out.rows.clear();
    // The row memory belongs to the png structs and is released by the destroy call below, so the
    // bytes are copied out first.
    for (png_uint_32 y = 0; y < out.height; ++y) out.rows.emplace_back(rows[y], rows[y] + rowBytes);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return true;
}

// A sample of the test pattern; 16-bit values have different high and low bytes.
uint32_t patternSample(int x, int y, int c, int bytesPerChannel) {
    // Unsigned arithmetic wraps, so large coordinates are fine. In 8 bits a step in x adds 131, in
    // y 5 and in c 3 (each modulo 256), so a swapped channel or a shifted row shows up. The sample
    // at 0, 0, 0 is 0x1234: 8-bit keeps 0x34, and 16-bit gives 4660 x 40503 modulo 65536 = 300, or
    // 0x012C. The odd factor maps different 16-bit inputs to different outputs.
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
    // Padding is counted in bytes, not in pixels or samples. A width of 11 with 3 one-byte
    // channels and padding 5 gives a stride of 38, of which 33 bytes are samples.
    img.rowStride = width * channels * bytesPerChannel + padding;
    // A failed assertion here returns from this helper alone; the calling test carries on with an
    // unfilled image. The cast keeps the size computation in 64 bits.
    ASSERT_TRUE(img.pixels.resize(int64_t(img.rowStride) * height));
    std::memset(img.pixels.data(), 0xEE, size_t(img.pixels.size()));
    for (int y = 0; y < height; ++y) {
        uint8_t* row = img.pixels.data() + int64_t(y) * img.rowStride;
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < channels; ++c) {
                const uint32_t v = patternSample(x, y, c, bytesPerChannel);
                // This is a byte offset within the row. For RGBA with 16-bit samples, x = 2 and c
                // = 1 give (2 x 4 + 1) x 2 = 18, with the low byte at 18 and the high byte at 19.
                const int i = (x * channels + c) * bytesPerChannel;
                row[i] = uint8_t(v);
                if (bytesPerChannel == 2) row[i + 1] = uint8_t(v >> 8);
            }
        }
    }
}

// Gives each test that uses it a fresh temporary folder, which is deleted with all its contents
// afterwards. Tests can therefore reuse plain names such as bad.png without meeting files of
// another test or of a parallel run.
class ImageFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "imagefile-XXXXXX").string();
        // mkdtemp replaces the six X characters in place and returns the same buffer, so the
        // template must be a writable string, and the name has to be copied to m_dir before the
        // local string goes away.
        const char* dir = mkdtemp(pattern.data());
        ASSERT_NE(dir, nullptr);
        m_dir = dir;
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    std::string path(const char* name) const { return m_dir + "/" + name; }

    std::string m_dir;
};

// One image layout to write and the PNG colour type expected for it. The padding is the number of
// unused bytes after the samples of each row.
struct FormatCase {
    const char* name;
    int width, height, channels, bytesPerChannel, padding;
    int colorType;
};

// Each layout goes through fillPattern, savePNG and readPng, and is then compared with
// patternSample, which is computed anew from the coordinates. Neither the writer's buffer nor a
// reference file takes part in the comparison.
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
        // An empty message stands for success. It is asserted, since reading the file back would
        // say nothing useful after a failed write.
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
            // The row length in the file must be that of the samples alone. For the padded 8-bit
            // case this is 33 bytes against a stride of 38, so padding must not reach the file.
            ASSERT_EQ(png.rows[y].size(), size_t(fc.width * fc.channels * fc.bytesPerChannel));
            for (int x = 0; x < fc.width; ++x) {
                for (int c = 0; c < fc.channels; ++c) {
                    const uint32_t want = patternSample(x, y, c, fc.bytesPerChannel);
                    const uint8_t* s = &png.rows[y][size_t((x * fc.channels + c) * fc.bytesPerChannel)];
                    // The file holds the high byte first, while fillPattern stored the low byte
                    // first. Assembling the value here in file order thus also proves that the
                    // writer swapped the bytes.
                    const uint32_t got = fc.bytesPerChannel == 2 ? uint32_t(s[0]) << 8 | s[1] : s[0];
                    // Every mismatch is counted, but just the first five are printed, so a totally
                    // wrong image does not flood the log. The counter is raised only when the
                    // values differ, because && stops at the first false operand.
                    if (got != want && ++mismatches <= 5)
                        ADD_FAILURE() << "sample x " << x << " y " << y << " c " << c << ": " << got << " != " << want;
                }
            }
        }
        EXPECT_EQ(mismatches, 0);
    }
}

// Uses hand-written bytes instead of the pattern, so that the expected file bytes can be read
// directly: 34 12 in memory has to become 12 34 in the file. The swap must not be done in place on
// the caller's buffer.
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

// Resolutions are given in pixels per inch and stored per metre, rounded to the nearest integer:
// 72 / 0.0254 = 2834.6 gives 2835, 96 gives 3779.5 and so 3780, and 300 gives 11811. The case with
// two different values shows that x and y are not mixed up.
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
        // For 72 x 72 the fields are left alone, so the first case checks the resolution a new
        // object starts with.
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

// The first image is much larger and has another format, so a header left over from it would be
// noticed. Saving the small image twice from the same object shows that a successful save leaves
// the object ready for another one.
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
    // takeAll returns the message followed by its location text, so the two parts are cut apart by
    // the length of the expected message and checked separately.
    const std::string all = qeltest::takeAll(img.savePNG());
    const std::string message = "File \"" + file + "\" create error.\n";
    ASSERT_EQ(all.substr(0, message.size()), message);
    // One location line, of this source and without an object name.
    const std::string location = all.substr(message.size());
    // rfind with start position 0 can match at the very beginning only, which makes this a prefix
    // test. What follows the prefix is left open, so the test does not depend on the position
    // inside the source.
    EXPECT_EQ(location.rfind("Sources/Utils/Classes/CImageFile( ", 0), 0u) << location;
    EXPECT_EQ(location.find(" // "), std::string::npos) << location;
    EXPECT_EQ(std::count(location.begin(), location.end(), '\n'), 1) << location;
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_FALSE(std::filesystem::exists(path("no-such-folder")));
}

// Writes to the Linux device /dev/full fail with ENOSPC although opening it succeeds. This tests
// errors that appear after the file is open, at two different moments depending on the image size.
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
        // The top byte of the generator's state is used, because the low bits of a power-of-two
        // congruential generator repeat after short periods and would compress well. The fixed
        // seed gives the same bytes on every run. The large image has 300 x 200 x 8 = 480000 bytes
        // of samples.
        for (int64_t i = 0; i < img.pixels.size(); ++i) {
            seed = seed * 1103515245u + 12345u;
            img.pixels.data()[i] = uint8_t(seed >> 24);
        }
        img.fileName = "/dev/full";
        EXPECT_EQ(qeltest::takeMessage(img.savePNG()), "PNG file \"/dev/full\" write error: " + sc.text + ".");
        // Only regular files are removed after a failure.
        EXPECT_TRUE(std::filesystem::exists("/dev/full"));

        // The object is usable again after the failure.
        const std::string file = path("after-full.png");
        // The same object is saved again to a normal path. An error that left libpng or file state
        // behind in the object would surface here.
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
    // One pixel above the limit in a single row keeps the buffer small. The stride and buffer size
    // agree with the width, so the layout is consistent and the refusal comes from libpng, as the
    // expected text shows.
    img.width = PNG_USER_WIDTH_MAX + 1;
    img.height = 1;
    img.channels = 3;
    img.rowStride = img.width * 3;
    ASSERT_TRUE(img.pixels.resize(img.rowStride));
    std::memset(img.pixels.data(), 0, size_t(img.rowStride));
    const std::string file = path("too-wide.png");
    img.fileName = file.c_str();
    EXPECT_EQ(qeltest::takeMessage(img.savePNG()), "PNG file \"" + file + "\" write error: Invalid IHDR data.");
    // The file was created before the failure and is removed again.
    EXPECT_FALSE(std::filesystem::exists(file));
}

// A file size limit makes the system refuse writes beyond it, as a full disk
// would; the limit is set in a child process, which reports the message of
// savePNG through a pipe.
TEST_F(ImageFileTest, FailedWriteRemovesThePartialFile) {
    // The text is the reason expected inside the message; it differs with the moment at which the
    // write fails.
    struct SizeCase {
        const char* name;
        int width, height;
        std::string text;
    };
    // The small image fails when the buffered bytes are flushed, the large one
    // while libpng writes.
    const SizeCase cases[] = {{"small", 4, 4, std::strerror(EFBIG)}, {"large", 300, 200, "Write Error"}};
    // Even the small image cannot fit below the limit set in the child: 4 x 4 pixels of 8 bytes
    // are 128 bytes of noise, against 100 bytes allowed for the file.
    for (const SizeCase& sc : cases) {
        SCOPED_TRACE(sc.name);
        const std::string file = path("partial.png");
        // An older file of the same name is replaced, so it goes too.
        std::FILE* old = std::fopen(file.c_str(), "wb");
        ASSERT_NE(old, nullptr);
        std::fputs("old", old);
        std::fclose(old);

        CImageFile img;
        fillPattern(img, sc.width, sc.height, 4, 2, 0);
        uint32_t seed = 777;
        for (int64_t i = 0; i < img.pixels.size(); ++i) {
            seed = seed * 1103515245u + 12345u;
            img.pixels.data()[i] = uint8_t(seed >> 24);
        }
        img.fileName = file.c_str();

        int fds[2];
        // The pipe has to exist before the fork, so that both processes hold its ends.
        ASSERT_EQ(pipe(fds), 0);
        // The size limit applies to the process that sets it and could not be raised again without
        // privileges, because the hard limit is lowered too. A child confines it, so the remaining
        // tests can still write their files.
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(fds[0]);
            // By default this signal ends the process when a write passes the limit. Once it is
            // ignored, the write fails with EFBIG instead, and savePNG gets an error that it can
            // report.
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit = {100, 100};
            // Exit codes of the child: 0 means that the partial file is gone, 1 that it is still
            // there, and 2 that the setup or the pipe failed and the result says nothing about
            // savePNG.
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(2);
            const std::string message = qeltest::takeMessage(img.savePNG());
            const bool removed = !std::filesystem::exists(file);
            // The file size limit does not apply to pipes, so the message gets through even when
            // it is longer than 100 bytes.
            if (write(fds[1], message.data(), message.size()) != ssize_t(message.size())) _exit(2);
            // _exit skips exit handlers and the flushing of stdio buffers. A normal exit could
            // print test output inherited from the parent a second time.
            _exit(removed ? 0 : 1);
        }
        // The parent must give up its copy of the writing end. Otherwise the read loop below would
        // never see the end of the data and would wait forever.
        close(fds[1]);
        std::string message;
        char buf[256];
        // Reads until the child's end is closed, which happens at the latest when the child exits.
        // Draining the pipe before waitpid means that the child cannot be stuck on a full pipe
        // while the parent waits for it.
        for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) message.append(buf, size_t(n));
        close(fds[0]);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the partial file is still there";
        EXPECT_EQ(message, "PNG file \"" + file + "\" write error: " + sc.text + ".");
        EXPECT_FALSE(std::filesystem::exists(file));
    }
}

// Each case breaks one rule of the layout, and savePNG has to notice it before it opens the file.
// This order matters: a late check could destroy an existing file of the same name for an image
// that cannot be written.
TEST_F(ImageFileTest, InvalidLayoutsFailBeforeAFileIsCreated) {
    struct LayoutCase {
        const char* name;
        int width, height, channels, bytesPerChannel, stride;
        int64_t bufferBytes;
    };
    // The other numbers are kept plausible so that the named defect is what counts. With 3-byte
    // samples, 4 x 3 x 3 = 36 and 36 x 4 = 144 fit together; the low stride of 12 stands against a
    // row of 16 bytes, although the buffer of 64 would hold four such rows; the short buffer has
    // 127 of 128 bytes.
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
        // The check keeps memset away from the pointer of an empty buffer, which need not be
        // valid.
        if (lc.bufferBytes > 0) std::memset(img.pixels.data(), 0, size_t(lc.bufferBytes));
        const std::string file = path("bad.png");
        img.fileName = file.c_str();
        const std::string message = qeltest::takeMessage(img.savePNG());
        const std::string head = "PNG file \"" + file + "\" write error: ";
        // Only the fixed beginning of the message is compared, so the wording of the individual
        // reasons may change freely.
        EXPECT_EQ(message.substr(0, head.size()), head) << message;
        EXPECT_FALSE(std::filesystem::exists(file));
    }
}

// The 8-bit value is v / 257 rounded to the nearest integer. The table sits on both sides of the
// rounding steps: 385 / 257 = 1.498 gives 1 and 386 / 257 = 1.502 gives 2, while 65406 gives 254
// and 65407 gives 255. Simply taking the high byte would turn 386 into 1.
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
    // Four bytes of padding make the old stride 22 for nine samples. The result has to be packed,
    // with a stride of 9 and 18 bytes in all, so the second row moves to a new place.
    img.rowStride = n * 2 + 4;
    ASSERT_TRUE(img.pixels.resize(int64_t(img.rowStride) * 2));
    std::memset(img.pixels.data(), 0xEE, size_t(img.pixels.size()));
    for (int y = 0; y < 2; ++y) {
        for (int i = 0; i < n; ++i) {
            // The second row holds the values in reverse order. If it were read or written at a
            // wrong row offset, the values would not match.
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

// Each sample is multiplied by 257, which repeats the byte in both halves: 128 becomes 0x8080 and
// 255 becomes 65535, so full scale stays full scale. The result is packed as well: 2 x 3 x 2 = 12
// bytes per row, without the two bytes of padding.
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
    // The round trip is exact because v x 257 divided by 257 leaves no remainder, so rounding has
    // nothing to change. The 12 bytes are compared as one run, which is possible because both
    // conversions drop padding.
    EXPECT_EQ(std::memcmp(img.pixels.data(), samples, 12), 0);
}

// The buffer is one byte short of 4 rows of 32 bytes. The refusal must leave the format fields and
// the buffer size as they were, since a half-updated image would describe samples it does not
// hold.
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

// ---------------------------------------------------------------------------
// Canvas operations

// The bytes of one pixel of an 8-bit image.
std::vector<uint8_t> pixelAt(const CImageFile& img, int x, int y) {
    // The x offset counts channels as bytes, so this holds for 8-bit images only. The coordinates
    // are not checked.
    const uint8_t* p = img.pixels.data() + int64_t(y) * img.rowStride + int64_t(x) * img.channels;
    return std::vector<uint8_t>(p, p + img.channels);
}

// Padding bytes are included, so comparing two such copies also reveals writes between the rows.
std::vector<uint8_t> bufferOf(const CImageFile& img) {
    return std::vector<uint8_t>(img.pixels.data(), img.pixels.data() + img.pixels.size());
}

// colour 0xAARRGGBB as the bytes of a pixel with `channels` samples.
std::vector<uint8_t> colorPixel(uint32_t color, int channels) {
    // The alpha byte sits at the top of the colour but comes last in the pixel: 0x80102030 becomes
    // 10 20 30 80 for four channels and 10 20 30 for three.
    std::vector<uint8_t> p = {uint8_t(color >> 16), uint8_t(color >> 8), uint8_t(color)};
    if (channels == 4) p.push_back(uint8_t(color >> 24));
    return p;
}

// A source pixel converted to `channels` samples as copyRect and resizeCanvas do.
std::vector<uint8_t> convertedPixel(const std::vector<uint8_t>& s, int channels, uint32_t background) {
    // With equal channel counts the pixel is copied as it is, alpha included, and the background
    // plays no part. Going from three to four channels adds an opaque alpha of 255.
    if (int(s.size()) == channels) return s;
    if (channels == 4) return {s[0], s[1], s[2], 255};
    std::vector<uint8_t> d(3);
    for (int c = 0; c < 3; ++c) {
        const uint32_t bg = (background >> (16 - 8 * c)) & 0xFF;
        // Both products are added before one truncating division. Sample 200 with alpha 128 over
        // 10 gives (127 x 10 + 200 x 128) / 255 = 26870 / 255 = 105; dividing each product by
        // itself would give 4 + 100 = 104. The background's own alpha is not used.
        d[size_t(c)] = uint8_t(((255 - s[3]) * bg + s[size_t(c)] * uint32_t(s[3])) / 255);
    }
    return d;
}

TEST(ImageFileCanvas, ClipboardImageIsNeverAvailable) {
    EXPECT_EQ(qeltest::takeMessage(CImageFile::readClipboardImage()), "There is no image in the clipboard available.");
}

// The same row object is used throughout, so its size has to follow each request: 8 bytes, then 9,
// then 0. A count of zero is valid, whereas a negative count or a channel count of 2 is refused.
TEST(ImageFileCanvas, MakeColorRowWritesTheColourInSampleOrder) {
    CImageBytes row;
    ASSERT_TRUE(CImageFile::makeColorRow(row, 2, 4, 0x80102030));
    EXPECT_EQ(std::vector<uint8_t>(row.data(), row.data() + row.size()),
              (std::vector<uint8_t>{0x10, 0x20, 0x30, 0x80, 0x10, 0x20, 0x30, 0x80}));
    ASSERT_TRUE(CImageFile::makeColorRow(row, 3, 3, 0x80102030));
    EXPECT_EQ(std::vector<uint8_t>(row.data(), row.data() + row.size()),
              (std::vector<uint8_t>{0x10, 0x20, 0x30, 0x10, 0x20, 0x30, 0x10, 0x20, 0x30}));
    ASSERT_TRUE(CImageFile::makeColorRow(row, 0, 3, 0));
    EXPECT_EQ(row.size(), 0);
    EXPECT_FALSE(CImageFile::makeColorRow(row, -1, 3, 0));
    EXPECT_FALSE(CImageFile::makeColorRow(row, 2, 2, 0));
}

// The threshold is given on the 8-bit scale and multiplied by 257 for 16-bit samples: 128 becomes
// 32896, so 32895 is cleared and 32896 stays. The comparison is strict, and a threshold of 0 or
// less clears nothing. An image without alpha is accepted and left alone.
TEST(ImageFileCanvas, AlphaThresholdClearsPixelsBelowIt) {
    struct Case {
        const char* name;
        int channels, bytesPerChannel, threshold;
        uint32_t alphas[4];
        bool cleared[4];
    };
    const Case cases[] = {
        {"8-bit", 4, 1, 128, {0, 127, 128, 255}, {true, true, false, false}},
        {"16-bit scales the threshold", 4, 2, 128, {0, 128 * 257 - 1, 128 * 257, 65535}, {true, true, false, false}},
        {"16-bit top", 4, 2, 255, {65534, 65535, 255, 0}, {true, false, true, true}},
        {"threshold 0", 4, 1, 0, {0, 1, 2, 3}, {false, false, false, false}},
        {"negative threshold", 4, 2, -5, {0, 1, 2, 3}, {false, false, false, false}},
        {"RGB has no alpha", 3, 1, 200, {0, 0, 0, 0}, {false, false, false, false}},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        CImageFile img;
        fillPattern(img, 4, 2, tc.channels, tc.bytesPerChannel, 3);
        const int pb = tc.channels * tc.bytesPerChannel;
        std::vector<uint8_t> want;
        for (int y = 0; y < 2; ++y) {
            for (int x = 0; x < 4 && tc.channels == 4; ++x) {
                // Alpha is the fourth sample, so it starts three samples into the pixel. Its bytes
                // are stored low byte first, as in fillPattern.
                uint8_t* a = img.pixels.data() + y * img.rowStride + x * pb + 3 * tc.bytesPerChannel;
                a[0] = uint8_t(tc.alphas[x]);
                if (tc.bytesPerChannel == 2) a[1] = uint8_t(tc.alphas[x] >> 8);
            }
        }
        want = bufferOf(img);
        // The expectation is built from the whole buffer: a cleared pixel loses its colour as well
        // as its alpha, and the other pixels and the three padding bytes per row stay as they are.
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 4; ++x)
                if (tc.cleared[x]) std::fill_n(want.begin() + y * img.rowStride + x * pb, pb, 0);
        ASSERT_TRUE(img.applyAlphaThreshold(tc.threshold));
        EXPECT_EQ(bufferOf(img), want);
    }
}

// The rectangle is cut to the image, and x1 and y1 are exclusive. A start of -2 with width 4
// covers columns 0 and 1. Negative sizes are empty rather than mirrored. In the extreme size case,
// 1 + INT_MAX does not fit a 32-bit int, so clipping must not depend on such a sum.
TEST(ImageFileCanvas, FillRectIsClippedToTheImage) {
    struct Case {
        const char* name;
        int x, y, w, h;
        int x0, y0, x1, y1;  // the pixels that change
    };
    const Case cases[] = {
        {"inside", 1, 1, 2, 2, 1, 1, 3, 3},
        {"whole image", 0, 0, 5, 4, 0, 0, 5, 4},
        {"over the top left", -2, -3, 4, 5, 0, 0, 2, 2},
        {"over the bottom right", 3, 2, 10, 10, 3, 2, 5, 4},
        {"around the image", -100, -100, 300, 300, 0, 0, 5, 4},
        {"beyond the right", 5, 0, 3, 3, 0, 0, 0, 0},
        {"above the top", 0, -3, 3, 3, 0, 0, 0, 0},
        {"zero width", 2, 2, 0, 2, 0, 0, 0, 0},
        {"negative size", 4, 3, -2, -2, 0, 0, 0, 0},
        {"extreme start", INT_MIN, INT_MIN, INT_MAX, INT_MAX, 0, 0, 0, 0},
        {"extreme size", 1, 2, INT_MAX, INT_MAX, 1, 2, 5, 4},
    };
    for (int channels : {3, 4}) {
        for (const Case& tc : cases) {
            SCOPED_TRACE(std::string(tc.name) + (channels == 3 ? " RGB" : " RGBA"));
            CImageFile img;
            fillPattern(img, 5, 4, channels, 1, 2);
            CImageFile before;
            fillPattern(before, 5, 4, channels, 1, 2);
            const uint32_t color = 0xC0A0B0D0;
            // A rectangle that covers nothing is still a success; false is kept for images that
            // cannot be worked on.
            ASSERT_TRUE(img.fillRect(tc.x, tc.y, tc.w, tc.h, color));
            for (int y = 0; y < 4; ++y) {
                for (int x = 0; x < 5; ++x) {
                    const bool inside = x >= tc.x0 && x < tc.x1 && y >= tc.y0 && y < tc.y1;
                    EXPECT_EQ(pixelAt(img, x, y), inside ? colorPixel(color, channels) : pixelAt(before, x, y))
                        << "x " << x << " y " << y;
                }
                // The padding after each row is untouched.
                EXPECT_EQ(img.pixels.data()[y * img.rowStride + 5 * channels], 0xEE);
            }
        }
    }
}

TEST(ImageFileCanvas, FillCoversEveryRow) {
    CImageFile img;
    fillPattern(img, 3, 9, 3, 1, 1);
    ASSERT_TRUE(img.fill(0x00123456));
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 3; ++x) EXPECT_EQ(pixelAt(img, x, y), colorPixel(0x123456, 3)) << x << "," << y;
}

// The copied block is clipped against source and destination together, and clipping one start
// shifts the other. A source start of (-2, -1) with a destination of (0, 0) first writes pixel (2,
// 1), which comes from source pixel (0, 0). Likewise a destination of (-1, -2) with a source of
// (1, 1) puts source pixel (2, 3) at (0, 0).
TEST(ImageFileCanvas, CopyRectConvertsAndClips) {
    struct Case {
        const char* name;
        int srcChannels, dstChannels;
        int sx, sy, dx, dy, w, h;
        int cx0, cy0, cx1, cy1;  // destination pixels that change
    };
    // Source 6 x 5, destination 4 x 4.
    const Case cases[] = {
        {"RGB to RGB", 3, 3, 1, 1, 0, 0, 3, 2, 0, 0, 3, 2},
        {"RGBA to RGBA", 4, 4, 2, 0, 1, 2, 2, 2, 1, 2, 3, 4},
        {"RGB to RGBA sets alpha", 3, 4, 0, 0, 0, 0, 4, 4, 0, 0, 4, 4},
        {"RGBA to RGB blends", 4, 3, 1, 0, 1, 1, 3, 3, 1, 1, 4, 4},
        {"beyond the destination", 4, 3, 0, 0, 2, 3, 10, 10, 2, 3, 4, 4},
        {"beyond the source", 3, 4, 4, 3, 0, 0, 10, 10, 0, 0, 2, 2},
        {"negative destination", 4, 4, 1, 1, -1, -2, 4, 4, 0, 0, 3, 2},
        {"negative source", 4, 3, -2, -1, 0, 0, 4, 4, 2, 1, 4, 4},
        {"no overlap", 3, 3, 0, 0, 4, 0, 2, 2, 0, 0, 0, 0},
        {"negative size", 3, 3, 0, 0, 0, 0, -2, 3, 0, 0, 0, 0},
        {"extreme", 4, 4, INT_MIN, 0, 0, 0, INT_MAX, 2, 0, 0, 0, 0},
    };
    const uint32_t background = 0xFF405060;
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        CImageFile src;
        // The two images have different sizes and paddings, so using the stride of one for the
        // other would show as wrong pixels.
        fillPattern(src, 6, 5, tc.srcChannels, 1, 1);
        CImageFile dst;
        fillPattern(dst, 4, 4, tc.dstChannels, 1, 3);
        const std::vector<uint8_t> before = bufferOf(dst);
        CImageFile original;
        fillPattern(original, 4, 4, tc.dstChannels, 1, 3);
        ASSERT_TRUE(dst.copyRect(src, tc.sx, tc.sy, tc.dx, tc.dy, tc.w, tc.h, background));
        for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < 4; ++x) {
                const bool inside = x >= tc.cx0 && x < tc.cx1 && y >= tc.cy0 && y < tc.cy1;
                // Undoing the destination offset and adding the source offset finds the source
                // pixel. This holds for clipped copies too, because clipping leaves the distance
                // between the two positions unchanged.
                const std::vector<uint8_t> want =
                    inside
                        ? convertedPixel(pixelAt(src, x - tc.dx + tc.sx, y - tc.dy + tc.sy), tc.dstChannels, background)
                        : pixelAt(original, x, y);
                EXPECT_EQ(pixelAt(dst, x, y), want) << "x " << x << " y " << y;
            }
        }
    }
}

TEST(ImageFileCanvas, CopyRectBlendUsesIntegerDivision) {
    struct Case {
        uint8_t sample, alpha, background;
        uint8_t want;
    };
    // Full alpha returns the sample (99) and zero alpha the background (77). The step below full
    // alpha still lets one unit of a white background through: (1 x 255 + 0) / 255 = 1.
    const Case cases[] = {
        {254, 128, 0, 127},  // 127.5 is cut, not rounded
        {1, 200, 0, 0},      // 0.78 too
        {200, 128, 10, 105}, {0, 0, 77, 77}, {99, 255, 200, 99}, {255, 1, 0, 1}, {0, 254, 255, 1},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(int(tc.sample));
        CImageFile src;
        fillPattern(src, 1, 1, 4, 1, 0);
        const uint8_t px[4] = {tc.sample, tc.sample, tc.sample, tc.alpha};
        std::memcpy(src.pixels.data(), px, 4);
        CImageFile dst;
        fillPattern(dst, 1, 1, 3, 1, 0);
        // The background value is repeated in all three channels, as is the sample, so one
        // expected number serves for the whole pixel.
        const uint32_t bg = uint32_t(tc.background) << 16 | uint32_t(tc.background) << 8 | tc.background;
        ASSERT_TRUE(dst.copyRect(src, 0, 0, 0, 0, 1, 1, bg));
        EXPECT_EQ(pixelAt(dst, 0, 0), (std::vector<uint8_t>{tc.want, tc.want, tc.want}));
    }
}

// The 4 x 4 blocks overlap within the 6 x 6 image, and the shifts go both forwards and backwards.
// Moving right by 2, columns 2 and 3 are source and destination at once; a plain left-to-right
// copy would read pixels that it had already replaced. No single copying direction suits all four
// shifts.
TEST(ImageFileCanvas, CopyRectWithinOneImageReadsBeforeItWrites) {
    struct Case {
        int sx, sy, dx, dy;
    };
    for (const Case& tc : {Case{0, 0, 1, 1}, Case{1, 1, 0, 0}, Case{0, 0, 2, 0}, Case{2, 0, 0, 0}}) {
        SCOPED_TRACE(std::to_string(tc.dx - tc.sx) + "," + std::to_string(tc.dy - tc.sy));
        CImageFile img;
        fillPattern(img, 6, 6, 4, 1, 0);
        CImageFile original;
        // An untouched twin with the same pattern supplies the expected pixels, as the source area
        // of img may be overwritten by then.
        fillPattern(original, 6, 6, 4, 1, 0);
        ASSERT_TRUE(img.copyRect(img, tc.sx, tc.sy, tc.dx, tc.dy, 4, 4, 0));
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                EXPECT_EQ(pixelAt(img, tc.dx + x, tc.dy + y), pixelAt(original, tc.sx + x, tc.sy + y)) << x << "," << y;
    }
}

// The sign of the alignment decides: negative keeps the content at the left or top, zero centres
// it and positive puts it at the right or bottom, whatever the size of the number. The offset is
// new size minus old size, or half of it when centred: width 4 to 7 gives 3 at the right and 3 / 2
// = 1 in the centre. When cropping it is negative, so 4 to 2 gives -2 or -1.
TEST(ImageFileCanvas, ResizeCanvasPlacesTheContentByItsAlignment) {
    struct Case {
        const char* name;
        int oldChannels, newWidth, newHeight, newChannels, alignX, alignY;
        bool fill;
        int offsetX, offsetY;  // where the old top left pixel lands
    };
    // The old image is 4 x 3.
    const Case cases[] = {
        {"pad left top", 3, 7, 6, 3, -1, -1, true, 0, 0},
        {"pad centre", 3, 7, 6, 3, 0, 0, true, 1, 1},
        {"pad right bottom", 3, 7, 6, 3, 1, 1, true, 3, 3},
        {"pad mixed", 4, 7, 6, 4, 1, -1, true, 3, 0},
        {"pad without fill", 4, 6, 5, 4, 0, 5, false, 1, 2},
        {"crop left top", 3, 2, 2, 3, -1, -1, true, 0, 0},
        {"crop centre", 4, 2, 1, 4, 0, 0, true, -1, -1},
        {"crop right bottom", 3, 2, 2, 3, 3, 3, false, -2, -1},
        {"crop x, pad y", 4, 2, 5, 4, 1, 0, true, -2, 1},
        {"same size", 3, 4, 3, 3, 1, 1, true, 0, 0},
        {"RGB to RGBA", 3, 6, 3, 4, 0, 0, true, 1, 0},
        {"RGBA to RGB blends over the colour", 4, 5, 4, 3, -1, 1, true, 0, 1},
        {"RGBA to RGB without fill", 4, 3, 3, 3, 1, 0, false, -1, 0},
    };
    // The colour has two uses: it fills the margin, and it is the background when RGBA content is
    // blended into RGB. The second use applies even when the margin is not filled.
    const uint32_t color = 0x80C08040;
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        CImageFile img;
        fillPattern(img, 4, 3, tc.oldChannels, 1, 2);
        CImageFile original;
        fillPattern(original, 4, 3, tc.oldChannels, 1, 2);
        ASSERT_TRUE(img.resizeCanvas(tc.newWidth, tc.newHeight, tc.newChannels, color, tc.alignX, tc.alignY, tc.fill));
        EXPECT_EQ(img.width, tc.newWidth);
        EXPECT_EQ(img.height, tc.newHeight);
        EXPECT_EQ(img.channels, tc.newChannels);
        EXPECT_EQ(img.bytesPerChannel, 1);
        // The new rows are packed, so the two bytes of padding in the old image disappear even
        // when the size stays the same.
        EXPECT_EQ(img.rowStride, tc.newWidth * tc.newChannels);
        ASSERT_EQ(img.pixels.size(), int64_t(img.rowStride) * tc.newHeight);
        // Without filling, the margin has to be zero bytes in all channels, not leftover memory.
        const std::vector<uint8_t> margin =
            tc.fill ? colorPixel(color, tc.newChannels) : std::vector<uint8_t>(size_t(tc.newChannels), 0);
        for (int y = 0; y < tc.newHeight; ++y) {
            for (int x = 0; x < tc.newWidth; ++x) {
                // Maps the new pixel back into the old image; coordinates outside 4 x 3 belong to
                // the margin.
                const int ox = x - tc.offsetX;
                const int oy = y - tc.offsetY;
                const bool old = ox >= 0 && ox < 4 && oy >= 0 && oy < 3;
                const std::vector<uint8_t> want =
                    old ? convertedPixel(pixelAt(original, ox, oy), tc.newChannels, color) : margin;
                EXPECT_EQ(pixelAt(img, x, y), want) << "x " << x << " y " << y;
            }
        }
    }
}

// The operations return false before they touch anything, for an unsuitable image as well as for
// an impossible target. The buffers are compared whole afterwards.
TEST(ImageFileCanvas, RefusesImagesTheyCannotWorkOn) {
    struct Case {
        const char* name;
        int width, height, channels, bytesPerChannel;
        int64_t bufferBytes;
    };
    const Case cases[] = {
        {"16-bit", 3, 3, 4, 2, 72},       {"zero width", 0, 3, 3, 1, 27},   {"zero height", 3, 0, 3, 1, 27},
        {"two channels", 3, 3, 2, 1, 18}, {"buffer short", 3, 3, 3, 1, 26}, {"no buffer", 3, 3, 3, 1, 0},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        CImageFile img;
        img.width = tc.width;
        img.height = tc.height;
        img.channels = tc.channels;
        img.bytesPerChannel = tc.bytesPerChannel;
        // The stride is computed for a width of 3 even in the zero width case, so the zero
        // dimension is the only thing wrong there.
        img.rowStride = 3 * tc.channels * tc.bytesPerChannel;
        ASSERT_TRUE(img.pixels.resize(tc.bufferBytes));
        if (tc.bufferBytes > 0) std::memset(img.pixels.data(), 0x5A, size_t(tc.bufferBytes));
        const std::vector<uint8_t> before = bufferOf(img);
        CImageFile good;
        fillPattern(good, 3, 3, 3, 1, 0);
        const std::vector<uint8_t> goodBefore = bufferOf(good);

        EXPECT_FALSE(img.fill(0xFFFFFFFF));
        EXPECT_FALSE(img.fillRect(0, 0, 2, 2, 0xFFFFFFFF));
        EXPECT_FALSE(img.copyRect(good, 0, 0, 0, 0, 2, 2, 0));
        // The unsuitable image is tried as destination and as source, because copyRect has to
        // check both before it writes to the valid one.
        EXPECT_FALSE(good.copyRect(img, 0, 0, 0, 0, 2, 2, 0));
        EXPECT_FALSE(img.resizeCanvas(5, 5, 4, 0xFFFFFFFF, 0, 0, true));
        EXPECT_EQ(bufferOf(img), before);
        EXPECT_EQ(bufferOf(good), goodBefore);
        EXPECT_EQ(img.width, tc.width);
        EXPECT_EQ(img.channels, tc.channels);
        // The threshold works on any sample size and channel count.
        if (tc.bytesPerChannel == 1 && tc.channels != 2) {
            // The cases left by the condition have a zero dimension or a buffer that is too small,
            // and these the threshold has to refuse as well.
            EXPECT_FALSE(img.applyAlphaThreshold(10));
            EXPECT_EQ(bufferOf(img), before);
        }
    }

    // A good image with an impossible target.
    CImageFile img;
    fillPattern(img, 3, 3, 3, 1, 0);
    const std::vector<uint8_t> before = bufferOf(img);
    EXPECT_FALSE(img.resizeCanvas(0, 4, 3, 0, 0, 0, true));
    EXPECT_FALSE(img.resizeCanvas(4, -1, 3, 0, 0, 0, true));
    EXPECT_FALSE(img.resizeCanvas(4, 4, 2, 0, 0, 0, true));
    // A row of INT_MAX pixels with four channels needs more bytes than a 32-bit stride can
    // express, so the target is refused instead of wrapping round to a small allocation.
    EXPECT_FALSE(img.resizeCanvas(INT_MAX, 1, 4, 0, 0, 0, true));
    EXPECT_EQ(bufferOf(img), before);
    EXPECT_EQ(img.width, 3);
}

// ---------------------------------------------------------------------------
// Command-line helpers

TEST(ImageFileCommandLine, ParseOutputFileName) {
    // The folder keeps its trailing slash, and the extension is returned with its dot in lower
    // case. The name is split at its last dot, so c.d.JPG gives c.d and .jpg, and a dot inside the
    // folder does not count. A name made of an extension alone is refused.
    struct Case {
        const char* path;
        const char* quality;
        const char* error;  // null for success
        const char* folder;
        const char* base;
        const char* ext;
        int32_t want;
    };
    // PNG ignores the quality text and reports 100, even for an empty text or 5. WebP accepts 0 to
    // 100, while JPG refuses 0 and accepts 1. The whole text has to be a number, so 9a fails, and
    // so does a value too large for 32 bits.
    const Case cases[] = {
        {"out/dir/img.png", "", nullptr, "out/dir/", "img", ".png", 100},
        {"img.PNG", "5", nullptr, "", "img", ".png", 100},
        {"a.b/c.d.JPG", "85", nullptr, "a.b/", "c.d", ".jpg", 85},
        {"/abs/x.jpeg", "1", nullptr, "/abs/", "x", ".jpeg", 1},
        {"x.webp", "0", nullptr, "", "x", ".webp", 0},
        {"x.webp", "100", nullptr, "", "x", ".webp", 100},
        {"x.webp", "101", "Invalid quality value \"101\" specified for WebP output image format.", "", "", "", 0},
        {"x.webp", "-1", "Invalid quality value \"-1\" specified for WebP output image format.", "", "", "", 0},
        {"x.webp", "", "Invalid quality value \"\" specified for WebP output image format.", "", "", "", 0},
        {"x.jpg", "0", "Invalid quality value \"0\" specified for JPG output image format.", "", "", "", 0},
        {"x.jpeg", "9a", "Invalid quality value \"9a\" specified for JPG output image format.", "", "", "", 0},
        {"x.jpg", "99999999999", "Invalid quality value \"99999999999\" specified for JPG output image format.", "", "",
         "", 0},
        {"x.gif", "50", "Invalid or unsupported file name extension specified in \"x.gif\".", "", "", "", 0},
        {"noext", "50", "Invalid or unsupported file name extension specified in \"noext\".", "", "", "", 0},
        {"dir.png/noext", "50", "Invalid or unsupported file name extension specified in \"dir.png/noext\".", "", "",
         "", 0},
        {"dir/.png", "50", "Invalid or unsupported file name extension specified in \"dir/.png\".", "", "", "", 0},
        {"dir/", "50", "Invalid or unsupported file name extension specified in \"dir/\".", "", "", "", 0},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(std::string(tc.path) + " " + tc.quality);
        // The outputs start with values that no successful case produces. This shows both that
        // success overwrites all four and that failure leaves them alone.
        CString folder = "f?", base = "b?", ext = "e?";
        int32_t quality = -7;
        const std::string message =
            qeltest::takeMessage(CImageFile::parseOutputFileName(tc.path, tc.quality, folder, base, ext, quality));
        if (tc.error) {
            EXPECT_EQ(message, tc.error);
            // Outputs are kept on failure.
            EXPECT_TRUE(folder.equals("f?") && base.equals("b?") && ext.equals("e?"));
            EXPECT_EQ(quality, -7);
        } else {
            EXPECT_EQ(message, "");
            EXPECT_EQ(qeltest::utf8(folder), tc.folder);
            EXPECT_EQ(qeltest::utf8(base), tc.base);
            EXPECT_EQ(qeltest::utf8(ext), tc.ext);
            EXPECT_EQ(quality, tc.want);
        }
    }
}

// The text is split at the first x in either case, and the rest is taken as the height, so 10x1x2
// complains about 1x2. Digits alone are accepted: signs, blanks, fractions and hexadecimal forms
// fail, and 0X20 means 0 by 20. One side may be zero, but not both, and 2147483647 is the largest
// value.
TEST(ImageFileCommandLine, ParseImageSize) {
    struct Case {
        const char* text;
        const char* error;  // null for success
        int32_t width, height;
    };
    const Case cases[] = {
        {"640x480", nullptr, 640, 480},
        {"0X20", nullptr, 0, 20},
        {"20x0", nullptr, 20, 0},
        {"2147483647x1", nullptr, 2147483647, 1},
        {"0x0", "Image height and image width cannot be both zero at the same time.", 0, 0},
        {"640", "Invalid image size \"640\" specified in the \"size\" command line argument.", 0, 0},
        {"", "Invalid image size \"\" specified in the \"size\" command line argument.", 0, 0},
        {"x10", "Invalid image width \"\" specified in the \"size\" command line argument.", 0, 0},
        {"-5x10", "Invalid image width \"-5\" specified in the \"size\" command line argument.", 0, 0},
        {"2147483648x1", "Invalid image width \"2147483648\" specified in the \"size\" command line argument.", 0, 0},
        {" 5x10", "Invalid image width \" 5\" specified in the \"size\" command line argument.", 0, 0},
        {"10x", "Invalid image height \"\" specified in the \"size\" command line argument.", 0, 0},
        {"10x1x2", "Invalid image height \"1x2\" specified in the \"size\" command line argument.", 0, 0},
        {"5x0x14", "Invalid image height \"0x14\" specified in the \"size\" command line argument.", 0, 0},
        {"5x1.5", "Invalid image height \"1.5\" specified in the \"size\" command line argument.", 0, 0},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.text);
        // Both start at -1, which no accepted size contains, so an error that had already stored
        // the width would be noticed.
        int32_t w = -1, h = -1;
        const std::string message = qeltest::takeMessage(CImageFile::parseImageSize(tc.text, "size", w, h));
        EXPECT_EQ(message, tc.error ? tc.error : "");
        EXPECT_EQ(w, tc.error ? -1 : tc.width);
        EXPECT_EQ(h, tc.error ? -1 : tc.height);
    }
}

// An argument that was declared but not given and one that was never declared are treated alike:
// the result is null and one line goes to standard output. A found argument prints nothing.
TEST(ImageFileCommandLine, FindArgumentReportsAMissingOne) {
    CArguments args("tool", "A test tool.");
    args.addOptional('q', "quality", CArguments::kInt, "Quality.");
    args.addOptional('s', "size", CArguments::kFileName, "Size.");
    const char* argv[] = {"tool", "--quality=80"};
    // The first entry is the program name, so the count of 2 covers one real argument. The command
    // line is set and checked before values are looked up.
    args.setCommandLine(2, argv);
    ASSERT_EQ(qeltest::takeMessage(args.check()), "");

    testing::internal::CaptureStdout();
    const CArguments::CValue* quality = CImageFile::findArgument(args, "quality");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_NE(quality, nullptr);
    EXPECT_EQ(quality->intValue, 80);

    for (const char* name : {"size", "undeclared"}) {
        // Google Test allows one capture of standard output at a time. Each capture therefore has
        // to be ended by reading its text before the next pass of the loop starts another.
        testing::internal::CaptureStdout();
        EXPECT_EQ(CImageFile::findArgument(args, name), nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string("? Argument \"") + name + "\" does not exist.\n");
    }
}

}  // namespace
