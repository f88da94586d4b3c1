// Input stream over memory owned by someone else (a message block, a byte
// buffer, a resource); the caller keeps the bytes alive while the reader is
// used. Built as a local value; its operations keep 0 <= position <= size.
#pragma once

#include <cstdint>

#include "Core/CStream.h"

namespace qel {

class CMemoryReader : public CPosInputStream {
public:
    // A negative size counts as 0.
    CMemoryReader(const void* data, int32_t size);

    // Fail without moving when fewer than count bytes are left.
    [[nodiscard]] CErrorTrace* skip(int32_t count) override;
    [[nodiscard]] CErrorTrace* read(void* dest, int32_t count) override;
    // Delivers what is left up to count; never fails.
    [[nodiscard]] CErrorTrace* readAvailable(void* dest, int32_t& count) override;

    [[nodiscard]] CErrorTrace* getPosition(int64_t& pos) override;
    // Accepts 0 to size inclusive.
    [[nodiscard]] CErrorTrace* setPosition(int64_t pos) override;
    [[nodiscard]] CErrorTrace* getSize(int64_t& size) override;

protected:
    const uint8_t* m_data;
    int32_t m_size;
    int32_t m_position = 0;
};

}  // namespace qel
