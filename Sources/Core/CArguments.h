// Command-line checker of stand-alone tools: a tool declares its required
// arguments (taken by position) and optional arguments (taken by name,
// anywhere in the line), each with a value kind; check matches the given
// words against them, converts every value and prints the usage text on
// request ("-h", "--help", declared by the constructor) or when nothing was
// given. One thread.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CErrorTrace.h"
#include "Core/CMap.h"
#include "Core/CString.h"

namespace qel {

class CArguments {
public:
    // Value kinds; other numbers are taken as text without a check.
    enum : int32_t {
        kFileName = 1,         // "\" becomes "/"; not empty, not ending in "/", no control characters
        kFileNameOrEmpty = 2,  // as kFileName, may be empty
        kFolderName = 3,       // "\" becomes "/"; no control characters; "/" appended unless empty
        kCIdent = 4,           // a letter or "_", then letters, "_" or digits
        kBool = 5,             // "true"/"1"/"false"/"0" in any case; may be given without a value
        kInt = 6,              // CString::toInt forms, within 32 bits
        kDouble = 7,           // sign, digits, fraction, exponent; finite
    };

    struct CValue {
        CString text;  // the value text after conversion (file names with "/")
        bool boolValue = false;
        int32_t intValue = 0;
        double doubleValue = 0.0;
    };

    // title and description head the usage text.
    CArguments(const CString& title, const CString& description);
    CArguments(const CArguments&) = delete;
    CArguments& operator=(const CArguments&) = delete;
    ~CArguments() = default;

    // The usage text names the program by the text after the path's last "/".
    void setProgramPath(const CString& path) { m_programPath = path; }
    void setAuthor(const CString& author) { m_author = author; }

    // Declarations, in the order of the usage text. shortName 0: none.
    void addRequired(const CString& name, int32_t kind, const CString& description);
    void addOptional(char shortName, const CString& longName, int32_t kind, const CString& description);

    // The words after the program name; argv[0] becomes the program path.
    void setCommandLine(int argc, const char* const* argv);
    // The given words; after check only the positional ones are left.
    CStringArray& words() { return m_words; }

    // Matches, converts and validates (see the class comment). A request for
    // help, or no words while required arguments are declared, prints the
    // usage and fails with an empty message.
    [[nodiscard]] CErrorTrace* check();
    // Converts one value by its kind; name and position go into the messages.
    [[nodiscard]] static CErrorTrace* parseArgValue(CValue& out, const CString& text, int32_t kind, const CString& name,
                                                    int32_t position);

    // The usage text on standard output; full adds the argument lists.
    void printUsage(bool full) const;
    CString usageText(bool full) const;

    // --- results of check
    int32_t requiredCount() const { return m_required.count(); }
    const CValue& required(int32_t index) const { return m_required[index]->value; }
    // Null when the option was not given.
    const CValue* optional(const CString& longName) const;
    // Command-line position (from 1) of a given option, -1 when not given.
    int32_t optionPosition(const CString& longName) const;

private:
    struct CRequired {
        CString name;
        int32_t kind = 0;
        CString description;
        int32_t position = -1;
        CString text;
        CValue value;
    };
    struct COptional {
        CString shortName;
        CString longName;
        int32_t kind = 0;
        CString description;
        CString text;
        int32_t position = -1;
        CValue value;
    };

    CString programName() const;

    CString m_title;
    CString m_description;
    CString m_programPath;
    CString m_author;
    CStringArray m_words;
    CPtrList<CRequired, true> m_required;
    CPtrList<COptional, true> m_optional;
    CStringMap<COptional*> m_byShort;
    CStringMap<COptional*> m_byLong;
};

}  // namespace qel
