// Reference pictures: a PNG file read as R,G,B,A rows, the pixels of a
// picture taken that differ from a reference beyond a tolerance, a part of a
// picture, and a picture checked against its reference file.
#pragma once

#include <png.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace hosttest {

// A PNG file as R,G,B,A rows; false when libpng cannot read it.
inline bool readRgbaPng(const std::string& path, std::vector<uint8_t>& rgba, int32_t& width, int32_t& height) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    image.format = PNG_FORMAT_RGBA;
    rgba.assign(PNG_IMAGE_SIZE(image), 0);
    if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) return false;
    width = int32_t(image.width);
    height = int32_t(image.height);
    return true;
}

// Empty when no pixel of two pictures of `width` x `height` differs by more
// than `tolerance` levels in any colour channel; else how many do, where, and
// the first few.
inline std::string pictureDifference(const std::vector<uint8_t>& actual, const std::vector<uint8_t>& expected,
                                     int32_t width, int32_t height, int32_t tolerance) {
    int64_t over = 0;
    int32_t left = width, top = height, right = -1, bottom = -1;
    std::ostringstream first;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            const size_t i = (size_t(y) * size_t(width) + size_t(x)) * 4;
            int32_t worst = 0;
            for (size_t c = 0; c < 3; ++c) worst = std::max(worst, std::abs(actual[i + c] - expected[i + c]));
            if (worst <= tolerance) continue;
            if (over++ < 8) first << " (" << x << "," << y << ") by " << worst;
            left = std::min(left, x), right = std::max(right, x);
            top = std::min(top, y), bottom = std::max(bottom, y);
        }
    if (over == 0) return std::string();
    std::ostringstream out;
    out << over << " pixels differing by more than " << tolerance << " levels, within x " << left << ".." << right
        << ", y " << top << ".." << bottom << "; first:" << first.str();
    return out.str();
}

// The rectangle `x`, `y`, `w` x `h` of a picture `width` pixels wide; empty
// when it does not lie inside the picture.
inline std::vector<uint8_t> cropRgba(const std::vector<uint8_t>& rgba, int32_t width, int32_t x, int32_t y, int32_t w,
                                     int32_t h) {
    std::vector<uint8_t> crop;
    const int32_t height = width > 0 ? int32_t(rgba.size() / 4 / size_t(width)) : 0;
    if (x < 0 || y < 0 || w <= 0 || h <= 0 || x + w > width || y + h > height) return crop;
    for (int32_t row = y; row < y + h; ++row)
        crop.insert(crop.end(), rgba.begin() + (size_t(row) * size_t(width) + size_t(x)) * 4,
                    rgba.begin() + (size_t(row) * size_t(width) + size_t(x + w)) * 4);
    return crop;
}

#if defined(TESK_SNAPSHOT_REFERENCE) && defined(TESK_SNAPSHOT_OUTPUT)
// Empty when a picture taken matches the reference picture `name` within
// `tolerance` levels; else what differs. The picture taken is written beside
// the build output under the same name either way, for
// scripts/update-picture.sh.
inline std::string referenceDifference(const std::string& name, const std::vector<uint8_t>& rgba, int32_t width,
                                       int32_t height, int32_t tolerance = 8) {
    const std::string actual = std::string(TESK_SNAPSHOT_OUTPUT) + "/" + name;
    const std::string reference = std::string(TESK_SNAPSHOT_REFERENCE) + "/" + name;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(width);
    image.height = png_uint_32(height);
    image.format = PNG_FORMAT_RGBA;
    if (rgba.size() != size_t(width) * size_t(height) * 4 ||
        !png_image_write_to_file(&image, actual.c_str(), 0, rgba.data(), 0, nullptr))
        return "the picture taken could not be written to " + actual;
    std::vector<uint8_t> expected;
    int32_t w = 0, h = 0;
    if (!readRgbaPng(reference, expected, w, h) || w != width || h != height) {
        std::ostringstream out;
        out << "no reference of " << width << " x " << height << " in " << reference << "; picture taken: " << actual;
        return out.str();
    }
    const std::string difference = pictureDifference(rgba, expected, width, height, tolerance);
    return difference.empty() ? difference : difference + "\npicture taken: " + actual + "\nreference: " + reference;
}
#endif

}  // namespace hosttest
