// The data set of the data set target and its seeds: a list of typed fields
// (count, then per field a kind byte and its value: integers, doubles, tags,
// strings, fixed strings, data items, zlib and LZ4 blocks), each read and
// written with the stream primitives.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "Core/CByteBuffer.h"
#include "Core/CDataSet.h"
#include "Core/CString.h"

namespace fuzz {

using namespace qel;

// Holds a list of typed values whose layout is chosen by a kind byte, so one input can reach many
// of the stream read and write calls. Loading turns each record into a field, and saving walks the
// same fields in order and picks the matching write call from the stored kind. The two switches
// therefore have to stay in step: a kind added or changed in one needs the same change in the
// other, or saved bytes no longer load back into the same fields.
class CFieldDataSet : public CDataSet {
public:
    uint32_t getDataSetId() const override { return makeTag("fzds"); }

    // Starts from an empty list, so an object can be loaded again. The first error ends the load,
    // and the fields read so far stay, the failing one included.
    CErrorTrace* load(CInputStream& in) override {
        fields.clear();
        uint32_t count = 0;
        if (CErrorTrace* e = in.readUInt32(count)) return QEL_PASS(e);
        // Checked before the loop, so a huge count adds no fields; 256 still passes, 257 does not.
        if (count > 256) return QEL_ERROR("Too many fields.");
        for (uint32_t i = 0; i < count; ++i) {
            fields.emplace_back();
            Field& f = fields.back();
            CErrorTrace* e = in.read(&f.kind, 1);
            if (e) return QEL_PASS(e);
            // Folds any byte into 0 to 11 and stores the result, so a byte of 20 is kept and saved
            // as 8. Kind 11 has no case of its own and lands in the default.
            f.kind %= 12;
            switch (f.kind) {
                case 0: {
                    int16_t v = 0;
                    e = in.readInt16(v);
                    f.number = v;
                    break;
                }
                case 1: {
                    int32_t v = 0;
                    e = in.readInt32(v);
                    f.number = v;
                    break;
                }
                case 2:
                    e = in.readInt64(f.number);
                    break;
                case 3:
                    e = in.readDouble(f.real);
                    break;
                case 4: {
                    uint32_t v = 0;
                    e = in.readTag(v);
                    f.number = v;
                    break;
                }
                case 5:
                    e = in.readString(f.text);
                    break;
                case 6: {
                    uint8_t n = 0;
                    e = in.read(&n, 1);
                    if (!e) e = in.readFixedString(n, f.text);
                    // The count is kept beside the text because the text may come out shorter, and
                    // saving needs the original width.
                    f.number = n;
                    break;
                }
                case 7:
                    e = in.readDataItem(f.bytes);
                    break;
                case 8:
                case 9: {
                    // The field's own tag comes first and then serves as the tag expected of the
                    // block that follows.
                    uint32_t tag = 0;
                    e = in.readTag(tag);
                    f.number = tag;
                    if (!e)
                        e = f.kind == 8 ? in.readCompressedData(f.bytes, tag) : in.readCompressedDataLZ4(f.bytes, tag);
                    break;
                }
                case 10: {
                    uint64_t v = 0;
                    e = in.readUInt64(v);
                    // Values above the signed maximum turn negative here, and the cast back in
                    // save restores them: 2^64 - 1 is held as -1.
                    f.number = static_cast<int64_t>(v);
                    break;
                }
                default: {
                    uint16_t v = 0;
                    e = in.readUInt16(v);
                    f.number = v;
                    break;
                }
            }
            if (e) return QEL_PASS(e);
        }
        return nullptr;
    }

    CErrorTrace* save(COutputStream& out) const override {
        CErrorTrace* e = out.writeUInt32(static_cast<uint32_t>(fields.size()));
        for (const Field& f : fields) {
            if (!e) e = out.write(&f.kind, 1);
            // This leaves the loop, while the breaks in the switch leave only the switch. A failed
            // value write is thus caught on the next pass, or by the return after the last field.
            if (e) break;
            switch (f.kind) {
                case 0:
                    e = out.writeInt16(static_cast<int16_t>(f.number));
                    break;
                case 1:
                    e = out.writeInt32(static_cast<int32_t>(f.number));
                    break;
                case 2:
                    e = out.writeInt64(f.number);
                    break;
                case 3:
                    e = out.writeDouble(f.real);
                    break;
                case 4:
                    e = out.writeTag(static_cast<uint32_t>(f.number));
                    break;
                case 5:
                    e = out.writeString(f.text);
                    break;
                case 6: {
                    // The text as read, padded with 0 bytes to its count.
                    const uint8_t n = static_cast<uint8_t>(f.number);
                    std::vector<uint8_t> bytes(n, 0);
                    // Stops at the shorter of text and count: a count of 5 with the text "ab"
                    // writes 5, 'a', 'b' and three zeros.
                    for (int32_t i = 0; i < f.text.length() && i < n; ++i)
                        bytes[i] = static_cast<uint8_t>(f.text.at(i));
                    e = out.write(&n, 1);
                    if (!e && n) e = out.write(bytes.data(), n);
                    break;
                }
                case 7:
                    e = out.writeDataItem(f.bytes);
                    break;
                case 8:
                    e = out.writeTag(static_cast<uint32_t>(f.number));
                    if (!e) e = out.writeCompressedData(f.bytes, static_cast<uint32_t>(f.number));
                    break;
                case 9:
                    e = out.writeTag(static_cast<uint32_t>(f.number));
                    if (!e) e = out.writeCompressedDataLZ4(f.bytes, static_cast<uint32_t>(f.number));
                    break;
                case 10:
                    e = out.writeUInt64(static_cast<uint64_t>(f.number));
                    break;
                default:
                    e = out.writeUInt16(static_cast<uint16_t>(f.number));
                    break;
            }
        }
        return QEL_PASS(e);
    }

    // The kind decides which members count: number carries the integers, tags and the fixed
    // string's count, and blocks use number and bytes together.
    struct Field {
        uint8_t kind = 0;
        int64_t number = 0;
        double real = 0;
        CString text;
        CByteBuffer bytes;
    };
    std::deque<Field> fields;  // a deque: fields hold buffers that do not move
};

}  // namespace fuzz
