// Fixtures of the font and image-set object tests: the class ids, a shared
// root, hand-made fonts and image sets entered as embedded resources, and
// objects built under the shared root.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "Core/CDataSet.h"
#include "Core/CObject.h"
#include "Core/CResourceReader.h"
#include "Other/CFont.h"
#include "Other/CImageSet.h"
#include "UI/Resources/GfxClassTable.h"
#include "support/ErrorText.h"
#include "support/Utf8.h"

namespace qeltest {

using namespace qel;

// Registers the core and graphics class ids once and makes a shared root.
inline void ensureResourceObjectSetup() {
    static bool done = [] {
        EXPECT_EQ(takeAll(registerClassTable(coreClassTable())), "");
        EXPECT_EQ(takeAll(registerClassTable(gfxClassTable())), "");
        CObject* shared = new CObject();
        shared->initRoot(nullptr);
        CObject::setSharedRoot(shared);
        return true;
    }();
    (void)done;
}

// Enters the bytes as the embedded resource `name` (kept for the process).
inline void registerResource(const std::string& name, const std::vector<uint8_t>& bytes) {
    static std::deque<std::vector<uint8_t>> blobs;
    static std::deque<std::string> names;
    std::vector<uint8_t>& blob = blobs.emplace_back(4 + bytes.size());
    const uint32_t size = static_cast<uint32_t>(bytes.size());
    std::memcpy(blob.data(), &size, 4);
    if (!bytes.empty()) std::memcpy(blob.data() + 4, bytes.data(), bytes.size());
    const std::string& stored = names.emplace_back(name);
    const CResourceTableEntry table[] = {{blob.data(), stored.c_str()}, {nullptr, nullptr}};
    resourceRegisterTable(table);
}

// Saves the data set and enters it as the resource `name`.
inline void registerDataSet(const std::string& name, const CDataSet& set) {
    CByteBuffer b;
    ASSERT_EQ(takeAll(CDataSet::saveBuffer(set, b)), "");
    registerResource(name, std::vector<uint8_t>(b.data(), b.data() + b.size()));
}

// An image of one 1-byte-per-pixel layer of w x h, its pixels from `seed`.
inline CImage* makeImage(CImageSet& set, int32_t w, int32_t h, int32_t seed, double advance = 0.0) {
    std::vector<uint8_t> px(static_cast<size_t>(w) * h);
    for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(i * 7 + seed * 31);
    CImage* image = new CImage(&set);
    CImageLayer* layer = poolNew<CImageLayer>(&set);
    image->layers.add(layer);
    layer->setData(0, px.data(), w, h, 8, advance, 2.0, 0, -h, 0, 0, 0, 1, true, 0, -1);
    return image;
}

// Calls use(i) on `count` threads that start together, and joins them.
template <class F>
void onThreadsAtOnce(int32_t count, F use) {
    std::atomic<int32_t> waiting{count};
    std::vector<std::thread> threads;
    for (int32_t i = 0; i < count; ++i)
        threads.emplace_back([&, i] {
            waiting.fetch_sub(1);
            while (waiting.load() > 0) std::this_thread::yield();
            use(i);
        });
    for (std::thread& t : threads) t.join();
}

// Objects made under the shared root, destroyed at the end of each test.
class SharedTreeTest : public ::testing::Test {
protected:
    void SetUp() override { ensureResourceObjectSetup(); }
    void TearDown() override {
        for (auto it = made.rbegin(); it != made.rend(); ++it) (*it)->destroy();
    }

    static CObject* shared() { return CObject::getSharedRoot(); }

    // A child of `owner` of class `tag`, not yet initialised.
    CObject* add(CObject* owner, const char* tag, const char* name) {
        CObject* c = nullptr;
        EXPECT_EQ(takeAll(owner->addChild(&c, tag, name, false)), "");
        if (owner == shared() && c) made.push_back(c);
        return c;
    }
    // A shared-root child of class T through its whole life cycle, with the
    // attributes applied at creation ("name", "value" pairs).
    template <class T>
    T* create(const char* tag, const char* name, const std::vector<std::pair<std::string, std::string>>& attrs) {
        CAttrMap creation;
        for (const auto& [key, value] : attrs) creation.setText(CString(key.c_str()), CString(value.c_str()));
        T* c = nullptr;
        EXPECT_EQ(takeAll(shared()->createChild(&c, tag, name, false, &creation)), "");
        if (c) made.push_back(c);
        return c;
    }

    std::vector<CObject*> made;
};

}  // namespace qeltest
