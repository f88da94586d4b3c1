// The host executable's "info" on a private settings folder whose items the
// start reads are all damaged in one way: each start prints what a clean
// start prints, within 2 s and 100 MB of it, and keeps every readable
// damaged file beside its place. Its own executable, so that the child's
// peak resident size (which counts the forked copy of this process) is small.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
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

// A payload built with the stream writer.
template <class Write>
std::string payload(Write write) {
    CWriteSeqBuffer out;
    CErrorTrace* e = write(out);
    EXPECT_EQ(e, nullptr);
    errorTraceFree(e);
    CByteBuffer bytes;
    out.moveTo(bytes);
    return std::string(reinterpret_cast<const char*>(bytes.data()), size_t(bytes.size()));
}

// Valid blocks whose content is bad: no payload, the first half of a valid
// one, random bytes and zeros up to the item's bound (at most 10 MiB): the
// start prints what a clean start prints, each item is moved aside to
// <item>.damaged and one log line names it.
TEST(HostSettingsStart, EveryContentDamageOfTheItemsReadAtStart) {
    const std::string local = "Quelmar/Audio Plug-Ins/TESK Plus/";
    const std::string text = payload([](CWriteSeqBuffer& o) { return o.writeString(CString("0.5")); });
    const std::string preset = payload([](CWriteSeqBuffer& o) {
        CErrorTrace* e = o.writeString(CString("p87x2:Mine"));
        return e ? e : o.writeInt32(0);
    });
    const std::string list = payload([&](CWriteSeqBuffer& o) {
        CErrorTrace* e = o.writeInt32(1);
        if (!e) e = o.writeString(CString("Bank"));
        if (!e) e = o.writeInt32(1);
        return e ? e : o.write(preset.data(), int32_t(preset.size()));
    });
    const std::string ccmap = payload([](CWriteSeqBuffer& o) {
        CErrorTrace* e = o.writeUInt32(1);
        if (!e) e = o.writeUInt32(7);
        return e ? e : o.writeString(CString("plugin.modMain.meter-rmstime"));
    });
    const struct {
        std::string folder;
        const char* key;
        uint32_t tag;
        const std::string& valid;
    } items[] = {
        {local, "outmeter-presets", makeTag("alst"), list},
        {local, "default-preset", makeTag("aprs"), preset},
        {local, "ccmap", makeTag("adat"), ccmap},
        {local, "uicolor-name", makeTag("dstr"), text},
        {local, "integration-time", makeTag("dstr"), text},
        {local, "peak-level-hold-time", makeTag("dstr"), text},
        {local, "release-time", makeTag("dstr"), text},
        {"Quelmar/Audio Plug-Ins/", "ui-scale", makeTag("dstr"), text},
        {"Quelmar/Audio Plug-Ins/", "force-auto-oversampling", makeTag("dstr"), text},
        {"Quelmar/", "oversampling-level", makeTag("dstr"), text},
    };
    hosttest::TempFolder cleanFolder;
    const CStart clean = startInfo(cleanFolder.file(""));
    ASSERT_NE(clean.run.out.find("latency:"), std::string::npos) << clean.run.out;

    std::mt19937 random(122);
    std::string noise(256, '\0');
    for (char& c : noise) c = char(random());
    const char* const kinds[] = {"empty payload", "cut payload", "random payload", "zero-filled payload"};
    for (const char* kind : kinds) {
        SCOPED_TRACE(kind);
        hosttest::TempFolder prefs;
        for (const auto& item : items) {
            std::string content;
            if (kind == kinds[1]) content = item.valid.substr(0, item.valid.size() / 2);
            if (kind == kinds[2]) content = noise;
            if (kind == kinds[3]) content.assign(std::min<size_t>(CAppData::maxItemBytes(item.tag), 10u << 20), '\0');
            qeltest::CSettingsDamage{kind, block(content, item.tag)}.apply(
                std::filesystem::path(prefs.file(item.folder)) / item.key);
        }
        const std::string state = prefs.file("state");
        qeltest::CEnvScope stateHome("XDG_STATE_HOME", state.c_str());
        const CStart start = startInfo(prefs.file(""));
        EXPECT_EQ(start.run.out, clean.run.out);
        std::ifstream logFile(state + "/Quelmar/Audio Plug-Ins/TESK Plus/TESK Plus.log");
        const std::string log((std::istreambuf_iterator<char>(logFile)), std::istreambuf_iterator<char>());
        for (const auto& item : items) {
            const std::string path = prefs.file(item.folder) + item.key;
            EXPECT_TRUE(std::filesystem::exists(path + ".damaged")) << path;
            EXPECT_NE(log.find("'" + path + "' cannot be read"), std::string::npos) << path << "\n" << log;
        }
    }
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
        // Ten times the clean start and more: a start that waits without end
        // (a damaged item read from a pipe or an endless file); what it reads
        // shows in the peak resident size below.
        EXPECT_LT(start.seconds, 10.0 * clean.seconds + 5.0);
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
