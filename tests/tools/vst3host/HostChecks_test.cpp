// The bundle loaded as a Linux host loads it: every conformance check by name
// on a freshly loaded bundle, the loader's refusals, and info/run output.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "Core/CByteBuffer.h"
#include "Core/CWriteSeqBuffer.h"
#include "HostChecks.h"
#include "HostCommands.h"
#include "HostLoader.h"
#include "HostPlugin.h"
#include "HostTestUtil.h"
#include "support/EnvScope.h"
#include "support/ErrorText.h"
#include "support/SettingsDamage.h"

using namespace qel;
using namespace qel::host;
using qeltest::takeMessage;

namespace {

// Drives the built bundle through CHostLoader from load to unload, with a new loader in each test,
// or for each damage or refused path. Errors are read as text through takeMessage, where an empty
// string means success, so the same comparison serves load, open, unload and the commands.
// Whatever a test takes from the bundle must be gone before unload. The last tests compare the
// report text by fragments, so added lines in a report do not break them.
class HostCheckTest : public ::testing::TestWithParam<std::string> {};

TEST_P(HostCheckTest, PassesOnTheBuiltBundle) {
    CHostLoader loader;
    ASSERT_EQ(takeMessage(loader.load(TESK_VST3_BUNDLE)), "");
    std::string detail;
    EXPECT_TRUE(runCheck(loader, GetParam(), detail)) << detail;
    EXPECT_EQ(takeMessage(loader.unload()), "");
    EXPECT_FALSE(loader.isLoaded());
}

INSTANTIATE_TEST_SUITE_P(All, HostCheckTest, ::testing::ValuesIn(checkNames()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             // Googletest accepts only letters, digits and underscores in a
                             // parameter's test name, so "bus.scan" becomes "bus_scan". Two check
                             // names that differ only in a dot against an underscore would collide
                             // here.
                             std::string name = info.param;
                             for (char& c : name)
                                 if (c == '.') c = '_';
                             return name;
                         });

// A settings block of `tag` holding `payload`, as the stores write it.
std::vector<uint8_t> settingsBlock(const std::string& payload, uint32_t tag) {
    CByteBuffer data;
    data.resize(int32_t(payload.size()));
    std::copy(payload.begin(), payload.end(), data.data());
    CWriteSeqBuffer out;
    // EXPECT, since ASSERT cannot be used in a function that returns a value: a failed write is
    // reported, but the function still returns the bytes written so far.
    EXPECT_EQ(takeMessage(out.writeCompressedData(data, tag)), "");
    std::vector<uint8_t> bytes(size_t(out.getSize()));
    out.copyTo(bytes.data());
    return bytes;
}

// Every stored item damaged in the user's settings folder: the bundle still
// initialises, and the metering parameter names its modes from the embedded
// list.
TEST(HostSettings, DamagedItemsFallBackToTheirDefaults) {
    const char* const local = "Quelmar/Audio Plug-Ins/TESK Plus/";
    const char* const global = "Quelmar/";
    const std::pair<const char*, const char*> items[] = {
        {local, "outmeter-presets"},  {local, "ui-palette-cache"}, {local, "uicolor-name"},
        {local, "uicolor-palette"},   {local, "default-preset"},   {global, "routing-presets-sys"},
        {global, "spectrum-presets"}, {global, "uicolor-presets"},
    };
    // The two blocks differ in both tag and payload: 64 letters under "alst", and the word "text"
    // under "dstr".
    const std::vector<uint8_t> listBlock = settingsBlock(std::string(64, 'x'), makeTag("alst"));
    const std::vector<uint8_t> otherTag = settingsBlock("text", makeTag("dstr"));
    for (const qeltest::CSettingsDamage& damage : qeltest::settingsDamages(listBlock, otherTag)) {
        SCOPED_TRACE(damage.name);
        // A new folder for each damage, so that no file of one round is left for the next. The
        // loader below is declared last and therefore destroyed first, before the environment
        // scope and this folder.
        hosttest::TempFolder prefs;
        for (const auto& item : items) damage.apply(std::filesystem::path(prefs.file(item.first)) / item.second);
        // Set before the load, so that settings read while the bundle loads or the plug-in opens
        // already come from the damaged folder.
        qeltest::CEnvScope config("XDG_CONFIG_HOME", prefs.file("").c_str());
        CHostLoader loader;
        ASSERT_EQ(takeMessage(loader.load(TESK_VST3_BUNDLE)), "");
        {
            vst::PClassInfo info{};
            ASSERT_TRUE(findEffectClass(loader.factory(), info));
            // Lives in the inner block so that it is destroyed before the unload below; the
            // plug-in's objects run code of the module and must not outlive it.
            CPluginInstance plugin;
            ASSERT_EQ(takeMessage(plugin.open(loader.factory(), info.cid)), "");
            // The first and last of the 14 modes.
            vst::String128 text{};
            // Normalised 1.0 is the end of the range, so with 14 modes it names index 13.
            ASSERT_EQ(plugin.controller->getParamStringByValue(0, 1.0, text), vst::kResultOk);
            EXPECT_EQ(narrow(text, 128), "LU-SL");
            ASSERT_EQ(plugin.controller->getParamStringByValue(0, 0.0, text), vst::kResultOk);
            EXPECT_NE(narrow(text, 128), "");
        }
        EXPECT_EQ(takeMessage(loader.unload()), "");
    }
}

TEST(HostChecks, UnknownNameAndUnloadedBundleFail) {
    CHostLoader loader;
    std::string detail;
    // Runs before the load, so the loader has no module to check; the call must fail and say why.
    EXPECT_FALSE(runCheck(loader, "bus.scan", detail));
    EXPECT_NE(detail, "");
    ASSERT_EQ(takeMessage(loader.load(TESK_VST3_BUNDLE)), "");
    // The same string is passed again without clearing it. Looking for the unknown name itself,
    // not just for any text, proves that this call wrote the message.
    EXPECT_FALSE(runCheck(loader, "no.such.check", detail));
    EXPECT_NE(detail.find("no.such.check"), std::string::npos);
}

TEST(HostChecks, AllReportedWithSummary) {
    std::string out;
    EXPECT_EQ(runAllChecks(TESK_VST3_BUNDLE, out), 0) << out;
    // The newline ends the match, so a name that begins a longer one cannot pass on the longer
    // one's line.
    for (const std::string& name : checkNames()) EXPECT_NE(out.find("ok " + name + "\n"), std::string::npos) << name;
    // The total comes from checkNames(), so a new check needs no change here. The "checks: " in
    // front keeps a count such as 12 from matching inside 112.
    EXPECT_NE(out.find("checks: " + std::to_string(checkNames().size()) + " passed, 0 failed\n"), std::string::npos)
        << out;
}

TEST(HostLoader, BundlePathsResolveToTheModule) {
    hosttest::TempFolder dir;
    const std::filesystem::path bundle = dir.file("My Plug.vst3");
    // Only the folders are made, never "My Plug.so": the expected path has to follow from the
    // bundle's name, without the module file being present.
    std::filesystem::create_directories(bundle / "Contents" / "x86_64-linux");
    struct Case {
        std::string in, out;
    };
    // A folder resolves with or without a trailing slash, and a path to the module itself stays as
    // it is. The last two paths do not exist and come back unchanged, even the one ending in
    // .vst3, which leaves the error to the load.
    const Case cases[] = {
        {bundle.string(), (bundle / "Contents" / "x86_64-linux" / "My Plug.so").string()},
        {bundle.string() + "/", (bundle / "Contents" / "x86_64-linux" / "My Plug.so").string()},
        {(bundle / "Contents" / "x86_64-linux" / "My Plug.so").string(),
         (bundle / "Contents" / "x86_64-linux" / "My Plug.so").string()},
        {dir.file("missing.vst3"), dir.file("missing.vst3")},
        {dir.file("plain.so"), dir.file("plain.so")},
    };
    for (const Case& c : cases) EXPECT_EQ(bundleModulePath(c.in), c.out) << c.in;
}

TEST(HostLoader, RefusesModulesItCannotUse) {
    hosttest::TempFolder dir;
    const std::string notElf = dir.file("broken.so");
    // The unnamed stream is closed at the end of this statement, so the text is in the file before
    // the loader opens it.
    std::ofstream(notElf) << "not a module";
    struct Case {
        std::string path;
        std::string named;  // in the error
    };
    const Case cases[] = {
        {dir.file("absent.so"), "absent.so"},
        {notElf, "broken.so"},
        // A framework module without the VST3 entry points: the first missing one is named.
        {TESK_APP_PROBE_MODULE, "ModuleEntry"},
    };
    for (const Case& c : cases) {
        CHostLoader loader;
        // If a load succeeded by mistake the message would be empty, and the search for the
        // expected name below would fail as well.
        const std::string error = takeMessage(loader.load(c.path));
        EXPECT_NE(error.find(c.named), std::string::npos) << c.path << ": " << error;
        EXPECT_FALSE(loader.isLoaded());
        EXPECT_EQ(loader.factory(), nullptr);
    }
}

TEST(HostLoader, LoadsTheFolderAndUnloadsCompletely) {
    CHostLoader loader;
    // Loads by the folder, while the next line expects the module file inside it as the path.
    ASSERT_EQ(takeMessage(loader.load(TESK_VST3_BUNDLE_DIR)), "");
    EXPECT_EQ(loader.modulePath(), std::string(TESK_VST3_BUNDLE));
    EXPECT_NE(loader.factory(), nullptr);
    EXPECT_NE(loader.factory3(), nullptr);
    // The refused second load must leave the first module in place: the unload after it still has
    // to succeed.
    EXPECT_NE(takeMessage(loader.load(TESK_VST3_BUNDLE)), "");  // one module per loader
    EXPECT_EQ(takeMessage(loader.unload()), "");
    EXPECT_EQ(takeMessage(loader.unload()), "");  // nothing left to unload
}

TEST(HostCommands, InfoAndRunReportThroughVst3) {
    CHostLoader loader;
    ASSERT_EQ(takeMessage(loader.load(TESK_VST3_BUNDLE)), "");
    std::string info;
    ASSERT_EQ(takeMessage(describePlugin(loader, info)), "");
    // The parameter lines stop at the equals sign, so the test fixes their ids and titles but not
    // their values.
    for (const char* line :
         {"class: TESK Plus (Quelmar) Audio Module Class Fx|Analyzer VST 3.6.5 1.0.0 cid "
          "27DDAE0DFFFB48F69154CBBEA2E416FD\n",
          "bus: audio in 0 \"Audio In\" 2 ch main default-active\n",
          "bus: audio out 0 \"Audio Out\" 2 ch main default-active\n",
          "bus: event in 0 \"MIDI In\" 1 ch main default-active\n", "param 0 \"Meterin\" = ", "param 1 \"Bypass\" = ",
          "param 999 \"Program\" = ", "latency: 0 samples   tail: 0 samples"})
        EXPECT_NE(info.find(line), std::string::npos) << line << "\n" << info;
    EXPECT_EQ(info.find("state: -1 bytes"), std::string::npos) << info;

    // 48000 frames at 48000 Hz give the "1.00 s" expected in both cases.
    const CHostAudio audio = makeDefaultSignal(48000.0, 48000);
    struct Case {
        int32_t block;
        bool is64;
        const char* line;
    };
    // The two block sizes place the change differently: 24000 % 512 is 448, well inside a block,
    // while 24000 % 100 is 0, exactly at a block's start.
    const Case cases[] = {{512, false, "1.00 s of audio at 48000 Hz in 512-frame blocks, 32-bit: "},
                          {100, true, "1.00 s of audio at 48000 Hz in 100-frame blocks, 64-bit: "}};
    for (const Case& c : cases) {
        std::string out;
        ASSERT_EQ(takeMessage(runPlugin(loader, audio, CRunOptions{c.block, c.is64}, out)), "");
        EXPECT_NE(out.find(c.line), std::string::npos) << out;
        // The change lands halfway, at the offset in its block.
        const std::string change = "at frame 24000 (block offset " + std::to_string(24000 % c.block) + ")";
        EXPECT_NE(out.find(change), std::string::npos) << out;
    }
    std::string out;
    EXPECT_NE(takeMessage(runPlugin(loader, CHostAudio{}, CRunOptions{}, out)), "");
    // The audio is the signal that ran above, so only the block size of 0 can be the reason for
    // the refusal.
    EXPECT_NE(takeMessage(runPlugin(loader, audio, CRunOptions{0, false}, out)), "");
    EXPECT_EQ(takeMessage(loader.unload()), "");
}

}  // namespace
