// Writes the seed corpora of the fuzz targets under the folder given: valid
// inputs made by the system's own writers (description compiler, info and
// preset records, compressed blocks, CSV and profiler list writers, text
// encoders) and a few damaged copies of them. The first bytes of each input
// follow the layout its target reads (see the targets).
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "Audio/CAudioParamDef.h"
#include "Audio/CAudioPreset.h"
#include "Core/CProfilerList.h"
#include "DescSource.h"
#include "FuzzDataSet.h"
#include "FuzzTree.h"
#include "Other/CCSVTable.h"
#include "UI/CSpectrumData.h"

namespace {

using namespace qel;
namespace fs = std::filesystem;
using Bytes = std::string;

// Set once by main before the first seed function runs. put builds its paths from it, so no seed
// can be written earlier.
std::string gRoot;

// Makes the target's folder on demand, so the seed functions need no set-up. create_directories
// accepts a folder that is already there and throws when it can't make one. The name must be
// unique within its target, because it alone tells the files apart.
void put(const char* target, const std::string& name, const Bytes& bytes) {
    const std::string dir = gRoot + "/" + target;
    fs::create_directories(dir);
    fuzz::writeFile(dir + "/" + name, bytes);
}

Bytes str(const std::vector<uint8_t>& v) { return Bytes(v.begin(), v.end()); }

// A literal with its 0 bytes.
template <size_t N>
Bytes lit(const char (&s)[N]) {
    // N counts the 0 that ends the literal, so N - 1 drops that one and keeps those inside. The
    // literal "a;b\nc\0d\ne\n" gives 10 bytes, where a conversion from a plain char pointer would
    // stop after the 'c'.
    return Bytes(s, N - 1);
}

// Copies the value in the machine's own byte order. On a little-endian machine u32(5) gives 05 00
// 00 00, which the seeds that patch single bytes of a word also count on.
Bytes u32(uint32_t v) { return Bytes(reinterpret_cast<const char*>(&v), 4); }

Bytes written(const CWriteSeqBuffer& out) { return str(fuzz::bytesOf(out)); }

// Wraps a payload in a well-formed compressed block. Damage placed in the payload beforehand thus
// lies behind the decompression, while damage to the result hits the block itself.
Bytes block(const Bytes& payload, uint32_t tag) {
    CByteBuffer data;
    fuzz::fillBuffer(data, payload);
    CWriteSeqBuffer out;
    fuzz::check(out.writeCompressedData(data, tag) == nullptr);
    return written(out);
}

// The writer is handed a pointer without a length, so the codes are copied and closed with a 0.
// The result is the text in the encoding that writeTextWide produces.
Bytes wideText(const std::vector<uint32_t>& codes) {
    std::vector<uint32_t> z(codes);
    z.push_back(0);
    CWriteSeqBuffer out;
    fuzz::check(out.writeTextWide(z.data(), false) == nullptr);
    return written(out);
}

// Counts code units, not characters: a surrogate pair takes 4 bytes. The units keep the machine's
// byte order.
Bytes units16(const std::u16string& s) { return Bytes(reinterpret_cast<const char*>(s.data()), 2 * s.size()); }
Bytes units32(const std::u32string& s) { return Bytes(reinterpret_cast<const char*>(s.data()), 4 * s.size()); }

// --- compiled descriptions

Bytes compiledFile(const std::string& path) {
    CDescElement root;
    std::vector<std::string> deps;
    std::string error;
    std::vector<uint8_t> out;
    // The second step runs only if the first succeeded, so error holds the message of the step
    // that failed. Ending the program here keeps a seed from being made out of a partial result.
    // deps is filled because the loader asks for it and is not used further.
    if (!loadDescSource(path, root, deps, error) || !compileDescription(root, out, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        std::exit(1);
    }
    return str(out);
}

Bytes compiledText(const std::string& text) {
    std::vector<uint8_t> out;
    std::string error;
    if (!compileDescriptionText(text, "seed.xml", out, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        std::exit(1);
    }
    return str(out);
}

void descriptionSeeds() {
    const std::string src = TESK_SOURCE_DIR;
    const Bytes object = compiledFile(src + "/tests/Core/data/ObjectTest.xml");
    const Bytes param = compiledFile(src + "/tests/Audio/data/ParamTest.xml");
    const Bytes registry = compiledFile(src + "/tests/Audio/data/RegistryTest.xml");
    put("object_desc", "object-borrowed", "\x03" + object);
    put("object_desc", "object-copied", "\x02" + object);
    // A zero first byte has to be built by count: a literal "\0" joined to a string counts as
    // empty and would add nothing, shifting the description to the front.
    put("object_desc", "object-no-life-cycle", Bytes(1, '\0') + object);
    put("object_desc", "param-copied", "\x02" + param);
    put("object_desc", "registry-borrowed", "\x03" + registry);
    // Combines attribute references in braces, one of them to the owner, with a template inside a
    // template, a template inside a plain object, and an element with an empty attribute value.
    put("object_desc", "templates",
        "\x02" + compiledText("<description><template name='t' class='core:object' a='1' b='{a}x'>"
                              "<core:object name='c' v='{owner:a}'/><template name='inner' class='audio:cvt-real' "
                              "decimals='2'/></template><template name='g' class='audio:cvt-gain' scale-power='2'/>"
                              "<core:object name='holder'><template name='h' class='core:object'/></core:object>"
                              "<x name='n' k='false' e=''/></description>"));
    // The state names 'A;B|b;;C' hold four entries between the semicolons, the third of them
    // empty, which fits the values 0 to 3. The last parameter names a list with '@' instead of
    // spelling out its states.
    put("object_desc", "params",
        "\x03" + compiledText("<description><audio:param name='p' element-size='1' "
                              "converter='shared::audio.paramcvt.enum' min-values='0' max-values='3' def-values='1' "
                              "state-names='A;B|b;;C'/><audio:param name='s' element-size='1' data-type='string' "
                              "converter='shared::audio.paramcvt.text' def-values='a,b'/><audio:param name='l' "
                              "element-size='1' converter='shared::audio.paramcvt.enum' min-values='0' "
                              "max-values='13' def-values='0' state-names='@outmeter-presets'/></description>"));
    put("object_desc", "objects",
        "\x03" + compiledText("<description><core:shared-attribute name='sa' storage-type='local' attribute='v' "
                              "data-name='item' def-value='d'/><core:timer name='t' fps='30'/><core:attr-doubler "
                              "name='d'/><audio:param-collector name='c'/></description>"));
    // Builds 40 objects nested in one another. Both loops must run equally often, or the elements
    // don't close and compiledText ends the program.
    std::string deep = "<description>";
    for (int i = 0; i < 40; ++i) deep += "<core:object name='d'>";
    for (int i = 0; i < 40; ++i) deep += "</core:object>";
    put("object_desc", "deep", "\x02" + compiledText(deep + "</description>"));
    // Damaged copies.
    put("object_desc", "object-cut", "\x02" + object.substr(0, object.size() / 2));
    // Bytes 8 to 11 form the third 32-bit word. With FF in its lowest byte and 7F in its highest,
    // it reads 0x7F....FF on a little-endian machine: still positive when signed, but far past the
    // end of the data.
    Bytes badOffset = object;
    badOffset[8] = '\xFF';
    badOffset[11] = '\x7F';
    put("object_desc", "string-offset-bad", "\x03" + badOffset);
    Bytes bigTable = object;
    // Byte 7 is the top byte of the second word, so the word becomes at least 0x40000000, over a
    // billion, while the data keeps its small size.
    bigTable[7] = '\x40';
    put("object_desc", "string-table-huge", "\x02" + bigTable);
    // Built by hand so that the parts before the bad length agree: the second word, 5, is the size
    // of the next word and the zero byte together (4 + 1), and the 4 is the position of that zero
    // byte within them. Only the last word, 0x7FFFFFF0, claims data that does not follow.
    put("object_desc", "template-length-huge",
        "\x02" + u32(1) + u32(5) + u32(4) + Bytes("\0", 1) + u32(0) + Bytes("\x01\x00\x00", 3) + u32(0x7FFFFFF0));
}

// --- parameter information records

void paramInfoSeeds() {
    // Relies on the shared tree holding this folder and the "band" parameter used below. One seed
    // is written per parameter and named after it.
    CObject* params = fuzz::sharedTree()->findObject("shared::audio.params");
    for (int32_t i = 0; i < params->getChildCount(); ++i) {
        auto* def = dynamic_cast<CAudioParamDef*>(params->getChild(i));
        // The cast gives null for children of another type, and these are passed over.
        if (!def) continue;
        CWriteSeqBuffer out;
        fuzz::check(def->getInfo().save(out) == nullptr);
        put("param_info", fuzz::utf8(def->getName()), written(out));
    }
    auto* band = dynamic_cast<CAudioParamDef*>(fuzz::sharedTree()->findObject("shared::audio.params.band"));
    CWriteSeqBuffer out;
    fuzz::check(band->getInfo().save(out) == nullptr);
    const Bytes record = written(out);
    put("param_info", "band-cut", record.substr(0, record.size() - 7));
    Bytes v2 = record;
    // Changes the low byte of the first word, which is 1 in the hand-made record below. The rest
    // of the record stays valid, so the number at the front is the sole difference.
    v2[0] = 2;
    put("param_info", "version-2", v2);
    // The strings go through the real writer so that their storage form is right; the numbers
    // after them are appended raw. The record is therefore readable up to the size 0x7FFFFFFF.
    CWriteSeqBuffer head;
    fuzz::check(head.writeUInt32(1) == nullptr);
    for (int k = 0; k < 3; ++k) fuzz::check(head.writeUInt32(0) == nullptr);
    for (int k = 0; k < 3; ++k) fuzz::check(head.writeString(CString("n")) == nullptr);
    put("param_info", "element-size-huge", written(head) + u32(0x7FFFFFFF) + u32(0) + u32(0) + u32(0));
}

// --- converters: class, attributes, range, state names, switch pair, texts

Bytes piece(const std::string& s) { return Bytes(1, static_cast<char>(s.size())) + s; }

// Lays out one input: class byte, attribute count, the attributes as index byte plus piece, five
// pieces in fixed order, then the texts up to the end without a count. A piece is a length byte
// and its bytes, so a text may have at most 255. An empty one still takes its zero byte, which
// keeps the later pieces in place. The "bw" seed starts 00 01 00 03 "Oct" 03 "0.1" 01 "4" 00 00
// 00.
void converterSeed(const std::string& name, int cls, const std::vector<std::pair<int, std::string>>& attrs,
                   const std::string& lo, const std::string& hi, const std::string& states, const std::string& swValues,
                   const std::string& swNames, const std::vector<std::string>& texts) {
    Bytes b(1, static_cast<char>(cls));
    b += static_cast<char>(attrs.size());
    for (const auto& a : attrs) b += static_cast<char>(a.first) + piece(a.second);
    b += piece(lo) + piece(hi) + piece(states) + piece(swValues) + piece(swNames);
    for (const std::string& t : texts) b += piece(t);
    put("param_converter", name, b);
}

void converterSeeds() {
    // Classes: 0 bw, 1 enum, 2 freq, 3 gain, 4 percent, 5 real, 6 text, 7 time. Attributes: 0 label,
    // 1 is-discrete, 2 decimals, 3 scale-power, 4 scale-threshold, 5 scale, 6 is-log, 7 is-exact,
    // 8 is-precise, 9 is-boolean, 10 state-names.
    const std::vector<std::string> numbers = {"1", "-3.5", "1e999", "-1e999", "abc", "", "0", "1,5"};
    // The texts fall on both sides of the range -180 to -40: -72 lies inside, -200 below and 0
    // above. 1e999 is more than a double can hold.
    converterSeed("gain", 3, {{0, "dB"}, {2, "1"}, {3, "1.0"}, {4, "-1.0"}}, "-180", "-40", "", "", "",
                  {"-72", "-200", "0", "-1e999", "1e999", "x"});
    converterSeed("freq", 2, {{0, "Hz"}, {3, "1.0"}, {4, "-1.0"}}, "20", "20000", "", "20,30", "Off",
                  {"1k", "Off", "5", "30000", "2.5K", "k", "1e999k"});
    // The lower bound is larger than the upper one, so code that assumes lo <= hi gets its
    // counterexample here.
    converterSeed("freq-reversed", 2, {{4, "0.75"}}, "20000", "20", "", "", "", numbers);
    converterSeed("freq-pow2", 2, {{3, "2"}}, "20", "20000", "", "", "", numbers);
    converterSeed("bw", 0, {{0, "Oct"}}, "0.1", "4", "", "", "", numbers);
    // Six names match the values 0 to 5, with '|' separating alternative spellings. The texts try
    // a name, an alternative in other case, a number in range, two outside it (7 and -1), and a
    // name with a trailing blank.
    converterSeed("enum", 1, {{1, "true"}}, "0", "5", "Off;Peaking;Lo-shelf|Lo-shlf;Hi-shelf|Hi-shlf;Lo-pass;Hi-pass",
                  "", "", {"Peaking", "lo-shlf", "3", "7", "-1", "true", "Hi-pass "});
    converterSeed("enum-boolean", 1, {{9, "true"}, {10, "Off;On"}}, "0", "1", "", "", "", {"true", "On", "0", "2"});
    // The names come from the attribute here, and the states piece stays empty. Values start at 1
    // instead of 0, and the third entry repeats the first spelling of the second, so that name
    // fits two values.
    converterSeed("enum-ms", 1, {{10, "Stereo|ST;Mid-Side Mono|MSMONO;Mid-Side Mono"}}, "1", "3", "", "", "",
                  {"ST", "msmono", "Stereo"});
    converterSeed("percent", 4, {{0, "%"}}, "0", "100", "", "0", "Off", {"50", "Off", "150", "-1"});
    converterSeed("real", 5, {{2, "2"}}, "-10", "10", "", "", "", {"3.14159", "1,5", "-20", "1e308"});
    converterSeed("text", 6, {{1, "true"}}, "0", "1", "", "", "", {"any", ""});
    converterSeed("time", 7, {{0, "ms"}, {5, "0.001"}}, "1", "1000", "", "", "", {"10", "5000", "0", "1e999"});
    // The lower bound is above zero, as a logarithm needs. The next seed, without the logarithm
    // attribute, starts at 0.
    converterSeed("time-log", 7, {{5, "1.0"}, {6, "true"}}, "0.001", "1", "", "", "", numbers);
    converterSeed("time-precise", 7, {{5, "0.001"}, {8, "true"}, {7, "true"}}, "0", "2", "", "", "", numbers);
}

// --- preset lists

CAudioPreset* addPreset(CAudioPresetBank& bank, const char* name, int entries) {
    // Fills the preset before handing its pointer to the bank. Values are passed with their
    // length, so "value 0" is stored as 7 bytes without a terminator. With entries at 0 the preset
    // has just a name.
    CAudioPreset* p = new CAudioPreset();
    p->name = name;
    for (int k = 0; k < entries; ++k) {
        const std::string key = "param-" + std::to_string(k);
        const std::string value = "value " + std::to_string(k);
        p->setEntry(CString(key.c_str()), value.data(), static_cast<int32_t>(value.size()));
    }
    bank.presets.add(p);
    return p;
}

// Writes the list count and then the same bank that many times, so count and content agree. Seeds
// with a wrong count are made from raw words instead.
Bytes presetList(const CAudioPresetBank& bank, int32_t lists = 1) {
    CWriteSeqBuffer out;
    fuzz::check(out.writeInt32(lists) == nullptr);
    for (int32_t i = 0; i < lists; ++i) fuzz::check(bank.save(out) == nullptr);
    return written(out);
}

void presetListSeeds() {
    CAudioPresetBank bank;
    bank.name = "outmeter-presets";
    // The names vary the places of ':' and ';': none at all, several colons, a lone semicolon, and
    // parts that are blank or empty.
    for (const char* n : {"p87x2:dBFS", "p87x2:K-20", "p87x2:K-14 C;K14C", "plain name", "a:b:c", ";", "x: ; y ;"})
        addPreset(bank, n, 2);
    addPreset(bank, "p87x2:LU-SL", 0);
    const Bytes list = presetList(bank);
    put("preset_list", "list", list);
    put("preset_list", "two-lists", presetList(bank, 2));
    put("preset_list", "no-list", u32(0));
    // The count is written as a signed number elsewhere, and these four FF bytes read as -1.
    put("preset_list", "negative-list-count", u32(0xFFFFFFFF));
    put("preset_list", "empty", Bytes());
    put("preset_list", "cut", list.substr(0, list.size() - 5));
    CAudioPresetBank empty;
    put("preset_list", "empty-bank", presetList(empty));
    // The record of an empty bank ends with its preset count, so swapping the last 4 bytes claims
    // 0x7FFFFFFF presets with none following.
    Bytes hugeCount = presetList(empty);
    hugeCount.replace(hugeCount.size() - 4, 4, u32(0x7FFFFFFF));
    put("preset_list", "preset-count-huge", hugeCount);
}

// --- preset, colour-scheme and bank files (first byte: 0 preset, 1 bank)

void presetFileSeeds() {
    CAudioPresetBank bank;
    bank.name = "bank";
    addPreset(bank, "One", 3);
    addPreset(bank, "Two", 0);
    CWriteSeqBuffer preset;
    fuzz::check(bank.presets[0]->saveCompressed(preset) == nullptr);
    const Bytes presetFile = written(preset);
    put("preset_file", "preset", Bytes(1, '\0') + presetFile);
    CWriteSeqBuffer banked;
    fuzz::check(bank.saveCompressed(banked) == nullptr);
    const Bytes bankFile = written(banked);
    put("preset_file", "bank", Bytes(1, '\1') + bankFile);
    // The same bytes as the seed before, sent down the preset path, so the two kinds of file have
    // to be told apart by their content.
    put("preset_file", "bank-as-preset", Bytes(1, '\0') + bankFile);
    put("preset_file", "preset-cut", Bytes(1, '\0') + presetFile.substr(0, presetFile.size() - 3));
    // Records whose counts claim more than the block holds.
    const auto counted = [](uint32_t count) {
        // A name and a count with nothing after them. Both records start this way, so the one
        // helper serves the preset with 4096 entries and the bank with 0x7FFFFFFF presets.
        CWriteSeqBuffer out;
        fuzz::check(out.writeString(CString("x")) == nullptr && out.writeUInt32(count) == nullptr);
        return written(out);
    };
    // Bare records, wrapped by the target (first byte 2 preset, 3 bank).
    CWriteSeqBuffer presetRecord, bankRecord;
    // save gives the plain record, where saveCompressed above gives the finished file. Mutations
    // of these seeds reach the record fields directly instead of breaking the compression.
    fuzz::check(bank.presets[0]->save(presetRecord) == nullptr && bank.save(bankRecord) == nullptr);
    put("preset_file", "preset-record", Bytes(1, '\2') + written(presetRecord));
    put("preset_file", "bank-record", Bytes(1, '\3') + written(bankRecord));
    put("preset_file", "entry-count-huge", Bytes(1, '\0') + block(counted(4096), makeTag("aprs")));
    put("preset_file", "preset-count-huge", Bytes(1, '\1') + block(counted(0x7FFFFFFF), makeTag("abnk")));
}

// --- stored spectra (first byte: 0 bare record, 1 compressed file)

void spectrumSeeds() {
    CSpectrumData data;
    data.sampleRate = 48000.0;
    data.blockSize = 64;
    data.time = 0.5;
    data.name = "Stereo";
    data.channelNames = "L+R";
    // A block of 64 samples has 64 / 2 + 1 = 33 spectrum lines, so this number must follow
    // blockSize. The codes set below run from 0 to 32 * 120 = 3840.
    data.resizeCodes(33);
    for (uint32_t i = 0; i < 33; ++i) data.setCode(i, static_cast<int32_t>(i * 120));
    CByteBuffer record;
    fuzz::check(CDataSet::saveBuffer(data, record) == nullptr);
    const Bytes bare(reinterpret_cast<const char*>(record.data()), static_cast<size_t>(record.size()));
    put("spectrum_data", "record", Bytes(1, '\0') + bare);
    put("spectrum_data", "file", Bytes(1, '\1') + block(bare, makeTag("aspc")));
    put("spectrum_data", "record-cut", Bytes(1, '\0') + bare.substr(0, bare.size() - 20));
    // Holds the first word alone, with the value 7, so a reader that accepted it would run out of
    // data at once.
    put("spectrum_data", "other-version", Bytes(1, '\0') + u32(7));
    // The payload is intact and just the tag differs from that of the "file" seed, which singles
    // out the tag check.
    put("spectrum_data", "file-wrong-tag", Bytes(1, '\1') + block(bare, makeTag("aprs")));
}

// --- CSV spectrum tables

void spectrumCsvSeeds() {
    // Makes the three regular tables from one set of levels. With frequencies a row has two cells,
    // otherwise one.
    const auto table = [](bool header, bool frequencies) {
        CCSVTable t;
        if (header) {
            CStringArray* row = t.addRow();
            for (const char* cell : {"Stereo", "L+R", "48000", "64", "0", "0.5", "1"}) row->add(CString(cell));
        }
        for (int i = 0; i < 33; ++i) {
            CStringArray* row = t.addRow();
            // The step of 750 is 48000 / 64, the line spacing for the rate and block size in the
            // header row. The last row is 32 * 750 = 24000, half the rate.
            if (frequencies) row->add(CString::fromInt(i * 750));
            row->add(CString::fromInt(-3 * i));
        }
        CWriteSeqBuffer out;
        t.write(out);
        return written(out);
    };
    put("spectrum_csv", "levels", table(false, false));
    put("spectrum_csv", "frequencies", table(false, true));
    put("spectrum_csv", "header", table(true, true));
    put("spectrum_csv", "too-short", lit("1;-3\r\n2;-4\r\n"));
    // This header leaves out the two name cells, so it has five cells instead of seven. Its last
    // one is 99 where the full header has 1.
    put("spectrum_csv", "bad-window", lit("48000;64;0;0.5;99\r\n") + table(false, false));
}

// --- text: decoders, text reader, line readers

void textSeeds() {
    // Covers the four UTF-8 lengths: 'A' takes one byte, 0xE9 two, 0x20AC three and 0x1F600 four.
    // 0x7F and 0x80 sit on either side of the first boundary, and 0x10FFFF is the highest code
    // point.
    const std::vector<uint32_t> codes = {'A', 0xE9, 0x3A9, 0x20AC, 0xFFFD, 0x1F600, 0x10FFFF, '\n', '\r', 0x7F, 0x80};
    const Bytes utf8 = wideText(codes);
    put("text_decoder", "utf8", utf8);
    put("text_decoder", "utf16", units16(u"A\u00E9\u03A9\u20AC\xD83D\xDE00\n"));
    // The two words at the end are no valid characters, a lone surrogate and the first value past
    // 0x10FFFF, so they are appended as numbers rather than written in the literal.
    put("text_decoder", "utf32", units32(U"A\u00E9\U0001F600\n") + u32(0xD800) + u32(0x110000));
    // In order: overlong forms of 0 in two and three bytes, an encoded surrogate, a value above
    // 0x10FFFF, stray continuation bytes, the bytes FE and FF that UTF-8 does not use, a lead byte
    // followed by '(', and sequences that break off after two and three bytes.
    put("text_decoder", "broken-utf8",
        lit("\xC0\x80\xE0\x80\x80\xED\xA0\x80\xF4\x90\x80\x80\x80\xBF\xFE\xFF\xC3(\xE2\x82\xF0\x9F\x98"));
    put("text_decoder", "cut-utf8", lit("ab\xF0\x9F\x98"));

    const Bytes source =
        wideText({'n', 'a', 'm', 'e', ' ', '=', ' ', '"', 'v', 0xE9, '"', ' ', '/', '/', ' ', 'c', '\n'}) +
        "/* block\n comment */ id_2 'single' 'adj' 'acent'\n"
        "\"\\u00e9\\x41;\\U0001F600\\n\\t\\b\\r\\q\" word-1 \\ \n//$ directive\nnext_id x.y-z /\n";
    const Bytes ops = "\x02\x04\x05\x03\x06\x00\x07\x01";
    // The first two bytes contain zeros, so the length is given explicitly. Across these seeds the
    // first byte goes with the encoding: 0 UTF-8, 1 UTF-16, 2 UTF-32, 3 single bytes.
    put("text_reader", "utf8-mixed", Bytes("\0\0", 2) + ops + source);
    put("text_reader", "utf8-line-feeds", Bytes("\0\x02", 2) + ops + source);
    put("text_reader", "no-comments", Bytes("\0\x01", 2) + ops + source);
    put("text_reader", "chars", Bytes("\0\0", 2) + Bytes(8, '\0') + source);
    put("text_reader", "utf16", Bytes("\x01\0", 2) + ops + units16(u"id \"str\" // c\n/* x */ 'q'\n"));
    put("text_reader", "utf32", Bytes("\x02\0", 2) + ops + units32(U"id_\u00E9 \"s\\u0041\" w\n"));
    put("text_reader", "latin1", Bytes("\x03\0", 2) + ops + "caf\xE9 \"\xFF\" /*\xA0*/ x\n");
    put("text_reader", "unfinished-comment", Bytes("\0\0", 2) + ops + "a /* never ends");
    // The first string meets the line end before a closing quote, the second the end of the text.
    put("text_reader", "unfinished-string", Bytes("\0\0", 2) + Bytes(8, '\x04') + "\"abc\n\"def");
    put("text_reader", "escape-at-end", Bytes("\0\0", 2) + ops + "\"abc\\");
    // 'G' is no hexadecimal digit and breaks off the four-digit escape, while the second escape
    // has no digits at all.
    put("text_reader", "bad-hex", Bytes("\0\0", 2) + Bytes(8, '\x04') + "\"\\u12G4\" \"\\x\"");

    const Bytes lines =
        wideText({'f', 'i', 'r', 's', 't', '\r', '\n', 0xE9, 0x20AC, 0x1F600, '\n', '\n', 'l', 'a', 's', 't'});
    // The three leading bytes are kind, buffer size and piece size, which the target turns into
    // kind 0, a buffer of 16 + 0 bytes and no limit per call.
    put("line_reader", "utf8", Bytes("\0\0\0", 3) + lines);
    // Gives a buffer of 16 + 5 = 21 bytes fed one byte at a time, so the multi-byte characters
    // arrive split over several calls.
    put("line_reader", "utf8-small-pieces", Bytes("\0\x05\x01", 3) + lines);
    // The final line feed is followed by an empty last line, which the expected result also holds.
    put("line_reader", "utf8-ends-with-line-feed", Bytes("\0\x10\x07", 3) + lines + "\n");
    // The literal is split because 'c', 'a' and 'f' are hexadecimal digits and would join the
    // \x03. The zero byte ends the expected text, so the last line is "x" and "after zero" must
    // not appear.
    put("line_reader", "bytes",
        lit("\x01\0\x03"
            "caf\xE9\r\n\xFF\x80\nx\0after zero\n"));
    // Pieces of 5 bytes cut through the 2-byte units, and the single byte at the end leaves half a
    // unit over.
    put("line_reader", "utf16", Bytes("\x02\x02\x05", 3) + units16(u"one\r\ntwo\n\xD83D\xDE00") + "\x41");
    // Pieces of 6 bytes cut through the 4-byte units. The text ends with a value beyond Unicode
    // and two bytes that don't make up a unit.
    put("line_reader", "utf32", Bytes("\x03\x01\x06", 3) + units32(U"one\ntwo\U0001F600\r\n") + u32(0x110000) + "ab");
    // Kind 4 makes the target ask for a reader by an unlisted number, 17, and compare it with the
    // 32-bit decoding.
    put("line_reader", "utf32-other-kind", Bytes("\x04\0\0", 3) + units32(U"x\ny"));
    put("line_reader", "broken-utf8",
        Bytes("\0\x03\x02", 3) + lit("a\xC3\n\xE2\x82\xF0\x9F\x98\x80\xED\xA0\x80\n\xF0"));
}

// --- CSV tables, profiler list

void csvSeeds() {
    CCSVTable table;
    const std::vector<std::vector<std::string>> rows = {
        {"10", "b;c", "d\"e"}, {"abc", "#x", ""}, {"2.5", "caf\xC3\xA9", "\xCE\xA9"}, {}, {"a,b", "  ", "x"}};
    // The cells contain what a CSV writer has to protect: separators, a quote, a comment sign,
    // blanks and nothing at all. The empty list still adds a row, one without cells.
    for (const auto& r : rows) {
        CStringArray* row = table.addRow();
        for (const std::string& c : r) row->add(fuzz::utf8String(c));
    }
    CWriteSeqBuffer out;
    table.write(out);
    put("csv_table", "written", Bytes(1, '\0') + written(out));
    put("csv_table", "written-sorted-descending", "\x08" + written(out));
    put("csv_table", "hand-made",
        "\x01" + Bytes("a, b;c  # comment\n\"x;\"\"y\"\"\"\n;\n\n# only a comment\n  \" padded \" ,\"open\n"
                       "1,2,3\r\nno line feed"));
    // The literal is split after the byte order mark because the 'a' that follows would otherwise
    // be read as part of \xBF.
    put("csv_table", "bom-latin1",
        "\x02" + Bytes("\xEF\xBB\xBF"
                       "a;\xE9;\xFF\xFE\n\xEF\xBF\xBD;\xC3\n"));
    put("csv_table", "zero-byte", "\x03" + lit("a;b\nc\0d\ne\n"));
}

void profilerSeeds() {
    const std::string path = fuzz::tempFolder() + "seed-profiler-list.txt";
    // The path is set for the class as a whole, so it must come before the list is opened, and it
    // stays in force after this function.
    CProfilerList::setFilePath(fuzz::utf8String(path));
    {
        CProfilerList list;
        fuzz::check(list.open(0) == nullptr);
        // Asking for the id of a name is what enters it in the list, so the returned ids are not
        // needed.
        for (const char* n : {"audio", "ui.draw", "caf\xC3\xA9", "", "with space"}) list.getNameId(CString(n));
        fuzz::check(list.save() == nullptr);
    }
    put("profiler_list", "written", fuzz::readFile(path));
    put("profiler_list", "gaps", "5;five\n9;nine\n");
    put("profiler_list", "odd-lines", "3;a;extra\n;\n\n  7;x\r\n\t8;tab\n-4;negative\nabc;not a number\n12");
    // 2147483647 is the largest 32-bit signed number, so no higher id can follow it.
    put("profiler_list", "top-id", "2147483647;top\n0;zero\n");
    // Repeats both ways: id 1 with two names, and the name "a" under two ids.
    put("profiler_list", "duplicates", "1;a\n1;b\n2;a\n");
    put("profiler_list", "zero-byte", lit("1;a\n2;b\0c\n3;c\n"));
    put("profiler_list", "broken-utf8", "1;\xC3\n2;\xE2\x82\n3;\xFF\n");
}

// --- settings files

void appDataSeeds() {
    // Layout bits: 0-1 store, 2 settings folder beside the bundle, 3 product folder, 4-5 file in none /
    // primary / secondary / product, 6 embedded default, 7 preferences folder. Tag: 0 'dstr', 1 'alst'.
    CWriteSeqBuffer text;
    fuzz::check(text.writeString(CString("stored text \xE9")) == nullptr);
    const Bytes dstr = block(written(text), makeTag("dstr"));
    CAudioPresetBank bank;
    addPreset(bank, "p:One", 1);
    const Bytes alst = block(presetList(bank), makeTag("alst"));
    // Joins the parts in the target's order. The item name carries its length, and the file
    // content simply takes the rest of the input.
    auto seed = [](const char* name, uint8_t layout, uint8_t tag, const std::string& item, const Bytes& file) {
        put("app_data", name,
            Bytes(1, static_cast<char>(layout)) + Bytes(1, static_cast<char>(tag)) + piece(item) + file);
    };
    seed("local-prefs", 0x80 | 0x10 | 2, 0, "text item", dstr);
    seed("global-beside-bundle", 0x80 | 0x10 | 0x04, 0, "x", dstr);
    seed("group-secondary", 0x80 | 0x20 | 0x04 | 1, 0, "\xC3\xA9", dstr);
    // The file selector is 3, the product folder's file, so the product folder bit 0x08 is set
    // along with it.
    seed("local-product", 0x80 | 0x30 | 0x08 | 2, 1, "", alst);
    // Has neither a preferences folder nor a file, which leaves the embedded default as the
    // source.
    seed("local-default", 0x40 | 2, 1, "default", alst);
    seed("no-prefs-default", 0x40 | 0x10 | 2, 0, "", dstr);
    seed("wrong-tag", 0x80 | 0x10 | 2, 1, "", dstr);
    Bytes damaged = dstr;
    // XOR with a nonzero value is certain to change the byte while the length stays the same.
    damaged[damaged.size() - 2] ^= 0x5A;
    seed("damaged-block", 0x80 | 0x10 | 2, 0, "", damaged);
    // 0xC0 sets the embedded default and the preferences folder together, so a broken stored file
    // and a usable default are present at once.
    seed("cut-block", 0xC0 | 0x10 | 2, 0, "", dstr.substr(0, 10));
    // The block and its tag are in order; what fails to be a string is the content, a single word
    // of 0xFFFF.
    seed("not-a-string", 0x80 | 0x10 | 2, 0, "", block(u32(0xFFFF), makeTag("dstr")));
}

// --- data sets

void dataSetSeeds() {
    fuzz::CFieldDataSet set;
    // Returns a reference to the newest field. Adding another field may move the earlier ones, so
    // a reference has to be finished with before the next call, as is done for fixed, zlib and
    // lz4.
    auto add = [&](uint8_t kind) -> fuzz::CFieldDataSet::Field& {
        set.fields.emplace_back();
        set.fields.back().kind = kind;
        return set.fields.back();
    };
    add(0).number = -2;
    add(1).number = 123456;
    // Needs more than 32 bits, so a value cut to its lower half would show.
    add(2).number = -1234567890123LL;
    add(3).real = 3.25;
    add(4).number = makeTag("aspc");
    add(5).text = fuzz::utf8String("spectrum \xCE\xA9");
    auto& fixed = add(6);
    fixed.text = "abc";
    // Larger than the three characters of the text, so the two don't match in length.
    fixed.number = 6;
    fuzz::fillBuffer(add(7).bytes, "item bytes");
    auto& zlib = add(8);
    zlib.number = makeTag("imgs");
    // The long run compresses well, and the different ending shows whether the data was unpacked
    // to its last byte.
    fuzz::fillBuffer(zlib.bytes, std::string(300, 'z') + "end");
    auto& lz4 = add(9);
    lz4.number = makeTag("font");
    fuzz::fillBuffer(lz4.bytes, std::string(200, 'l') + "end");
    add(10).number = -1;
    add(11).number = 65535;
    CByteBuffer buffer;
    fuzz::check(CDataSet::saveBuffer(set, buffer) == nullptr);
    const Bytes record(reinterpret_cast<const char*>(buffer.data()), buffer.size());
    put("data_set", "memory", Bytes(1, '\0') + record);
    put("data_set", "resource", "\x01" + record);
    put("data_set", "file", "\x02" + record);
    put("data_set", "cut", Bytes(1, '\0') + record.substr(0, record.size() - 9));
    put("data_set", "count-huge", Bytes(1, '\0') + u32(0xFFFFFFFF));
    put("data_set", "empty", Bytes(1, '\x01'));
    // One item is announced, of kind 7 like the byte field above, with a length of 0x7FFFFFFF and
    // no bytes behind it.
    put("data_set", "item-huge", Bytes(1, '\0') + u32(1) + "\x07" + u32(0x7FFFFFFF));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_make_seeds <corpus folder>\n");
        return 2;
    }
    // Has to precede the calls below, which all write through put. They share no seed data, but a
    // failed check or description stops the run, leaving the seeds written so far in place.
    gRoot = argv[1];
    descriptionSeeds();
    paramInfoSeeds();
    converterSeeds();
    presetListSeeds();
    presetFileSeeds();
    spectrumSeeds();
    spectrumCsvSeeds();
    textSeeds();
    csvSeeds();
    profilerSeeds();
    appDataSeeds();
    dataSetSeeds();
    std::printf("seeds written under %s\n", gRoot.c_str());
    return 0;
}
