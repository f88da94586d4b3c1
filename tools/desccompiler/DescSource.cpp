/*
 * Turns an XML description into a compact binary form in three stages. A small strict XML reader
 * builds a tree of nodes that remember their file and line; a loader checks the meaning of the
 * tags, splices included files in place and separates names and template classes from the other
 * attributes; a writer gathers the strings into a sorted table and then emits the elements as
 * indices into it. Each stage returns false with a message in the caller's error string, and the
 * stages after it are not run. Files read on the way are added to a dependency list.
 */
#include "DescSource.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace qel {

// Returns a pointer into attrs, or null when the attribute is absent, so it is valid only while
// the node lives and its attributes are not changed. The first match is the only one, since the
// parser refuses duplicates.
const std::string* CDescNode::findAttr(const std::string& name) const {
    for (const auto& a : attrs)
        if (a.first == name) return &a.second;
    return nullptr;
}

namespace {

// --- XML reader

class CXmlReader {
public:
    // The text is kept by reference and must outlive the reader; the file name is copied and
    // serves for messages and for the nodes.
    CXmlReader(const std::string& text, const std::string& file) : m_text(text), m_file(file) {}

    // Checks the encoding of the whole text first, then reads an optional byte order mark, an
    // optional XML declaration and exactly one root element. The position is not reset, so a
    // reader serves for one parse.
    bool parse(CDescNode& root, std::string& error) {
        if (!checkUtf8()) return fail(error);
        if (m_text.compare(0, 3, "\xEF\xBB\xBF") == 0) m_pos = 3;
        skipBlanks();
        // The declaration has to be taken here because skipMisc refuses anything starting with
        // "<?". Its version and encoding are not looked at; the text has already been checked as
        // UTF-8.
        if (lookingAt("<?xml")) {
            size_t end = m_text.find("?>", m_pos);
            if (end == std::string::npos) return setFail(error, "unterminated XML declaration");
            advanceTo(end + 2);
        }
        if (!skipMisc(error)) return false;
        if (atEnd()) return setFail(error, "no root element");
        if (!lookingAt("<") || lookingAt("</")) return setFail(error, "expected the root element");
        if (!parseElement(root, 0, error)) return false;
        if (!skipMisc(error)) return false;
        if (!atEnd()) return setFail(error, "content after the root element");
        return true;
    }

private:
    // Names are ASCII only, so a tag or attribute with an accented letter is refused although
    // attribute values may hold any UTF-8 text.
    static bool isNameStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':'; }
    static bool isNameChar(char c) { return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }
    static bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

    bool atEnd() const { return m_pos >= m_text.size(); }
    // compare throws when the position is beyond the end of the text, so m_pos may reach the size
    // but must not pass it. At the end, or with too few characters left, the result is simply
    // false.
    bool lookingAt(const char* s) const { return m_text.compare(m_pos, std::char_traits<char>::length(s), s) == 0; }
    // Moves forward while counting line breaks, and stops at the end of the text. Code that
    // changes m_pos directly must either step over characters that cannot be line breaks or count
    // them itself, or the lines in later messages will be wrong.
    void advanceTo(size_t p) {
        for (; m_pos < p && m_pos < m_text.size(); ++m_pos)
            if (m_text[m_pos] == '\n') ++m_line;
    }
    void skipBlanks() {
        while (!atEnd() && isBlank(m_text[m_pos])) advanceTo(m_pos + 1);
    }
    // Always returns false, so that a caller can report and leave in one statement. The line is
    // the current one, which is why some callers set m_line first.
    bool setFail(std::string& error, const std::string& message) {
        error = m_file + ":" + std::to_string(m_line) + ": " + message;
        return false;
    }
    // Reports the message that checkUtf8 left in m_message, at the line it stored.
    bool fail(std::string& error) { return setFail(error, m_message); }

    // Blanks and comments; other markup is not part of the format.
    bool skipMisc(std::string& error) {
        // Loops because blanks and comments may alternate. It stops without error at anything
        // else, the end of the text included, and the caller decides whether that is allowed
        // there.
        for (;;) {
            skipBlanks();
            if (lookingAt("<!--")) {
                // The search starts after the four opening characters, so the dashes of "<!-->" do
                // not count as the end of the comment too.
                size_t end = m_text.find("-->", m_pos + 4);
                if (end == std::string::npos) return setFail(error, "unterminated comment");
                advanceTo(end + 3);
            } else if (lookingAt("<!") || lookingAt("<?")) {
                // This covers DOCTYPE, CDATA and processing instructions.
                return setFail(error, "unsupported markup (only elements and comments are allowed)");
            } else {
                return true;
            }
        }
    }

    bool parseName(std::string& name, std::string& error) {
        if (atEnd() || !isNameStart(m_text[m_pos])) return setFail(error, "expected a name");
        // A name cannot contain a line break, so the position may move without counting lines.
        size_t start = m_pos;
        while (!atEnd() && isNameChar(m_text[m_pos])) ++m_pos;
        name = m_text.substr(start, m_pos - start);
        return true;
    }

    // Encodes one code point. U+20AC, for example, falls in the three-byte range and becomes 0xE2
    // 0x82 0xAC from its top 4, middle 6 and low 6 bits. The caller has already excluded
    // surrogates and values above 0x10FFFF.
    static void appendUtf8(std::string& out, uint32_t c) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }

    // Expects m_pos on the '&', appends the character meant and leaves m_pos after the ';'.
    bool parseReference(std::string& out, std::string& error) {
        size_t end = m_text.find(';', m_pos);
        // The limit keeps a stray '&' from being paired with a ';' far away. The longest form
        // needed, "&#x10FFFF;", has its ';' at distance 9.
        if (end == std::string::npos || end - m_pos > 12) return setFail(error, "malformed character reference");
        std::string ref = m_text.substr(m_pos + 1, end - m_pos - 1);
        m_pos = end + 1;
        if (ref == "lt")
            out += '<';
        else if (ref == "gt")
            out += '>';
        else if (ref == "amp")
            out += '&';
        else if (ref == "quot")
            out += '"';
        else if (ref == "apos")
            out += '\'';
        else if (ref.size() >= 2 && ref[0] == '#') {
            // Only a lower-case x marks hexadecimal, as in XML; with "&#X41;" the X reaches the
            // digit loop and is refused.
            bool hex = ref[1] == 'x';
            std::string digits = ref.substr(hex ? 2 : 1);
            if (digits.empty()) return setFail(error, "malformed character reference");
            uint32_t c = 0;
            for (char d : digits) {
                int v;
                if (d >= '0' && d <= '9')
                    v = d - '0';
                else if (hex && d >= 'a' && d <= 'f')
                    v = d - 'a' + 10;
                else if (hex && d >= 'A' && d <= 'F')
                    v = d - 'A' + 10;
                else
                    return setFail(error, "malformed character reference");
                c = c * (hex ? 16 : 10) + static_cast<uint32_t>(v);
                // Checked after each digit and not once at the end: c is at most 0x10FFFF before
                // the next multiplication, so the result stays below 2^25 and cannot wrap, however
                // many digits there are.
                if (c > 0x10FFFF) return setFail(error, "character reference out of range");
            }
            // Surrogates have no UTF-8 form, and a NUL would end the string early in the writer's
            // NUL-terminated table.
            if (c == 0 || (c >= 0xD800 && c <= 0xDFFF)) return setFail(error, "character reference out of range");
            appendUtf8(out, c);
        } else {
            return setFail(error, "unknown entity '&" + ref + ";'");
        }
        return true;
    }

    bool parseAttrValue(std::string& value, std::string& error) {
        if (atEnd() || (m_text[m_pos] != '"' && m_text[m_pos] != '\''))
            return setFail(error, "expected a quoted value");
        const char quote = m_text[m_pos++];
        // An unterminated value runs to the end of the text, so the message goes back to the line
        // of the opening quote, where the mistake is easier to find.
        const int startLine = m_line;
        value.clear();
        for (;;) {
            if (atEnd()) {
                m_line = startLine;
                return setFail(error, "unterminated attribute value");
            }
            char c = m_text[m_pos];
            if (c == quote) {
                ++m_pos;
                return true;
            }
            if (c == '<') return setFail(error, "'<' in an attribute value");
            if (c == '&') {
                // parseReference has already moved past the ';', hence the continue around the
                // step at the end of the loop. What it appends is not turned into a blank, so
                // "&#10;" is the way to put a real line break into a value.
                if (!parseReference(value, error)) return false;
                continue;
            }
            // Literal line breaks and tabs read as blanks, as in XML.
            if (c == '\n' || c == '\r' || c == '\t') {
                // Only '\n' counts as a line, so a CR LF pair adds one line while giving two
                // blanks.
                if (c == '\n') ++m_line;
                value += ' ';
            } else {
                value += c;
            }
            ++m_pos;
        }
    }

    bool parseElement(CDescNode& node, int depth, std::string& error) {
        // Parsing recurses once per level, so this limit bounds the stack a document can use. The
        // root is depth 0.
        if (depth > 400) return setFail(error, "elements nested too deeply");
        // Taken before anything is read, so that messages about the element point to its '<' even
        // when the start tag spans several lines.
        node.line = m_line;
        node.file = m_file;
        ++m_pos;  // '<'
        if (!parseName(node.tag, error)) return false;
        for (;;) {
            // Tells whether skipBlanks moved. A blank is required before each attribute, so
            // a="1"b="2" is refused, while "/>" and ">" are tested first and need none.
            size_t before = m_pos;
            skipBlanks();
            if (atEnd()) return setFail(error, "unterminated start tag <" + node.tag + ">");
            if (lookingAt("/>")) {
                m_pos += 2;
                return true;
            }
            if (m_text[m_pos] == '>') {
                ++m_pos;
                break;
            }
            if (before == m_pos) return setFail(error, "expected a blank before the attribute");
            std::string name, value;
            if (!parseName(name, error)) return false;
            skipBlanks();
            if (atEnd() || m_text[m_pos] != '=') return setFail(error, "expected '=' after attribute " + name);
            ++m_pos;
            skipBlanks();
            if (!parseAttrValue(value, error)) return false;
            // Tested before the attribute is added, as findAttr would otherwise find the new one.
            if (node.findAttr(name)) return setFail(error, "duplicate attribute " + name);
            node.attrs.emplace_back(name, value);
        }
        // Content: child elements, comments and blanks only.
        for (;;) {
            if (!skipMisc(error)) return false;
            if (atEnd()) return setFail(error, "element <" + node.tag + "> is not closed");
            if (lookingAt("</")) {
                m_pos += 2;
                std::string name;
                if (!parseName(name, error)) return false;
                if (name != node.tag) return setFail(error, "</" + name + "> closes <" + node.tag + ">");
                skipBlanks();
                if (atEnd() || m_text[m_pos] != '>') return setFail(error, "malformed end tag </" + name + ">");
                ++m_pos;
                return true;
            }
            // skipMisc has consumed blanks and comments and refused other markup, so what does not
            // start with '<' here is text.
            if (m_text[m_pos] != '<') return setFail(error, "text content is not supported (use attributes)");
            auto child = std::make_unique<CDescNode>();
            // The child is attached only once it has been read completely; a failure drops it and
            // ends the parse.
            if (!parseElement(*child, depth + 1, error)) return false;
            node.children.push_back(std::move(child));
        }
    }

    // Accepts only well-formed UTF-8 without NUL bytes. It keeps its own line count because it
    // runs ahead of the parser, and stores it in m_line only on failure.
    bool checkUtf8() {
        const auto* p = reinterpret_cast<const uint8_t*>(m_text.data());
        const size_t n = m_text.size();
        int line = 1;
        for (size_t i = 0; i < n;) {
            uint8_t c = p[i];
            if (c == '\n') ++line;
            // Number of bytes after the lead byte, or -1 for a byte that cannot lead. 0xC0 and
            // 0xC1 could only start overlong forms, bytes from 0xF5 up would lie beyond 0x10FFFF,
            // and 0x80 to 0xBF are continuation bytes.
            int extra = c < 0x80                   ? 0
                        : (c >= 0xC2 && c <= 0xDF) ? 1
                        : (c >= 0xE0 && c <= 0xEF) ? 2
                        : (c >= 0xF0 && c <= 0xF4) ? 3
                                                   : -1;
            // The last byte of the sequence must lie inside the text, which also guards the reads
            // below. With the two bytes 0xE2 0x82 alone, 0 + 2 < 2 fails and the text is refused.
            bool ok = extra >= 0 && i + static_cast<size_t>(extra) < n;
            for (int k = 1; ok && k <= extra; ++k) ok = (p[i + k] & 0xC0) == 0x80;
            // The lead byte alone does not rule out overlong forms and surrogates here: 0xE0 0x80
            // 0x80 decodes to 0, below 0x800. Two-byte sequences need no such test, since 0xC2
            // already gives at least 0x80.
            if (ok && extra == 2) {
                uint32_t cp = ((c & 0x0Fu) << 12) | ((p[i + 1] & 0x3Fu) << 6) | (p[i + 2] & 0x3Fu);
                ok = cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF);
            } else if (ok && extra == 3) {
                uint32_t cp =
                    ((c & 0x07u) << 18) | ((p[i + 1] & 0x3Fu) << 12) | ((p[i + 2] & 0x3Fu) << 6) | (p[i + 3] & 0x3Fu);
                // 0xF4 may lead valid characters, but 0xF4 0x90 0x80 0x80 decodes to 0x110000 and
                // must be refused.
                ok = cp >= 0x10000 && cp <= 0x10FFFF;
            }
            if (!ok || c == 0) {
                m_line = line;
                m_message = c == 0 ? "NUL byte in the source" : "invalid UTF-8";
                return false;
            }
            i += static_cast<size_t>(extra) + 1;
        }
        return true;
    }

    const std::string& m_text;
    std::string m_file;
    size_t m_pos = 0;
    int m_line = 1;
    std::string m_message;
};

// --- source semantics

std::string dirOf(const std::string& path) {
    // Keeps the slash, so a file name can be appended directly: "ui/main.xml" gives "ui/". A path
    // without a slash gives "", and names next to it stay relative to the current directory.
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Returns false only if the file cannot be opened. Binary mode leaves the bytes and line ends as
// they are.
bool readFile(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    // For an empty file this sets the fail bit of s, which does no harm as s.str() is then "". The
    // parser later reports that there is no root element.
    s << in.rdbuf();
    text = s.str();
    return true;
}

std::string where(const CDescNode& n) { return n.file + ":" + std::to_string(n.line) + ": "; }

// Turns parsed nodes into description elements. It writes to the caller's dependency list and
// error string through references, so both must outlive it.
class CSourceLoader {
public:
    CSourceLoader(std::vector<std::string>& deps, std::string& error) : m_deps(deps), m_error(error) {}

    bool loadRoot(const std::string& text, const std::string& file, CDescElement& root) {
        CDescNode node;
        if (!parseDescXml(text, file, node, m_error)) return false;
        if (node.tag != "description") return failAt(node, "the root element must be <description>");
        for (const auto& a : node.attrs) {
            if (a.first == "name") return failAt(node, "the root element has no name");
            root.attrs.push_back(a);
        }
        // With the root file on the stack, an include that leads back to it is found as a cycle.
        m_stack.push_back(file);
        bool ok = addChildren(node, root);
        m_stack.pop_back();
        return ok;
    }

private:
    // Reports at the element's own file and line, which for included content are those of the
    // included file.
    bool failAt(const CDescNode& n, const std::string& message) {
        m_error = where(n) + message;
        return false;
    }

    // Puts the children of the included file's root directly into the parent, in the place of the
    // <include>, which leaves no element of its own.
    bool include(const CDescNode& n, CDescElement& into) {
        const std::string* file = n.findAttr("file");
        if (!file || file->empty() || n.attrs.size() != 1)
            return failAt(n, "<include> takes exactly one attribute, file");
        if (!n.children.empty()) return failAt(n, "<include> has no children");
        // A relative path is taken from the folder of the including file, not from the current
        // directory: "parts/a.xml" named in "ui/main.xml" is read as "ui/parts/a.xml".
        std::string path = (*file)[0] == '/' ? *file : dirOf(n.file) + *file;
        // Only files still being loaded are on the stack, so including one file twice side by side
        // is allowed; it is then read again and listed twice among the dependencies.
        if (std::find(m_stack.begin(), m_stack.end(), path) != m_stack.end())
            return failAt(n, "include cycle through " + path);
        std::string text;
        if (!readFile(path, text)) return failAt(n, "cannot read included file " + path);
        // Recorded before parsing, so a file with a syntax error is still reported as a
        // dependency.
        m_deps.push_back(path);
        CDescNode sub;
        if (!parseDescXml(text, path, sub, m_error)) return false;
        if (sub.tag != "description") return failAt(sub, "the root element must be <description>");
        // The included root disappears in the splice, so its attributes would have nowhere to go.
        if (!sub.attrs.empty()) return failAt(sub, "an included <description> takes no attributes");
        m_stack.push_back(path);
        bool ok = addChildren(sub, into);
        m_stack.pop_back();
        return ok;
    }

    // Converts the children of a node in document order and recurses into each. Because includes
    // are handled here, they may stand at any level, inside templates too.
    bool addChildren(const CDescNode& node, CDescElement& into) {
        for (const auto& c : node.children) {
            if (c->tag == "include") {
                if (!include(*c, into)) return false;
                continue;
            }
            if (c->tag == "description") return failAt(*c, "<description> is only the root element");
            auto e = std::make_unique<CDescElement>();
            e->tag = c->tag;
            if (c->tag == "template") {
                const std::string* name = c->findAttr("name");
                const std::string* cls = c->findAttr("class");
                if (!name || name->empty()) return failAt(*c, "<template> needs a name");
                if (!cls || cls->empty()) return failAt(*c, "<template> needs a class");
                // Set before the attributes are copied: the loop below leaves "class" out only for
                // a template, where it lives in templateClass. On other elements it is an ordinary
                // attribute.
                e->isTemplate = true;
                e->templateClass = *cls;
            }
            for (const auto& a : c->attrs) {
                if (a.first == "name")
                    e->name = a.second;
                else if (e->isTemplate && a.first == "class")
                    continue;
                else
                    e->attrs.push_back(a);
            }
            if (!addChildren(*c, *e)) return false;
            into.children.push_back(std::move(e));
        }
        return true;
    }

    std::vector<std::string>& m_deps;
    std::string& m_error;
    std::vector<std::string> m_stack;
};

// --- writer

class CWriter {
public:
    // Works in two passes, since the table comes first in the output and the indices depend on the
    // sorted set of strings. The sets are not cleared, so a writer serves for one description.
    bool write(const CDescElement& root, std::vector<uint8_t>& out, std::string& error) {
        // The empty string sorts before any other, so adding it unconditionally makes index 0 mean
        // "" in each output, for elements without a name and for the root's class.
        m_strings.insert(std::string());
        collect(root);
        // String indices in the elements are 16 bits wide, so 65536 strings use exactly the
        // indices 0 to 65535.
        if (m_strings.size() > 65536) {
            error = "too many distinct strings (" + std::to_string(m_strings.size()) + ", at most 65536)";
            return false;
        }
        std::vector<std::string> sorted(m_strings.begin(), m_strings.end());  // byte order, "" first
        uint32_t index = 0;
        for (const auto& s : sorted) m_index[s] = index++;

        const uint32_t n = static_cast<uint32_t>(sorted.size());
        // Summed in 64 bits so that the check below sees the true total before it is cut to 32
        // bits.
        uint64_t bytes = 0;
        for (const auto& s : sorted) bytes += s.size() + 1;
        if (4ull * n + bytes > 0xFFFFFFFFull) {
            error = "string table too large";
            return false;
        }
        // Size of the offsets and the strings together. For "", "a" and "bc" there are 3 offsets
        // of 4 bytes and 1 + 2 + 3 string bytes, so n is 3 and t is 18.
        const uint32_t t = static_cast<uint32_t>(4ull * n + bytes);
        out.clear();
        put32(out, n);
        put32(out, t);
        // Offsets count from the start of the offset table, after the two header words. The first
        // string therefore starts at 4 * n; in the example the offsets are 12, 13 and 15.
        uint32_t offset = 4 * n;
        for (const auto& s : sorted) {
            put32(out, offset);
            offset += static_cast<uint32_t>(s.size() + 1);
        }
        for (const auto& s : sorted) {
            out.insert(out.end(), s.begin(), s.end());
            out.push_back(0);
        }
        put32(out, 0);  // the root's class index: the empty string
        return element(root, out, error);
    }

private:
    // Must gather each string that element() looks up. m_index[] would silently add a missing one
    // with index 0, and the output would then hold an empty string in its place.
    void collect(const CDescElement& e) {
        m_strings.insert(e.tag);
        m_strings.insert(e.name);
        if (e.isTemplate) m_strings.insert(e.templateClass);
        for (const auto& a : e.attrs) {
            m_strings.insert(a.first);
            m_strings.insert(a.second);
        }
        for (const auto& c : e.children) collect(*c);
    }

    // Little-endian, keeping only the low 16 bits; the limits on strings, attributes and children
    // keep the values passed here within that range.
    static void put16(std::vector<uint8_t>& out, uint32_t v) {
        out.push_back(static_cast<uint8_t>(v));
        out.push_back(static_cast<uint8_t>(v >> 8));
    }
    static void put32(std::vector<uint8_t>& out, uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }

    // An ordinary element (kind 0) without class index.
    bool element(const CDescElement& e, std::vector<uint8_t>& out, std::string& error) {
        // Both counts are written in 16 bits, so a larger one would be cut off and the data after
        // it misread.
        if (e.attrs.size() > 65535 || e.children.size() > 65535) {
            error = "element <" + e.tag + "> has more than 65535 attributes or children";
            return false;
        }
        out.push_back(0);
        put16(out, static_cast<uint32_t>(e.attrs.size()));
        for (const auto& a : e.attrs) {
            put16(out, m_index[a.first]);
            put16(out, m_index[a.second]);
        }
        put16(out, static_cast<uint32_t>(e.children.size()));
        // The parent writes the child's tag and name ahead of the child's own record, which is why
        // the root's tag and name do not appear among the elements.
        for (const auto& c : e.children) {
            put16(out, m_index[c->tag]);
            put16(out, m_index[c->name]);
            if (c->isTemplate) {
                // The size of a template's body precedes it, so the body is built in a buffer of
                // its own first. It has the same form as the root: a 32-bit class index followed
                // by an element. With no attributes or children that is 4 + 1 + 2 + 2 = 9 bytes.
                std::vector<uint8_t> body;
                put32(body, m_index[c->templateClass]);
                if (!element(*c, body, error)) return false;
                // Kind 1 marks a template; the class index and body size follow, so a reader can
                // skip the body without parsing it.
                out.push_back(1);
                put16(out, m_index[c->templateClass]);
                put32(out, static_cast<uint32_t>(body.size()));
                out.insert(out.end(), body.begin(), body.end());
            } else if (!element(*c, out, error)) {
                return false;
            }
        }
        return true;
    }

    std::set<std::string> m_strings;
    std::map<std::string, uint32_t> m_index;
};

}  // namespace

// Attributes and children are appended to root, so it should be passed in empty. After a failure
// it may hold part of the tree.
bool parseDescXml(const std::string& text, const std::string& file, CDescNode& root, std::string& error) {
    CXmlReader reader(text, file);
    return reader.parse(root, error);
}

// Adds only the included files to the dependencies. The file name given for the text itself is not
// opened; it serves for messages, relative includes and the cycle check.
bool loadDescText(const std::string& text, const std::string& file, CDescElement& root,
                  std::vector<std::string>& dependencies, std::string& error) {
    CSourceLoader loader(dependencies, error);
    return loader.loadRoot(text, file, root);
}

bool loadDescSource(const std::string& path, CDescElement& root, std::vector<std::string>& dependencies,
                    std::string& error) {
    std::string text;
    if (!readFile(path, text)) {
        error = path + ": cannot read the file";
        return false;
    }
    // Added before loading, so the list holds the main file first, and does so even when its
    // content is refused.
    dependencies.push_back(path);
    return loadDescText(text, path, root, dependencies, error);
}

// Uses a fresh writer per call, as the writer keeps its strings. If this returns false, out may
// hold a partial result and must not be used.
bool compileDescription(const CDescElement& root, std::vector<uint8_t>& out, std::string& error) {
    CWriter writer;
    return writer.write(root, out, error);
}

// The dependency list is dropped here; a caller that needs it has to use loadDescText and
// compileDescription itself.
bool compileDescriptionText(const std::string& text, const std::string& file, std::vector<uint8_t>& out,
                            std::string& error) {
    CDescElement root;
    std::vector<std::string> deps;
    if (!loadDescText(text, file, root, deps, error)) return false;
    return compileDescription(root, out, error);
}

}  // namespace qel
