/*
 * Runs the settings stores of the global, group and local scope against real files: where values
 * are stored, which source a read takes, what becomes of damaged files, and how writes lock,
 * notify and fail. The fixture points the preferences folder into a temporary folder and clears
 * the bundle path before a test builds its stores, so the user's own settings stay out of play.
 * Tests plant and decode files as compressed blocks without going through a store, which tells the
 * state on disk from the cached one. Blobs registered as embedded defaults live as long as the
 * process, so their keys should not be shared between tests that expect different defaults.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <thread>

#include "Core/AppTestUtil.h"
#include "Core/CAppData.h"
#include "Core/CMemoryReader.h"
#include "Core/CSystem.h"
#include "platform/System.h"
#include "support/LogCapture.h"
#include "support/SettingsDamage.h"

using namespace apptest;

namespace {

// The helpers use kStr unless told otherwise; kList mostly stands for a tag that does not match.
const uint32_t kStr = makeTag("dstr");
const uint32_t kList = makeTag("alst");

// Keeps the notifications in the order they arrive. The vectors have no lock, so calls to update
// must not overlap, and a test may read them only when no writer is running.
class CRecordingListener : public CUpdateListener {
public:
    void update(const CUpdateRecord* record) override {
        // The pointer is kept for comparison only and is never followed.
        subjects.push_back(record->subject);
        keyIds.push_back(record->keyId);
    }
    std::vector<void*> subjects;
    std::vector<int64_t> keyIds;
};

// The payload of a settings file, or "<invalid>".
std::string decodeFile(const std::string& file, uint32_t tag) {
    // Reads the file itself and not through a store, so a cached value cannot hide what is on
    // disk.
    std::vector<uint8_t> bytes = TempFolderTest::readBytes(file);
    CMemoryReader r(bytes.data(), static_cast<int32_t>(bytes.size()));
    CByteBuffer out;
    CErrorTrace* e = r.readCompressedData(out, tag);
    if (e) {
        // The error belongs to the caller of the reader. Only the fact of the failure matters
        // here, and "<invalid>" keeps it apart from a stored empty value.
        errorTraceFree(e);
        return "<invalid>";
    }
    return text(out);
}

class AppDataTest : public TempFolderTest {
protected:
    void SetUp() override {
        // The base has to run first, since the preferences path is built from its folder.
        TempFolderTest::SetUp();
        prefs = dir + "prefs/";
        const CString p = str(prefs);
        CSystem::overrideUserPrefsFolder(&p);
        // With no bundle path, no settings folder beside a bundle can take part, and the
        // preferences folder is the primary one.
        CSystem::setBundlePath(CString());
    }
    void TearDown() override {
        // Null ends the override, while a pointer to an empty string means that there is no
        // preferences folder. Both settings are process-wide and must be undone before the
        // temporary folder goes.
        CSystem::overrideUserPrefsFolder(nullptr);
        CSystem::setBundlePath(CString());
        TempFolderTest::TearDown();
    }

    static std::string read(CAppData& store, const char* key, uint32_t tag = kStr, bool reload = false) {
        CByteBuffer out;
        // The buffer starts with other text, so a read that finds nothing must clear it: the
        // expected result is then "" and not "junk".
        fill(out, "junk");
        store.read(key, out, tag, reload);
        return text(out);
    }
    // The source reaches the listeners as the subject of their update record; the result is false
    // when nothing was stored.
    static bool write(CAppData& store, const char* key, const std::string& value, void* source = nullptr,
                      uint32_t tag = kStr) {
        CByteBuffer data;
        fill(data, value);
        return store.write(key, data, source, tag);
    }

    // Ends in a slash because it is compared as text with the folder the store reports, as well as
    // being used as a prefix.
    std::string localFolder() const { return prefs + "Quelmar/Audio Plug-Ins/TESK Plus/"; }

    std::string prefs;
};

}  // namespace

// One key gets a different value in each store. The three folders lie inside one another, so a
// store that used the wrong level would overwrite or show another one's value.
TEST_F(AppDataTest, StoresLiveInTheMakersFolders) {
    CAppDataGlobal global;
    CAppDataGroup group;
    CAppDataLocal local;
    ASSERT_TRUE(write(global, "k", "g"));
    ASSERT_TRUE(write(group, "k", "gr"));
    ASSERT_TRUE(write(local, "k", "l"));
    EXPECT_EQ(decodeFile(prefs + "Quelmar/k", kStr), "g");
    EXPECT_EQ(decodeFile(prefs + "Quelmar/Audio Plug-Ins/k", kStr), "gr");
    EXPECT_EQ(decodeFile(localFolder() + "k", kStr), "l");
    EXPECT_EQ(utf8(local.getPrimaryFolder()), localFolder());
    EXPECT_EQ(utf8(local.getSecondaryFolder()), "");
    // Only the file itself: the temporary file is gone.
    int entries = 0;
    // Counts whatever lies in the folder, so a leftover of any name would make it 2.
    for (auto& e : fs::directory_iterator(localFolder())) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 1);
}

// Writers of a store take turns through a lock on its folder: a write waits
// while another holder keeps it, and one that keeps it too long is logged
// and the write goes on without it.
TEST_F(AppDataTest, WritesWaitForTheFolderLockButNotForever) {
    CAppDataLocal store;
    ASSERT_TRUE(write(store, "locked", "first"));
    // A negative handle means that the lock was not obtained.
    const int held = platform::lockFolder(localFolder().c_str(), 0, nullptr);
    ASSERT_GE(held, 0);
    // Held for a small part of the write's 2 s wait.
    std::thread release([held] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        platform::unlockFolder(held);
    });
    qeltest::CLogCapture log;
    // The clock starts after the releasing thread, so part of its 150 ms may already be over. The
    // lower bound of 100 ms leaves room for that.
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(write(store, "locked", "second"));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    release.join();
    EXPECT_EQ(log.count("cannot be locked"), 0);

    // This time the lock is held through the whole write, which has to give up waiting, log one
    // line and still store the value.
    const int kept = platform::lockFolder(localFolder().c_str(), 0, nullptr);
    ASSERT_GE(kept, 0);
    start = std::chrono::steady_clock::now();
    ASSERT_TRUE(write(store, "locked", "third"));
    // Ten times the wait: a write that waits without end.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_EQ(log.count("Settings folder '" + localFolder() + "' cannot be locked"), 1);
    platform::unlockFolder(kept);
    EXPECT_EQ(decodeFile(localFolder() + "locked", kStr), "third");
}

TEST_F(AppDataTest, EmbeddedDefaultIsServedThenCached) {
    // The resource name is the store's prefix followed by the key, which is why the global store
    // finds nothing under the same key at the end.
    registerResource("AppDataLocal_test-default", compressedBlock("from default", kStr));
    CAppDataLocal store;
    EXPECT_EQ(read(store, "test-default"), "from default");
    // A file that appears later is not seen while the cached copy serves...
    writeBytes(localFolder() + "test-default", compressedBlock("from file", kStr));
    EXPECT_EQ(read(store, "test-default"), "from default");
    // ...until a reload, which reads the file and caches it.
    EXPECT_EQ(read(store, "test-default", kStr, true), "from file");
    // With the file gone the cached copy still serves, and the read does not go back to the
    // default.
    fs::remove(localFolder() + "test-default");
    EXPECT_EQ(read(store, "test-default"), "from file");
    // The other stores have their own prefixes.
    CAppDataGlobal global;
    EXPECT_EQ(read(global, "test-default"), "");
}

TEST_F(AppDataTest, OtherTagGivesEmptyAndKeepsTheCache) {
    CAppDataLocal store;
    ASSERT_TRUE(write(store, "tagged", "text"));
    // The value is cached as kStr. Asking for it as kList must give nothing, yet must not drop the
    // entry, as the next read shows.
    EXPECT_EQ(read(store, "tagged", kList), "");
    EXPECT_EQ(read(store, "tagged", kStr), "text");
    EXPECT_EQ(read(store, "tagged", kList, true), "");  // the file holds a 'dstr' block
}

TEST_F(AppDataTest, ReloadAfterTheFileWentReturnsTheCachedValue) {
    CAppDataLocal store;
    ASSERT_TRUE(write(store, "gone", "cached"));
    // This key has no embedded default either, so the cached copy is the only source left for the
    // reload.
    fs::remove(localFolder() + "gone");
    EXPECT_EQ(read(store, "gone", kStr, true), "cached");
}

// A file that cannot be read is skipped like a missing one: the embedded
// default serves, and the damage is logged once per key.
TEST_F(AppDataTest, DamagedFilesGiveTheEmbeddedDefault) {
    registerResource("AppDataLocal_test-damaged", compressedBlock("default", kStr));
    const std::vector<uint8_t> good = compressedBlock("a value long enough to matter", kStr);
    std::vector<uint8_t> flipped = good;
    // An XOR with a mask that is not zero always changes the byte, and the block keeps its length,
    // so only its content can give the damage away.
    flipped[flipped.size() - 3] ^= 0x5A;
    std::vector<qeltest::CSettingsDamage> damages = qeltest::settingsDamages(good, compressedBlock("a list", kList));
    damages.push_back({"a flipped byte", flipped});
    const std::string path = localFolder() + "test-damaged";
    for (const qeltest::CSettingsDamage& damage : damages) {
        SCOPED_TRACE(damage.name);
        damage.apply(path);
        // A new store for each damage starts with an empty cache; otherwise the value of the round
        // before would be served without a look at the file.
        CAppDataLocal store;
        qeltest::CLogCapture log;
        EXPECT_EQ(read(store, "test-damaged"), "default");
        EXPECT_EQ(read(store, "test-damaged", kStr, true), "default");
        // Two reads, the second one a reload, must still leave a single line in the log.
        EXPECT_EQ(log.count("cannot be read"), 1);
    }
    // On a reload the cached value wins over the default.
    fs::remove_all(path);
    CAppDataLocal store;
    ASSERT_TRUE(write(store, "test-damaged", "written"));
    writeBytes(path, flipped);
    // The write put "written" in the cache. The reload meets a damaged file and an embedded
    // default, and must keep the cached value rather than take the default.
    EXPECT_EQ(read(store, "test-damaged", kStr, true), "written");
    EXPECT_EQ(read(store, "test-damaged"), "written");
}

// Every item the plug-in reads, in its store with its tag, damaged in each
// way: the read gives the embedded default at once without waiting or
// allocating the declared size; a readable file is moved aside to
// <key>.damaged and logged, and the next write leaves that copy alone.
TEST_F(AppDataTest, EveryStoredItemSurvivesEachDamage) {
    // The values index the prefixes and folders below, so the three lists must keep the same
    // order.
    enum Store { global, group, local };
    const struct {
        Store store;
        const char* key;
        const char* tag;
    } items[] = {
        {local, "outmeter-presets", "alst"},
        {local, "ui-palette-cache", "adat"},
        {local, "uicolor-name", "dstr"},
        {local, "uicolor-palette", "adat"},
        {local, "default-preset", "aprs"},
        {local, "ccmap", "adat"},
        {local, "integration-time", "dstr"},
        {local, "peak-level-hold-time", "dstr"},
        {local, "release-time", "dstr"},
        {global, "routing-presets-sys", "alst"},
        {global, "spectrum-presets", "alst"},
        {global, "uicolor-presets", "alst"},
        {global, "oversampling-level", "dstr"},
        {global, "show-knob-labels", "dstr"},
        {group, "ui-scale", "dstr"},
        {group, "force-auto-oversampling", "dstr"},
    };
    const char* const prefixes[] = {"AppDataGlobal_", "AppDataGroup_", "AppDataLocal_"};
    const std::string folders[] = {prefs + "Quelmar/", prefs + "Quelmar/Audio Plug-Ins/", localFolder()};
    std::map<std::string, std::vector<uint8_t>> overBound;  // by tag: one byte past the bound
    for (const auto& item : items) {
        SCOPED_TRACE(item.key);
        // makeTag wants an array of four letters and the closing zero, while the table holds plain
        // pointers; a tag of another length would break this cast.
        const uint32_t tag = makeTag(*reinterpret_cast<const char(*)[5]>(item.tag));
        registerResource((std::string(prefixes[item.store]) + item.key).c_str(), compressedBlock("default", tag));
        // Such a large block is compressed once per tag and reused, as the sixteen items share
        // four tags.
        std::vector<uint8_t>& bomb = overBound[item.tag];
        if (bomb.empty()) bomb = compressedBlock(std::string(CAppData::maxItemBytes(tag) + 1, '\0'), tag);
        const std::vector<uint8_t> valid = compressedBlock("a stored value", tag);
        // The foreign block must carry a tag other than the item's: lists get a 'dstr' block, all
        // other items an 'alst' one.
        std::vector<qeltest::CSettingsDamage> damages =
            qeltest::settingsDamages(valid, compressedBlock("other", tag == kList ? kStr : kList));
        for (const qeltest::CSettingsDamage& hazard : qeltest::settingsHazards(valid, bomb)) damages.push_back(hazard);
        const std::string path = folders[item.store] + item.key;
        for (const qeltest::CSettingsDamage& damage : damages) {
            SCOPED_TRACE(damage.name);
            // Removes the copy of the round before, so that a copy found after the read comes from
            // this damage.
            fs::remove(path + ".damaged");
            damage.apply(path);
            std::unique_ptr<CAppData> store;
            if (item.store == global) store = std::make_unique<CAppDataGlobal>();
            if (item.store == group) store = std::make_unique<CAppDataGroup>();
            if (item.store == local) store = std::make_unique<CAppDataLocal>();
            qeltest::CLogCapture log;
            // The clock covers only the read, not the making of the damaged file. A second is the
            // limit for a read that neither waits nor unpacks the declared size.
            const auto start = std::chrono::steady_clock::now();
            EXPECT_EQ(read(*store, item.key, tag), "default");
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
            EXPECT_EQ(log.count("cannot be read"), 1);
            // symlink_status does not follow links, so a moved link counts as present even if its
            // target does not exist.
            const bool kept = fs::exists(fs::symlink_status(path + ".damaged"));
            EXPECT_EQ(kept, damage.readable());
            // Without a copy there is nothing to compare, so the write is tried only for damages
            // that are moved aside.
            if (!damage.readable()) continue;
            const uint64_t keptSize = fs::file_size(path + ".damaged");
            // A sparse file is described by its size alone; the other kinds carry their bytes.
            EXPECT_EQ(keptSize, damage.kind == damage.sparse ? damage.size : damage.bytes.size());
            EXPECT_TRUE(log.contains("was moved to '" + path + ".damaged'"));
            EXPECT_TRUE(write(*store, item.key, "new", nullptr, tag));
            EXPECT_EQ(decodeFile(path, tag), "new");
            // The write found no damaged file any more, so the copy from the read must still have
            // its old size.
            EXPECT_EQ(fs::file_size(path + ".damaged"), keptSize);
        }
        fs::remove(path + ".damaged");
    }
}

// A damaged file that a write meets before any read is moved aside first;
// one that cannot be moved aside is not overwritten.
TEST_F(AppDataTest, WriteKeepsADamagedFileItFinds) {
    const std::string path = localFolder() + "unread";
    const std::vector<uint8_t> garbage(40, 0xA7);
    writeBytes(path, garbage);
    {
        // The first access to the key is a write, so the store has had no read in which to notice
        // the damage and must look at the file itself.
        CAppDataLocal store;
        qeltest::CLogCapture log;
        ASSERT_TRUE(write(store, "unread", "new"));
        EXPECT_EQ(readBytes(path + ".damaged"), garbage);
        EXPECT_EQ(decodeFile(path, kStr), "new");
        EXPECT_TRUE(log.contains("cannot be read"));
    }
    // A valid block is simply replaced.
    {
        CAppDataLocal store;
        // The old copy goes first, so that its absence after the write proves that a valid block
        // is not set aside.
        fs::remove(path + ".damaged");
        ASSERT_TRUE(write(store, "unread", "newer"));
        EXPECT_FALSE(fs::exists(path + ".damaged"));
        EXPECT_EQ(decodeFile(path, kStr), "newer");
    }
    // A folder named like the copy: the damaged file cannot be moved there.
    writeBytes(path, garbage);
    // The inner folder makes this one non-empty, so neither a rename nor a plain remove can clear
    // the name for the copy.
    fs::create_directories(path + ".damaged/inner");
    CAppDataLocal store;
    qeltest::CLogCapture log;
    EXPECT_EQ(read(store, "unread"), "");
    EXPECT_TRUE(log.contains("could not be moved aside"));
    // Refusing the write keeps the only copy of the damaged bytes, which the next check finds
    // unchanged.
    EXPECT_FALSE(write(store, "unread", "lost?"));
    EXPECT_EQ(readBytes(path), garbage);
    EXPECT_TRUE(log.contains("it is not overwritten"));
    fs::remove_all(path + ".damaged");
    // The refusal is not final: once the name is free, the same store moves the file aside and
    // writes the value.
    EXPECT_TRUE(write(store, "unread", "after"));
    EXPECT_EQ(readBytes(path + ".damaged"), garbage);
    EXPECT_EQ(decodeFile(path, kStr), "after");
}

// Values over their tag's bound are refused by the writer as the reader
// would refuse them.
TEST_F(AppDataTest, ValuesOverTheirBoundAreNotWritten) {
    CAppDataLocal store;
    for (const char* tag : {"dstr", "adat", "alst", "aprs"}) {
        SCOPED_TRACE(tag);
        const uint32_t t = makeTag(*reinterpret_cast<const char(*)[5]>(tag));
        const uint32_t bound = CAppData::maxItemBytes(t);
        // The second letter singles out "dstr", whose bound must hold a longest string and 4 more
        // bytes. The other tags need at least 1 MiB, 1u << 20 = 1048576.
        EXPECT_GE(bound, tag[1] == 's' ? 4u + uint32_t(kStreamStringMaxBytes) : 1u << 20);
        CLogCapture log;
        // The bound itself is still allowed: bound + 1 bytes are refused and leave no file, while
        // exactly bound bytes are written and read back.
        EXPECT_FALSE(write(store, "bounded", std::string(bound + 1, 'x'), nullptr, t));
        EXPECT_TRUE(log.contains("is over its bound"));
        EXPECT_FALSE(fs::exists(localFolder() + "bounded"));
        EXPECT_TRUE(write(store, "bounded", std::string(bound, 'x'), nullptr, t));
        EXPECT_EQ(read(store, "bounded", t).size(), bound);
        // The next tag uses the same key and must not meet a file with this one's tag.
        fs::remove(localFolder() + "bounded");
    }
}

TEST_F(AppDataTest, WritesNotifyTheKeysListenersWithTheWriter) {
    CAppDataLocal store;
    const CString a("alpha"), b("beta");
    // Declared after the store and so destroyed before it: a listener never outlives what it
    // listens to.
    CRecordingListener onA, onB;
    onA.listen(&store, &a);
    onB.listen(&store, &b);
    // Ids start at 1 and follow the order in which the keys were first used, here by the two
    // listen calls.
    EXPECT_EQ(store.getKeyId(a), 1);
    EXPECT_EQ(store.getKeyId(b), 2);
    // Only the address of this variable matters, as the mark of who wrote.
    int writer = 0;
    ASSERT_TRUE(write(store, "alpha", "1", &writer));
    ASSERT_EQ(onA.subjects.size(), 1u);
    EXPECT_EQ(onA.subjects[0], &writer);
    EXPECT_EQ(onA.keyIds[0], 1);
    EXPECT_TRUE(onB.subjects.empty());
}

TEST_F(AppDataTest, FailedWriteIsReportedNotCachedNotNotified) {
    CAppDataLocal store;
    const CString key("blocked");
    CRecordingListener listener;
    listener.listen(&store, &key);
    ASSERT_TRUE(write(store, "blocked", "old"));
    // The successful write sets the count to 1, so an unchanged count further down shows that the
    // failed write told nobody.
    ASSERT_EQ(listener.subjects.size(), 1u);
    // A folder in place of the file: the new value cannot be written.
    fs::remove(localFolder() + "blocked");
    fs::create_directory(localFolder() + "blocked");
    CLogCapture log;
    EXPECT_FALSE(write(store, "blocked", "new"));
    EXPECT_EQ(listener.subjects.size(), 1u);
    EXPECT_TRUE(log.contains("Unable to write file"));
    // Neither "new" nor the earlier "old" comes back: after the failed write the cache no longer
    // serves the key, and the folder in the file's place has no value to read.
    EXPECT_EQ(read(store, "blocked"), "");
}

TEST_F(AppDataTest, SettingsFolderBesideTheBundle) {
    const std::string bundleFolder = dir + "plugins/";
    fs::create_directories(bundleFolder + "Quelmar Settings");
    fs::create_directories(bundleFolder + "TESK Plus");
    // No bundle is created at this path; the folders follow from its name and location alone.
    CSystem::setBundlePath(str(bundleFolder + "TESK Plus.vst3"));

    CAppDataLocal store;
    ASSERT_TRUE(write(store, "w", "beside"));
    const std::string primary = bundleFolder + "Quelmar Settings/Audio Plug-Ins/TESK Plus/";
    EXPECT_EQ(utf8(store.getPrimaryFolder()), primary);
    // The preferences folder, primary in the other tests, moves to second place when a settings
    // folder lies beside the bundle.
    EXPECT_EQ(utf8(store.getSecondaryFolder()), localFolder());
    EXPECT_EQ(utf8(store.getProductFolder()), bundleFolder + "TESK Plus/");
    EXPECT_EQ(decodeFile(primary + "w", kStr), "beside");
    // A write goes to the primary folder only, with no copy in the secondary one.
    EXPECT_FALSE(fs::exists(localFolder() + "w"));

    // Reads: primary, then the preferences folder, then the product folder,
    // then the default.
    writeBytes(primary + "order", compressedBlock("primary", kStr));
    // Each key starts one source further down: "order" is in the first two places, "second" in the
    // next two, "third" in the product folder and the defaults, "fourth" in the defaults only. So
    // each read tests one step of the order.
    writeBytes(localFolder() + "order", compressedBlock("secondary", kStr));
    writeBytes(localFolder() + "second", compressedBlock("secondary", kStr));
    writeBytes(bundleFolder + "TESK Plus/second", compressedBlock("product", kStr));
    writeBytes(bundleFolder + "TESK Plus/third", compressedBlock("product", kStr));
    registerResource("AppDataLocal_third", compressedBlock("default", kStr));
    registerResource("AppDataLocal_fourth", compressedBlock("default", kStr));
    EXPECT_EQ(read(store, "order"), "primary");
    EXPECT_EQ(read(store, "second"), "secondary");
    EXPECT_EQ(read(store, "third"), "product");
    EXPECT_EQ(read(store, "fourth"), "default");

    // The global store has no product folder.
    CAppDataGlobal global;
    // It does follow the settings folder beside the bundle, at the top level of that folder.
    ASSERT_TRUE(write(global, "g", "x"));
    EXPECT_EQ(decodeFile(bundleFolder + "Quelmar Settings/g", kStr), "x");
    EXPECT_EQ(utf8(global.getProductFolder()), "");
}

TEST_F(AppDataTest, WithoutAPreferencesFolderNothingTouchesTheWorkingDirectory) {
    const CString none;
    // A pointer to an empty string, unlike null, leaves the process without any preferences
    // folder.
    CSystem::overrideUserPrefsFolder(&none);
    registerResource("AppDataLocal_test-nofolder", compressedBlock("default", kStr));
    const std::string key = "tesk-appdata-cwd-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed());
    const std::string inCwd = utf8(CSystem::getCurrentFolder()) + key;
    // An empty folder joined with the key would be a path relative to the working directory. A
    // valid block waits exactly there, so a store that made this mistake would return "from cwd".
    writeBytes(inCwd, compressedBlock("from cwd", kStr));

    CAppDataLocal store;
    EXPECT_EQ(read(store, key.c_str()), "");
    // Embedded defaults need no folder and still serve.
    EXPECT_EQ(read(store, "test-nofolder"), "default");
    CLogCapture log;
    EXPECT_FALSE(write(store, key.c_str(), "new"));
    EXPECT_EQ(decodeFile(inCwd, kStr), "from cwd");
    EXPECT_EQ(read(store, key.c_str(), kStr, true), "");  // nothing cached
    fs::remove(inCwd);
}

TEST_F(AppDataTest, KeysMustBePlainFileNames) {
    // Letters, digits, blanks, hyphens, underscores and single dots inside a name pass. Two dots
    // in a row fail even in the middle, as do separators of either kind, control characters and
    // bytes outside ASCII.
    struct Case {
        const char* key;
        bool valid;
    } cases[] = {
        {"ui-palette-cache", true},
        {"winpos-main 2.x_y", true},
        {"", false},
        {".", false},
        {"..", false},
        {"a..b", false},
        {"../up", false},
        {"a/b", false},
        {"/abs", false},
        {"a\\b", false},
        {"tab\tkey", false},
        {"caf\xE9", false},
    };
    for (const Case& c : cases) EXPECT_EQ(CAppData::isValidKey(c.key), c.valid) << c.key;

    CAppDataLocal store;
    CLogCapture log;
    EXPECT_FALSE(write(store, "../escape", "x"));
    // From the local folder "../escape" would lead one level up, to the group store's folder, so
    // that is where a stray file would show.
    EXPECT_FALSE(fs::exists(prefs + "Quelmar/Audio Plug-Ins/escape"));
    EXPECT_TRUE(log.contains("is not a valid file name"));
    writeBytes(prefs + "Quelmar/Audio Plug-Ins/outside", compressedBlock("outside", kStr));
    // A valid block does exist at that place, so the empty result means that the key was refused,
    // not that the file was missing.
    EXPECT_EQ(read(store, "../outside"), "");
}

TEST_F(AppDataTest, ConcurrentWritersAndReadersOfOneStore) {
    CAppDataGroup store;
    const CString key("shared-key");
    CRecordingListener listener;
    listener.listen(&store, &key);
    std::vector<std::thread> threads;
    std::atomic<int> written{0};
    // Four threads with 20 writes each make the 80 successes and 80 notifications expected below;
    // no write may fail or go unannounced under contention.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                if (write(store, "shared-key", "v" + std::to_string(t))) ++written;
                // Rounds 0, 4, 8, 12 and 16 reload from disk and the others may use the cache, so
                // both paths run against the writers.
                const std::string v = read(store, "shared-key", kStr, (i & 3) == 0);
                // Another thread may have written in between, so any of "v0" to "v3" is right. An
                // empty or partial value is not.
                EXPECT_TRUE(v.size() == 2 && v[0] == 'v') << v;
            }
        });
    }
    // The listener's vectors have no lock, so they are read only after all writers have ended.
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(written.load(), 80);
    EXPECT_EQ(listener.subjects.size(), 80u);
    // Which thread wrote last is open, but the file and the cache must agree on its value.
    const std::string last = decodeFile(prefs + "Quelmar/Audio Plug-Ins/shared-key", kStr);
    EXPECT_EQ(read(store, "shared-key"), last);
}

// Runs without the fixture, so the preferences folder is not redirected. The test therefore only
// compares pointers and neither reads nor writes through these stores.
TEST(AppDataStores, ProcessWideStoresExist) {
    EXPECT_NE(appDataGlobal(), nullptr);
    EXPECT_NE(appDataGroup(), appDataGlobal());
    EXPECT_NE(appDataLocal(), appDataGroup());
}
