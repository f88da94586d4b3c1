// tesk-fontgen: renders the embedded bitmap fonts from the DejaVu faces and
// writes each as a font file and as a resource blob source.
//
//   tesk-fontgen --out-dir <dir> [--faces <dir>]
#include <cstdio>
#include <string>
#include <vector>

#include "BlobSource.h"
#include "Core/CByteBuffer.h"
#include "Core/CDataSet.h"
#include "Core/CErrorTrace.h"
#include "Core/CString.h"
#include "FontFile.h"
#include "Other/CFont.h"

using namespace qel;

namespace {

const char* const kTool = "tesk-fontgen";

// Returns the exit status for a failed run, so that main can report and leave in one statement.
int fail(const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", kTool, message.c_str());
    return 1;
}

bool writeIfChanged(const std::string& path, const std::string& text) {
    return blobWriteFileIfChanged(path, text.data(), text.size());
}

}  // namespace

// Renders, packs, serialises and writes one font after the other, and stops at the first failure;
// files written before it stay in place. The status is 0 on success, 1 on a failure and 2 for bad
// arguments.
int main(int argc, char** argv) {
    std::string outDir, faceDir = kDejaVuDir;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--out-dir" && i + 1 < argc)
            outDir = argv[++i];
        else if (arg == "--faces" && i + 1 < argc)
            faceDir = argv[++i];
        else
            outDir.clear(), i = argc;
    }
    // An unknown option, or one without its value, clears outDir and ends the loop above, so it
    // arrives here just like a missing --out-dir and prints the usage.
    if (outDir.empty()) {
        std::fprintf(stderr, "usage: %s --out-dir <dir> [--faces <dir>]\n", kTool);
        return 2;
    }
    for (const SFontOutput& o : fontOutputs()) {
        SRenderedFont rendered;
        std::string error;
        if (!renderFont(*o.spec, o.style, rendered, error, faceDir)) return fail(error);
        CFont font;
        if (!buildFontDataSet(rendered, font, error)) return fail(o.file + ": " + error);
        CByteBuffer bytes;
        // A non-null trace means failure; its text is converted to UTF-8 for the message.
        if (CErrorTrace* e = CDataSet::saveBuffer(font, bytes)) {
            CString text;
            errorTraceTake(e, text, true);
            const CString u = text.toUtf8();
            return fail(o.file + ": " + std::string(u.c8(), static_cast<size_t>(u.length())));
        }
        const std::vector<uint8_t> payload(bytes.data(), bytes.data() + bytes.size());
        // The .cpp is tried only after the .fnt was written, and both carry the same payload.
        if (!blobWriteFileIfChanged(outDir + "/" + o.file, payload.data(), payload.size()) ||
            !writeIfChanged(outDir + "/" + o.symbol + ".cpp",
                            blobCppSource(payload, o.symbol, kTool, std::string(kFontResourcePrefix) + o.file)))
            return fail("cannot write " + o.file + " into " + outDir);
    }
    return 0;
}
