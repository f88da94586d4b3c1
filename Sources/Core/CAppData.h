// Persistent settings stores: one compressed data block per key, in a file
// named after the key under the maker's settings folder, with embedded
// defaults, a per-store cache and change notification.
//
// CAppDataGlobal holds what all of the maker's products share, CAppDataGroup
// what the maker's plug-ins share, CAppDataLocal what belongs to this product.
// Every operation holds the store's recursive mutex; listeners are notified on
// the writing thread after it is released. Any thread.
#pragma once

#include <cstdint>
#include <mutex>

#include "Core/CByteBuffer.h"
#include "Core/CMap.h"
#include "Core/CStream.h"
#include "Core/CString.h"
#include "Core/CUpdateNotifier.h"

namespace qel {

// What listeners of a store receive: subject is the writer handed to write.
struct CAppDataUpdate : CUpdateRecord {};

// The listener form used for one key of one store: attach it with
// listen(store, &key), the key being the CString of the item.
template <class T>
class CAppDataListener : public COwnedUpdateListener<T> {
public:
    explicit CAppDataListener(T* owner = nullptr) : COwnedUpdateListener<T>(owner) {}
};

class CAppData : public CUpdateNotifier {
public:
    // relativeFolder and productFolderName end in "/" (the latter may be empty).
    CAppData(const CString& relativeFolder, const CString& productFolderName, const CString& keyPrefix);
    ~CAppData() override;

    // Keys become file names: at least one of [A-Za-z0-9._ -], not "." and
    // without "..". Other keys are refused by read and write.
    static bool isValidKey(const CString& key);

    // `key` points to the CString key; the id is assigned on first use.
    int64_t getKeyId(const void* key) override;
    int64_t getKeyId(const CString& key);

    // Largest value of an item by its tag: a text item ('dstr') holds one
    // stream string, palette data and tables ('adat') kTableMaxBytes,
    // preset lists, presets and anything else kListMaxBytes.
    static constexpr uint32_t kTableMaxBytes = 4u << 20;
    static constexpr uint32_t kListMaxBytes = 16u << 20;
    static uint32_t maxItemBytes(uint32_t tag);

    // Tells whether a value holds what its item must; an error says what is
    // wrong. Null when it does.
    using ContentCheck = CErrorTrace* (*)(const CByteBuffer& value);
    // Merges the changes between base and theirs into ours (in place); an
    // error leaves ours as it was.
    using ContentMerge = CErrorTrace* (*)(const CByteBuffer& base, const CByteBuffer& theirs, CByteBuffer& ours);
    // The rules of the items of a tag (of one key, or of every key when `key`
    // is empty): a value read from a file that fails the check is damage like
    // a bad block; a write whose file changed since this store last read or
    // wrote it merges those changes in. A key's own rules come before its
    // tag's. Any thread.
    static void setContentRules(uint32_t tag, const char* key, ContentCheck check, ContentMerge merge);
    // The error of the check that applies; null when the value passes.
    [[nodiscard]] static CErrorTrace* checkContent(uint32_t tag, const CString& key, const CByteBuffer& value);
    // For checks: fails when bytes follow what the reader took.
    [[nodiscard]] static CErrorTrace* checkAllRead(CPosInputStream& in);

    // The key's value with that tag, or an empty buffer. Sources in order:
    // the cache (unless reload), the primary, secondary and product folders,
    // the embedded default (prefix + key). Only regular files are opened
    // (never waiting on a FIFO or device), and a file or value larger than
    // the tag's bound is refused before it is read. A file that is there but
    // does not give a valid block of the tag is skipped like a missing one
    // and logged; in the primary folder a regular file is first renamed to
    // key + ".damaged" (replacing an older copy), so that no write replaces
    // it. On a reload the cached value then wins over the later sources.
    void read(const CString& key, CByteBuffer& out, uint32_t tag, bool reload);
    // Writes the value as one compressed block (temporary file, sync, rename),
    // caches it and notifies the key's listeners with `source`. Writers of one
    // store in every process take turns (a lock on the folder); the file is
    // read again first and, when another process changed it since this store
    // last read or wrote it and the tag has a merge, those changes are merged
    // in (the listeners are then told with a null source, so that the writer
    // reloads too). A damaged file in its place is moved aside as read does;
    // when that fails, or the value is over the tag's bound, or the write
    // fails, the failure is printed to the log, nothing is cached or notified,
    // and the result is false.
    bool write(const CString& key, const CByteBuffer& data, void* source, uint32_t tag);
    // write for a user's action: the failure is returned, not logged.
    [[nodiscard]] CErrorTrace* writeForUser(const CString& key, const CByteBuffer& data, void* source, uint32_t tag);

    // The folders once chosen (tests, diagnostics).
    CString getPrimaryFolder();
    CString getSecondaryFolder();
    CString getProductFolder();

private:
    struct CCached {
        uint32_t tag = 0;
        CByteBuffer data;
    };

    enum class FileState { missing, read, skipped };

    void chooseFolders();
    // The block in folder + key; what is there but unusable is logged and,
    // in the primary folder, moved aside.
    FileState readFileLocked(const CString& folder, bool primary, const CString& key, int64_t id, uint32_t tag,
                             CByteBuffer& out);
    // Renames a damaged file to path + ".damaged"; false when it stays.
    bool keepDamagedLocked(const CString& path, int64_t id);
    void logOnceLocked(int64_t id, const CString& line);
    bool ensureFolderLocked();
    int64_t keyIdLocked(const CString& key);

    CString m_relativeFolder;
    CString m_productFolderName;
    CString m_keyPrefix;
    CString m_primaryFolder;
    CString m_secondaryFolder;
    CString m_productFolder;
    bool m_foldersChosen = false;
    bool m_creationTried = false;
    bool m_folderReady = false;
    std::recursive_mutex m_lock;
    int64_t m_lastKeyId = 0;
    CStringMap<int64_t> m_keyIds;
    CIntMap<CAutoPtr<CCached>, int64_t> m_cache;
    CIntMap<bool, int64_t> m_damagedLogged;
    // Keys whose damaged file in the primary folder could not be moved aside.
    CIntMap<bool, int64_t> m_damagedInPlace;
};

class CAppDataGlobal : public CAppData {
public:
    CAppDataGlobal();
};

class CAppDataGroup : public CAppData {
public:
    CAppDataGroup();
};

class CAppDataLocal : public CAppData {
public:
    CAppDataLocal();
};

// The check of text items: one stream string, nothing after it.
[[nodiscard]] CErrorTrace* appDataCheckText(const CByteBuffer& value);
// Sets that check as the rule of text items ('dstr').
void appDataInstallTextRule();

// The process-wide stores, created at load (in this order) and destroyed at
// unload in the reverse order.
// The stream form of a text item ('dstr'); false when it cannot be encoded.
bool appDataEncodeString(const CString& text, CByteBuffer& bytes);
// Writes `text` as the key's 'dstr' item; `writer` is handed to the store's
// listeners. Nothing is stored when the text cannot be encoded. Any thread.
void appDataWriteString(CAppData* store, const CString& key, const CString& text, void* writer);
// The text of the key's 'dstr' item; `defaultText` when the store has none,
// empty when the item does not hold a readable string. Any thread.
CString appDataReadString(CAppData* store, const CString& key, const CString& defaultText);

CAppData* appDataGlobal();
CAppData* appDataGroup();
CAppData* appDataLocal();
// The global store, or the instance's own.
inline CAppData* appDataStore(bool global) { return global ? appDataGlobal() : appDataLocal(); }

// The interface scales offered to the user.
constexpr double kMinUIScale = 0.8;
constexpr double kMaxUIScale = 1.75;

// The interface scale stored under "ui-scale" in the group settings, held to
// the scales offered; 1.0 when absent or not a finite number. Any thread.
double appDataUIScale();

}  // namespace qel
