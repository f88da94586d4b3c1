/*
 * Matches a command line against declared arguments, converts their texts to typed values and
 * prints the usage text. Callers declare arguments with addRequired and addOptional, hand over the
 * words with setCommandLine, run check and then read the values. check works in two passes: the
 * first assigns each word to an entry and stores its raw text and position, the second converts
 * the stored texts with parseArgValue. A position of -1 marks an entry that was not given. An
 * error with an empty text means that usage has already been printed and the program should just
 * end.
 */
#include "Core/CArguments.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "Core/CCheckedObject.h"

namespace qel {

namespace {

constexpr const char* kRightsPrefix = "Copyright (c)";
// A line holds at most 79 characters, unless a single word is longer, since words are never
// broken.
constexpr int32_t kUsageColumns = 80;

// Word-wrapped text: one blank between words, two after a word ending in
// "."; a word that would reach the last column starts a new line, indented
// by `indent` blanks.
class CUsageText {
public:
    // Runs of blanks and tabs count as one separator and vanish at the ends, so an empty text adds
    // nothing.
    void words(const CString& text) {
        const int32_t n = text.length();
        int32_t i = 0;
        while (i < n) {
            while (i < n && (text.at(i) == ' ' || text.at(i) == '\t')) ++i;
            const int32_t start = i;
            while (i < n && text.at(i) != ' ' && text.at(i) != '\t') ++i;
            // Trailing blanks leave an empty piece here, which must not reach word and clear
            // m_afterDot.
            if (i > start) word(text.substring(start, i - start));
        }
    }
    void word(const CString& w) {
        // False for the first word of a line, which therefore gets neither a gap nor a line break,
        // however long it is.
        if (m_column > m_lineStart) {
            const int32_t gap = m_afterDot ? 2 : 1;
            // At column 70 with a gap of 1, a word of 8 characters ends at 79 and stays; one of 9
            // would reach 80 and wraps.
            if (m_column + gap + w.length() >= kUsageColumns) {
                m_text.appendChar('\n');
                for (int32_t k = 0; k < m_indent; ++k) m_text.appendChar(' ');
                m_column = m_indent;
                // Equal to m_column, so the indented line still counts as empty and the word
                // follows without a gap.
                m_lineStart = m_indent;
            } else {
                for (int32_t k = 0; k < gap; ++k) m_text.appendChar(' ');
                m_column += gap;
            }
        }
        m_text.append(w);
        m_column += w.length();
        m_afterDot = w.length() > 0 && w.at(w.length() - 1) == '.';
    }
    // Ends the current line; the next one starts at column 0.
    void endLine() {
        m_text.appendChar('\n');
        m_column = 0;
        m_lineStart = 0;
        m_afterDot = false;
    }
    // Applies only to lines started by wrapping; a line started by endLine begins at column 0
    // whatever the indent.
    void setIndent(int32_t indent) { m_indent = indent; }
    const CString& text() const { return m_text; }

private:
    CString m_text;
    // Characters on the current line so far, the indent included.
    int32_t m_column = 0;
    // Column where the text of the current line begins: 0 after endLine, the indent after a wrap.
    int32_t m_lineStart = 0;
    int32_t m_indent = 0;
    bool m_afterDot = false;
};

// The position serves only the message; the first refused character ends the scan.
[[nodiscard]] CErrorTrace* checkFileChars(const CString& v, const CString& name, int32_t position) {
    for (int32_t i = 0; i < v.length(); ++i)
        if (v.at(i) < 31)
            return QEL_ERROR(
                "@qelstr_CArguments_parseArgValue_InvalidFileChar Argument \"%1\" specified at the command line "
                "position %2 "
                "contains unallowed characters.",
                name, CString::fromInt(position));
    return nullptr;
}

// Works on a copy and leaves the argument alone. Later tests then need to look for "/" only: "a\b"
// becomes "a/b".
CString slashes(const CString& text) {
    CString v = text;
    for (int32_t i = 0; i < v.length(); ++i)
        if (v.at(i) == '\\') v.setAt(i, '/');
    return v;
}

// Counts the underscore as a letter and knows only ASCII letters, which is what the C identifier
// test needs.
bool isAlpha(uint32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }

// The text is a CString::toInt number that fits 32 bits: decimal within the
// signed range, hexadecimal within 8 digits after leading zeros and, with a
// minus sign, not above 0x80000000.
bool intInRange(const CString& s) {
    // Expects a text that toInt has accepted: the digits are read below without being checked.
    int32_t i = 0;
    const int32_t n = s.length();
    bool neg = false;
    if (i < n && s.at(i) == '-') {
        neg = true;
        ++i;
    }
    bool hex = false;
    // The sign comes before the prefix, so "-0x10" and "-#10" are both hexadecimal.
    if (i + 1 < n && s.at(i) == '0' && (s.at(i + 1) == 'x' || s.at(i + 1) == 'X')) {
        hex = true;
        i += 2;
    } else if (i < n && (s.at(i) == '#' || s.at(i) == '$')) {
        hex = true;
        ++i;
    }
    while (i < n - 1 && s.at(i) == '0') ++i;
    if (hex) {
        // Leading zeros are gone by now, so the digits left give the width: "0x00FFFFFFFF" has 8
        // and passes, "0x100000000" has 9 and fails. This also keeps the sum below within 32 bits.
        if (n - i > 8) return false;
        uint64_t v = 0;
        for (; i < n; ++i) {
            const uint32_t c = s.at(i);
            // Setting bit 0x20 turns capitals into small letters, so "A" and "a" both give 10 and
            // "F" gives 15.
            v = v * 16 + (c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
        }
        return !neg || v <= 0x80000000ull;
    }
    uint64_t v = 0;
    for (; i < n; ++i) {
        v = v * 10 + (s.at(i) - '0');
        // Leaving at once keeps v small enough that the next multiplication by 10 cannot overflow,
        // however many digits follow.
        if (v > 2147483648ull) return false;
    }
    // The negative side reaches one further: "-2147483648" passes while "2147483648" fails here.
    return neg ? v <= 2147483648ull : v <= 2147483647ull;
}

}  // namespace

CArguments::CArguments(const CString& title, const CString& description) : m_title(title), m_description(description) {
    // Registered first, so help heads the option list of every program; check treats it apart from
    // the others.
    addOptional('h', "help", kBool, "Prints this information.");
}

// The order of these calls is the order in which check hands out the words that are not options.
void CArguments::addRequired(const CString& name, int32_t kind, const CString& description) {
    CRequired* r = poolNew<CRequired>();
    r->name = name;
    r->kind = kind;
    r->description = description;
    m_required.add(r);
}

void CArguments::addOptional(char shortName, const CString& longName, int32_t kind, const CString& description) {
    COptional* o = poolNew<COptional>();
    // A short name of 0 means none. An option needs at least one name, or check cannot find it.
    if (shortName) o->shortName.appendChar(shortName);
    o->longName = longName;
    o->kind = kind;
    o->description = description;
    m_optional.add(o);
    // Both maps point to the same entry, so the short and long forms share one value and one
    // position. A name used again finds the newer option, while the older one stays in the usage
    // list.
    if (!o->shortName.isEmpty()) m_byShort.findOrInsert(o->shortName)->value = o;
    if (!longName.isEmpty()) m_byLong.findOrInsert(longName)->value = o;
}

void CArguments::setCommandLine(int argc, const char* const* argv) {
    m_words.clear();
    if (argc > 0 && argv[0]) m_programPath.assignUtf8(argv[0]);
    // A null entry becomes an empty word, so the words after it keep their positions. check
    // removes option words from this list, so set the command line again before another check.
    for (int i = 1; i < argc; ++i) m_words.addNew()->assignUtf8(argv[i] ? argv[i] : "");
}

// Null both for an unknown name and for an option not given. The value is converted only at the
// end of check, so read it after check has succeeded. Options with a short name only cannot be
// found here.
const CArguments::CValue* CArguments::optional(const CString& longName) const {
    COptional* const* o = m_byLong.get(longName);
    return o && (*o)->position >= 0 ? &(*o)->value : nullptr;
}

int32_t CArguments::optionPosition(const CString& longName) const {
    COptional* const* o = m_byLong.get(longName);
    return o ? (*o)->position : -1;
}

CErrorTrace* CArguments::check() {
    // The position doubles as the "already given" mark, so marks from an earlier check must go
    // first.
    for (CRequired* r : m_required) r->position = -1;
    for (COptional* o : m_optional) o->position = -1;

    // A program without required arguments accepts an empty command line and goes on.
    if (m_required.count() > 0 && m_words.count() == 0) {
        CString text = usageText(false);
        text.appendC("Please specify --help or -h to get the command line information.\n");
        std::fputs(text.toUtf8().c8(), stdout);
        std::fflush(stdout);
        return QEL_ERROR("");
    }

    // Counts arguments, not words: in "-o file x" the option and its value share position 1 and x
    // has position 2.
    int32_t position = 1;
    int32_t nextRequired = 0;
    int32_t i = 0;
    while (i < m_words.count()) {
        // An empty word is no option, so it fills the next required place and its kind decides
        // later whether that is allowed.
        const CString word = m_words[i].trim();
        const CString pos = CString::fromInt(position);
        if (word.equals("-"))
            return QEL_ERROR(
                "@qelstr_CArguments_check_InvalidArgument Invalid argument \"%1\" specified at command line position "
                "%2.",
                word, pos);

        COptional* opt = nullptr;
        CString value;
        // A lone "--" is refused too, because its empty name is never registered.
        if (word.length() >= 2 && word.at(0) == '-' && word.at(1) == '-') {
            const CString rest = word.substring(2);
            const int32_t eq = rest.findChar('=');
            const CString name = eq >= 0 ? rest.substring(0, eq) : rest;
            COptional* const* found = m_byLong.get(name);
            if (!found)
                return QEL_ERROR(
                    "@qelstr_CArguments_check_InvalidArgumentName Invalid argument name in \"%1\" specified at command "
                    "line position %2.",
                    word, pos);
            opt = *found;
            // A second "=" is refused, as in "--out=a=b", and so is a bare "--out" unless the
            // option is boolean. "--out=" passes with an empty value, which the kind judges later.
            if ((eq >= 0 && rest.findChar('=', eq + 1) >= 0) || (eq < 0 && opt->kind != kBool))
                return QEL_ERROR(
                    "@qelstr_CArguments_check_NoArgumentValue No argument value specified in \"%1\" at command line "
                    "position %2.",
                    word, pos);
            value = eq >= 0 ? rest.substring(eq + 1).trim() : CString("true");
        } else if (word.length() >= 2 && word.at(0) == '-') {
            COptional* const* found = m_byShort.get(word.substring(1, 1));
            if (!found)
                return QEL_ERROR(
                    "@qelstr_CArguments_check_InvalidArgumentName Invalid argument name in \"%1\" specified at command "
                    "line position %2.",
                    word, pos);
            opt = *found;
            const CString rest = word.substring(2).trim();
            // A boolean short option takes no value and cannot be joined with others: "-ab" is
            // refused when a is boolean.
            if (opt->kind == kBool) {
                if (!rest.isEmpty())
                    return QEL_ERROR(
                        "@qelstr_CArguments_check_UnexpectedArgValue Unexpected argument value specified in \"%1\" at "
                        "command line position %2.",
                        word, pos);
                value = "true";
            } else if (!rest.isEmpty()) {
                // The value may be attached, as in "-ofile"; an "=" after the letter would become
                // part of it.
                value = rest;
            } else if (i + 1 < m_words.count()) {
                // Taken whatever it starts with, so a value such as "-5" can be given this way.
                // Removing it keeps the loop from reading it as an argument of its own.
                value = m_words[i + 1].trim();
                m_words.removeAt(i + 1);
            } else {
                return QEL_ERROR(
                    "@qelstr_CArguments_check_NoArgumentValue No argument value specified in \"%1\" at command line "
                    "position %2.",
                    word, pos);
            }
        }

        if (opt) {
            // Also catches one option given once by its short and once by its long name.
            if (opt->position >= 0)
                return QEL_ERROR(
                    "@qelstr_CArguments_check_RedefinedArgValue Redefining argument \"%1\"'s value at command line "
                    "position %2 is not allowed.",
                    opt->longName.isEmpty() ? opt->shortName : opt->longName, pos);
            // Ends the scan at once: mistakes in later words go unreported, while one in an
            // earlier word has already been returned as the error.
            if (opt->shortName.equals("h") || opt->longName.equals("help")) {
                printUsage(true);
                return QEL_ERROR("");
            }
            opt->position = position;
            opt->text = value;
            // The next word slides into index i, so i must not advance here; it moves on only past
            // required words.
            m_words.removeAt(i);
            ++position;
            continue;
        }

        if (nextRequired >= m_required.count())
            return QEL_ERROR(
                "@qelstr_CArguments_check_TooManyArguments Too many arguments specified in the command line at "
                "position "
                "%1.",
                pos);
        CRequired* r = m_required[nextRequired++];
        r->position = position;
        r->text = word;
        ++position;
        ++i;
    }

    // Options never count towards this, as they have left the list without raising nextRequired.
    if (nextRequired < m_required.count())
        return QEL_ERROR(
            "@qelstr_CArguments_check_NotEnoughArguments Not enough required arguments specified in the command line.");

    // Conversion waits until all words are assigned, so "--count=abc -h" prints the usage rather
    // than an error about the value.
    for (CRequired* r : m_required) {
        if (CErrorTrace* e = parseArgValue(r->value, r->text, r->kind, r->name, r->position)) return QEL_PASS(e);
    }
    for (COptional* o : m_optional) {
        // An option not given may still hold the value of an earlier check; optional hides it by
        // the same position test.
        if (o->position < 0) continue;
        if (CErrorTrace* e = parseArgValue(o->value, o->text, o->kind,
                                           o->longName.isEmpty() ? o->shortName : o->longName, o->position))
            return QEL_PASS(e);
    }
    return nullptr;
}

CErrorTrace* CArguments::parseArgValue(CValue& out, const CString& text, int32_t kind, const CString& name,
                                       int32_t position) {
    // Reset first, so a failed conversion leaves a default value and not the previous one.
    out = CValue();
    const CString pos = CString::fromInt(position);
    switch (kind) {
        case kFileName:
        case kFileNameOrEmpty: {
            // Converted before the tests, so that a name ending in a backslash is also caught by
            // the slash test below.
            const CString v = slashes(text);
            if (CErrorTrace* e = checkFileChars(v, name, position)) return e;
            if (v.isEmpty() && kind == kFileName)
                return QEL_ERROR(
                    "@qelstr_CArguments_parseArgValue_EmptyFileName File name argument \"%1\" specified at the command "
                    "line "
                    "position %2 cannot be empty.",
                    name, pos);
            if (!v.isEmpty() && v.at(v.length() - 1) == '/')
                return QEL_ERROR(
                    "@qelstr_CArguments_parseArgValue_SlashFileName File name argument \"%1\" specified at the command "
                    "line "
                    "position %2 cannot end with a slash.",
                    name, pos);
            out.text = v;
            return nullptr;
        }
        case kFolderName: {
            CString v = slashes(text);
            if (CErrorTrace* e = checkFileChars(v, name, position)) return e;
            // The ending slash lets a file name be appended directly: "out" becomes "out/". An
            // empty text stays empty, since "/" would mean the root folder.
            if (!v.isEmpty() && v.at(v.length() - 1) != '/') v.appendChar('/');
            out.text = v;
            return nullptr;
        }
        case kCIdent: {
            if (text.isEmpty())
                return QEL_ERROR(
                    "@qelstr_CArguments_parseArgValue_EmptyCIdent Argument \"%1\" specified at the command line "
                    "position %2 "
                    "contains an empty C identifier.",
                    name, pos);
            if (!isAlpha(text.at(0)))
                return QEL_ERROR(
                    "@qelstr_CArguments_parseArgValue_CIdentNonAlpha C identifier \"%1\" specified in the \"%2\" "
                    "argument at "
                    "the command line position %3 cannot begin with a non-alpha character.",
                    text, name, pos);
            // Starts at 1 because the first character has passed the stricter test above; digits
            // are allowed from here on.
            for (int32_t i = 1; i < text.length(); ++i) {
                const uint32_t c = text.at(i);
                if (!isAlpha(c) && !(c >= '0' && c <= '9'))
                    return QEL_ERROR(
                        "@qelstr_CArguments_parseArgValue_InvalidCIdentChar C identifier \"%1\" specified in the "
                        "\"%2\" "
                        "argument at the command line position %3 contains unallowed character(s).",
                        text, name, pos);
            }
            out.text = text;
            return nullptr;
        }
        case kBool: {
            // Lower case first, so "TRUE" reads like "true"; the stored text is the lower-case
            // form as well.
            const CString v = text.toLower();
            bool ok = false;
            const bool b = v.toBool(false, &ok);
            if (!ok)
                return QEL_ERROR(
                    "@qelstr_CArguments_parseArgValue_InvalidBool Invalid argument \"%1\"'s boolean value \"%2\" "
                    "specified "
                    "at the command line position %3.",
                    name, text, pos);
            out.text = v;
            out.boolValue = b;
            return nullptr;
        }
        case kInt: {
            bool ok = false;
            const int32_t v = text.toInt(0, &ok);
            // The order matters: intInRange may only see a text that toInt has accepted.
            if (!ok || !intInRange(text))
                return QEL_ERROR(
                    "@qelstr_CArguments_parseArgValue_InvalidInt Invalid argument \"%1\"'s integer value \"%2\" "
                    "specified "
                    "at the command line position %3.",
                    name, text, pos);
            out.text = text;
            out.intValue = v;
            return nullptr;
        }
        case kDouble: {
            bool ok = false;
            const double v = text.toDouble(&ok);
            // A text that converts to infinity or NaN is refused like a malformed one.
            if (!ok || !std::isfinite(v))
                return QEL_ERROR(
                    "@qelstr_CArguments_parseArgValue_InvalidDouble Invalid argument \"%1\"'s floating point value "
                    "\"%2\" "
                    "specified at the command line position %3.",
                    name, text, pos);
            out.text = text;
            out.doubleValue = v;
            return nullptr;
        }
        // Other kinds keep their text as it is, without a check.
        default:
            out.text = text;
            return nullptr;
    }
}

// "/usr/bin/tool" gives "tool"; a path without a slash is returned whole.
CString CArguments::programName() const {
    const int32_t slash = m_programPath.findLast("/");
    return slash >= 0 ? m_programPath.substring(slash + 1) : m_programPath;
}

CString CArguments::usageText(bool full) const {
    CUsageText u;
    const CString program = programName();

    u.words(program);
    CString title("(");
    title.append(m_title);
    title.appendChar(')');
    u.words(title);
    u.words(kRightsPrefix);
    // A title of 7 characters or fewer gives an empty text here, which adds nothing, not even a
    // gap.
    u.words(m_title.length() > 7 ? m_title.substring(7) : CString());
    u.words(m_author);
    u.endLine();
    u.endLine();

    u.word("Usage:");
    u.words(program);
    for (CRequired* r : m_required) {
        CString w("<");
        w.append(r->name);
        w.appendChar('>');
        // Added with word and not words, so that a name containing blanks is not split over two
        // lines.
        u.word(w);
    }
    // The constructor has added help already, so a count of 2 means the program declared an option
    // of its own.
    if (m_optional.count() >= 2) u.word("[options]");
    u.endLine();
    u.endLine();
    u.words(m_description);
    u.endLine();

    // The short form, printed by check when required arguments are missing altogether.
    if (!full) return u.text();

    // Entries below still begin at column 0; only their wrapped lines are indented.
    u.setIndent(2);
    if (m_required.count() > 0) {
        u.endLine();
        u.words(m_required.count() == 1 ? "* Required argument:"
                                        : "* Required arguments (should be defined in a strict left-to-right order):");
        u.endLine();
        for (CRequired* r : m_required) {
            CString w("<");
            w.append(r->name);
            w.appendChar('>');
            u.word(w);
            u.words(r->description);
            u.endLine();
        }
    }
    u.endLine();
    u.words("* Optional arguments (can be defined anywhere in the command line):");
    u.endLine();
    for (COptional* o : m_optional) {
        // An option with both names shows as "-o, --out=<value>", one with a short name only as
        // "-o <value>", and a boolean without the value part.
        const bool valued = o->kind != kBool;
        if (!o->shortName.isEmpty()) {
            CString w("-");
            w.append(o->shortName);
            if (!o->longName.isEmpty()) w.appendChar(',');
            u.word(w);
        }
        if (!o->longName.isEmpty()) {
            CString w("--");
            w.append(o->longName);
            if (valued) w.appendC("=<value>");
            u.word(w);
        } else if (valued) {
            u.word("<value>");
        }
        u.words(o->description);
        u.endLine();
    }
    return u.text();
}

void CArguments::printUsage(bool full) const {
    std::fputs(usageText(full).toUtf8().c8(), stdout);
    // Flushed so that the text is out before the caller acts on the error that follows.
    std::fflush(stdout);
}

}  // namespace qel
