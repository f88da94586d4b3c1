// The module's factory: records from the project, texts cut to their fields,
// class ids, references, instance creation, and the process-wide factory.
#include "Audio/VST/CVstFactory.h"

#include <gtest/gtest.h>

#include <string>

#include "Audio/VST/VstTestInstance.h"

namespace {

using namespace qel;
using namespace qel::vst;
using qel::vsttest::CProjectAttr;
using qel::vsttest::VstInstanceTest;

// Builds class records from the shared project's attributes, hands them to a factory and compares
// its answers with those attributes and with an independent reading of the id. Where a test needs
// another attribute value, a CProjectAttr holds it for a scope, and the build has to run inside
// that scope. Factories and the objects they create are reference counted, so each test gives back
// what it took; for the process-wide factory the counts themselves are under test.
CObject* project() { return sharedtest::sharedRoot()->findObject("shared::project"); }

// The 16 bytes of a GUID text, parsed here independently.
std::string guidBytes(const std::string& text) {
    std::string hex;
    for (char c : text)
        if (c != '-') hex += c;
    std::string out;
    // Digit pairs become bytes in text order, with no group swapped: "0a1b2c3d" gives 0a 1b 2c 3d.
    // The bound i + 1 leaves out an odd last digit.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// True when every byte of the field after its text is zero.
bool zeroFilled(const char* field, size_t size) {
    // strnlen stops at the field's end, so a text without a terminator is not read past it; n then
    // equals size and the result is false.
    const size_t n = strnlen(field, size);
    for (size_t i = n; i < size; ++i)
        if (field[i] != 0) return false;
    return n < size;
}

using VstFactory = VstInstanceTest;

TEST_F(VstFactory, RecordsFromTheProject) {
    CVstFactoryRecords records;
    ASSERT_TRUE(buildFactoryRecords(project(), records));
    auto* f = new CVstFactory(records);

    PFactoryInfo fi;
    // The 0x55 fill makes any byte the factory leaves unwritten show up as non-zero in the
    // zeroFilled checks.
    std::memset(&fi, 0x55, sizeof(fi));
    ASSERT_EQ(f->getFactoryInfo(&fi), kResultOk);
    EXPECT_STREQ(fi.vendor, project()->getAttrString("app-vendor").c8());
    EXPECT_STREQ(fi.url, project()->getAttrString("app-vendor-url").c8());
    EXPECT_STREQ(fi.email, project()->getAttrString("app-vendor-email").c8());
    EXPECT_EQ(fi.flags, 16);
    EXPECT_TRUE(zeroFilled(fi.vendor, sizeof(fi.vendor)));
    EXPECT_TRUE(zeroFilled(fi.url, sizeof(fi.url)));

    EXPECT_EQ(f->countClasses(), 1);
    PClassInfo2 c;
    std::memset(&c, 0x55, sizeof(c));
    ASSERT_EQ(f->getClassInfo2(0, &c), kResultOk);
    // The id is raw bytes and may contain zeros, so its length is given instead of relying on a
    // terminator.
    EXPECT_EQ(std::string(c.cid, 16), guidBytes(project()->getAttrString("plugin-uuid").c8()));
    EXPECT_EQ(c.cardinality, 0x7FFFFFFF);
    EXPECT_STREQ(c.category, "Audio Module Class");
    EXPECT_STREQ(c.name, "TESK Plus");
    EXPECT_EQ(c.classFlags, 0u);
    EXPECT_STREQ(c.subCategories, "Fx|Analyzer");
    // The class record leaves its vendor empty, although the factory record carries the project's
    // vendor.
    EXPECT_STREQ(c.vendor, "");
    EXPECT_STREQ(c.version, project()->getAttrString("app-version").c8());
    EXPECT_STREQ(c.sdkVersion, "VST 3.6.5");
    EXPECT_TRUE(zeroFilled(c.vendor, sizeof(c.vendor)));
    EXPECT_TRUE(zeroFilled(c.sdkVersion, sizeof(c.sdkVersion)));

    PClassInfo c1;
    ASSERT_EQ(f->getClassInfo(0, &c1), kResultOk);
    EXPECT_EQ(std::memcmp(c1.cid, c.cid, 16), 0);
    EXPECT_STREQ(c1.name, c.name);
    EXPECT_STREQ(c1.category, c.category);

    PClassInfoW cw;
    ASSERT_EQ(f->getClassInfoUnicode(0, &cw), kResultOk);
    EXPECT_EQ(std::memcmp(cw.cid, c.cid, 16), 0);
    EXPECT_EQ(fromString16(cw.name, 64), CString(c.name));
    EXPECT_EQ(fromString16(cw.version, 64), CString(c.version));
    EXPECT_EQ(fromString16(cw.sdkVersion, 64), CString("VST 3.6.5"));
    EXPECT_EQ(cw.vendor[0], 0);
    EXPECT_STREQ(cw.subCategories, "Fx|Analyzer");

    // Bad index or null record.
    const struct {
        // With one class, 1 is the first index past the end; the valid index 0 is paired with null
        // so that only the pointer can cause the refusal.
        int32 index;
        bool null;
    } bad[] = {{1, false}, {-1, false}, {0, true}};
    for (const auto& b : bad) {
        EXPECT_EQ(f->getClassInfo(b.index, b.null ? nullptr : &c1), kInvalidArgument) << b.index;
        EXPECT_EQ(f->getClassInfo2(b.index, b.null ? nullptr : &c), kInvalidArgument) << b.index;
        EXPECT_EQ(f->getClassInfoUnicode(b.index, b.null ? nullptr : &cw), kInvalidArgument) << b.index;
    }
    EXPECT_EQ(f->getFactoryInfo(nullptr), kInvalidArgument);
    f->release();
}

TEST_F(VstFactory, TextsAreCutToTheirFields) {
    // Both texts are longer than the 64-byte fields: of 70 characters 63 stay, and index 63 holds
    // the terminator.
    const std::string vendor70(70, 'v');
    CProjectAttr v("app-vendor", vendor70.c_str());
    const std::string name100(100, 'n');
    CProjectAttr n("app-name", name100.c_str());
    CVstFactoryRecords records;
    ASSERT_TRUE(buildFactoryRecords(project(), records));
    EXPECT_EQ(std::string(records.factoryInfo.vendor), std::string(63, 'v'));
    EXPECT_EQ(records.factoryInfo.vendor[63], 0);
    EXPECT_EQ(std::string(records.classInfo.name), std::string(63, 'n'));
}

TEST_F(VstFactory, UuidCaseAndBadUuid) {
    const std::string lower = "0a1b2c3d-4e5f-6a7b-8c9d-aebfc0d1e2f3";
    std::string upper = lower;
    for (char& ch : upper) ch = char(std::toupper(ch));
    CVstFactoryRecords a, b;
    {
        CProjectAttr u("plugin-uuid", lower.c_str());
        ASSERT_TRUE(buildFactoryRecords(project(), a));
    }
    {
        CProjectAttr u("plugin-uuid", upper.c_str());
        ASSERT_TRUE(buildFactoryRecords(project(), b));
    }
    EXPECT_EQ(std::string(a.classInfo.cid, 16), guidBytes(lower));
    EXPECT_EQ(std::string(a.classInfo.cid, 16), std::string(b.classInfo.cid, 16));

    // In turn: empty, one digit short, a non-hex last digit and a non-hex first digit.
    const char* badIds[] = {"", "0a1b2c3d-4e5f-6a7b-8c9d-aebfc0d1e2f", "0a1b2c3d-4e5f-6a7b-8c9d-aebfc0d1e2g",
                            "xa1b2c3d-4e5f-6a7b-8c9d-aebfc0d1e2f3"};
    for (const char* id : badIds) {
        CProjectAttr u("plugin-uuid", id);
        CVstFactoryRecords r;
        // The marker shows that a refused id leaves the caller's class id unwritten.
        std::memset(&r, 0x11, sizeof(r));
        EXPECT_FALSE(buildFactoryRecords(project(), r)) << id;
        EXPECT_EQ(r.classInfo.cid[0], 0x11) << id;
    }
    EXPECT_FALSE(buildFactoryRecords(nullptr, a));
}

// The process's factory: a bad id gives none and stores nothing; then one
// factory with one more reference per call; the last release forgets it.
TEST_F(VstFactory, ProcessFactoryRetriesAndCountsReferences) {
    {
        CProjectAttr u("plugin-uuid", "not-a-guid");
        EXPECT_EQ(pluginFactory(), nullptr);
    }
    IPluginFactory* f = pluginFactory();
    ASSERT_NE(f, nullptr);
    IPluginFactory* g = pluginFactory();
    EXPECT_EQ(f, g);
    // Two calls hold two references, so this one makes three; the two releases below leave one,
    // and f stays usable.
    EXPECT_EQ(f->addRef(), 3u);
    f->release();
    g->release();
    PClassInfo first;
    ASSERT_EQ(f->getClassInfo(0, &first), kResultOk);
    // The last reference goes here, so f must not be used afterwards.
    EXPECT_EQ(f->release(), 0u);

    IPluginFactory* h = pluginFactory();
    ASSERT_NE(h, nullptr);
    // One reference from the call and this one: the count has started afresh.
    EXPECT_EQ(h->addRef(), 2u);
    h->release();
    PClassInfo second;
    ASSERT_EQ(h->getClassInfo(0, &second), kResultOk);
    // Comparing whole records also covers the bytes behind each text, which must not vary between
    // factories.
    EXPECT_EQ(std::memcmp(&first, &second, sizeof(first)), 0);
    void* f3 = nullptr;
    EXPECT_EQ(h->queryInterface(IPluginFactory3::iid.bytes, &f3), kResultOk);
    EXPECT_EQ(static_cast<IPluginFactory3*>(f3)->setHostContext(host), kResultTrue);
    // The factory holds its own reference to the host context until it is destroyed, which brings
    // the count back to 1 below.
    EXPECT_EQ(host->getRefCount(), 2u);
    static_cast<IPluginFactory3*>(f3)->release();
    EXPECT_EQ(h->release(), 0u);
    EXPECT_EQ(host->getRefCount(), 1u);

    // Module brackets nest.
    EXPECT_FALSE(moduleExit());
    // Two entries need two exits; an exit without an open entry returns false.
    EXPECT_TRUE(moduleEntry(nullptr));
    EXPECT_TRUE(moduleEntry(nullptr));
    EXPECT_TRUE(moduleExit());
    EXPECT_TRUE(moduleExit());
    EXPECT_FALSE(moduleExit());
}

TEST_F(VstFactory, CreateInstanceCountsOneReference) {
    CVstFactoryRecords records;
    ASSERT_TRUE(buildFactoryRecords(project(), records));
    auto* f = new CVstFactory(records);
    TUID otherCid;
    std::memcpy(otherCid, records.classInfo.cid, 16);
    // One flipped bit in the last byte catches a comparison that stops short of all 16 bytes.
    otherCid[15] ^= 1;

    const struct {
        const char* name;
        const char* cid;
        const char* iid;
        tresult result;
    } cases[] = {
        {"processor", records.classInfo.cid, IAudioProcessor::iid.bytes, kResultOk},
        {"component", records.classInfo.cid, IComponent::iid.bytes, kResultOk},
        {"controller", records.classInfo.cid, IEditController::iid.bytes, kResultOk},
        {"unknown class", otherCid, IComponent::iid.bytes, kInvalidArgument},
        {"unknown interface", records.classInfo.cid, IConnectionPoint::iid.bytes, kNoInterface},
    };
    for (const auto& c : cases) {
        // A non-null start value proves that a failed call writes null itself.
        void* obj = reinterpret_cast<void*>(1);
        EXPECT_EQ(f->createInstance(c.cid, c.iid, &obj), c.result) << c.name;
        if (c.result != kResultOk) {
            EXPECT_EQ(obj, nullptr) << c.name;
            continue;
        }
        ASSERT_NE(obj, nullptr) << c.name;
        auto* unknown = static_cast<FUnknown*>(obj);
        // A result of 2 means the object arrived with exactly one reference; one left over from
        // its creation would give 3.
        EXPECT_EQ(unknown->addRef(), 2u) << c.name;
        unknown->release();
        EXPECT_EQ(unknown->release(), 0u) << c.name;
    }
    f->release();
}

}  // namespace
