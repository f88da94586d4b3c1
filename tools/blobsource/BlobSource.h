// Resource blobs as C++ sources: the generated file defines
// `const unsigned char <symbol>[]` holding a u32 little-endian byte count
// followed by the bytes, the form tesk_add_resource enters in the table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qel {

// Letters, digits and '_', not starting with a digit.
bool blobValidSymbol(const std::string& symbol);
// The C++ source of the blob; `generator` and `source` name its origin in the
// header comment.
std::string blobCppSource(const std::vector<uint8_t>& payload, const std::string& symbol, const std::string& generator,
                          const std::string& source);
// Writes the bytes to the file, replacing it; false on any failure.
bool blobWriteFile(const std::string& path, const void* data, size_t n);
// The same, leaving a file that already holds exactly these bytes untouched
// (its time stays, so what depends on it is not rebuilt).
bool blobWriteFileIfChanged(const std::string& path, const void* data, size_t n);

}  // namespace qel
