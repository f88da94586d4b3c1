// VST3 binary interface, part one: fundamental types, result codes, ids,
// FUnknown, IPluginBase and the plug-in factory with its records (Linux
// x86-64). Interfaces are abstract classes of pure virtual methods in slot
// order with no destructor, so their vtables match the host's. Names are the
// VST3 names; only files of this folder include these headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qel {

class CString;

namespace vst {

using int8 = char;
using uint8 = uint8_t;
using uchar = uint8_t;
using int16 = int16_t;
using uint16 = uint16_t;
using int32 = int32_t;
using uint32 = uint32_t;
using int64 = int64_t;
using uint64 = uint64_t;
using TBool = uint8_t;
using tresult = int32_t;
using TSize = int64_t;
using char8 = char;
using char16 = char16_t;
using TChar = char16_t;
using String128 = char16[128];
using FIDString = const char8*;
using AttrID = const char8*;
using TUID = char[16];

// Linux values (not the COM ones); success and "true" are both 0.
enum : tresult {
    kNoInterface = -1,
    kResultOk = 0,
    kResultTrue = 0,
    kResultFalse = 1,
    kInvalidArgument = 2,
    kNotImplemented = 3,
    kInternalError = 4,
    kNotInitialized = 5,
    kOutOfMemory = 6
};

// The 16 bytes of an id: the four 32-bit values, each most significant byte first.
struct TUIDBytes {
    char bytes[16];
};

constexpr TUIDBytes makeIid(uint32_t l1, uint32_t l2, uint32_t l3, uint32_t l4) {
    TUIDBytes id{};
    const uint32_t words[4] = {l1, l2, l3, l4};
    for (int w = 0; w < 4; ++w) {
        for (int b = 0; b < 4; ++b) id.bytes[w * 4 + b] = static_cast<char>((words[w] >> (24 - 8 * b)) & 0xFF);
    }
    return id;
}

// Ids hold zero bytes: always all 16 compared.
inline bool iidEqual(const void* a, const void* b) { return std::memcmp(a, b, sizeof(TUIDBytes)) == 0; }

class FUnknown {
public:
    virtual tresult queryInterface(const TUID id, void** obj) = 0;
    virtual uint32 addRef() = 0;
    virtual uint32 release() = 0;

    static constexpr TUIDBytes iid = makeIid(0x00000000, 0x00000000, 0xC0000000, 0x00000046);
};

class IPluginBase : public FUnknown {
public:
    virtual tresult initialize(FUnknown* context) = 0;
    virtual tresult terminate() = 0;

    static constexpr TUIDBytes iid = makeIid(0x22888DDB, 0x156E45AE, 0x8358B348, 0x08190625);
};

// ---- Factory records: no packing directive, alignment 4 ----

struct PFactoryInfo {
    enum FactoryFlags : int32 {
        kNoFlags = 0,
        kClassesDiscardable = 1 << 0,
        kLicenseCheck = 1 << 1,
        kComponentNonDiscardable = 1 << 3,
        kUnicode = 1 << 4
    };
    char8 vendor[64];
    char8 url[256];
    char8 email[128];
    int32 flags;
};

struct PClassInfo {
    enum ClassCardinality : int32 { kManyInstances = 0x7FFFFFFF };
    TUID cid;
    int32 cardinality;
    char8 category[32];
    char8 name[64];
};

struct PClassInfo2 {
    TUID cid;
    int32 cardinality;
    char8 category[32];
    char8 name[64];
    uint32 classFlags;
    char8 subCategories[128];
    char8 vendor[64];
    char8 version[64];
    char8 sdkVersion[64];
};

struct PClassInfoW {
    TUID cid;
    int32 cardinality;
    char8 category[32];
    char16 name[64];
    uint32 classFlags;
    char8 subCategories[128];
    char16 vendor[64];
    char16 version[64];
    char16 sdkVersion[64];
};

enum ComponentFlags : uint32 { kDistributable = 1 << 0, kSimpleModeSupported = 1 << 1 };

constexpr const char* kVstAudioEffectClass = "Audio Module Class";

// IPluginFactory, IPluginFactory2 and IPluginFactory3 share one vtable of 10 slots.
class IPluginFactory : public FUnknown {
public:
    virtual tresult getFactoryInfo(PFactoryInfo* info) = 0;
    virtual int32 countClasses() = 0;
    virtual tresult getClassInfo(int32 index, PClassInfo* info) = 0;
    // classId and interfaceId point at 16 raw id bytes, not at text.
    virtual tresult createInstance(FIDString classId, FIDString interfaceId, void** obj) = 0;

    static constexpr TUIDBytes iid = makeIid(0x7A4D811C, 0x52114A1F, 0xAED9D2EE, 0x0B43BF9F);
};

class IPluginFactory2 : public IPluginFactory {
public:
    virtual tresult getClassInfo2(int32 index, PClassInfo2* info) = 0;

    static constexpr TUIDBytes iid = makeIid(0x0007B650, 0xF24B4C0B, 0xA464EDB9, 0xF00B2ABB);
};

class IPluginFactory3 : public IPluginFactory2 {
public:
    virtual tresult getClassInfoUnicode(int32 index, PClassInfoW* info) = 0;
    virtual tresult setHostContext(FUnknown* context) = 0;

    static constexpr TUIDBytes iid = makeIid(0x4555A2AB, 0xC1234E57, 0x9B122910, 0x36878931);
};

static_assert(sizeof(TUIDBytes) == 16, "id size");
static_assert(sizeof(PFactoryInfo) == 452 && alignof(PFactoryInfo) == 4, "PFactoryInfo size");
static_assert(offsetof(PFactoryInfo, url) == 64 && offsetof(PFactoryInfo, email) == 320 &&
                  offsetof(PFactoryInfo, flags) == 448,
              "PFactoryInfo layout");
static_assert(sizeof(PClassInfo) == 116, "PClassInfo size");
static_assert(offsetof(PClassInfo, cardinality) == 16 && offsetof(PClassInfo, category) == 20 &&
                  offsetof(PClassInfo, name) == 52,
              "PClassInfo layout");
static_assert(sizeof(PClassInfo2) == 440, "PClassInfo2 size");
static_assert(offsetof(PClassInfo2, classFlags) == 116 && offsetof(PClassInfo2, subCategories) == 120 &&
                  offsetof(PClassInfo2, vendor) == 248 && offsetof(PClassInfo2, version) == 312 &&
                  offsetof(PClassInfo2, sdkVersion) == 376,
              "PClassInfo2 layout");
static_assert(sizeof(PClassInfoW) == 696, "PClassInfoW size");
static_assert(offsetof(PClassInfoW, name) == 52 && offsetof(PClassInfoW, classFlags) == 180 &&
                  offsetof(PClassInfoW, subCategories) == 184 && offsetof(PClassInfoW, vendor) == 312 &&
                  offsetof(PClassInfoW, version) == 440 && offsetof(PClassInfoW, sdkVersion) == 568,
              "PClassInfoW layout");

// ---- UTF-16 texts (char16_t, never wchar_t) ----

// Units before the terminating 0; at most maxUnits are looked at.
int32 strLen16(const char16* s, int32 maxUnits);
// Copies at most capacity - 1 units of src and terminates; dest holds capacity units.
void copyString16(char16* dest, int32 capacity, const char16* src);
// A String128: at most 127 units and the terminator, nothing written past unit 127.
inline void copyString128(char16* dest, const char16* src) { copyString16(dest, 128, src); }
// A framework string cut to 8-bit characters, each widened to one unit; at most
// capacity - 1 units and the terminator.
void toString16(const CString& s, char16* dest, int32 capacity);
inline void toString128(const CString& s, char16* dest) { toString16(s, dest, 128); }
// A host text taken unit by unit, up to its terminator or maxUnits units.
CString fromString16(const char16* s, int32 maxUnits);

}  // namespace vst
}  // namespace qel
