// tesk-imagesetgen: draws the embedded image sets and writes them.
//
//   tesk-imagesetgen --out-dir <dir>
//
// Writes <dir>/<name>.is (the image-set file) and <dir>/tesk_res_is_<name>.cpp
// (the blob as tesk_add_resource takes it) for every set; files whose content
// is unchanged are left alone.
#include <cstdio>
#include <string>

#include "ImageSets.h"

int main(int argc, char** argv) {
    std::string outDir;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--out-dir" && i + 1 < argc && outDir.empty()) {
            outDir = argv[++i];
        } else {
            outDir.clear();
            break;
        }
    }
    if (outDir.empty()) {
        std::fprintf(stderr, "usage: tesk-imagesetgen --out-dir <dir>\n");
        return 1;
    }
    std::string error;
    if (!qel::writeImageSetFiles(outDir, error)) {
        std::fprintf(stderr, "tesk-imagesetgen: error: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
