// Helpers of the stream tests: recording and scripted streams.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "Core/CErrorTrace.h"
#include "Core/CStream.h"
#include "support/ErrorText.h"

namespace qel_test {

using Bytes = std::vector<uint8_t>;

using qeltest::takeLineCount;
using qeltest::takeMessage;

// Keeps every byte and the size of every write; write number failAt (0-based)
// and all later ones fail.
class CRecordingOutput : public qel::COutputStream {
public:
    explicit CRecordingOutput(int failAt = -1) : m_failAt(failAt) {}

    qel::CErrorTrace* write(const void* src, int32_t count) override {
        if (m_failAt >= 0 && static_cast<int>(writes.size()) >= m_failAt) {
            writes.push_back(-1);
            return QEL_ERROR("Target failed.");
        }
        writes.push_back(count);
        const uint8_t* s = static_cast<const uint8_t*>(src);
        if (count > 0) bytes.insert(bytes.end(), s, s + count);
        return nullptr;
    }

    Bytes bytes;
    std::vector<int32_t> writes;

private:
    int m_failAt;
};

// Input over a byte vector that only implements read (so the base skip and
// readAvailable apply) and records the size of every read.
class CPlainInput : public qel::CInputStream {
public:
    explicit CPlainInput(Bytes data) : m_data(std::move(data)) {}

    qel::CErrorTrace* read(void* dest, int32_t count) override {
        reads.push_back(count);
        if (count < 0 || static_cast<size_t>(count) > m_data.size() - m_pos) return QEL_ERROR("Out of data.");
        if (count > 0) std::memcpy(dest, m_data.data() + m_pos, static_cast<size_t>(count));
        m_pos += static_cast<size_t>(count);
        return nullptr;
    }

    size_t position() const { return m_pos; }
    size_t size() const { return m_data.size(); }
    std::vector<int32_t> reads;

private:
    Bytes m_data;
    size_t m_pos = 0;
};

// Input whose readAvailable delivers at most `piece` bytes per call and
// records what was asked for.
class CTrickleInput : public CPlainInput {
public:
    CTrickleInput(Bytes data, int32_t piece) : CPlainInput(std::move(data)), m_piece(piece) {}

    qel::CErrorTrace* readAvailable(void* dest, int32_t& count) override {
        asked.push_back(count);
        int32_t n = count < m_piece ? count : m_piece;
        const int32_t left = static_cast<int32_t>(size() - position());
        if (n > left) n = left;
        qel::CErrorTrace* e = read(dest, n);
        count = n;
        return e;
    }

    std::vector<int32_t> asked;

private:
    int32_t m_piece;
};

inline Bytes pattern(size_t n, uint32_t seed = 1) {
    Bytes b(n);
    uint32_t x = seed;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1664525u + 1013904223u;
        b[i] = static_cast<uint8_t>(x >> 24);
    }
    return b;
}

inline Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

}  // namespace qel_test
