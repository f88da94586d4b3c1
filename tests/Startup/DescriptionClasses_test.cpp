// Every registered interface class id is used by the embedded descriptions
// (an object, or a template that the description names), or is listed with
// its reason in the interface README.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Core/CClassRegistry.h"
#include "Core/CResourceReader.h"
#include "UI/Resources/GfxClassTable.h"
#include "UI/UIClassTable.h"

#include "DescSource.h"

using namespace qel;

namespace {

// One element of a compiled description: its attributes and its children,
// each a class id (or a template holder with its class) and a body.
struct Element {
    std::vector<std::pair<std::string, std::string>> attrs;
    struct Child {
        std::string tag;            // class id, or a template's name
        std::string templateClass;  // set for a template holder
        Element* body = nullptr;
    };
    std::vector<Child> children;
};

// Reads the compiled form: u32 N, u32 T, N offsets from byte 8, the strings,
// then the root's class index and the root element.
class CompiledDescription {
public:
    CompiledDescription(const uint8_t* data, uint32_t size) : m_data(data), m_end(data + size) {
        const uint32_t n = u32(data), t = u32(data + 4);
        for (uint32_t i = 0; i < n; ++i)
            m_strings.emplace_back(reinterpret_cast<const char*>(data + 8 + u32(data + 8 + 4 * i)));
        m_pos = data + 8 + t;
        skip(4);
        root = element();
    }
    CompiledDescription(const CompiledDescription&) = delete;
    CompiledDescription& operator=(const CompiledDescription&) = delete;

    Element* root = nullptr;
    std::string error;

private:
    static uint32_t u32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
    bool skip(uint32_t n) {
        if (static_cast<uint32_t>(m_end - m_pos) < n) {
            error = "truncated description";
            m_pos = m_end;
            return false;
        }
        m_pos += n;
        return true;
    }
    uint32_t read(uint32_t bytes) {
        const uint8_t* p = m_pos;
        if (!skip(bytes)) return 0;
        uint32_t v = 0;
        for (uint32_t i = 0; i < bytes; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
        return v;
    }
    const std::string& str(uint32_t index) {
        static const std::string none;
        if (index < m_strings.size()) return m_strings[index];
        error = "string index out of range";
        return none;
    }
    Element* element() {
        m_elements.emplace_back();
        Element* e = &m_elements.back();
        if (read(1) != 0) error = "element of an unknown kind";
        const uint32_t attrs = read(2);
        for (uint32_t i = 0; i < attrs && error.empty(); ++i) {
            const uint32_t name = read(2), value = read(2);
            e->attrs.emplace_back(str(name), str(value));
        }
        const uint32_t children = read(2);
        for (uint32_t i = 0; i < children && error.empty(); ++i) {
            Element::Child c;
            c.tag = str(read(2));
            const std::string& name = str(read(2));
            if (m_pos < m_end && *m_pos == 1) {
                c.tag = name;  // a template holder is known by its name
                skip(1);
                c.templateClass = str(read(2));
                read(4);  // body length
                read(4);  // the body's class index
            }
            c.body = element();
            e->children.push_back(c);
        }
        return e;
    }

    const uint8_t* m_data;
    const uint8_t* m_end;
    const uint8_t* m_pos = nullptr;
    std::vector<std::string> m_strings;
    std::list<Element> m_elements;
};

const uint8_t* embedded(const char* name, uint32_t* size) {
    for (const CResourceTableEntry* e = resourceEmbeddedTable(); e->blob; ++e) {
        if (std::string(e->name) != name) continue;
        *size = e->blob[0] | e->blob[1] << 8 | e->blob[2] << 16 | static_cast<uint32_t>(e->blob[3]) << 24;
        return e->blob + 4;
    }
    return nullptr;
}

// The class ids an element tree uses. A template counts once its name is
// named by an attribute of a used object (a pop-up, button or item tag):
// its class and its body are then used too.
class ClassUse {
public:
    void addTemplates(const Element* e) {
        for (const auto& c : e->children) {
            if (!c.templateClass.empty()) m_templates[c.tag] = {c.templateClass, c.body};
            addTemplates(c.body);
        }
    }
    void walk(const Element* e) {
        for (const auto& [name, value] : e->attrs) {
            std::istringstream words(value);
            std::string word;
            while (words >> word) instantiate(word);
        }
        for (const auto& c : e->children) {
            if (!c.templateClass.empty()) continue;
            used.insert(c.tag);
            walk(c.body);
        }
    }
    std::set<std::string> used;

private:
    void instantiate(const std::string& name) {
        auto it = m_templates.find(name);
        if (it == m_templates.end() || !m_done.insert(name).second) return;
        used.insert(it->second.first);
        walk(it->second.second);
    }
    std::map<std::string, std::pair<std::string, const Element*>> m_templates;
    std::set<std::string> m_done;
};

// The class ids of the README's section "Classes the description does not
// use": each entry line names one or more ids in backticks, separated by
// ", ", then ": " and the reason; a line without a reason names nothing.
std::set<std::string> listedAsUnused(const std::string& readme) {
    std::ifstream in(readme);
    std::set<std::string> ids;
    std::string line;
    bool inSection = false;
    while (std::getline(in, line)) {
        if (line.rfind("#", 0) == 0) inSection = line.find("Classes the description does not use") != std::string::npos;
        if (!inSection || line.rfind("- ", 0) != 0) continue;
        std::vector<std::string> names;
        size_t at = 2;
        while (at < line.size() && line[at] == '`') {
            const size_t end = line.find('`', at + 1);
            if (end == std::string::npos) break;
            names.push_back(line.substr(at + 1, end - at - 1));
            at = end + 1;
            if (line.compare(at, 2, ", ") == 0) at += 2;
        }
        if (line.compare(at, 2, ": ") != 0 || line.find_first_not_of(' ', at + 2) == std::string::npos) continue;
        ids.insert(names.begin(), names.end());
    }
    return ids;
}

// The class ids of the interface's class tables.
std::set<std::string> registeredClassIds() {
    std::set<std::string> ids;
    for (const CClassIdEntry* table : {uiClassTable(), gfxClassTable()})
        for (const CClassIdEntry* e = table; e->creator; ++e) ids.insert(e->classId);
    return ids;
}

// The class ids that the compiled descriptions use together (templates of
// one may be named by another).
std::set<std::string> usedClassIds(const std::vector<std::pair<const uint8_t*, uint32_t>>& blobs) {
    ClassUse use;
    std::vector<std::unique_ptr<CompiledDescription>> descriptions;
    for (const auto& [data, size] : blobs) {
        descriptions.push_back(std::make_unique<CompiledDescription>(data, size));
        EXPECT_EQ(descriptions.back()->error, "");
        use.addTemplates(descriptions.back()->root);
    }
    for (const auto& d : descriptions) use.walk(d->root);
    return use.used;
}

std::set<std::string> embeddedClassIds() {
    std::vector<std::pair<const uint8_t*, uint32_t>> blobs;
    for (const char* name : {"SharedData.xml", "UserInterface.xml"}) {
        uint32_t size = 0;
        const uint8_t* data = embedded(name, &size);
        EXPECT_NE(data, nullptr) << name;
        if (data) blobs.emplace_back(data, size);
    }
    return usedClassIds(blobs);
}

// The embedded descriptions use every registered interface class, or the
// README says why not; the README lists no class that is used after all.
TEST(DescriptionClasses, EveryInterfaceClassIsUsedOrNamedWithItsReason) {
    const std::set<std::string> used = embeddedClassIds();
    ASSERT_GT(used.size(), 50u);
    const std::set<std::string> listed = listedAsUnused(TESK_UI_README);
    for (const std::string& id : registeredClassIds()) {
        {
            if (used.count(id)) {
                EXPECT_EQ(listed.count(id), 0u) << id << " is used but listed as unused in the README";
            } else {
                EXPECT_EQ(listed.count(id), 1u) << id << " is used by no object and not named in the README";
            }
        }
    }
}

// The walk counts objects by class id, at any depth; a template's class and
// body only once an attribute of a used object names the template (also
// among other words, and from inside another named template).
TEST(DescriptionClasses, TheWalkFollowsObjectsAndNamedTemplatesOnly) {
    const char* const text = R"(<description>
  <template name="t:named" class="c:named-root"><c:in-named name="x"/></template>
  <template name="t:chained" class="c:chained-root"/>
  <template name="t:inner" class="c:inner-root" tag="t:chained"/>
  <template name="t:unnamed" class="c:unnamed-root"><c:in-unnamed name="x"/></template>
  <c:top name="a" popup-tag="t:named">
    <c:deep name="b" tags="one t:inner two"/>
  </c:top>
  <c:plain name="t" title="t:nothing"/>
</description>)";
    std::vector<uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(compileDescriptionText(text, "walk.xml", bytes, error)) << error;
    const std::set<std::string> used = usedClassIds({{bytes.data(), static_cast<uint32_t>(bytes.size())}});
    struct Row {
        const char* id;
        bool expected;
    } rows[] = {
        {"c:top", true},         {"c:deep", true},       {"c:plain", true},        {"c:named-root", true},
        {"c:in-named", true},    {"c:inner-root", true}, {"c:chained-root", true}, {"c:unnamed-root", false},
        {"c:in-unnamed", false}, {"t:named", false},
    };
    for (const Row& r : rows) EXPECT_EQ(used.count(r.id) == 1, r.expected) << r.id;
}

// The README's entries: several ids on one line, and only lines of the
// section that give a reason; every id the real README names is registered.
TEST(DescriptionClasses, TheReadmeEntriesNeedTheirSectionAndAReason) {
    const std::string path = testing::TempDir() + "readme-classes.md";
    {
        std::ofstream out(path);
        out << "# ui\n- `x:before`: outside the section\n"
               "## Classes the description does not use\n"
               "- `x:one`, `x:two`: both with one reason\n"
               "- `x:bare`\n"
               "- `x:empty`: \n"
               "- `x:three`: a reason\n"
               "## Next\n- `x:after`: outside again\n";
    }
    const std::set<std::string> expected = {"x:one", "x:two", "x:three"};
    EXPECT_EQ(listedAsUnused(path), expected);
    for (const std::string& id : listedAsUnused(TESK_UI_README))
        EXPECT_EQ(registeredClassIds().count(id), 1u) << id << " is not a registered interface class";
}

}  // namespace
