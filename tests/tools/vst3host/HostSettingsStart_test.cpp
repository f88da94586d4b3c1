// The host executable's "info" on a private settings folder whose items the
// start reads are all damaged in one way: each start prints what a clean
// start prints, within 2 s and 100 MB of it, and keeps every readable
// damaged file beside its place. Its own executable, so that the child's
// peak resident size (which counts the forked copy of this process) is small.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "Core/CAppData.h"
#include "Core/CByteBuffer.h"
#include "Core/CWriteSeqBuffer.h"
#include "HostTestUtil.h"
#include "support/ChildProcess.h"
#include "support/EnvScope.h"
#include "support/SettingsDamage.h"

using namespace qel;

namespace {

struct CStart {
    qeltest::CChildRun run;
    double seconds = 0.0;
};

CStart startInfo(const std::string& configHome) {
    qeltest::CEnvScope config("XDG_CONFIG_HOME", configHome.c_str());
    const char* const argv[] = {TESK_VST3HOST, "info", TESK_VST3_BUNDLE_DIR, nullptr};
    CStart start;
    int err = 0;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(qeltest::childRunProgram(argv, 0, &start.run, &err)) << err;
    start.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_TRUE(WIFEXITED(start.run.status) && WEXITSTATUS(start.run.status) == 0) << start.run.err;
    return start;
}

std::vector<uint8_t> block(const std::string& payload, uint32_t tag) {
    CByteBuffer data(static_cast<int32_t>(payload.size()));
    if (!payload.empty()) std::memcpy(data.data(), payload.data(), payload.size());
    CWriteSeqBuffer out;
    CErrorTrace* e = out.writeCompressedData(data, tag);
    EXPECT_EQ(e, nullptr);
    errorTraceFree(e);
    CByteBuffer bytes;
    out.moveTo(bytes);
    return std::vector<uint8_t>(bytes.data(), bytes.data() + bytes.size());
}

TEST(HostSettingsStart, EveryDamageOfTheItemsReadAtStart) {
    const std::string local = "Quelmar/Audio Plug-Ins/TESK Plus/";
    const struct {
        std::string folder;
        const char* key;
        uint32_t tag;
    } items[] = {
        {local, "outmeter-presets", makeTag("alst")},
        {local, "default-preset", makeTag("aprs")},
        {local, "uicolor-palette", makeTag("adat")},
        {local, "ccmap", makeTag("adat")},
        {local, "uicolor-name", makeTag("dstr")},
        {local, "integration-time", makeTag("dstr")},
        {local, "peak-level-hold-time", makeTag("dstr")},
        {local, "release-time", makeTag("dstr")},
        {"Quelmar/Audio Plug-Ins/", "ui-scale", makeTag("dstr")},
        {"Quelmar/Audio Plug-Ins/", "force-auto-oversampling", makeTag("dstr")},
        {"Quelmar/", "oversampling-level", makeTag("dstr")},
    };
    hosttest::TempFolder cleanFolder;
    const CStart clean = startInfo(cleanFolder.file(""));
    ASSERT_NE(clean.run.out.find("latency:"), std::string::npos) << clean.run.out;

    // The kinds, each made per item for its tag.
    auto damagesOf = [](uint32_t tag) {
        const std::vector<uint8_t> valid = block("a stored value", tag);
        std::vector<qeltest::CSettingsDamage> all =
            qeltest::settingsDamages(valid, block("other", tag == makeTag("alst") ? makeTag("dstr") : makeTag("alst")));
        const std::string past(CAppData::maxItemBytes(tag) + 1, '\0');
        for (const qeltest::CSettingsDamage& d : qeltest::settingsHazards(valid, block(past, tag))) all.push_back(d);
        return all;
    };
    std::vector<std::vector<qeltest::CSettingsDamage>> perItem;
    for (const auto& item : items) perItem.push_back(damagesOf(item.tag));

    for (size_t kind = 0; kind < perItem[0].size(); ++kind) {
        SCOPED_TRACE(perItem[0][kind].name);
        hosttest::TempFolder prefs;
        for (size_t i = 0; i < std::size(items); ++i)
            perItem[i][kind].apply(std::filesystem::path(prefs.file(items[i].folder)) / items[i].key);
        const CStart start = startInfo(prefs.file(""));
        EXPECT_EQ(start.run.out, clean.run.out);
        EXPECT_LT(start.seconds, clean.seconds + 2.0);
        EXPECT_LT(start.run.maxRssKb, clean.run.maxRssKb + 100 * 1000) << "peak resident sizes in KiB";
        for (size_t i = 0; i < std::size(items); ++i) {
            const std::string path = prefs.file(items[i].folder) + items[i].key;
            EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(path + ".damaged")),
                      perItem[i][kind].readable())
                << path;
        }
    }
}

}  // namespace
