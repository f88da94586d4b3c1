/*
 * Checks CSystem's string, folder, file, alert and clipboard helpers, along with CUtf8Buffer and
 * parseGuid. The path tests feed short tables of input and expected text, while the SystemFiles
 * tests work on real entries below a temporary folder whose path is in dir. Calls that report
 * errors go through takeAll or takeMessage, where an empty string means success. The bundle path,
 * the prefs override, the environment variables and the clipboard service outlive a single call,
 * so the tests that set them put them back or clear them before they end.
 */
#include <gtest/gtest.h>

#include "Core/AppTestUtil.h"
#include "Core/CSystem.h"
#include "platform/Clipboard.h"

using namespace apptest;

// Relative input is joined to cwd before the dot segments are resolved: "a/./b/../c" under "/w/"
// drops "." and lets ".." cancel "b", giving "/w/a/c". A ".." at the root stays at the root,
// backslashes count as slashes, and an empty path stays empty instead of becoming cwd.
TEST(SystemPaths, FullPath) {
    struct Case {
        const char* path;
        const char* cwd;
        const char* expected;
    } cases[] = {
        {"a/./b/../c", "/w/", "/w/a/c"}, {"/../x", "/w/", "/x"},        {"\\x\\y", "/w/", "/x/y"},      {"", "/w/", ""},
        {"/a/b/../../c", "/w/", "/c"},   {"/a/./././b", "/w/", "/a/b"}, {"x/../../y", "/w/v/", "/w/y"},
    };
    for (const Case& c : cases) EXPECT_EQ(utf8(CSystem::getFullPath(c.path, c.cwd)), c.expected) << c.path;
    const CString cwd = CSystem::getCurrentFolder();
    ASSERT_FALSE(cwd.isEmpty());
    // The closing slash matters because the next check expects the one-argument form to yield
    // exactly this folder with "q" appended.
    EXPECT_EQ(cwd.at(cwd.length() - 1), uint32_t('/'));
    EXPECT_EQ(utf8(CSystem::getFullPath("q")), utf8(cwd) + "q");
}

// cleanPath edits its argument in place. Runs of either slash collapse to one, and a leading slash
// is added unless the path starts with a drive, so "c:x" becomes "c:/x". With slash set, a final
// slash is added only if missing. In " x y/ z" the spaces ahead of the slash go and the one after
// it stays.
TEST(SystemPaths, CleanPath) {
    struct Case {
        const char* path;
        bool slash;
        const char* expected;
    } cases[] = {
        {"a//b\\\\c", false, "/a/b/c"}, {"", false, "/"},     {" x y/ z", false, "/xy/ z"}, {"/a/b", true, "/a/b/"},
        {"/a/b/", true, "/a/b/"},       {"c:", false, "c:/"}, {"c:x", false, "c:/x"},       {"c:/x", false, "c:/x"},
    };
    for (const Case& c : cases) {
        CString p(c.path);
        CSystem::cleanPath(p, c.slash);
        EXPECT_EQ(utf8(p), c.expected) << c.path;
    }
}

TEST(SystemPaths, FileExtension) {
    EXPECT_EQ(utf8(CSystem::getFileExtension("Name.CSV")), "csv");
    // The search for the dot is not limited to the last path component, so a dot in a folder name
    // counts as well. The result is lowercased and excludes the dot.
    EXPECT_EQ(utf8(CSystem::getFileExtension("/a.b/c")), "b/c");
    EXPECT_EQ(utf8(CSystem::getFileExtension("abc")), "");
}

// A bundle is recognised only by the layout name.vst3/Contents/architecture/file, with a non-empty
// name before ".vst3". Any other shape in the table gives an empty string, not a partial path.
TEST(SystemPaths, BundleFromModulePath) {
    struct Case {
        const char* module;
        const char* bundle;
    } cases[] = {
        {"/x/TESK Plus.vst3/Contents/x86_64-linux/TESK Plus.so", "/x/TESK Plus.vst3"},
        {"/TESK Plus.vst3/Contents/x86_64-linux/TESK Plus.so", "/TESK Plus.vst3"},
        {"/x/build/libtesk.so", ""},
        {"/x/Plugin.vst3/Other/x86_64-linux/p.so", ""},
        {"/x/.vst3/Contents/x86_64-linux/p.so", ""},
        {"p.so", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(utf8(CSystem::bundlePathFromModule(c.module)), c.bundle) << c.module;
}

TEST(SystemPaths, BundleFolderIsThePathUpToItsLastSlash) {
    CSystem::setBundlePath("/opt/vst3/TESK Plus.vst3");
    EXPECT_EQ(utf8(CSystem::getBundleFolder()), "/opt/vst3/");
    CSystem::setBundlePath("nofolder");
    EXPECT_EQ(utf8(CSystem::getBundleFolder()), "");
    // Works the paths out afresh, which also wipes the "nofolder" value set above so that it can't
    // reach later tests.
    CSystem::initBundlePaths();  // a test program is no bundle
    EXPECT_EQ(utf8(CSystem::getBundlePath()), "");
    EXPECT_EQ(utf8(CSystem::getBundleFolder()), "");
}

TEST(SystemPaths, PrefsFolderOverride) {
    const CString folder("/tmp/prefs/");
    CSystem::overrideUserPrefsFolder(&folder);
    EXPECT_EQ(utf8(CSystem::getPrefsFolder(CSystem::PrefsDomain::user)), "/tmp/prefs/");
    // An empty override is still an override: the user folder becomes "" and does not fall back to
    // the real one. Only a null pointer removes it.
    const CString none;
    CSystem::overrideUserPrefsFolder(&none);
    EXPECT_EQ(utf8(CSystem::getPrefsFolder(CSystem::PrefsDomain::user)), "");
    CSystem::overrideUserPrefsFolder(nullptr);
    const std::string real = utf8(CSystem::getPrefsFolder(CSystem::PrefsDomain::user));
    // The real folder depends on the machine's environment, so just its shape is checked, and only
    // when there is one.
    if (!real.empty()) {
        EXPECT_EQ(real.front(), '/');
        EXPECT_EQ(real.back(), '/');
    }
}

TEST(SystemPaths, UserAndLocalPrefsFoldersComeFromTheirOwnVariables) {
    // Restores a variable when the test's scope ends, including an early exit. The had flag keeps
    // "unset" apart from "set to empty", since restoring an unset variable as "" would change what
    // later code sees.
    struct SavedVariable {
        const char* name;
        bool had;
        std::string value;
        explicit SavedVariable(const char* n) : name(n), had(std::getenv(n) != nullptr) {
            // The text is copied because the pointer from getenv may stop being valid once setenv
            // changes the variable.
            if (had) value = std::getenv(n);
        }
        ~SavedVariable() {
            if (had)
                ::setenv(name, value.c_str(), 1);
            else
                ::unsetenv(name);
        }
    } home("XDG_CONFIG_HOME"), dirs("XDG_CONFIG_DIRS");
    ::setenv("XDG_CONFIG_HOME", "/tmp/user-config", 1);
    ::setenv("XDG_CONFIG_DIRS", "relative:/tmp/system-config/", 1);
    // The variable has no final slash; getPrefsFolder adds it.
    EXPECT_EQ(utf8(CSystem::getPrefsFolder(CSystem::PrefsDomain::user)), "/tmp/user-config/");
    // The list is split at colons and the relative entry is passed over, leaving the absolute one,
    // whose slash is not doubled.
    EXPECT_EQ(utf8(CSystem::getPrefsFolder(CSystem::PrefsDomain::local)), "/tmp/system-config/");
    // The override replaces the user folder only.
    const CString folder("/tmp/prefs/");
    CSystem::overrideUserPrefsFolder(&folder);
    EXPECT_EQ(utf8(CSystem::getPrefsFolder(CSystem::PrefsDomain::user)), "/tmp/prefs/");
    EXPECT_EQ(utf8(CSystem::getPrefsFolder(CSystem::PrefsDomain::local)), "/tmp/system-config/");
    CSystem::overrideUserPrefsFolder(nullptr);
    ::unsetenv("XDG_CONFIG_DIRS");
    // With the variable unset, the XDG default applies.
    EXPECT_EQ(utf8(CSystem::getPrefsFolder(CSystem::PrefsDomain::local)), "/etc/xdg/");
}

TEST(Utf8Buffer, ConvertsGrowsAndDropsInvalidCodePoints) {
    CString s("a\xE9");  // Latin-1 e acute
    CUtf8Buffer b(s);
    EXPECT_STREQ(b.c_str(), "a\xC3\xA9");

    // 0xD800 is a surrogate and 0x110000 lies past the last Unicode code point, so neither
    // produces output. The other four take 1, 3, 4 and 1 bytes.
    const uint32_t wide[] = {0x41, 0xD800, 0x20AC, 0x110000, 0x1F600, 0x42};
    CString w;
    w.assignWide(wide, 6);
    b.assign(w);
    // "B" is a separate literal because a hex escape takes in every hex digit that follows, and
    // "\x80B" would be read as one number.
    EXPECT_STREQ(b.c_str(),
                 "A\xE2\x82\xAC\xF0\x9F\x98\x80"
                 "B");

    // "\dir\" is 5 characters, so the length is 5 + 5000 = 5005 and the capacity needs one more
    // for the terminating zero. assignPath also turns the backslashes into slashes.
    std::string big(5000, 'x');
    b.assignPath(str("\\dir\\" + big));
    EXPECT_EQ(b.length(), 5005);
    EXPECT_GE(b.capacity(), 5006);
    EXPECT_EQ(std::string(b.c_str(), 5), "/dir/");
    EXPECT_EQ(b.c_str()[5005], 0);
}

// Bytes are stored as the digits read from left to right, without the byte swapping of the first
// three fields found in the Windows GUID struct. Letter case is ignored, and so is text after the
// last digit.
TEST(Guid, ParsesInTextOrder) {
    uint8_t b[16];
    ASSERT_TRUE(parseGuid("27DDAE0D-fffb-48F6-9154-CBBEA2E416FDtrailing", b));
    const uint8_t expected[16] = {0x27, 0xDD, 0xAE, 0x0D, 0xFF, 0xFB, 0x48, 0xF6,
                                  0x91, 0x54, 0xCB, 0xBE, 0xA2, 0xE4, 0x16, 0xFD};
    EXPECT_EQ(std::memcmp(b, expected, 16), 0);

    EXPECT_FALSE(parseGuid("G7DDAE0D-FFFB-48F6-9154-CBBEA2E416FD", b));
    // b still held the GUID parsed above, so zeros here show that the output is cleared before
    // reading starts.
    for (uint8_t x : b) EXPECT_EQ(x, 0);
    EXPECT_FALSE(parseGuid("27DDAE0D-FFFB-48F6-9154-CBBEA2E416F", b));
    EXPECT_FALSE(parseGuid("27DDAE0D-FFFB-48F6-9154-CBBEA2E416FZ", b));
    // The last call failed on its final digit, "Z", after the first 15 bytes had been read.
    // Callers must therefore go by the return value, not by the contents of b.
    EXPECT_EQ(b[0], 0x27);  // what was read stays
    EXPECT_EQ(b[14], 0x16);
}

class SystemFiles : public TempFolderTest {};

// Doubled and trailing slashes are tolerated, and a folder that already exists counts as success.
// An empty path fails, as does a path that runs through a regular file.
TEST_F(SystemFiles, MakeFoldersCreatesEveryMissingLevel) {
    EXPECT_TRUE(CSystem::makeFolders(path("a//b/")));
    EXPECT_TRUE(fs::is_directory(dir + "a"));
    EXPECT_TRUE(fs::is_directory(dir + "a/b"));
    EXPECT_TRUE(CSystem::makeFolders(path("a/b")));  // existing
    EXPECT_FALSE(CSystem::makeFolders(CString()));
    writeBytes(dir + "file", bytesOf("x"));
    EXPECT_FALSE(CSystem::makeFolders(path("file/sub")));
}

TEST_F(SystemFiles, FileOperations) {
    writeBytes(dir + "f1", bytesOf("12345"));
    int64_t size = -1;
    EXPECT_TRUE(CSystem::getFileSize(path("f1"), size));
    EXPECT_EQ(size, 5);
    EXPECT_FALSE(CSystem::getFileSize(path("none"), size));
    EXPECT_TRUE(CSystem::fileExists(path("f1")));
    EXPECT_FALSE(CSystem::fileExists(path("none")));
    EXPECT_TRUE(CSystem::folderExists(str(dir)));
    EXPECT_FALSE(CSystem::folderExists(path("f1")));
    // A missing second file makes the first one count as older.
    EXPECT_TRUE(CSystem::isFileOlder(path("f1"), path("none")));

    writeBytes(dir + "f2", bytesOf("x"));
    // The time is set explicitly, as two files written in quick succession could carry the same
    // timestamp.
    fs::last_write_time(dir + "f1", fs::last_write_time(dir + "f2") - std::chrono::seconds(10));
    EXPECT_TRUE(CSystem::isFileOlder(path("f1"), path("f2")));
    EXPECT_FALSE(CSystem::isFileOlder(path("f2"), path("f1")));

    EXPECT_TRUE(CSystem::renameFile(path("f1"), path("f3")));
    EXPECT_FALSE(fs::exists(dir + "f1"));
    EXPECT_TRUE(CSystem::removeFile(path("f3")));
    EXPECT_FALSE(CSystem::removeFile(path("f3")));
    fs::create_directory(dir + "d");
    EXPECT_TRUE(CSystem::removeFolder(path("d")));
}

TEST_F(SystemFiles, AtomicWriteReplacesWholeFileAndLeavesNoTemporary) {
    writeBytes(dir + "s", bytesOf("old"));
    const std::string data = "new content";
    EXPECT_EQ(takeAll(CSystem::writeFileAtomic(path("s"), reinterpret_cast<const uint8_t*>(data.data()),
                                               static_cast<int32_t>(data.size()))),
              "");
    EXPECT_EQ(readBytes(dir + "s"), bytesOf("new content"));
    // A folder in the way: the write fails and nothing is left behind.
    fs::create_directory(dir + "blocked");
    EXPECT_NE(takeMessage(CSystem::writeFileAtomic(path("blocked"), reinterpret_cast<const uint8_t*>("x"), 1)), "");
    int entries = 0;
    for (auto& e : fs::directory_iterator(dir)) {
        (void)e;
        ++entries;
    }
    // The two entries are "s" and "blocked"; a temporary left by either write would raise the
    // count.
    EXPECT_EQ(entries, 2);
}

TEST_F(SystemFiles, CollectFilesWithPatternsAndRecursion) {
    writeBytes(dir + "top.CSV", bytesOf("x"));
    writeBytes(dir + "top.txt", bytesOf("x"));
    writeBytes(dir + ".hidden.csv", bytesOf("x"));
    writeBytes(dir + "sub/inner.csv", bytesOf("x"));
    writeBytes(dir + "sub/deeper/x.csv", bytesOf("x"));
    // Following this link would list the contents of sub a second time under "loop/". The deep
    // listing below shows neither the link nor anything beneath it.
    fs::create_symlink(dir + "sub", dir + "loop");
    fs::create_symlink(dir + "top.txt", dir + "link.csv");

    CStringArray include, exclude;
    include.addC("*.csv");
    CStringMap<CFileListEntry> flat;
    // The folder is passed without its final slash, yet the keys come out as full paths with one.
    // "*.csv" matches "top.CSV" regardless of case, the dot file is left out, and a link to a file
    // is matched by its own name, not its target's.
    ASSERT_EQ(takeAll(CSystem::collectFiles(str(dir.substr(0, dir.size() - 1)), false, false, flat, include, exclude)),
              "");
    std::vector<std::string> names;
    for (auto& n : flat) names.push_back(utf8(n.key));
    EXPECT_EQ(names, (std::vector<std::string>{dir + "link.csv", dir + "top.CSV"}));

    CStringMap<CFileListEntry> deep;
    exclude.addC("inner*");
    ASSERT_EQ(takeAll(CSystem::collectFiles(str(dir), true, true, deep, include, exclude)), "");
    names.clear();
    for (auto& n : deep) names.push_back(utf8(n.key) + (n.value.isFolder ? " [folder]" : ""));
    // Folders appear although they don't match "*.csv", while "inner*" removes sub/inner.csv. The
    // entries come out in key order.
    EXPECT_EQ(names, (std::vector<std::string>{dir + "link.csv", dir + "sub [folder]", dir + "sub/deeper [folder]",
                                               dir + "sub/deeper/x.csv", dir + "top.CSV"}));

    CStringMap<CFileListEntry> none;
    EXPECT_EQ(takeMessage(CSystem::collectFiles(path("missing"), false, false, none, include, exclude)),
              "Folder '" + dir + "missing/' cannot be opened");
}

TEST(SystemNotices, AlertsGoToTheLog) {
    CLogCapture capture;
    CSystem::showNotice("Title", "Message", 1);
    // There is nobody to ask here, so the answer is false, and the question still reaches the log.
    EXPECT_FALSE(CSystem::askAlert("Replace?", "The file exists.", "Replace", "Cancel"));
    CErrorTrace* e = QEL_ERROR("Something failed.");
    CSystem::showErrorAlert(e);
    // showErrorAlert consumes the error and nulls the caller's pointer, so it must not be used
    // again. takeErrorText below does the same.
    EXPECT_EQ(e, nullptr);
    ASSERT_EQ(capture.lines.size(), 4u);
    EXPECT_TRUE(capture.contains("Title: Message"));
    EXPECT_TRUE(capture.contains("Replace?"));
    EXPECT_EQ(capture.lines[2], "Something failed.");

    CString t;
    e = QEL_ERROR("Boom.");
    CSystem::takeErrorText(t, e);
    EXPECT_EQ(e, nullptr);
    // Only the first six characters are compared: the message and its line break.
    EXPECT_EQ(utf8(t).substr(0, 6), "Boom.\n");
}

// Swaps in a memory clipboard, so the tests neither read nor disturb the desktop's. The service is
// registered by address and must be unset in TearDown, before the member it points to is
// destroyed.
class SystemClipboard : public ::testing::Test {
protected:
    void SetUp() override { platform::clipboardSetService(&clipboard); }
    void TearDown() override { platform::clipboardSetService(nullptr); }
    platform::CMemoryClipboard clipboard;
};

TEST_F(SystemClipboard, RoundTripAsUtf8) {
    const uint32_t wide[] = {'a', 0xE9, 0x20AC};
    CString w;
    w.assignWide(wide, 3);
    CSystem::setClipboardText(w);
    CString out;
    CSystem::getClipboardText(out);
    EXPECT_TRUE(out.isWide());
    EXPECT_EQ(out, w);

    // Setting empty text is not a no-op: it replaces the earlier content with one item holding one
    // UTF-8 entry of zero bytes.
    CSystem::setClipboardText(CString());
    std::vector<platform::CClipboardItem> items;
    ASSERT_TRUE(clipboard.read(items));
    ASSERT_EQ(items.size(), 1u);
    ASSERT_EQ(items[0].size(), 1u);
    EXPECT_EQ(items[0][0].flavor, platform::CClipboardFlavor::utf8);
    EXPECT_TRUE(items[0][0].bytes.empty());
}

TEST_F(SystemClipboard, FirstTextFlavourOfTheFirstTextItemWins) {
    platform::CClipboardData image{platform::CClipboardFlavor::other, {1, 2, 3}};
    // The units are little-endian, so 0xAC, 0x20 is 0x20AC, and 'x' is half a unit.
    platform::CClipboardData u16{platform::CClipboardFlavor::utf16, {'h', 0, 'i', 0, 0xAC, 0x20, 'x'}};
    platform::CClipboardData u8{platform::CClipboardFlavor::utf8, bytesOf("utf8")};
    // The first item has no text and is skipped. In the second, UTF-16 comes before UTF-8 and
    // wins; the third is not used.
    clipboard.setItems({{image}, {image, u16, u8}, {u8}});
    CString out;
    CSystem::getClipboardText(out);
    const uint32_t expected[] = {'h', 'i', 0x20AC};
    CString e;
    e.assignWide(expected, 3);
    EXPECT_EQ(out, e);  // the odd last byte is ignored

    // The same two flavours in reverse order: position decides, not a preference for one encoding.
    clipboard.setItems({{u8, u16}});
    CSystem::getClipboardText(out);
    EXPECT_EQ(utf8(out), "utf8");

    // Plain bytes are taken one per character as Latin-1. A lone 0xE9 would be an incomplete
    // sequence in UTF-8.
    clipboard.setItems({{platform::CClipboardData{platform::CClipboardFlavor::plain, {'L', 0xE9}}}});
    CSystem::getClipboardText(out);
    EXPECT_FALSE(out.isWide());
    EXPECT_EQ(out.at(1), 0xE9u);

    clipboard.setItems({{image}});
    CSystem::getClipboardText(out);
    // out still held the previous text, so a clipboard without text must clear it.
    EXPECT_TRUE(out.isEmpty());
}

// Malformed input never fails, it just yields less text. In the unchecked case, 0xC3 gives 3 << 6
// = 0xC0 and 0x29 adds its low six bits, making 0xE9. 0xC0, 0x80 decodes to 0, which is why the
// "b" after it is lost.
TEST(ClipboardUtf8, LenientDecoding) {
    struct Case {
        std::vector<uint8_t> in;
        std::vector<uint32_t> out;
    } cases[] = {
        {{'a', 0x80, 'b'}, {'a', 'b'}},            // stray continuation byte skipped
        {{'a', 0xC3, 0xA9}, {'a', 0xE9}},          // stays 8-bit
        {{0xE2, 0x82, 0xAC, 'z'}, {0x20AC, 'z'}},  // widens
        {{'a', 0xE2, 0x82}, {'a'}},                // cut sequence ends the text
        {{'a', 0xC0, 0x80, 'b'}, {'a'}},           // a decoded 0 ends the text
        {{0xF8, 'q', 0xC3, 0x29}, {'q', 0xE9}},    // 0xF8 skipped, continuation not checked
        {{0xF0, 0x9F, 0x98, 0x80}, {0x1F600}},
    };
    for (const Case& c : cases) {
        CString s = CSystem::decodeClipboardUtf8(c.in.data(), c.in.size());
        std::vector<uint32_t> got;
        for (int32_t i = 0; i < s.length(); ++i) got.push_back(s.at(i));
        EXPECT_EQ(got, c.out);
    }
}
