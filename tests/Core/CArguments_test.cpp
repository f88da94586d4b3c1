/*
 * Feeds command lines, given as word lists, to the argument checker and compares converted values,
 * option positions, messages and usage text. The fixture declares the arguments, run loads the
 * words and calls check, and fails does the same but keeps only the message. A successful check
 * takes the options out of the word list, so the words are loaded afresh for each run. Results are
 * then read by index for required arguments and by name for options. The last test calls the value
 * converter directly, without a command line.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "Core/CArguments.h"
#include "Core/TextTestUtil.h"

using namespace qel;
using namespace qel_test;

namespace {

// A tool with two required and four further optional arguments.
class ArgumentsTest : public ::testing::Test {
protected:
    ArgumentsTest()
        : args("Quelmar Table Tool", "Converts a table into another one. Reads the input file and writes it.") {
        // The usage text shows only the last part of this path, "tabletool".
        args.setProgramPath("/usr/local/bin/tabletool");
        args.setAuthor("Quinn Author");
        // Required arguments are matched by the order in which they are added: the first
        // positional word is "input" and required(0), the second is "count" and required(1).
        args.addRequired("input", CArguments::kFileName, "The table to read.");
        args.addRequired("count", CArguments::kInt, "How many rows to keep.");
        // The letter is used with one dash and the name with two. Both mean the same option, so
        // giving both on one line counts as a redefinition.
        args.addOptional('v', "verbose", CArguments::kBool, "Prints progress.");
        args.addOptional('o', "out", CArguments::kFolderName, "Output folder.");
        args.addOptional('r', "rate", CArguments::kDouble, "Sample rate.");
        args.addOptional('n', "name", CArguments::kCIdent, "Symbol name.");
    }

    // The words do not include the program name. Null means success; otherwise the caller owns the
    // returned trace and has to free it.
    CErrorTrace* run(const std::vector<std::string>& words) {
        args.words().clear();
        for (const std::string& w : words) args.words().addC(w.c_str());
        return args.check();
    }

    // check's message (the trace freed), with printed output swallowed.
    std::string fails(const std::vector<std::string>& words) {
        ::testing::internal::CaptureStdout();
        CErrorTrace* e = run(words);
        ::testing::internal::GetCapturedStdout();
        // takeMessage frees the trace. The fixed text for a success differs from the expected
        // messages, so a line that is wrongly accepted shows up as a plain mismatch.
        return e ? takeMessage(e) : "no error";
    }

    CArguments args;
};

}  // namespace

TEST_F(ArgumentsTest, MatchesPositionalAndNamedWords) {
    // Covers the ways to give a value: "--out=" in the same word, "-r" with the value in the next
    // word, and "-n" with the value attached. File names are trimmed and get forward slashes, and
    // folder names also get a closing slash.
    ASSERT_EQ(run({" in\\table.csv ", "-v", "--out=dir\\sub", "12", "-r", "2.5", "-nsym_1"}), nullptr);
    EXPECT_EQ(str(args.required(0).text), "in/table.csv");
    EXPECT_EQ(args.required(1).intValue, 12);
    ASSERT_NE(args.optional("verbose"), nullptr);
    EXPECT_TRUE(args.optional("verbose")->boolValue);
    EXPECT_EQ(str(args.optional("out")->text), "dir/sub/");
    EXPECT_DOUBLE_EQ(args.optional("rate")->doubleValue, 2.5);
    EXPECT_EQ(str(args.optional("name")->text), "sym_1");
    EXPECT_EQ(args.optional("help"), nullptr);
    // Positions count accepted words; the value word of "-r" is not one.
    EXPECT_EQ(args.optionPosition("verbose"), 2);
    EXPECT_EQ(args.optionPosition("out"), 3);
    // Words 1 to 4 are the input, -v, --out and 12, so -r is 5. Its value 2.5 gets no number,
    // which makes -nsym_1 number 6 and not 7.
    EXPECT_EQ(args.optionPosition("rate"), 5);
    EXPECT_EQ(args.optionPosition("name"), 6);
    EXPECT_EQ(args.optionPosition("help"), -1);
    // Only the positional words are left.
    ASSERT_EQ(args.words().count(), 2);
    // The word list keeps the text as typed; trimming and slash conversion affect only the
    // converted value.
    EXPECT_EQ(str(args.words()[0]), " in\\table.csv ");
    EXPECT_EQ(str(args.words()[1]), "12");
}

TEST_F(ArgumentsTest, BoolOptions) {
    // A bool option without a value means true. A value is trimmed and compared without regard to
    // case, so " 1 " and "FALSE" are both accepted.
    ASSERT_EQ(run({"a", "1", "--verbose"}), nullptr);
    EXPECT_TRUE(args.optional("verbose")->boolValue);
    ASSERT_EQ(run({"a", "1", "--verbose=FALSE"}), nullptr);
    EXPECT_FALSE(args.optional("verbose")->boolValue);
    ASSERT_EQ(run({"a", "1", "--verbose= 1 "}), nullptr);
    EXPECT_TRUE(args.optional("verbose")->boolValue);
    // An option that is not on the line gives null, not false. This also shows that check drops
    // the results of the run before.
    ASSERT_EQ(run({"a", "1"}), nullptr);
    EXPECT_EQ(args.optional("verbose"), nullptr);
}

TEST_F(ArgumentsTest, Failures) {
    struct Case {
        std::vector<std::string> words;
        std::string message;
    };
    // Positions start at 1 and name the option's word even if the value in the next word is at
    // fault: in "a 1 -n 9x" the message says 3. Errors in a word come before the count of required
    // arguments, so "a -" reports the dash and not the missing second argument.
    const Case cases[] = {
        {{"a", "-"}, "Invalid argument \"-\" specified at command line position 2."},
        {{"a", "1", "--bogus=1"}, "Invalid argument name in \"--bogus=1\" specified at command line position 3."},
        {{"-x", "a", "1"}, "Invalid argument name in \"-x\" specified at command line position 1."},
        {{"a", "1", "--out"}, "No argument value specified in \"--out\" at command line position 3."},
        {{"a", "1", "--out=a=b"}, "No argument value specified in \"--out=a=b\" at command line position 3."},
        {{"a", "1", "-o"}, "No argument value specified in \"-o\" at command line position 3."},
        {{"a", "1", "-vx"}, "Unexpected argument value specified in \"-vx\" at command line position 3."},
        {{"a", "-v", "1", "--verbose"},
         "Redefining argument \"verbose\"'s value at command line position 4 is not allowed."},
        {{"a", "1", "2"}, "Too many arguments specified in the command line at position 3."},
        {{"a"}, "Not enough required arguments specified in the command line."},
        {{"a\\", "1"},
         "File name argument \"input\" specified at the command line position 1 cannot end with a slash."},
        {{"", "1"}, "File name argument \"input\" specified at the command line position 1 cannot be empty."},
        {{"a\x01", "1"}, "Argument \"input\" specified at the command line position 1 contains unallowed characters."},
        {{"a", "x1"}, "Invalid argument \"count\"'s integer value \"x1\" specified at the command line position 2."},
        {{"a", "99999999999"},
         "Invalid argument \"count\"'s integer value \"99999999999\" specified at the command line position 2."},
        {{"a", "1", "--rate=abc"},
         "Invalid argument \"rate\"'s floating point value \"abc\" specified at the command line position 3."},
        {{"a", "1", "--rate=1e999"},
         "Invalid argument \"rate\"'s floating point value \"1e999\" specified at the command line position 3."},
        {{"a", "1", "--verbose=maybe"},
         "Invalid argument \"verbose\"'s boolean value \"maybe\" specified at the command line position 3."},
        {{"a", "1", "--name="},
         "Argument \"name\" specified at the command line position 3 contains an empty C identifier."},
        {{"a", "1", "-n", "9x"},
         "C identifier \"9x\" specified in the \"name\" argument at the command line position 3 cannot begin with a "
         "non-alpha character."},
        {{"a", "1", "--name=a-b"},
         "C identifier \"a-b\" specified in the \"name\" argument at the command line position 3 contains unallowed "
         "character(s)."},
        {{"a", "1", "-o", "x\x02"},
         "Argument \"out\" specified at the command line position 3 contains unallowed characters."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // The cases share one args object, so a failed check must leave nothing behind that
        // changes the next result.
        EXPECT_EQ(fails(c.words), c.message);
    }
}

TEST_F(ArgumentsTest, ConversionFailuresCarryTheCheckersLocation) {
    CErrorTrace* e = run({"a", "x"});
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(e->lines.count(), 3);
    EXPECT_NE(str(e->lines[2]).find("Sources/Core/CArguments.cpp"), std::string::npos);
    errorTraceFree(e);
}

TEST_F(ArgumentsTest, HelpAndEmptyLinesPrintTheUsage) {
    ::testing::internal::CaptureStdout();
    CErrorTrace* e = run({});
    std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_NE(e, nullptr);
    // The trace is not null, so the caller knows it has to stop, but its message is empty because
    // the usage has already been printed.
    EXPECT_EQ(takeMessage(e), "");
    EXPECT_EQ(out, str(args.usageText(false)) + "Please specify --help or -h to get the command line information.\n");

    for (const char* help : {"-h", "--help"}) {
        ::testing::internal::CaptureStdout();
        // The line lacks the required count, yet the help option wins and no error about missing
        // arguments is given.
        e = run({"a", help});
        out = ::testing::internal::GetCapturedStdout();
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(takeMessage(e), "");
        EXPECT_EQ(out, str(args.usageText(true)));
    }

    // Without required arguments an empty line is fine.
    CArguments none("Quelmar Lister", "Lists.");
    EXPECT_EQ(none.check(), nullptr);
}

TEST_F(ArgumentsTest, UsageText) {
    // The description was passed with one blank between its sentences, and the usage text puts two
    // there.
    const std::string brief = str(args.usageText(false));
    EXPECT_EQ(brief,
              "tabletool (Quelmar Table Tool) Copyright (c) Table Tool Quinn Author\n"
              "\n"
              "Usage: tabletool <input> <count> [options]\n"
              "\n"
              "Converts a table into another one.  Reads the input file and writes it.\n");

    const std::string full = str(args.usageText(true));
    // The full text begins with the brief one unchanged and adds the argument lists after it.
    EXPECT_EQ(full.substr(0, brief.size()), brief);
    EXPECT_NE(
        full.find("\n* Required arguments (should be defined in a strict left-to-right order):\n<input> The table "
                  "to read.\n<count> How many rows to keep.\n"),
        std::string::npos);
    // The help option is not declared by the fixture; the class adds it ahead of the declared
    // ones. Options that take a value show "=<value>", bool options do not.
    EXPECT_NE(full.find("\n* Optional arguments (can be defined anywhere in the command line):\n-h, --help Prints this "
                        "information.\n-v, --verbose Prints progress.\n-o, --out=<value> Output folder.\n"),
              std::string::npos);

    // No program path is set here, so the usage line starts with the argument itself. A single
    // required argument also gets a heading of its own, without the remark about order.
    CArguments one("Quelmar One", "One.");
    one.addRequired("file", CArguments::kFileName, "A file.");
    const std::string oneText = str(one.usageText(true));
    EXPECT_NE(oneText.find("\n* Required argument:\n<file> A file.\n"), std::string::npos);
    // Only the help option: no "[options]".
    EXPECT_NE(oneText.find("Usage: <file>\n"), std::string::npos);
}

TEST_F(ArgumentsTest, UsageTextWrapsBeforeColumn80) {
    std::string words;
    // Every seventh word ends a sentence: word6, word13 and so on. The text serves both as
    // description and as option help, so both places have to wrap.
    for (int i = 0; i < 60; ++i) words += "word" + std::to_string(i) + (i % 7 == 6 ? ". " : " ");
    CArguments wrapped("Quelmar Wrap", words.c_str());
    wrapped.addOptional('x', "extra", CArguments::kInt, words.c_str());
    const std::string text = str(wrapped.usageText(true));
    std::istringstream lines(text);
    std::string l;
    int count = 0;
    bool indented = false;
    while (std::getline(lines, l)) {
        ++count;
        // getline drops the line break, so a line may hold at most 79 characters.
        EXPECT_LT(l.size(), 80u) << l;
        if (l.rfind("  word", 0) == 0) indented = true;
    }
    EXPECT_GT(count, 10);
    // Continuation lines in the lists are indented by two blanks.
    EXPECT_TRUE(indented);
    // Sentence gaps survive wrapping. "word0" to "word6." take 42 characters, and two blanks and
    // "word7" bring that to 49, so no line break falls into this gap.
    EXPECT_NE(text.find("word6.  word7"), std::string::npos);
}

TEST(ArgumentValues, ConvertByKind) {
    struct Case {
        int32_t kind;
        const char* text;
        const char* converted;
    };
    // An empty folder name stays empty instead of turning into "/", and "a\" does not get a second
    // slash. The kind 99 is not a known one, so its text passes through with blanks and backslash
    // unchanged.
    const Case cases[] = {
        {CArguments::kFileNameOrEmpty, "", ""}, {CArguments::kFileNameOrEmpty, "a\\b", "a/b"},
        {CArguments::kFolderName, "", ""},      {CArguments::kFolderName, "a", "a/"},
        {CArguments::kFolderName, "a\\", "a/"}, {CArguments::kCIdent, "_a9", "_a9"},
        {CArguments::kBool, "True", "true"},    {99, " as is\\ ", " as is\\ "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CArguments::CValue v;
        ASSERT_EQ(CArguments::parseArgValue(v, c.text, c.kind, "arg", 1), nullptr);
        EXPECT_EQ(str(v.text), c.converted);
    }

    struct IntCase {
        const char* text;
        bool ok;
        int32_t value;
    };
    // Decimal numbers must fit a signed 32-bit integer, so 2147483648 fails. Hexadecimal ones may
    // use all 32 bits: 0xFFFFFFFF is taken as a bit pattern and gives -1, while 0x100000000 needs
    // a 33rd bit and fails. Leading zeros do not count towards the size, and '$' also starts a
    // hexadecimal number.
    const IntCase ints[] = {
        {"0", true, 0},
        {"-17", true, -17},
        {"2147483647", true, 2147483647},
        {"-2147483648", true, INT32_MIN},
        {"2147483648", false, 0},
        {"0x10", true, 16},
        {"0xFFFFFFFF", true, -1},
        {"0x100000000", false, 0},
        {"0000000000012", true, 12},
        {"", false, 0},
        {"1.5", false, 0},
        // Negative hexadecimal numbers within 32 bits go down to -0x80000000.
        {"-0x1", true, -1},
        {"-0x80000000", true, INT32_MIN},
        {"-$7FFFFFFF", true, -INT32_MAX},
        {"-0x80000001", false, 0},
        {"-0xFFFFFFFF", false, 0},
        {"-#FFFFFFFF", false, 0},
        {"-0x100000001", false, 0},
        {"-0x0000000080000000", true, INT32_MIN},
    };
    for (const IntCase& c : ints) {
        SCOPED_TRACE(c.text);
        CArguments::CValue v;
        CErrorTrace* e = CArguments::parseArgValue(v, c.text, CArguments::kInt, "n", 1);
        EXPECT_EQ(e == nullptr, c.ok);
        errorTraceFree(e);
        // The value is compared only after a success; the 0 in the failing rows is just a filler.
        if (c.ok) {
            EXPECT_EQ(v.intValue, c.value);
        }
    }

    CArguments::CValue v;
    // Sign, fraction and exponent together: -1.25 times 10 squared is -125.
    ASSERT_EQ(CArguments::parseArgValue(v, "-1.25e2", CArguments::kDouble, "d", 1), nullptr);
    EXPECT_DOUBLE_EQ(v.doubleValue, -125.0);
}
