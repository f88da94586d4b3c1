/*
 * Connects the framework's strings to the platform layer for folders, paths, files, notices and
 * the clipboard. Paths go out as UTF-8 through CUtf8Buffer, and the platform's texts come back
 * through assignUtf8. The state kept here is the bundle location and the preferences override,
 * each built on first use and guarded by its own mutex. The bundle getters return empty text until
 * initBundlePaths or setBundlePath has stored a location. Operations that report details return a
 * CErrorTrace, where null means success, and the alert functions consume such a trace and null the
 * caller's pointer.
 */
#include "Core/CSystem.h"

#include <cstring>
#include <mutex>

#include "Core/CLog.h"
#include "Core/CStream.h"
#include "platform/Clipboard.h"
#include "platform/Module.h"
#include "platform/System.h"

namespace qel {

namespace {

constexpr size_t kPathBytes = 4096;

// folder is derived from path, so both change together under the mutex.
struct CBundlePaths {
    std::mutex mutex;
    CString path;
    CString folder;
};

// A local static is built on first use, so this also works for callers that run during static
// initialisation.
CBundlePaths& bundlePaths() {
    static CBundlePaths b;
    return b;
}

// active is separate from folder because an override may itself be an empty text.
struct CPrefsOverride {
    std::mutex mutex;
    bool active = false;
    CString folder;
};

CPrefsOverride& prefsOverride() {
    static CPrefsOverride o;
    return o;
}

// The folder a platform call wrote into `buf`, with a trailing "/"; empty
// when the call failed.
CString configFolderText(bool ok, const char* buf) {
    CString r;
    if (!ok) return r;
    r.assignUtf8(buf);
    // The isEmpty test comes first so that at() is not asked for index -1; an empty text becomes
    // "/".
    if (r.isEmpty() || r.at(r.length() - 1) != '/') r.appendChar('/');
    return r;
}

bool isSeparator(uint32_t c) { return c == '/' || c == '\\'; }

// A path without "/" is returned whole, and one that ends in "/" gives empty text.
CString lastComponent(const CString& path) {
    int32_t i = path.length() - 1;
    while (i >= 0 && path.at(i) != '/') --i;
    return path.substring(i + 1);
}

// "/a/b" gives "/a", while "/a" and "a" both give empty text.
CString parentOf(const CString& path) {
    int32_t i = path.length() - 1;
    while (i >= 0 && path.at(i) != '/') --i;
    return i <= 0 ? CString() : path.substring(0, i);
}

bool endsWith(const CString& s, const char* suffix) {
    const int32_t n = static_cast<int32_t>(std::strlen(suffix));
    if (s.length() < n) return false;
    for (int32_t i = 0; i < n; ++i)
        if (s.at(s.length() - n + i) != static_cast<uint8_t>(suffix[i])) return false;
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// CUtf8Buffer

CUtf8Buffer::~CUtf8Buffer() {
    if (m_data != m_inline) memFree(m_data);
}

// Grows by about five eighths plus one, repeated until it fits: 256 would go to 417. Only m_length
// bytes are copied, without a terminator, so convert has to write that last.
void CUtf8Buffer::reserve(int32_t bytes) {
    if (bytes <= m_capacity) return;
    int32_t cap = m_capacity;
    while (cap < bytes) cap += cap * 10 / 16 + 1;
    char* block = static_cast<char*>(memAlloc(static_cast<size_t>(cap)));
    std::memcpy(block, m_data, static_cast<size_t>(m_length));
    if (m_data != m_inline) memFree(m_data);
    m_data = block;
    m_capacity = cap;
}

// Replaces the old content and stops at the first zero character, where a C string would end
// anyway. With path set, backslashes go out as "/".
void CUtf8Buffer::convert(const CString& s, bool path) {
    m_length = 0;
    const int32_t n = s.length();
    for (int32_t i = 0; i < n; ++i) {
        uint32_t c = s.at(i);
        if (c == 0) break;
        if (path && c == '\\') c = '/';
        uint8_t bytes[4];
        const int32_t k = utf8EncodeCode(c, bytes);
        reserve(m_length + k + 1);
        std::memcpy(m_data + m_length, bytes, static_cast<size_t>(k));
        m_length += k;
    }
    // Needed for empty text too, when the loop has reserved nothing.
    reserve(m_length + 1);
    m_data[m_length] = 0;
}

void CUtf8Buffer::assign(const CString& s) { convert(s, false); }

void CUtf8Buffer::assignPath(const CString& s) { convert(s, true); }

// ---------------------------------------------------------------------------
// Bundle and folders

void CSystem::initBundlePaths() {
    char module[kPathBytes];
    CString bundle;
    // The address of this very function identifies the module that contains this code, which may
    // be a library and not the running program.
    if (platform::modulePathOf(reinterpret_cast<const void*>(&CSystem::initBundlePaths), module, sizeof module)) {
        CString path;
        path.assignUtf8(module);
        bundle = bundlePathFromModule(path);
    }
    setBundlePath(bundle);
}

// Accepts only the layout <name>.vst3/Contents/<arch>-linux/<module>.
// "/p/A.vst3/Contents/x86_64-linux/A.so" gives "/p/A.vst3"; anything else gives empty text. The
// comparisons respect case.
CString CSystem::bundlePathFromModule(const CString& modulePath) {
    const CString archFolder = parentOf(modulePath);
    const CString contents = parentOf(archFolder);
    const CString bundle = parentOf(contents);
    if (!endsWith(lastComponent(archFolder), "-linux")) return CString();
    if (!lastComponent(contents).equals("Contents")) return CString();
    const CString name = lastComponent(bundle);
    // The length test rejects a folder called just ".vst3", with no name before it.
    if (name.length() <= 5 || !endsWith(name, ".vst3")) return CString();
    return bundle;
}

void CSystem::setBundlePath(const CString& path) {
    CBundlePaths& b = bundlePaths();
    std::lock_guard<std::mutex> lock(b.mutex);
    b.path = path;
    // Cleared first, because a path without "/" never reaches the assignment below. "/p/A.vst3"
    // gives the folder "/p/".
    b.folder.clear();
    for (int32_t i = path.length() - 1; i >= 0; --i) {
        if (path.at(i) == '/') {
            b.folder = path.substring(0, i + 1);
            break;
        }
    }
}

CString CSystem::getBundlePath() {
    CBundlePaths& b = bundlePaths();
    std::lock_guard<std::mutex> lock(b.mutex);
    // The copy is made while the lock is still held, so a concurrent setBundlePath cannot change
    // the text halfway.
    return b.path;
}

CString CSystem::getBundleFolder() {
    CBundlePaths& b = bundlePaths();
    std::lock_guard<std::mutex> lock(b.mutex);
    return b.folder;
}

CString CSystem::getCurrentFolder() {
    char buf[1025];
    CString r;
    if (!platform::currentFolder(buf, sizeof buf, nullptr)) return r;
    r.assignUtf8(buf);
    if (r.isEmpty() || r.at(r.length() - 1) != '/') r.appendChar('/');
    return r;
}

CString CSystem::getPrefsFolder(PrefsDomain domain) {
    char buf[kPathBytes];
    if (domain == PrefsDomain::local) return configFolderText(platform::systemConfigFolder(buf, sizeof buf), buf);
    {
        CPrefsOverride& o = prefsOverride();
        std::lock_guard<std::mutex> lock(o.mutex);
        // The override applies to the user domain only and is returned as given, without adding a
        // "/". The enclosing block releases the lock before the platform is asked.
        if (o.active) return o.folder;
    }
    return configFolderText(platform::userConfigFolder(buf, sizeof buf), buf);
}

CString CSystem::getUserStateFolder() {
    char buf[kPathBytes];
    return configFolderText(platform::userStateFolder(buf, sizeof buf), buf);
}

CString CSystem::getUserCacheFolder() {
    char buf[kPathBytes];
    return configFolderText(platform::userCacheFolder(buf, sizeof buf), buf);
}

// Null switches the override off. The text is copied, so the caller need not keep it.
void CSystem::overrideUserPrefsFolder(const CString* folder) {
    CPrefsOverride& o = prefsOverride();
    std::lock_guard<std::mutex> lock(o.mutex);
    o.active = folder != nullptr;
    o.folder = folder ? *folder : CString();
}

// ---------------------------------------------------------------------------
// Paths

CString CSystem::getFullPath(const CString& path) {
    if (path.isEmpty()) return CString();
    // A path that starts at the root does not need the current folder, so the platform is not
    // asked for it.
    if (isSeparator(path.at(0))) return getFullPath(path, CString());
    return getFullPath(path, getCurrentFolder());
}

// workingFolder has to end in a separator, because the two texts are joined as they are.
// Backslashes are converted before the dot segments are resolved, since those searches look for
// "/" only.
CString CSystem::getFullPath(const CString& path, const CString& workingFolder) {
    if (path.isEmpty()) return CString();
    CString r = isSeparator(path.at(0)) ? path : workingFolder.concat(path);
    for (int32_t i = 0; i < r.length(); ++i)
        if (r.at(i) == '\\') r.setAt(i, '/');
    const CString dot("/./");
    const CString slash("/");
    // Each search restarts at the beginning because a replacement can complete a new match:
    // "/././" first becomes "/./" and then "/".
    for (int32_t m = r.find(dot); m >= 0; m = r.find(dot)) r.replace(m, 3, slash);
    const CString up("/../");
    for (int32_t m = r.find(up); m >= 0; m = r.find(up)) {
        if (m == 0) {
            // The root has no parent, so "/../x" becomes "/x".
            r.replace(1, 3, CString());
            continue;
        }
        int32_t p = m - 1;
        while (p >= 0 && r.at(p) != '/') --p;
        if (p < 0) {
            // A relative text without a folder before the match: drop the folder name.
            r.replace(0, m + 4, CString());
        } else {
            // Removes the folder before the match together with the match. In "/a/b/../c" m is 4
            // and p is 2, so six characters give way to one "/" and "/a/c" remains.
            r.replace(p, m + 4 - p, slash);
        }
    }
    return r;
}

// Brings a path into rooted form with single forward slashes: "a\\\\b" becomes "/a/b" and "C:x"
// becomes "C:/x". Empty text becomes "/".
void CSystem::cleanPath(CString& path, bool trailingSlash) {
    CString r;
    bool separatorWritten = false;
    bool lastWasSeparator = false;
    for (int32_t i = 0; i < path.length(); ++i) {
        const uint32_t c = path.at(i);
        // Drops blanks up to the first separator, also those inside the first name; later ones are
        // kept.
        if (c == ' ' && !separatorWritten) continue;
        if (isSeparator(c)) {
            if (!lastWasSeparator) r.appendChar('/');
            separatorWritten = true;
            lastWasSeparator = true;
            continue;
        }
        r.appendCode(c);
        lastWasSeparator = false;
    }
    if (r.isEmpty()) r = "/";
    const int32_t colon = r.findLast(CString(":"));
    // Text with a colon gets its slash right after the last colon, and no leading one.
    if (colon >= 0) {
        if (colon == r.length() - 1)
            r.appendChar('/');
        else if (r.at(colon + 1) != '/')
            r.replace(colon + 1, 0, CString("/"));
    } else if (r.at(0) != '/') {
        r.replace(0, 0, CString("/"));
    }
    if (trailingSlash && r.at(r.length() - 1) != '/') r.appendChar('/');
    path = r;
}

// Returned without the dot and in lower case: "a.tar.GZ" gives "gz".
CString CSystem::getFileExtension(const CString& path) {
    for (int32_t i = path.length() - 1; i >= 0; --i)
        if (path.at(i) == '.') return path.substring(i + 1).toLower();
    return CString();
}

// ---------------------------------------------------------------------------
// Files and folders

bool CSystem::folderExists(const CString& path) {
    // An empty path counts as an existing folder; fileExists follows the same rule for files.
    if (path.isEmpty()) return true;
    CUtf8Buffer p;
    p.assignPath(path);
    return platform::folderExists(p.c_str());
}

bool CSystem::fileExists(const CString& path) {
    if (path.isEmpty()) return true;
    CUtf8Buffer p;
    p.assignPath(path);
    return platform::fileExists(p.c_str());
}

bool CSystem::getFileSize(const CString& path, int64_t& size) {
    CUtf8Buffer p;
    p.assignPath(path);
    int64_t s = 0;
    if (!platform::fileTimes(p.c_str(), &s, nullptr, nullptr)) return false;
    // size is written only on success, so the caller's value survives a failure.
    size = s;
    return true;
}

bool CSystem::isFileOlder(const CString& a, const CString& b) {
    CUtf8Buffer pa, pb;
    pa.assignPath(a);
    pb.assignPath(b);
    int64_t ta = 0, tb = 0;
    // If either time cannot be read, a counts as older. Equal times do not.
    if (!platform::fileTimes(pa.c_str(), nullptr, &ta, nullptr) ||
        !platform::fileTimes(pb.c_str(), nullptr, &tb, nullptr))
        return true;
    return ta < tb;
}

// Walks the path from left to right and creates each folder that does not exist yet. For "/a/b"
// acc grows from "/" to "/a" and then "/a/b". Folders made before a failure stay.
bool CSystem::makeFolders(const CString& path) {
    if (path.isEmpty()) return false;
    CString acc;
    int32_t start = 0;
    const int32_t n = path.length();
    while (start <= n) {
        int32_t end = start;
        while (end < n && !isSeparator(path.at(end))) ++end;
        if (end == n && start == n) break;  // nothing after a final separator
        if (end == start) {
            acc.appendChar('/');
        } else {
            acc.append(path.substring(start, end - start));
            // A part that ends in a colon, such as "C:", is a prefix and not a folder to create.
            if (acc.at(acc.length() - 1) == ':') {
                acc.appendChar('/');
            } else {
                if (!folderExists(acc)) {
                    CUtf8Buffer p;
                    p.assignPath(acc);
                    // Another process may create it at the same moment.
                    if (!platform::makeFolder(p.c_str(), nullptr) && !folderExists(acc)) return false;
                }
                acc.appendChar('/');
            }
        }
        start = end + 1;
    }
    return true;
}

// Also serves removeFolder, so the platform call receives both kinds of path.
bool CSystem::removeFile(const CString& path) {
    CUtf8Buffer p;
    p.assignPath(path);
    return platform::removePath(p.c_str(), nullptr);
}

bool CSystem::removeFolder(const CString& path) { return removeFile(path); }

bool CSystem::renameFile(const CString& from, const CString& to) {
    CUtf8Buffer a, b;
    a.assignPath(from);
    b.assignPath(to);
    return platform::renamePath(a.c_str(), b.c_str(), nullptr);
}

// Returns null on success, otherwise a trace that the caller has to consume. A negative size is
// treated as 0.
CErrorTrace* CSystem::writeFileAtomic(const CString& path, const uint8_t* data, int32_t size) {
    CUtf8Buffer p;
    p.assignPath(path);
    int errNo = 0;
    if (!platform::writeFileAtomic(p.c_str(), data, size > 0 ? static_cast<size_t>(size) : 0, &errNo))
        return QEL_ERROR("@qelstr_CSystem_writeFileAtomic_Error Unable to write file '%1' (%2).", path,
                         CSystem::errorText(errNo));
    return nullptr;
}

namespace {

// Parallel lists: entry i of one belongs to entry i of the other, so collectEntry adds to both.
struct CListedEntries {
    CStringArray names;
    CArray<uint8_t> isFolder;
};

bool collectEntry(const char* name, platform::EntryKind kind, void* user) {
    CListedEntries* entries = static_cast<CListedEntries*>(user);
    entries->names.addNew()->assignUtf8(name);
    entries->isFolder.add(kind == platform::EntryKind::folder ? 1 : 0);
    return true;
}

}  // namespace

// Lists one folder completely, then filters the entries and descends. Results are keyed by full
// path, so a file found twice keeps one entry. The name patterns apply to files only, and folders
// are recorded only when recurse is set too. After an error, the entries found so far remain in
// files.
CErrorTrace* CSystem::collectFiles(const CString& folder, bool recurse, bool includeFolders,
                                   CStringMap<CFileListEntry>& files, const CStringArray& include,
                                   const CStringArray& exclude) {
    CString dir = folder.isEmpty() ? CString("./") : folder;
    if (!isSeparator(dir.at(dir.length() - 1))) dir.appendChar('/');
    CUtf8Buffer p;
    p.assignPath(dir);
    CListedEntries entries;
    if (!platform::listFolder(p.c_str(), collectEntry, &entries, nullptr))
        return QEL_ERROR("@qelstr_CSystem_collectFiles_FolderError Folder '%1' cannot be opened", dir);
    for (int32_t i = 0; i < entries.names.count(); ++i) {
        const CString& name = entries.names[i];
        // Skips hidden names along with "." and "..", which would otherwise lead the recursion
        // back into the same folders.
        if (name.isEmpty() || name.at(0) == '.') continue;
        const CString full = dir.concat(name);
        if (!entries.isFolder[i]) {
            if (matchFileName(name, include, exclude)) {
                CFileListEntry& f = files.findOrInsert(full)->value;
                f.name = name;
                f.isFolder = false;
            }
        } else if (recurse) {
            if (includeFolders) {
                CFileListEntry& f = files.findOrInsert(full)->value;
                f.name = name;
                f.isFolder = true;
            }
            CErrorTrace* err = collectFiles(full.concat("/"), true, includeFolders, files, include, exclude);
            if (err) return QEL_PASS(err);
        }
    }
    return nullptr;
}

// Exclusion wins over inclusion, and an empty include list accepts every name not excluded. Only
// the name is lowered, so a pattern with capital letters cannot match.
bool CSystem::matchFileName(const CString& name, const CStringArray& include, const CStringArray& exclude) {
    const CString lower = name.toLower();
    for (int32_t i = 0; i < exclude.count(); ++i)
        if (lower.matchWildcard(exclude[i])) return false;
    if (include.count() == 0) return true;
    for (int32_t i = 0; i < include.count(); ++i)
        if (lower.matchWildcard(include[i])) return true;
    return false;
}

// ---------------------------------------------------------------------------
// Notices

void CSystem::showNotice(const CString& title, const CString& message, int32_t level) {
    CString line("Notice (");
    line.append(CString::fromInt(level));
    line.appendC("): ");
    line.append(title);
    line.appendC(": ");
    line.append(message);
    // The UTF-8 temporary lives until the end of this statement, which keeps the c8() pointer
    // valid during the call.
    logLine(line.toUtf8().c8());
}

bool CSystem::askAlert(const CString& title, const CString& message, const CString& defaultButton,
                       const CString& alternateButton) {
    CString line("Question: ");
    line.append(title);
    line.appendC(": ");
    line.append(message);
    line.appendC(" [");
    line.append(defaultButton);
    line.appendC(" / ");
    line.append(alternateButton);
    line.appendC("] -> ");
    line.append(alternateButton);
    logLine(line.toUtf8().c8());
    // No one is asked: the alternate button is the fixed answer, both in the logged line and as
    // the false returned here.
    return false;
}

void CSystem::showErrorAlert(CErrorTrace*& trace) {
    if (!trace) return;
    errorTracePrintFree(trace);
    trace = nullptr;
}

CString CSystem::errorText(int err) {
    char text[256];
    platform::errorText(err, text, sizeof text);
    CString out;
    out.assignUtf8(text);
    return out;
}

void CSystem::printError(CErrorTrace*& trace) {
    if (!trace) return;
    // A trace whose first line is empty is freed without being printed.
    if (trace->lines.count() > 0 && !trace->lines[0].isEmpty()) errorTraceConsole(trace);
    errorTraceFree(trace);
    trace = nullptr;
}

void CSystem::takeErrorText(CString& out, CErrorTrace*& trace) {
    // Cleared before the null test, so without an error the caller gets empty text and not its old
    // content.
    out.clear();
    if (!trace) return;
    out = errorTraceJoin(trace);
    errorTraceFree(trace);
    trace = nullptr;
}

// ---------------------------------------------------------------------------
// Clipboard

CString CSystem::decodeClipboardUtf8(const uint8_t* data, size_t size) {
    // Decoding ends at the first zero character or at a sequence that the data cuts short. Bytes
    // that cannot start a sequence are skipped. C3 A9 gives 3 from the lead and then 0xE9.
    CString out;
    size_t i = 0;
    while (i < size) {
        const uint8_t b = data[i];
        uint32_t c;
        size_t len;
        if (b < 0x80) {
            c = b;
            len = 1;
        } else if (b >= 0xC0 && b <= 0xDF) {
            c = b & 0x1F;
            len = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            c = b & 0x0F;
            len = 3;
        } else if (b >= 0xF0 && b <= 0xF7) {
            c = b & 0x07;
            len = 4;
        } else {
            ++i;
            continue;
        }
        if (len > size - i) break;
        for (size_t k = 1; k < len; ++k) c = (c << 6) | (data[i + k] & 0x3F);
        if (c == 0) break;
        out.appendCode(c);
        i += len;
    }
    return out;
}

void CSystem::getClipboardText(CString& out) {
    out.clear();
    std::vector<platform::CClipboardItem> items;
    if (!platform::clipboardService()->read(items)) return;
    for (const platform::CClipboardItem& item : items) {
        for (const platform::CClipboardData& d : item) {
            // The first entry with a known flavor decides the result; the break for other flavors
            // leaves just the switch, so the search goes on.
            switch (d.flavor) {
                case platform::CClipboardFlavor::utf16:
                    // The bound leaves out an odd last byte. memcpy is used because the byte
                    // buffer need not be aligned for 16-bit reads.
                    for (size_t i = 0; i + 1 < d.bytes.size(); i += 2) {
                        uint16_t unit;
                        std::memcpy(&unit, d.bytes.data() + i, 2);
                        out.appendCode(unit);
                    }
                    return;
                case platform::CClipboardFlavor::utf8:
                    out = decodeClipboardUtf8(d.bytes.data(), d.bytes.size());
                    return;
                case platform::CClipboardFlavor::plain:
                    out.assign(reinterpret_cast<const char*>(d.bytes.data()), static_cast<int32_t>(d.bytes.size()));
                    return;
                case platform::CClipboardFlavor::other:
                    break;
            }
        }
    }
}

void CSystem::setClipboardText(const CString& text) {
    // Held in a named local so that the pointer stays valid during the call below. Its length
    // counts bytes, not characters.
    const CString utf8 = text.toUtf8();
    platform::clipboardService()->writeUtf8(reinterpret_cast<const uint8_t*>(utf8.c8()),
                                            static_cast<size_t>(utf8.length()));
}

// ---------------------------------------------------------------------------
// GUID

bool parseGuid(const CString& text, uint8_t out[16]) {
    // Zeroed first, so text that is too short leaves all zeros. A bad digit further on leaves the
    // bytes read before it in place.
    std::memset(out, 0, 16);
    if (text.length() < 36) return false;
    int32_t byte = 0;
    bool high = true;
    for (int32_t pos = 0; pos < 36; ++pos) {
        // The four separator positions are skipped whatever they hold, which leaves 32 digits for
        // 16 bytes. Text behind position 35 is ignored.
        if (pos == 8 || pos == 13 || pos == 18 || pos == 23) continue;
        const uint32_t c = text.at(pos);
        uint8_t v;
        if (c >= '0' && c <= '9')
            v = static_cast<uint8_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            v = static_cast<uint8_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            v = static_cast<uint8_t>(c - 'A' + 10);
        else
            return false;
        if (high) {
            out[byte] = static_cast<uint8_t>(v << 4);
        } else {
            // The second digit completes the byte: "1f" stores 0x10 first and then 0x1F.
            out[byte] = static_cast<uint8_t>(out[byte] | v);
            ++byte;
        }
        high = !high;
    }
    return true;
}

}  // namespace qel
