// Shared set-up of the parameter tests: the core and audio class ids, and a
// shared root loaded from the compiled tests/Audio/data/ParamTest.xml.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "Audio/AudioClassTable.h"
#include "Audio/CAudioParamChange.h"
#include "Audio/CAudioParamDef.h"
#include "Audio/Converters/CAudioParamConverter.h"
#include "Audio/Converters/CAudioParamConverterNumber.h"
#include "Core/CByteBuffer.h"
#include "Core/CMemoryReader.h"
#include "Core/CNotifyServer.h"
#include "Core/CObject.h"
#include "Core/CWriteSeqBuffer.h"
#include "SharedDescription.h"
#include "support/ErrorText.h"
#include "support/Utf8.h"

extern const unsigned char tesk_desc_param_test[];

namespace paramtest {

using namespace qel;

using qeltest::takeAll;
using qeltest::takeMessage;
using qeltest::utf8;

// The gain of a level in dB, as the gain converters map it.
inline double dbToGain(double db) { return std::exp(db / kGainDbFactor); }

inline CObject* sharedRoot() {
    static CObject* root = audiotest::loadSharedRoot(tesk_desc_param_test, {coreClassTable(), audioClassTable()});
    return root;
}

template <class T = CObject>
T* shared(const char* path) {
    return audiotest::findShared<T>(sharedRoot(), path);
}

inline const CAudioParamInfo& paramInfo(const char* name) {
    return shared<CAudioParamDef>((std::string("shared::audio.params.") + name).c_str())->getInfo();
}

inline CAudioParamConverter* converter(const char* name) {
    return shared<CAudioParamConverter>((std::string("shared::audio.paramcvt.") + name).c_str());
}

// The bytes a writer produced.
template <class F>
std::vector<uint8_t> written(F&& write) {
    CWriteSeqBuffer out;
    EXPECT_EQ(takeAll(write(out)), "");
    std::vector<uint8_t> bytes(static_cast<size_t>(out.getSize()));
    if (!bytes.empty()) out.copyTo(bytes.data());
    return bytes;
}

// An update of number elements [first, first + count) whose values are
// base + element index.
struct TestUpdate {
    TestUpdate(int32_t group, int32_t first, int32_t count, bool endsGroup, double base) {
        for (int32_t i = 0; i < count; ++i) values.push_back(base + first + i);
        u.group = group;
        u.first = first;
        u.count = count;
        u.resize = endsGroup;
        u.elementSize = 1;
        u.values = values.empty() ? nullptr : values.data();
    }
    std::vector<double> values;
    CAudioParamUpdate u;
};

inline std::vector<double> valuesOf(const CAudioParamChange& c) {
    const int32_t n = c.update.count * c.update.elementSize;
    return std::vector<double>(c.update.values, c.update.values + n);
}

// Little-endian record builder for hand-made input.
struct Bytes {
    std::vector<uint8_t> b;
    Bytes& u32(uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    Bytes& u32s(std::initializer_list<uint32_t> vs) {
        for (uint32_t v : vs) u32(v);
        return *this;
    }
    Bytes& f64(double v) {
        uint64_t u;
        std::memcpy(&u, &v, 8);
        for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(u >> (8 * i)));
        return *this;
    }
    Bytes& str(const std::string& s) {
        u32(static_cast<uint32_t>(s.size()));
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
    Bytes& raw(const std::vector<uint8_t>& v) {
        b.insert(b.end(), v.begin(), v.end());
        return *this;
    }
};

// A definition built in code under its own root (destroyed with the test).
class ParamDefTest : public ::testing::Test {
protected:
    void SetUp() override {
        sharedRoot();
        root = new CObject();
        root->initRoot(new CNotifyServer());
    }
    void TearDown() override { root->destroy(); }

    // Creates an "audio:param" with the attributes (name, value pairs) and
    // runs its init; returns the error text.
    std::string define(const std::vector<std::pair<const char*, const char*>>& attrs, CAudioParamDef** out = nullptr) {
        CObject* c = nullptr;
        std::string err =
            takeAll(root->addChild(&c, "audio:param", CString(("p" + std::to_string(++count)).c_str()), false));
        if (!err.empty()) return err;
        for (auto& a : attrs) EXPECT_EQ(takeAll(c->setAttribute(a.first, a.second, false)), "");
        err = takeMessage(c->init());
        if (out) *out = static_cast<CAudioParamDef*>(c);
        return err;
    }
    // A child of the class id with the attributes (name, value pairs), not
    // initialised.
    template <class T>
    T* make(const char* tag, const std::vector<std::pair<const char*, const char*>>& attrs) {
        CObject* c = nullptr;
        EXPECT_EQ(takeAll(root->addChild(&c, tag, CString(("d" + std::to_string(++count)).c_str()), false)), "");
        for (auto& a : attrs) EXPECT_EQ(takeAll(c->setAttribute(a.first, a.second, false)), "");
        return dynamic_cast<T*>(c);
    }

    CObject* root = nullptr;
    int count = 0;
};

}  // namespace paramtest
