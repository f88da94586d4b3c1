// tesk-desccompiler: compiles a description source into the compiled form.
//
//   tesk-desccompiler <source.xml> -o <out.bin> [--cpp <out.cpp> --symbol <name>]
//                     [--depfile <out.d>]
//
// --cpp writes a C++ source defining `const unsigned char <name>[]`: the
// resource blob (u32 little-endian size, then the compiled bytes).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "BlobSource.h"
#include "DescSource.h"

namespace {

// Turns one description source into compiled bytes and, on request, into a C++ source and a
// dependency rule. The whole command line is checked before the source is opened; then loading,
// compiling and writing follow in that order, and a failed step ends the run, leaving files
// already written in place. The exit code is 2 for a bad command line, 1 for a failed load,
// compile or write, and 0 otherwise.
int usage() {
    std::fprintf(stderr,
                 "usage: tesk-desccompiler <source.xml> -o <out.bin> [--cpp <out.cpp> --symbol <name>] "
                 "[--depfile <out.d>]\n");
    return 2;
}

std::string escapeDep(const std::string& path) {
    std::string r;
    for (char c : path) {
        if (c == ' ') r += '\\';
        r += c;
    }
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    std::string source, output, cpp, symbol, depfile;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Moves i past the option's value so that the loop does not read it as an argument; false
        // when the option comes last.
        auto value = [&](std::string& into) {
            if (i + 1 >= argc) return false;
            into = argv[++i];
            return true;
        };
        if (a == "-o") {
            if (!value(output)) return usage();
        } else if (a == "--cpp") {
            if (!value(cpp)) return usage();
        } else if (a == "--symbol") {
            if (!value(symbol)) return usage();
        } else if (a == "--depfile") {
            if (!value(depfile)) return usage();
        } else if (!a.empty() && a[0] != '-' && source.empty()) {
            source = a;
        } else {
            return usage();
        }
    }
    // --cpp and --symbol go together: the comparison is true when just one of them is empty.
    if (source.empty() || output.empty() || (cpp.empty() != symbol.empty())) return usage();
    if (!symbol.empty() && !qel::blobValidSymbol(symbol)) {
        std::fprintf(stderr, "tesk-desccompiler: invalid symbol name '%s'\n", symbol.c_str());
        return 2;
    }

    qel::CDescElement root;
    std::vector<std::string> deps;
    std::string error;
    std::vector<uint8_t> bytes;
    // The || stops at the first failure, so error holds the message of the step that failed.
    if (!qel::loadDescSource(source, root, deps, error) || !qel::compileDescription(root, bytes, error)) {
        std::fprintf(stderr, "%s: error: %s\n", "tesk-desccompiler", error.c_str());
        return 1;
    }
    if (!qel::blobWriteFile(output, bytes.data(), bytes.size())) {
        std::fprintf(stderr, "tesk-desccompiler: cannot write %s\n", output.c_str());
        return 1;
    }
    if (!cpp.empty()) {
        std::string text = qel::blobCppSource(bytes, symbol, "tesk-desccompiler", source);
        if (!qel::blobWriteFile(cpp, text.data(), text.size())) {
            std::fprintf(stderr, "tesk-desccompiler: cannot write %s\n", cpp.c_str());
            return 1;
        }
    }
    // Builds one rule such as "out.bin: a.xml b.xml", naming every source read, includes too.
    if (!depfile.empty()) {
        std::string d = escapeDep(output) + ":";
        for (const auto& p : deps) d += " " + escapeDep(p);
        d += "\n";
        if (!qel::blobWriteFile(depfile, d.data(), d.size())) {
            std::fprintf(stderr, "tesk-desccompiler: cannot write %s\n", depfile.c_str());
            return 1;
        }
    }
    return 0;
}
