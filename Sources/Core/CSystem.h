// Thin services over the operating system: where the plug-in bundle lies, the
// preferences folders, path conversion and normalisation, file and folder
// operations, folder listing, alerts (written to the log), the clipboard,
// wildcard name matching and GUID parsing. Any thread, except that the bundle
// paths are set once during start-up.
#pragma once

#include <cstdint>

#include "Core/CErrorTrace.h"
#include "Core/CMap.h"
#include "Core/CString.h"

namespace qel {

// NUL-terminated UTF-8 bytes of a string for a system call: kInlineBytes
// inline, then a block from the pools (the system allocator beyond
// kMemPoolMaxBlock). A local value of the caller.
class CUtf8Buffer {
public:
    static constexpr int32_t kInlineBytes = 64;

    CUtf8Buffer() = default;
    explicit CUtf8Buffer(const CString& s) { assign(s); }
    CUtf8Buffer(const CUtf8Buffer&) = delete;
    CUtf8Buffer& operator=(const CUtf8Buffer&) = delete;
    ~CUtf8Buffer();

    // Code points that are not Unicode scalar values are dropped; the text
    // ends at its first NUL.
    void assign(const CString& s);
    // The same with every backslash turned into "/".
    void assignPath(const CString& s);

    const char* c_str() const { return m_data; }
    int32_t length() const { return m_length; }
    int32_t capacity() const { return m_capacity; }

private:
    void convert(const CString& s, bool path);
    void reserve(int32_t bytes);  // keeps the content

    char m_inline[kInlineBytes] = {0};
    char* m_data = m_inline;
    int32_t m_capacity = kInlineBytes;
    int32_t m_length = 0;
};

// One entry of CSystem::collectFiles.
struct CFileListEntry {
    CString name;
    bool isFolder = false;
};

class CSystem {
public:
    // --- bundle and folders
    // Finds the module that holds this code; when it lies in a bundle
    // (<bundle>.vst3/Contents/<arch>-linux/<file>.so) the bundle path and
    // folder are set, otherwise both stay empty.
    static void initBundlePaths();
    // The bundle for a module path, or empty outside a bundle.
    static CString bundlePathFromModule(const CString& modulePath);
    // Sets the bundle path and the folder that contains it (empty: no bundle).
    // Start-up and tests.
    static void setBundlePath(const CString& path);
    static CString getBundlePath();
    // The bundle path up to and including its last "/".
    static CString getBundleFolder();

    // The working directory with a trailing "/".
    static CString getCurrentFolder();
    enum class PrefsDomain { user, local };
    // The user's configuration folder ($XDG_CONFIG_HOME, else ~/.config), or
    // the system's ($XDG_CONFIG_DIRS, else /etc/xdg), with a trailing "/";
    // empty when unknown.
    static CString getPrefsFolder(PrefsDomain domain);
    // Tests: replaces the user preferences folder (an empty text means that
    // none is available); null returns to the real one.
    static void overrideUserPrefsFolder(const CString* folder);
    // The user's state folder ($XDG_STATE_HOME, else ~/.local/state) and cache
    // folder ($XDG_CACHE_HOME, else ~/.cache), with a trailing "/"; empty
    // when unknown.
    static CString getUserStateFolder();
    static CString getUserCacheFolder();

    // --- paths
    // Absolute and normalised ("/./" and "name/../" removed, "\" as "/");
    // a relative path is taken from the working directory.
    static CString getFullPath(const CString& path);
    static CString getFullPath(const CString& path, const CString& workingFolder);
    // Separators unified and merged, leading blanks dropped, a leading "/"
    // ensured; with trailingSlash a final "/" too.
    static void cleanPath(CString& path, bool trailingSlash);
    // The text after the last "." of the whole path, in lower case.
    static CString getFileExtension(const CString& path);

    // --- files and folders (an empty path counts as existing)
    static bool folderExists(const CString& path);
    static bool fileExists(const CString& path);
    static bool getFileSize(const CString& path, int64_t& size);
    // True unless both exist and a was modified (whole seconds) no earlier than b.
    static bool isFileOlder(const CString& a, const CString& b);
    // Creates every missing folder of the path (mode 0755); false for an
    // empty path or at the first folder that cannot be created.
    static bool makeFolders(const CString& path);
    static bool removeFile(const CString& path);
    static bool removeFolder(const CString& path);  // an empty folder
    static bool renameFile(const CString& from, const CString& to);
    // Writes the bytes to a temporary file beside `path`, syncs it and renames
    // it over `path`: an existing file is replaced whole or not at all.
    [[nodiscard]] static CErrorTrace* writeFileAtomic(const CString& path, const uint8_t* data, int32_t size);
    // Lists a folder into `files` (full path -> entry): files whose lower-case
    // name passes matchFileName; with recurse also the subfolders' content
    // (and the subfolders themselves with includeFolders). Names starting with
    // "." are skipped. Entries found before a failure stay.
    [[nodiscard]] static CErrorTrace* collectFiles(const CString& folder, bool recurse, bool includeFolders,
                                                   CStringMap<CFileListEntry>& files, const CStringArray& include,
                                                   const CStringArray& exclude);
    static bool matchFileName(const CString& name, const CStringArray& include, const CStringArray& exclude);

    // --- notices (written to the log; views show errors in their own error window)
    static void showNotice(const CString& title, const CString& message, int32_t level);
    // Nobody can answer: logs the question and returns false (the alternate).
    static bool askAlert(const CString& title, const CString& message, const CString& defaultButton,
                         const CString& alternateButton);
    // Prints every line of the trace to the log and frees it (null is fine).
    static void showErrorAlert(CErrorTrace*& trace);
    // The system's words for an error number ("No space left on device").
    static CString errorText(int err);
    // A blank line and every line on standard output when the first line is
    // not empty; frees the trace.
    static void printError(CErrorTrace*& trace);
    // Every line followed by "\n" (empty for null); frees the trace.
    static void takeErrorText(CString& out, CErrorTrace*& trace);

    // --- clipboard (main thread)
    // The first text flavour of the first item that has one; empty otherwise.
    static void getClipboardText(CString& out);
    // Replaces the clipboard's content by the text as UTF-8.
    static void setClipboardText(const CString& text);
    // The clipboard's lenient UTF-8 decoding: continuation bytes are not
    // checked, stray bytes are skipped, a cut sequence or a decoded 0 ends it.
    static CString decodeClipboardUtf8(const uint8_t* data, size_t size);
};

// 36-character GUID text to 16 bytes in text order; false (bytes read so far
// kept, the rest zero) for a short text or a non-hexadecimal digit.
bool parseGuid(const CString& text, uint8_t out[16]);

}  // namespace qel
