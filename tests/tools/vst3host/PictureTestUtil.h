// Reference pictures: a PNG file read as R,G,B,A rows, and the pixels of a
// picture taken that differ from a reference beyond a tolerance.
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

}  // namespace hosttest
