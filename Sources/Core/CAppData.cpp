/*
 * Keeps named settings items as files of compressed blocks, with an in-memory cache in front. A
 * read takes the cached copy, else tries the primary, secondary and product folders in turn, then
 * a built-in resource. A write goes to the primary folder alone: under a folder lock it rereads
 * the file, merges outside changes where a rule provides for it and replaces the file atomically,
 * then notifies observers once the store's lock is released. Methods ending in Locked expect
 * m_lock to be held. The content rules form one table shared by all stores, so they belong in
 * place before the first read.
 */
#include "Core/CAppData.h"

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <mutex>

#include "Core/CApplication.h"
#include "Core/CErrorTrace.h"
#include "Core/CFileReader.h"
#include "Core/CLog.h"
#include "Core/CMemoryReader.h"
#include "Core/CResourceReader.h"
#include "Core/CSystem.h"
#include "Core/CWriteSeqBuffer.h"
#include "platform/System.h"

namespace qel {

namespace {

void copyBuffer(const CByteBuffer& from, CByteBuffer& to) {
    to.resize(from.size());
    // An empty buffer may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (from.size() > 0) std::memcpy(to.data(), from.data(), static_cast<size_t>(from.size()));
}

// Neither kind of slash is accepted, so a key cannot lead into another folder; isValidKey adds the
// test for double dots.
bool isKeyChar(uint32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == ' ' || c == '-';
}

// Reads one block of the tag within its bound from a source that opened and
// holds `size` bytes; an error leaves `out` undefined.
[[nodiscard]] CErrorTrace* readBlock(CInputStream& in, int64_t size, CByteBuffer& out, uint32_t tag) {
    // Two limits apply: the stored size is compared with the most a block of this bound can take,
    // before anything is read, and the bound itself then limits the unpacked data. A negative size
    // becomes huge in the cast and is refused as well.
    const uint32_t bound = CAppData::maxItemBytes(tag);
    if (static_cast<uint64_t>(size) > compressedDataMaxBlockBytes(bound))
        return QEL_ERROR(
            "@qelstr_CAppData_read_TooLarge %1 bytes are too many for a settings item of at most %2 bytes.",
            CString::fromInt64(size), CString::fromInt64(bound));
    CErrorTrace* e = in.readCompressedData(out, tag, bound);
    return QEL_PASS(e);
}

[[nodiscard]] CErrorTrace* readSource(CPosInputStream& in, CByteBuffer& out, uint32_t tag) {
    int64_t size = 0;
    if (CErrorTrace* e = in.getSize(size)) return QEL_PASS(e);
    CErrorTrace* e = readBlock(in, size, out, tag);
    return QEL_PASS(e);
}

// An empty key makes the rule cover the whole tag. A default-constructed rule, with both functions
// null, stands for no rule.
struct CContentRule {
    uint32_t tag = 0;
    char key[64] = {};
    CAppData::ContentCheck check = nullptr;
    CAppData::ContentMerge merge = nullptr;
};

// Set at start-up by the layers that know the items; fixed storage, so that
// nothing is freed at unload.
struct CContentRules {
    std::mutex lock;
    CContentRule rules[16];
    int count = 0;
};

// The table is built on first use, so a rule can be set during start-up whatever the order in
// which other static objects are constructed.
CContentRules& contentRules() {
    static CContentRules rules;
    return rules;
}

// The key's own rule, else the tag's; empty when neither is set.
CContentRule findRule(uint32_t tag, const CString& key) {
    const CString utf8 = key.toUtf8();
    CContentRules& all = contentRules();
    // The rule is returned by value, so the lock is free again before a caller runs its check or
    // merge.
    std::lock_guard<std::mutex> guard(all.lock);
    CContentRule found;
    for (int i = 0; i < all.count; ++i) {
        const CContentRule& r = all.rules[i];
        if (r.tag != tag) continue;
        // The tag-wide rule is only remembered here, because a rule for the exact key may still
        // follow in the table.
        if (r.key[0] == 0 && !found.check && !found.merge) found = r;
        // A key's rule replaces the tag's rule as a whole. If it sets merge but leaves check null,
        // the tag's check does not run for that key.
        if (r.key[0] != 0 && std::strcmp(r.key, utf8.c8()) == 0) return r;
    }
    return found;
}

// Holds the lock other processes' writers of a folder take. A holder that
// keeps it past the wait is logged and the write goes on without it.
class CFolderLock {
public:
    explicit CFolderLock(const CString& folder) {
        const CString utf8 = folder.toUtf8();
        int err = 0;
        // A negative handle means the lock was not obtained. The destructor passes the handle on
        // in that case too, so unlockFolder has to accept it.
        m_handle = platform::lockFolder(utf8.c8(), kWaitMs, &err);
        if (m_handle >= 0) return;
        CString line("Settings folder '");
        line.append(folder);
        line.appendC("' cannot be locked (");
        line.append(CSystem::errorText(err));
        line.appendC("); written without the lock");
        logLine(line.toUtf8().c8());
    }
    ~CFolderLock() { platform::unlockFolder(m_handle); }
    // A copy would release the same handle a second time.
    CFolderLock(const CFolderLock&) = delete;
    CFolderLock& operator=(const CFolderLock&) = delete;

private:
    // writeForUser waits here while holding m_lock, so other threads using the same store can be
    // held up for these two seconds too.
    static constexpr int kWaitMs = 2000;
    int m_handle = -1;
};

}  // namespace

void CAppData::setContentRules(uint32_t tag, const char* key, ContentCheck check, ContentMerge merge) {
    if (!key) key = "";
    // The array needs room for the terminating zero, so 63 bytes fit. A longer key is ignored
    // without a message, and its rule is not set.
    if (std::strlen(key) >= sizeof(CContentRule::key)) return;
    CContentRules& all = contentRules();
    std::lock_guard<std::mutex> guard(all.lock);
    int i = 0;
    while (i < all.count && !(all.rules[i].tag == tag && std::strcmp(all.rules[i].key, key) == 0)) ++i;
    if (i == all.count) {
        // With 16 rules in the table a new one is dropped silently. Setting an existing pair of
        // tag and key again still works, as it replaces that entry.
        if (all.count == int(std::size(all.rules))) return;
        ++all.count;
    }
    CContentRule& r = all.rules[i];
    r.tag = tag;
    std::strcpy(r.key, key);
    r.check = check;
    r.merge = merge;
}

CErrorTrace* CAppData::checkContent(uint32_t tag, const CString& key, const CByteBuffer& value) {
    const CContentRule rule = findRule(tag, key);
    return rule.check ? QEL_PASS(rule.check(value)) : nullptr;
}

// Accepts a value that is exactly one string; a single byte after the string makes it an error.
CErrorTrace* appDataCheckText(const CByteBuffer& value) {
    CMemoryReader in(value.data(), value.size());
    CString text;
    if (CErrorTrace* e = in.readString(text)) return QEL_PASS(e);
    return QEL_PASS(CAppData::checkAllRead(in));
}

// The null key makes this the rule for every item tagged dstr that has no rule of its own.
void appDataInstallTextRule() { CAppData::setContentRules(makeTag("dstr"), nullptr, appDataCheckText, nullptr); }

// Call it once the content has been parsed, with the stream where parsing stopped. At position 12
// of 15 the error reports 3 bytes.
CErrorTrace* CAppData::checkAllRead(CPosInputStream& in) {
    int64_t pos = 0, size = 0;
    if (CErrorTrace* e = in.getPosition(pos)) return QEL_PASS(e);
    if (CErrorTrace* e = in.getSize(size)) return QEL_PASS(e);
    if (pos < size)
        return QEL_ERROR("@qelstr_CAppData_checkAllRead_Trailing %1 bytes follow the item's content.",
                         CString::fromInt64(size - pos));
    return nullptr;
}

CAppData::CAppData(const CString& relativeFolder, const CString& productFolderName, const CString& keyPrefix)
    : m_relativeFolder(relativeFolder), m_productFolderName(productFolderName), m_keyPrefix(keyPrefix) {}

CAppData::~CAppData() = default;

// The key is appended to a folder to form a path, so it has to stay a plain file name. "ui-scale"
// and "a.b" pass; an empty key, "." and "a..b" do not.
bool CAppData::isValidKey(const CString& key) {
    if (key.isEmpty() || key.equals(".")) return false;
    for (int32_t i = 0; i < key.length(); ++i) {
        if (!isKeyChar(key.at(i))) return false;
        if (key.at(i) == '.' && i + 1 < key.length() && key.at(i + 1) == '.') return false;
    }
    return true;
}

// Ids are handed out in order of first use. They hold only within this store and this run, and
// must not be saved.
int64_t CAppData::keyIdLocked(const CString& key) {
    bool inserted = false;
    auto* n = m_keyIds.findOrInsert(key, &inserted);
    if (inserted) n->value = ++m_lastKeyId;
    return n->value;
}

int64_t CAppData::getKeyId(const CString& key) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return keyIdLocked(key);
}

// The pointer has to refer to a CString; nothing checks it.
int64_t CAppData::getKeyId(const void* key) { return getKeyId(*static_cast<const CString*>(key)); }

void CAppData::chooseFolders() {
    // The choice is made once per store, as callers test this flag. A folder created afterwards
    // does not change it.
    m_foldersChosen = true;
    const CString bundleFolder = CSystem::getBundleFolder();
    const CString prefs = CSystem::getPrefsFolder(CSystem::PrefsDomain::user);
    if (!bundleFolder.isEmpty()) {
        if (!m_productFolderName.isEmpty()) {
            m_productFolder = bundleFolder.concat(m_productFolderName);
            // An empty path is how read knows to pass over a folder.
            if (!CSystem::folderExists(m_productFolder)) m_productFolder.clear();
        }
        const int32_t slash = m_relativeFolder.findChar('/');
        if (slash >= 0) {
            // Only the part before the first slash gets the suffix. "A/B/C/" gives "A Settings"
            // beside the bundle, with "/B/C/" added once that folder is found to exist. The pieces
            // are joined without a separator, so the folders must end in a slash.
            CString candidate = bundleFolder.concat(m_relativeFolder.substring(0, slash));
            candidate.appendC(" Settings");
            if (CSystem::folderExists(candidate)) m_primaryFolder = candidate.concat(m_relativeFolder.substring(slash));
        }
    }
    if (!m_primaryFolder.isEmpty()) {
        // The folder beside the bundle now receives the writes, while items in the preferences
        // folder can still be read as a fallback.
        if (!prefs.isEmpty()) m_secondaryFolder = prefs.concat(m_relativeFolder);
        return;
    }
    // Without a preferences folder the primary folder stays empty: nothing is
    // then read from or written to the working directory.
    if (!prefs.isEmpty()) m_primaryFolder = prefs.concat(m_relativeFolder);
}

bool CAppData::ensureFolderLocked() {
    if (!m_foldersChosen) chooseFolders();
    if (!m_creationTried) {
        // Creation is attempted once and its result kept, so after a failure later writes are
        // refused without another try. Only writes come here; a read creates no folder.
        m_creationTried = true;
        m_folderReady = !m_primaryFolder.isEmpty() && CSystem::makeFolders(m_primaryFolder);
    }
    return m_folderReady;
}

// readBlock and writeForUser share this bound, so a write cannot store an item that is too large
// to be read back.
uint32_t CAppData::maxItemBytes(uint32_t tag) {
    if (tag == makeTag("dstr")) return 4 + static_cast<uint32_t>(kStreamStringMaxBytes);
    if (tag == makeTag("adat")) return kTableMaxBytes;
    return kListMaxBytes;
}

void CAppData::logOnceLocked(int64_t id, const CString& line) {
    // The mark belongs to the key's id, not to the folder: a second problem with the same key in
    // another folder is not logged.
    bool* logged = &m_damagedLogged.findOrInsert(id)->value;
    if (*logged) return;
    *logged = true;
    logLine(line.toUtf8().c8());
}

// Moves "ui-scale" to "ui-scale.damaged", for example. If the move fails, the id is marked in
// m_damagedInPlace, and writeForUser must then move the file successfully before it may replace
// it.
bool CAppData::keepDamagedLocked(const CString& path, int64_t id) {
    const bool kept = CSystem::renameFile(path, path.concat(".damaged"));
    if (kept)
        m_damagedInPlace.remove(id);
    else
        m_damagedInPlace.findOrInsert(id)->value = true;
    return kept;
}

CAppData::FileState CAppData::readFileLocked(const CString& folder, bool primary, const CString& key, int64_t id,
                                             uint32_t tag, CByteBuffer& out) {
    const CString path = folder.concat(key);
    CFileReader file;
    bool missing = false;
    CErrorTrace* e = file.openRegular(path, missing);
    // Content that fails its check counts as damage just like a block that cannot be read. After
    // either, out may hold partial data and must not be used.
    const bool opened = !e;
    if (opened) e = readSource(file, out, tag);
    if (!e) e = checkContent(tag, key, out);
    if (!e) return FileState::read;
    CString reason;
    errorTraceTake(e, reason, false);
    // A missing file is the normal case for an unset item, so it is not logged.
    if (missing) return FileState::missing;
    CString line("Settings item '");
    line.append(path);
    line.appendC("' cannot be read (");
    line.append(reason.trim());
    if (primary && opened) {
        // The file is closed first, since some platforms refuse to rename an open one.
        errorTraceFree(file.close());
        if (keepDamagedLocked(path, id)) {
            line.appendC("); it was moved to '");
            line.append(path);
            line.appendC(".damaged'");
            logLine(line.toUtf8().c8());
            return FileState::skipped;
        }
        line.appendC("); it could not be moved aside and is not overwritten");
    } else {
        // Other folders are never written; a folder, FIFO or device holds
        // nothing to keep.
        line.appendC("); it is skipped");
    }
    logOnceLocked(id, line);
    return FileState::skipped;
}

void CAppData::read(const CString& key, CByteBuffer& out, uint32_t tag, bool reload) {
    // An empty result is the only sign that nothing was found or that the key is invalid.
    out.resize(0);
    if (!isValidKey(key)) return;
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (!m_foldersChosen) chooseFolders();
    const int64_t id = keyIdLocked(key);
    CAutoPtr<CCached>* cached = m_cache.get(id);
    if (cached && !reload) {
        // An item cached under another tag yields an empty result, and the disk is not consulted.
        if ((*cached)->tag == tag) copyBuffer((*cached)->data, out);
        return;
    }

    const CString* folders[3] = {&m_primaryFolder, &m_secondaryFolder, &m_productFolder};
    bool ok = false;
    bool damaged = false;
    for (const CString* folder : folders) {
        if (folder->isEmpty()) continue;
        const FileState state = readFileLocked(*folder, folder == &m_primaryFolder, key, id, tag, out);
        ok = state == FileState::read;
        if (ok) break;
        damaged = damaged || state == FileState::skipped;
    }
    // A reload that met a damaged file and found no good one keeps the value already in use,
    // rather than falling back to the built-in default.
    if (!ok && damaged && reload && cached && (*cached)->tag == tag) {
        copyBuffer((*cached)->data, out);
        return;
    }
    if (!ok) {
        CResourceReader resource;
        // For the group store, key "ui-scale" opens the resource "AppDataGroup_ui-scale". Its
        // content goes through no rule, and a failure to open or read it is not reported.
        CErrorTrace* e = resource.open(m_keyPrefix.concat(key));
        if (!e) e = readSource(resource, out, tag);
        ok = !e;
        errorTraceFree(e);
    }
    if (!ok) {
        // A reload that finds nothing at all also returns the cached value. Otherwise out is
        // emptied, because a failed attempt may have left data in it.
        if (reload && cached && (*cached)->tag == tag)
            copyBuffer((*cached)->data, out);
        else
            out.resize(0);
        return;
    }
    // Only a successful read is cached, so a missing item is looked for again on the next call.
    auto* node = m_cache.findOrInsert(id);
    if (!node->value) node->value.reset(poolNew<CCached>());
    node->value->tag = tag;
    copyBuffer(out, node->value->data);
}

// Shows the error to the user itself; writeForUser hands it to the caller instead.
bool CAppData::write(const CString& key, const CByteBuffer& data, void* source, uint32_t tag) {
    CErrorTrace* e = writeForUser(key, data, source, tag);
    if (!e) return true;
    CSystem::showErrorAlert(e);
    return false;
}

CErrorTrace* CAppData::writeForUser(const CString& key, const CByteBuffer& data, void* source, uint32_t tag) {
    if (!isValidKey(key))
        return QEL_ERROR("@qelstr_CAppData_write_InvalidKey Settings key '%1' is not a valid file name.", key);
    int64_t id = 0;
    bool merged = false;
    CErrorTrace* err = nullptr;
    {
        // This block ends before notify, so observers run without m_lock and other threads can use
        // the store meanwhile.
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        if (!ensureFolderLocked()) {
            err = QEL_ERROR("@qelstr_CAppData_write_NoFolder No settings folder for '%1'.", key);
        } else if (static_cast<uint32_t>(data.size()) > maxItemBytes(tag)) {
            err = QEL_ERROR(
                "@qelstr_CAppData_write_TooLarge Settings item '%1' of %2 bytes is over its bound of %3 "
                "bytes.",
                key, CString::fromInt(data.size()), CString::fromInt64(maxItemBytes(tag)));
        } else {
            id = keyIdLocked(key);
            const CString path = m_primaryFolder.concat(key);
            // Held from the reread until the file is replaced. Otherwise another process could
            // write in between, and its change would be lost.
            CFolderLock folderLock(m_primaryFolder);
            // The file as it is now: a damaged one is moved aside before it
            // is replaced; another process's changes are merged in.
            CByteBuffer theirs;
            const FileState state = readFileLocked(m_primaryFolder, true, key, id, tag, theirs);
            CByteBuffer value;
            copyBuffer(data, value);
            CAutoPtr<CCached>* cached = m_cache.get(id);
            const ContentMerge merge = findRule(tag, key).merge;
            // The cached copy is what this store last read or wrote, so a file that differs from
            // it was changed elsewhere. With A cached, B in the file and C to be written, merge
            // receives A as the common base, B as theirs and C as the value to adjust. Without a
            // cached copy there is no base, and C simply replaces B.
            if (merge && state == FileState::read && cached && (*cached)->tag == tag &&
                !theirs.sameBytes((*cached)->data)) {
                if (CErrorTrace* e = merge((*cached)->data, theirs, value)) {
                    CString reason;
                    errorTraceTake(e, reason, false);
                    CString line("Settings item '");
                    line.append(path);
                    line.appendC("' changed elsewhere and cannot be merged (");
                    line.append(reason.trim());
                    line.appendC("); this write replaces it");
                    logLine(line.toUtf8().c8());
                    // The failed merge may have changed part of value, so the caller's data is
                    // restored.
                    copyBuffer(data, value);
                }
                merged = !value.sameBytes(data);
            }
            // Tries once more to move a file that could not be moved earlier; while that fails,
            // the write is refused.
            if (m_damagedInPlace.get(id) && !keepDamagedLocked(path, id))
                err = QEL_ERROR(
                    "@qelstr_CAppData_write_DamagedInPlace Settings item '%1' cannot be read and cannot be moved "
                    "aside; it is not overwritten.",
                    path);
            CWriteSeqBuffer block;
            if (!err) err = block.writeCompressedData(value, tag);
            if (!err) {
                CByteBuffer bytes;
                block.moveTo(bytes);
                err = CSystem::writeFileAtomic(path, bytes.data(), bytes.size());
            }
            if (err) {
                // The file keeps its earlier content; so must the next read.
                m_cache.remove(id);
            } else {
                auto* node = m_cache.findOrInsert(id);
                if (!node->value) node->value.reset(poolNew<CCached>());
                node->value->tag = tag;
                copyBuffer(value, node->value->data);
            }
        }
    }
    if (err) return QEL_PASS(err);
    CAppDataUpdate record;
    // After a merge the stored value is not what the writer passed in, so the update names no
    // source.
    record.subject = merged ? nullptr : source;
    record.keyId = id;
    notify(&record);
    return nullptr;
}

// Empty until the first read or write, since the folders are chosen there and not here. The two
// getters below behave the same way.
CString CAppData::getPrimaryFolder() {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_primaryFolder;
}

CString CAppData::getSecondaryFolder() {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_secondaryFolder;
}

CString CAppData::getProductFolder() {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_productFolder;
}

// ---------------------------------------------------------------------------

namespace {

// Each part gets its own slash, so "A" and "B" give "A/B/" and a key can be appended directly.
CString folderOf(std::initializer_list<const CString*> parts) {
    CString r;
    for (const CString* p : parts) {
        r.append(*p);
        r.appendChar('/');
    }
    return r;
}

}  // namespace

CAppDataGlobal::CAppDataGlobal() : CAppData(folderOf({&appMakerName()}), CString(), "AppDataGlobal_") {}

CAppDataGroup::CAppDataGroup()
    : CAppData(folderOf({&appMakerName(), &appCategoryName()}), CString(), "AppDataGroup_") {}

CAppDataLocal::CAppDataLocal()
    : CAppData(folderOf({&appMakerName(), &appCategoryName(), &appProductName()}), folderOf({&appProductName()}),
               "AppDataLocal_") {}

// The store is created on the first call and remains owned by this function; callers must not
// delete the pointer.
CAppData* appDataGlobal() {
    static CAppDataGlobal store;
    return &store;
}

CAppData* appDataGroup() {
    static CAppDataGroup store;
    return &store;
}

CAppData* appDataLocal() {
    static CAppDataLocal store;
    return &store;
}

double appDataUIScale() {
    bool ok = false;
    const double scale = appDataReadString(appDataGroup(), CString("ui-scale"), CString("1.0")).toDouble(&ok);
    // This has to come before the clamping: fmax returns its other argument for a NaN, which would
    // turn an invalid setting into kMinUIScale instead of 1.0.
    if (!ok || !std::isfinite(scale)) return 1.0;
    return std::fmin(std::fmax(scale, kMinUIScale), kMaxUIScale);
}

// On failure bytes is left as it was, so the return value has to be checked.
bool appDataEncodeString(const CString& text, CByteBuffer& bytes) {
    CWriteSeqBuffer out;
    if (CErrorTrace* e = out.writeString(text)) {
        errorTraceFree(e);
        return false;
    }
    out.moveTo(bytes);
    return true;
}

void appDataWriteString(CAppData* store, const CString& key, const CString& text, void* writer) {
    if (!store) return;
    CByteBuffer bytes;
    // Text that cannot be encoded is dropped without a message, whereas a failed write shows an
    // alert.
    if (appDataEncodeString(text, bytes)) store->write(key, bytes, writer, makeTag("dstr"));
}

CString appDataReadString(CAppData* store, const CString& key, const CString& defaultText) {
    if (!store) return defaultText;
    CByteBuffer bytes;
    store->read(key, bytes, makeTag("dstr"), false);
    // The default stands in only for an item that yields no bytes. Bytes that do not decode as a
    // string give an empty text instead.
    if (bytes.size() <= 0) return defaultText;
    CMemoryReader reader(bytes.data(), bytes.size());
    CString text;
    if (CErrorTrace* e = reader.readString(text)) {
        errorTraceFree(e);
        return CString();
    }
    return text;
}

}  // namespace qel
