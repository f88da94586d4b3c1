// Readable description sources: a small XML reader and the compiler into the
// compiled description form that CObject::loadXMLData reads.
//
// Source syntax:
//   <description attr="..."> ... </description>   the root (the loading object)
//   <class-id name="child" attr="..."> ... </class-id>   a child created by class id
//   <template name="t" class="class-id" attr="..."> ... </template>
//                                                  a run-time template holder
//   <include file="relative.xml"/>                 the children of another
//                                                  source's <description>
// Only elements, attributes, comments, the XML declaration and blanks between
// elements are accepted; anything else is rejected with its file and line.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qel {

struct CDescNode {
    std::string tag;
    std::string file;
    int line = 0;
    std::vector<std::pair<std::string, std::string>> attrs;  // in source order
    std::vector<std::unique_ptr<CDescNode>> children;

    const std::string* findAttr(const std::string& name) const;
};

// Parses one XML text. On failure returns false and sets `error` to
// "<file>:<line>: <message>".
bool parseDescXml(const std::string& text, const std::string& file, CDescNode& root, std::string& error);

// A description after includes are spliced in and templates recognised.
struct CDescElement {
    std::string tag;   // class id or tag of a child
    std::string name;  // child name
    bool isTemplate = false;
    std::string templateClass;
    std::vector<std::pair<std::string, std::string>> attrs;
    std::vector<std::unique_ptr<CDescElement>> children;
};

// Reads a source file (following includes) into the root element.
// `dependencies` receives every file read.
bool loadDescSource(const std::string& path, CDescElement& root, std::vector<std::string>& dependencies,
                    std::string& error);
// The same for a text held in memory (includes are resolved beside `file`).
bool loadDescText(const std::string& text, const std::string& file, CDescElement& root,
                  std::vector<std::string>& dependencies, std::string& error);

// Writes the compiled form. Fails when the strings exceed 65,536 or a count
// exceeds 65,535.
bool compileDescription(const CDescElement& root, std::vector<uint8_t>& out, std::string& error);

// Convenience: text to compiled bytes.
bool compileDescriptionText(const std::string& text, const std::string& file, std::vector<uint8_t>& out,
                            std::string& error);

}  // namespace qel
