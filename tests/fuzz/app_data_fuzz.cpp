// Fuzz target of the settings stores. The first byte lays out the folders
// (store, settings folder beside the bundle, product folder, preferences
// folder, which folder holds the file, item with or without an embedded
// default), the second picks the tag, the third the length of a text item;
// then come the text item and the bytes of the settings file (which also
// serve as the embedded default). All folders live in the process's
// temporary folder.
//
// A read must give what the first folder holding the file holds, decoded as
// one block of the tag (the default when no folder holds one), or nothing;
// the cache and a reload give the same. A text item reads as the string its
// bytes hold; a value and a text written read back unchanged.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Core/CAppData.h"
#include "Core/CMemoryReader.h"
#include "Core/CResourceReader.h"
#include "Core/CSystem.h"
#include "FuzzUtil.h"

namespace {

using namespace qel;
using fuzz::check;
namespace fs = std::filesystem;

std::string bytesOf(const CByteBuffer& b) { return std::string(reinterpret_cast<const char*>(b.data()), b.size()); }

// The block of the tag in `bytes`, or "" when there is none (`found` false).
std::string decodeBlock(const std::string& bytes, uint32_t tag, bool* found = nullptr) {
    CMemoryReader in(bytes.data(), static_cast<int32_t>(bytes.size()));
    CByteBuffer out;
    CErrorTrace* e = in.readCompressedData(out, tag);
    if (found) *found = e == nullptr;
    if (e) {
        errorTraceFree(e);
        return std::string();
    }
    return bytesOf(out);
}

// The embedded defaults of the three stores under one item name. The old
// blob goes once the new one is entered.
void registerDefaults(const std::string& item, const std::string& bytes) {
    static std::unique_ptr<std::vector<uint8_t>> current;
    auto blob = std::make_unique<std::vector<uint8_t>>(4 + bytes.size());
    const uint32_t n = static_cast<uint32_t>(bytes.size());
    std::memcpy(blob->data(), &n, 4);
    if (!bytes.empty()) std::memcpy(blob->data() + 4, bytes.data(), bytes.size());
    static const std::string names[3] = {"AppDataGlobal_" + item, "AppDataGroup_" + item, "AppDataLocal_" + item};
    const CResourceTableEntry table[] = {{blob->data(), names[0].c_str()},
                                         {blob->data(), names[1].c_str()},
                                         {blob->data(), names[2].c_str()},
                                         {nullptr, ""}};
    resourceRegisterTable(table);
    current = std::move(blob);
}

// A new store of the kind: global, group, local.
std::unique_ptr<CAppData> makeStore(int32_t kind) {
    if (kind == 0) return std::make_unique<CAppDataGlobal>();
    if (kind == 1) return std::make_unique<CAppDataGroup>();
    return std::make_unique<CAppDataLocal>();
}

std::string readItem(CAppData& store, const CString& key, uint32_t tag, bool reload) {
    CByteBuffer out;
    fuzz::fillBuffer(out, "junk");
    store.read(key, out, tag, reload);
    return bytesOf(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3 || size > 0x100000) return 0;
    fuzz::CFuzzInput in(data, size);
    const uint8_t layout = in.u8();
    const uint8_t tagPick = in.u8();
    const std::string textItem = in.take(in.u8());
    const std::string file = in.rest();

    const int32_t kind = layout & 3;
    const bool settingsBesideBundle = layout & 4;
    const bool productFolder = layout & 8;
    const int32_t where = (layout >> 4) & 3;  // none, primary, secondary, product
    const bool withDefault = layout & 64;
    const bool withPrefs = layout & 128;
    static const uint32_t kTags[] = {makeTag("dstr"), makeTag("alst"), makeTag("aprs"), makeTag("abnk")};
    const uint32_t tag = kTags[tagPick & 3];

    // Folders, from scratch.
    const std::string top = fuzz::tempFolder() + "appdata/";
    std::error_code ec;
    fs::remove_all(top, ec);
    const std::string bundleFolder = top + "bundle/";
    const std::string prefs = withPrefs ? top + "prefs/" : std::string();
    fs::create_directories(bundleFolder);
    if (settingsBesideBundle) fs::create_directories(bundleFolder + "Quelmar Settings");
    if (productFolder) fs::create_directories(bundleFolder + "TESK Plus");
    CSystem::setBundlePath(fuzz::utf8String(bundleFolder + "TESK Plus.vst3"));
    const CString prefsText = fuzz::utf8String(prefs);
    CSystem::overrideUserPrefsFolder(&prefsText);

    static const char* const kRelative[] = {"Quelmar/", "Quelmar/Audio Plug-Ins/", "Quelmar/Audio Plug-Ins/TESK Plus/",
                                            "Quelmar/Audio Plug-Ins/TESK Plus/"};
    const std::string rel = kRelative[kind];
    const std::string primary = settingsBesideBundle ? bundleFolder + "Quelmar Settings" + rel.substr(7)
                                : withPrefs          ? prefs + rel
                                                     : std::string();
    const std::string secondary = settingsBesideBundle && withPrefs ? prefs + rel : std::string();
    const std::string product = kind >= 2 && productFolder ? bundleFolder + "TESK Plus/" : std::string();

    const std::string item = withDefault ? "fuzz-default" : "fuzz-item";
    const CString key = fuzz::utf8String(item);
    const std::string folders[3] = {primary, secondary, product};
    const std::string target = where == 0 ? std::string() : folders[where - 1];
    // The default holds the input unless a file does; then it holds a block
    // made of the text item, so that a read of the wrong source shows.
    std::string defaultBlock = file;
    if (!target.empty()) {
        fuzz::writeFile(target + item, file);
        CByteBuffer text;
        fuzz::fillBuffer(text, textItem);
        CWriteSeqBuffer block;
        check(block.writeCompressedData(text, tag) == nullptr);
        const std::vector<uint8_t> bytes = fuzz::bytesOf(block);
        defaultBlock.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    registerDefaults("fuzz-default", defaultBlock);

    const std::unique_ptr<CAppData> store = makeStore(kind);

    // The one file decides; without it, or when it holds no block of the
    // tag, the default does.
    bool fileReads = false;
    const std::string fromFile = !target.empty() ? decodeBlock(file, tag, &fileReads) : std::string();
    const std::string expected = fileReads ? fromFile : withDefault ? decodeBlock(defaultBlock, tag) : std::string();
    const std::string first = readItem(*store, key, tag, false);
    check(first == expected);
    check(fuzz::utf8(store->getPrimaryFolder()) == primary);
    check(fuzz::utf8(store->getSecondaryFolder()) == secondary);
    check(fuzz::utf8(store->getProductFolder()) == product);
    check(readItem(*store, key, tag, false) == first);
    check(readItem(*store, key, tag, true) == first);

    // A text item: the string its bytes hold, "" when they hold none, the
    // default when there are no bytes.
    if (tag == makeTag("dstr")) {
        const CString text = appDataReadString(store.get(), key, CString("fallback"));
        std::string want = "fallback";
        if (!first.empty()) {
            CMemoryReader r(first.data(), static_cast<int32_t>(first.size()));
            CString s;
            CErrorTrace* e = r.readString(s);
            want = e ? std::string() : fuzz::utf8(s);
            errorTraceFree(e);
        }
        check(fuzz::utf8(text) == want);
    }

    // Writes go to the primary folder, when there is one.
    CByteBuffer value;
    fuzz::fillBuffer(value, file.substr(0, 4096));
    const bool written = store->write(key, value, nullptr, tag);
    check(written == !primary.empty());
    if (written) {
        check(readItem(*store, key, tag, false) == bytesOf(value));
        check(readItem(*store, key, tag, true) == bytesOf(value));
        check(decodeBlock(fuzz::readFile(primary + item), tag) == bytesOf(value));
        const CString text = fuzz::decodedText(textItem);
        appDataWriteString(store.get(), key, text, nullptr);
        check(appDataReadString(store.get(), key, CString("fallback")) == text);
        check(appDataReadString(makeStore(kind).get(), key, CString("fallback")) == text);
    }

    // Keys are file names inside the folder.
    const CString anyKey = fuzz::utf8String(textItem);
    if (CAppData::isValidKey(anyKey)) {
        const std::string name = fuzz::utf8(anyKey);
        check(name != "." && !name.empty() && name.find('\0') == std::string::npos);
        check(name.find('/') == std::string::npos && name.find("..") == std::string::npos);
    }

    CSystem::overrideUserPrefsFolder(nullptr);
    CSystem::setBundlePath(CString());
    return 0;
}
