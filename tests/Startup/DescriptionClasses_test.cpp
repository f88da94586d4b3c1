// Every registered interface class id is used by the embedded descriptions
// (an object, or a template that the description names), or is listed with
// its reason in the interface README. Every bridged audio parameter is bound
// in a window and every event the placed classes handle has a sender in the
// description, or each is listed here with its reason. Every text view names
// its text colour.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstring>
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
#include "Core/CString.h"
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
        std::string name;           // the object's name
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
            c.name = str(read(2));
            if (m_pos < m_end && *m_pos == 1) {
                c.tag = c.name;  // a template holder is known by its name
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
            for (const std::string& w : namesIn(value)) named.insert(w);
        }
        for (const auto& c : e->children) {
            if (!c.templateClass.empty()) continue;
            used.insert(c.tag);
            walk(c.body);
        }
    }
    std::set<std::string> used;
    // Every name or path an attribute of a walked element holds.
    std::set<std::string> named;

    // The names and paths in an attribute value, split at blanks, braces,
    // slashes and the other marks of expressions.
    static std::vector<std::string> namesIn(const std::string& value) {
        std::vector<std::string> out(1);
        for (char ch : value) {
            if (std::isalnum(static_cast<unsigned char>(ch)) || std::strchr(".-_:", ch))
                out.back() += ch;
            else if (!out.back().empty())
                out.emplace_back();
        }
        if (out.back().empty()) out.pop_back();
        return out;
    }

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

// The shared description and the interface description, in this order.
std::vector<std::pair<const uint8_t*, uint32_t>> embeddedBlobs() {
    std::vector<std::pair<const uint8_t*, uint32_t>> blobs;
    for (const char* name : {"SharedData.xml", "UserInterface.xml"}) {
        uint32_t size = 0;
        const uint8_t* data = embedded(name, &size);
        EXPECT_NE(data, nullptr) << name;
        if (data) blobs.emplace_back(data, size);
    }
    return blobs;
}

std::set<std::string> embeddedClassIds() { return usedClassIds(embeddedBlobs()); }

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

// The text views below `e` (template bodies too) that name no text colour,
// by their names from `path`: such a view draws its glyphs untinted, white
// whatever the colour scheme.
void textViewsWithoutTextColour(const Element* e, const std::string& path, std::vector<std::string>& out) {
    for (const auto& c : e->children) {
        const std::string name = path + "." + c.name;
        if (c.tag == "ui:textview" || c.templateClass == "ui:textview") {
            bool named = false;
            for (const auto& [attr, value] : c.body->attrs) named = named || (attr == "text-color" && !value.empty());
            if (!named) out.push_back(name);
        }
        textViewsWithoutTextColour(c.body, name, out);
    }
}

// Every text view of the interface description, in templates too, names its
// text colour, so that its text follows the colour scheme.
TEST(DescriptionClasses, EveryTextViewNamesItsTextColour) {
    uint32_t size = 0;
    const uint8_t* data = embedded("UserInterface.xml", &size);
    ASSERT_NE(data, nullptr);
    CompiledDescription description(data, size);
    ASSERT_EQ(description.error, "");
    std::vector<std::string> missing;
    textViewsWithoutTextColour(description.root, "", missing);
    EXPECT_EQ(missing, std::vector<std::string>());
}

// ---- what the windows bind, and who sends the events the classes handle

struct Reason {
    const char* name;
    const char* reason;
};

// Parameters of a bridge (their path below "plugin.modMain") that no window
// binds, or that the definitions lack, with the reason.
const Reason kUnboundParams[] = {
    {"bypass-enable", "the host's own bypass switch drives it (host parameter \"Bypass\")"},
    {"mid-side-bypass", "written by the mid/side filter from the routing, not by the user"},
    {"group-solo-bypass", "written by the group-solo filter from the solo switches, not by the user"},
    {"channel-counts", "written by the input router; the meters read the counts through the interface client"},
    {"meter-rmstime", "a global meter setting kept with the host state; no editor sets it"},
    {"meter-releasetime", "a global meter setting kept with the host state; no editor sets it"},
    {"host-oversampling-mode", "host state that the wrapper writes"},
    {"host-offline", "host state that the wrapper writes"},
    {"host-latency-change", "host state that the wrapper writes"},
    {"host-bpm", "host state that the wrapper writes"},
    {"host-rec", "host state that the wrapper writes"},
    {"groupsel", "the status line's group buttons set it through \"ui.groupsel\""},
    {"uicolor-params.palette", "\"ui.palette\" applies it; the colour editor edits the palette's colours"},
    {"modTESK.spectrum-params.reset",
     "the spectrum panel's \"Reset\" restarts it through \"ui.spectrum-reset-controller\""},
    {"modTESK.outmeter-params.min",
     "set by the metering scale; the output meter's range \"ui.meter-min-max-out\" "
     "follows it"},
    {"modTESK.outmeter-params.max",
     "set by the metering scale; the output meter's range \"ui.meter-min-max-out\" "
     "follows it"},
    {"modTESK.hide-meters-stats", "the meter column shows its statistics always"},
    {"modTESK.spectrum-params.disable", "set by the spectrum presets; the group controllers copy and reset it"},
    {"modTESK.outmeter-params.name", "the metering scale's name, which its selector shows through \"outmeter-type\""},
    {"modTESK.outmeter-params.peakgain", "set by the metering scale that \"outmeter-type\" selects"},
    {"modTESK.outmeter-params.rmstime", "set by the metering scale that \"outmeter-type\" selects"},
    {"modTESK.outmeter-params.reltime", "set by the metering scale that \"outmeter-type\" selects"},
    {"modTESK.outmeter-params.timeenable", "set by the metering scale that \"outmeter-type\" selects"},
    {"modTESK.outmeter-params.stepping", "set by the metering scale that \"outmeter-type\" selects"},
};

// Bound by work in progress on other branches; empty when no such work is
// open.
const char* const kParamsBoundByWorkInProgress[] = {
    "",
};

// Events that placed classes handle and no element of the description sends
// (several names, blank-separated, may share one reason).
const Reason kEventsWithoutSender[] = {
    {"activate-window deactivate-window change-key-focus close-app command-key constrain-window content-ready "
     "escape-key focus-lost mouse-button mouse-xbutton move-mouse-cursor paint popup-changed popup-close "
     "reset-auto-click update-pixel-size update-window-bounds update-window-origin window-placed "
     "wrap-around-mouse-cursor",
     "the native window and the renderer's own code deliver them: input, paint, focus, placement, pop-ups"},
    {"auto-click-timer auto-scroll-timer cursor-timer deactivate-timer editbox-timer fade-timer freq-notify-timer "
     "hover-update-timer on-timer popup-position-timer render-timer scroll-timer unhold-timer update-actual-pos-timer "
     "update-timer",
     "ticks of the class's own timers"},
    {"perform-bank-load perform-bank-save perform-csv-load perform-csv-save perform-load-preset perform-png-save "
     "perform-preset-load perform-preset-save perform-save-preset perform-spectrum-load perform-spectrum-save",
     "the answer of the file dialog the class opened itself, mapped from the dialog's result event"},
    {"perform-close-window confirm-close-window deny-close-window",
     "the window closer and the views it asks exchange them from their code"},
    {"audio-channel-list-update audio-channel-names-update audio-channels-list-update audio-group-name-update "
     "audio-routing-change group-per-channel-list-update object-title-list-update object-value-list-update "
     "text-source-update titles-update lines-update scale-values-change knob-label-values-change values-changed "
     "update-values update-slot-names update-group-count specimport-list-ready specstatic-list-ready "
     "shared-banks-update history-change item-list-updated update-hint bank-rename preset-rename preset-update",
     "changes of the lists, stores and views the class listens to, mapped to these by its own code"},
    {"min-max-update min-max-freq-update min-max-gain-update param-change group-change sample-rate-change "
     "sample-rate-update filter-response-change band-mode-changed colorized-bands-enable-changed palette-updated "
     "palette-updated-from-param default-preset-update update window-render caption-changed copy-button-ready",
     "notices of the ranges, parameters, group selectors, settings, palette and views the class listens to"},
    {"brightness-update color-index-update color-readout-changed contrast-update enabled-update opacity-update",
     "the colour picker listens to its own rows' values"},
    {"button-cancelled-r button-enter button-exit button-pressed-r button-released button-released-r button-xbutton "
     "rebuild-buttons",
     "the buttons a selector makes at run time send them through the commands it gives them"},
    {"auto-click readout-editbox-hidden readout-editbox-shown editbox-text-changed update-ruler show-ruler-channels",
     "the window, the text views' edit boxes and the meters send them from their code"},
    {"popup-toggle-check-press popup-toggle-check-release hide-ok-title",
     "a button's own code runs them around its pop-up and its \"OK\" title"},
    {"scrolled-view-changed switch-snapshot update-scroller",
     "the scrolled view and the pan control send them to the scroll bar from their code"},
    {"freeze", "the spectrum container and the meter base freeze their views from their code"},
    {"shared-attr-toggle",
     "the stored switches are plain buttons (\"ui:button-base\"); the button kinds that inherit the event toggle "
     "nothing stored"},
    {"update-exported-readouts disable-freeform-drawing",
     "the control surface posts the first to itself; the static spectrum editor's code sends the second"},
    {"update-window-scale", "the scale selector sends it from its code"},
    {"on-ab", "the A/B button runs it on \"ui.plugin-control\" from its code after swapping its own state"},
    {"reset",
     "the UI parameters and group controllers reset a bridge from their code; the control surface's reset is one "
     "of the curve editor's commands below"},
    {"copy-group csv-load csv-save sel-next sel-prev toggle-freeform-drawing",
     "commands of the curve editor that no control offers yet; the curve editor's controls are another branch's "
     "work"},
    {"start-shift advance-shift finish-shift scale start-scale advance-scale finish-scale",
     "no control of this editor shifts or scales a set of values by command (their senders are open)"},
    {"adjust-value", "a knob's step by a linked level meter; no meter of this editor is linked to a knob"},
    {"readout-enter readout-exit",
     "a knob's read-out sends them through its mouse-move notifier; no knob of this editor has such a read-out"},
    {"change-ratio-by", "no control of this editor zooms a scroll bar's view by a ratio"},
    {"set-object-value-by-string toggle-default-value",
     "no control array of this editor takes typed values or toggles its default"},
};

// Events that work in progress on other branches gives their senders; empty
// when no such work is open.
const char* const kEventsSentByWorkInProgress[] = {
    "",
};

const Element* child(const Element* e, const std::string& name) {
    for (const auto& c : e->children)
        if (c.templateClass.empty() && c.name == name) return c.body;
    return nullptr;
}

std::string attr(const Element* e, const std::string& name) {
    for (const auto& [n, v] : e->attrs)
        if (n == name) return v;
    return "";
}

// The paths of the parameter definitions below `e`, joined by ".".
void addParamPaths(const Element* e, const std::string& prefix, std::set<std::string>& out) {
    for (const auto& c : e->children) {
        if (!c.templateClass.empty()) continue;
        if (c.tag == "audio:param")
            out.insert(prefix + c.name);
        else
            addParamPaths(c.body, prefix + c.name + ".", out);
    }
}

// An attribute that names an event to send: "run-event" and the other
// "...-event" attributes but the trigger "on-event".
bool sendsEvent(const std::string& name) {
    return name == "run-event" ||
           (name != "on-event" && name.size() > 6 && name.compare(name.size() - 6, 6, "-event") == 0);
}

// An element on the way down from a description's root: its class (a
// template body's: the template's) and its body.
struct Node {
    std::string cls;
    const Element* body;
};

// The class of the object that `target` names from the view `stack[owner]`
// ("." the view, "^" its owner, more carets further up, then child names;
// "ui." from the interface's root `ui`); "*" when the path leaves what is
// known (an expression, above a template's body, a name not found).
std::string targetClass(const std::vector<Node>& stack, size_t owner, const Node& ui, const std::string& target) {
    const std::string t = target.empty() ? "." : target;
    if (t.find('{') != std::string::npos) return "*";
    Node at;
    size_t from = 0;
    if (t.rfind("ui.", 0) == 0) {
        at = ui;
        from = 3;
    } else if (t[0] == '.') {
        at = stack[owner];
        from = 1;
    } else if (t[0] == '^') {
        const size_t up = t.find_first_not_of('^') == std::string::npos ? t.size() : t.find_first_not_of('^');
        if (up > owner) return "*";
        at = stack[owner - up];
        from = up;
    } else {
        return "*";
    }
    std::istringstream names(t.substr(from));
    for (std::string name; std::getline(names, name, '.');) {
        if (name.empty()) continue;
        const Element::Child* found = nullptr;
        for (const auto& c : at.body->children)
            if (c.templateClass.empty() && c.name == name) found = &c;
        if (!found) return "*";
        at = {found->tag, found->body};
    }
    return at.cls.empty() ? "*" : at.cls;
}

// Every event an element below `stack.back()` sends, templates included,
// with the class of its target ("*": any): "run-event" to its
// "run-event-target" from the command's view, the other sending attributes
// and a command parameter naming one ("attr" the attribute, "value" the
// event) to any.
using SentEvents = std::set<std::pair<std::string, std::string>>;
void addSentEvents(std::vector<Node>& stack, const Node& ui, SentEvents& out) {
    const Element* e = stack.back().body;
    for (const auto& [n, v] : e->attrs) {
        if (!sendsEvent(n) || v.empty()) continue;
        const bool hasView = n == "run-event" && stack.size() >= 2;
        out.insert({v, hasView ? targetClass(stack, stack.size() - 2, ui, attr(e, "run-event-target")) : "*"});
    }
    if (sendsEvent(attr(e, "attr")) && !attr(e, "value").empty()) out.insert({attr(e, "value"), "*"});
    for (const auto& c : e->children) {
        if (!c.templateClass.empty()) {
            // What lies above a template's body is known only where it is made.
            std::vector<Node> body{{c.templateClass, c.body}};
            addSentEvents(body, ui, out);
            continue;
        }
        stack.push_back({c.tag, c.body});
        addSentEvents(stack, ui, out);
        stack.pop_back();
    }
}

// The events a description's elements send, with their targets' classes.
SentEvents sentEvents(const Element* root) {
    SentEvents out;
    Node ui{"", root};
    for (const auto& c : root->children)
        if (c.templateClass.empty() && c.name == "ui") ui = {c.tag, c.body};
    std::vector<Node> stack{{"", root}};
    addSentEvents(stack, ui, out);
    return out;
}

// The events a class's registrar binds.
std::set<std::string> eventsOf(const CClassIdEntry& entry) {
    CClassInfo* info = CClassInfo::create();
    entry.registrar(info);
    std::set<std::string> events;
    for (const auto& node : info->eventHandlers) events.insert(node.key.toUtf8().c8());
    return events;
}

// Each name of the rows with its row's reason; a name listed twice is
// reported.
template <size_t N>
std::map<std::string, std::string> asMap(const Reason (&rows)[N]) {
    std::map<std::string, std::string> out;
    for (const Reason& r : rows) {
        std::istringstream names(r.name);
        for (std::string name; names >> name;)
            EXPECT_TRUE(out.emplace(name, r.reason).second) << name << " is listed twice";
    }
    return out;
}

class DescriptionBindings : public ::testing::Test {
protected:
    void SetUp() override {
        for (const auto& [data, size] : embeddedBlobs()) {
            descriptions.push_back(std::make_unique<CompiledDescription>(data, size));
            ASSERT_EQ(descriptions.back()->error, "");
        }
        ASSERT_EQ(descriptions.size(), 2u);
        ASSERT_NE(ui(), nullptr);
    }
    const Element* shared() const { return descriptions[0]->root; }
    // The interface's objects ("ui").
    const Element* ui() const { return child(descriptions[1]->root, "ui"); }

    std::vector<std::unique_ptr<CompiledDescription>> descriptions;
};

// Every audio parameter that a bridge exposes is bound in a window (a name
// of the bridge in an attribute of the main window or of a template it opens
// or makes), or listed with its reason or as bound by work in progress; a
// listed parameter is neither bound nor listed twice.
TEST_F(DescriptionBindings, EveryBridgedParameterIsBoundInAWindowOrListedWithItsReason) {
    std::set<std::string> defined;
    const Element* audio = child(shared(), "audio");
    ASSERT_NE(audio, nullptr);
    const Element* modMain = child(audio, "modMain");
    ASSERT_NE(modMain, nullptr);
    addParamPaths(modMain, "plugin.modMain.", defined);
    ASSERT_GT(defined.size(), 50u);

    ClassUse window;
    for (const auto& d : descriptions) window.addTemplates(d->root);
    const Element* main = child(ui(), "main-window");
    ASSERT_NE(main, nullptr);
    window.walk(main);

    const std::map<std::string, std::string> reasons = asMap(kUnboundParams);
    std::set<std::string> inProgress;
    for (const char* name : kParamsBoundByWorkInProgress)
        if (*name) inProgress.insert(name);
    for (const auto& [name, reason] : reasons) {
        EXPECT_EQ(inProgress.count(name), 0u) << name << " is listed twice";
        EXPECT_FALSE(reason.empty()) << name << " is listed without a reason";
    }

    int exposed = 0;
    std::set<std::string> seen;
    for (const auto& c : ui()->children) {
        if (c.tag != "ui:param-bridge") continue;
        const std::string param = attr(c.body, "param");
        const std::string bridge = "ui." + c.name;
        const std::string prefix = "plugin.modMain.";
        const std::string shortName =
            param.compare(0, prefix.size(), prefix) == 0 ? param.substr(prefix.size()) : param;
        seen.insert(shortName);
        if (!defined.count(param)) {
            EXPECT_EQ(reasons.count(shortName), 1u)
                << shortName << " (" << bridge << ") has no definition and is not listed";
            continue;
        }
        ++exposed;
        const bool bound = window.named.count(bridge) > 0;
        const bool listed = reasons.count(shortName) > 0 || inProgress.count(shortName) > 0;
        if (bound)
            EXPECT_FALSE(listed) << shortName << " (" << bridge << ") is bound in a window but listed as unbound";
        else
            EXPECT_TRUE(listed) << shortName << " (" << bridge << ") is bound in no window and not listed";
    }
    EXPECT_GT(exposed, 50);
    RecordProperty("exposed", exposed);
    for (const auto& [name, reason] : reasons)
        EXPECT_EQ(seen.count(name), 1u) << name << " is listed but no bridge exposes it";
    for (const std::string& name : inProgress)
        EXPECT_EQ(seen.count(name), 1u) << name << " is listed but no bridge exposes it";
}

// Every event that a class placed in the descriptions handles beyond the
// plain object's and the plain view's is sent to that class by some element
// ("run-event" to its target's class, another "...-event" attribute to any),
// or listed with its reason; a listed event lacks a sender and is handled.
TEST_F(DescriptionBindings, EveryHandledEventHasASenderOrIsListedWithItsReason) {
    ClassUse use;
    for (const auto& d : descriptions) use.addTemplates(d->root);
    for (const auto& d : descriptions) use.walk(d->root);
    SentEvents sent;
    for (const auto& d : descriptions) {
        const SentEvents some = sentEvents(d->root);
        sent.insert(some.begin(), some.end());
    }

    std::set<std::string> common;
    std::map<std::string, std::set<std::string>> handledBy;  // event: class ids
    for (const CClassIdEntry* table : {coreClassTable(), uiClassTable(), gfxClassTable()}) {
        for (const CClassIdEntry* e = table; e->creator; ++e) {
            const std::string id = e->classId;
            if (id == "core:object" || id == "ui:view") {
                const std::set<std::string> events = eventsOf(*e);
                common.insert(events.begin(), events.end());
            }
            if (!use.used.count(id)) continue;
            for (const std::string& event : eventsOf(*e)) handledBy[event].insert(id);
        }
    }
    ASSERT_GT(handledBy.size(), 20u);

    std::map<std::string, std::string> reasons = asMap(kEventsWithoutSender);
    for (const char* event : kEventsSentByWorkInProgress)
        if (*event) {
            EXPECT_TRUE(reasons.emplace(event, "work in progress").second) << event << " is listed twice";
        }
    for (const auto& [event, classes] : handledBy) {
        if (common.count(event)) continue;
        // The classes handling the event that no sender reaches.
        std::string ids;
        for (const std::string& id : classes)
            if (!sent.count({event, id}) && !sent.count({event, "*"})) ids += (ids.empty() ? "" : ", ") + id;
        if (ids.empty())
            EXPECT_EQ(reasons.count(event), 0u) << "\"" << event << "\" has its senders but is listed";
        else
            EXPECT_EQ(reasons.count(event), 1u)
                << "\"" << event << "\" (" << ids << ") has no sender and is not listed";
    }
    for (const auto& [event, reason] : reasons) {
        EXPECT_TRUE(handledBy.count(event) && !common.count(event))
            << "\"" << event << "\" is listed but no placed class handles it";
        EXPECT_FALSE(reason.empty()) << event;
    }
}

// The senders and the window walk on a small description: a trigger is no
// sender; a command's target is found from its view (itself, up, down, from
// "ui"), or is any class where the path leaves what is known; a bridge
// named inside an expression of a template that the window opens counts,
// one named outside every window does not.
TEST(DescriptionBindingsWalk, SendersTheirTargetsAndWindowNames) {
    const char* const text = R"(<description>
  <template name="t:popup" class="c:window">
    <c:knob name="k" value="{*/ui.a-bridge value}">
      <c:command name="c" run-event="from-template" run-event-target="^"/>
      <c:command name="d" run-event="above-template" run-event-target="^^"/>
    </c:knob>
  </template>
  <c:ui name="ui">
    <c:object name="controller" bridge="ui.b-bridge"/>
    <c:window name="main-window" popup-tag="t:popup">
      <c:command name="c" on-event="mouse-release" run-event="to-self"/>
      <c:command name="up" run-event="to-ui" run-event-target="^"/>
      <c:command name="abs" run-event="to-controller" run-event-target="ui.controller"/>
      <c:command name="lost" run-event="to-nothing" run-event-target="ui.nothing"/>
      <c:command name="expr" run-event="to-expression" run-event-target="{/^ target}"/>
      <c:notifier name="n" confirm-event="do-that" mouse-press-event="mouse-press"/>
    </c:window>
  </c:ui>
</description>)";
    std::vector<uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(compileDescriptionText(text, "bindings.xml", bytes, error)) << error;
    CompiledDescription d(bytes.data(), static_cast<uint32_t>(bytes.size()));
    ASSERT_EQ(d.error, "");
    const SentEvents expected = {
        {"from-template", "c:window"}, {"above-template", "*"}, {"to-self", "c:window"}, {"to-ui", "c:ui"},
        {"to-controller", "c:object"}, {"to-nothing", "*"},     {"to-expression", "*"},  {"do-that", "*"},
        {"mouse-press", "*"},
    };
    EXPECT_EQ(sentEvents(d.root), expected);

    ClassUse window;
    window.addTemplates(d.root);
    const Element* main = child(child(d.root, "ui"), "main-window");
    ASSERT_NE(main, nullptr);
    window.walk(main);
    EXPECT_EQ(window.named.count("ui.a-bridge"), 1u);
    EXPECT_EQ(window.named.count("ui.b-bridge"), 0u);
}

}  // namespace
