// Services of the windows that start helper programs, on the scripted
// program service: file dialogs answering with events and remembering
// folders, the snapshot saver and the URL opener.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "Core/CAppData.h"
#include "Core/CByteBuffer.h"
#include "Core/CMemoryReader.h"
#include "UI/CFileDialog.h"
#include "UI/CSectorMap.h"
#include "UI/CSnapshotSaver.h"
#include "UI/CURLOpener.h"
#include "UI/CViewArea.h"
#include "ViewTestUtil.h"
#include "platform/Process.h"
#include "support/EnvScope.h"
#include "support/LogCapture.h"
#include "support/SettingsDamage.h"
#include "support/TempFolder.h"

using namespace viewtest;
using platform::CScriptedProcessService;

namespace {

using Args = std::vector<std::string>;

// "test:dialog-client": records the result events sent under its own name
// ("on-file"), one line of its attributes in name order.
class CDialogClient : public CObject {
public:
    // The base init runs first and its error ends the call, so a client that failed to initialize
    // does not listen. "record" is only a name here: it reaches onRecord through the binding in
    // registerHandlers, so both strings have to match.
    CErrorTrace* init() override {
        if (CErrorTrace* e = CObject::init()) return e;
        listenObject(getFullName(), CString("on-file"), CString("record"));
        return nullptr;
    }
    // Turns one event into one line of key=value pairs joined by blanks, such as "filename=one.cbf
    // path=/a/b/". The tests compare whole lines, so an attribute added to the result event shows
    // up as a difference.
    CErrorTrace* onRecord(CAttrMap* a) {
        std::string line;
        for (const auto& node : *a) {
            const std::string key = utf8(node.key);
            // These attributes belong to the event delivery, not to the dialog's answer. rfind
            // with position 0 is a prefix test, so every key that starts with "listener" is left
            // out.
            if (key == "sender" || key == "event-name" || key.rfind("listener", 0) == 0) continue;
            line += (line.empty() ? "" : " ") + key + "=" + utf8(node.value.getString());
        }
        results.push_back(line);
        return nullptr;
    }
    static void registerHandlers(CClassInfo* info) {
        CObject::registerHandlers(info);
        QEL_BIND_EVENT_ATTRS(info, CDialogClient, "record", onRecord);
    }
    std::vector<std::string> results;
};

// The folder a dialog stored under the key, empty when none.
std::string storedFolder(CAppData* store, const CString& key) {
    // The stored item is an encoded string, so it is decoded with a reader instead of being
    // compared as raw bytes. An empty item returns before the reader sees it; a decoding error
    // fails the test but still returns the text read so far.
    CByteBuffer bytes;
    store->read(key, bytes, makeTag("adat"), false);
    if (bytes.size() <= 0) return "";
    CMemoryReader reader(bytes.data(), bytes.size());
    CString text;
    EXPECT_EQ(takeAll(reader.readString(text)), "");
    return utf8(text);
}

class WindowServicesTest : public UIViewTreeTest {
protected:
    // The main loop is shared by the tests of a suite, so a request left pending by one test would
    // still be there for the next one. TearDown therefore runs the loop once more after each test.
    static void SetUpTestSuite() { installSuiteLoop(); }
    static void TearDownTestSuite() { removeSuiteLoop(); }

    void SetUp() override {
        UIViewTreeTest::SetUp();
        // SetUp runs before each test, but the class table may be registered only once per
        // process. The initializer of a local static does that, also when the derived snapshot
        // fixture comes through here. The row of null pointers ends the table.
        static bool registered = [] {
            static const CClassIdEntry table[] = {
                {"test:dialog-client", createObjectOf<CDialogClient>, CDialogClient::registerHandlers},
                {nullptr, nullptr, nullptr},
            };
            EXPECT_EQ(takeAll(registerClassTable(table)), "");
            return true;
        }();
        (void)registered;
        // Result events wait in this bridge until a test calls deliver(). That lets a test decide
        // when the client sees an answer and read the errors of the handlers as text.
        bridge = new CQueueBridge(root);
        root->setEventBridge(bridge, platform::threadSelf());
        // From here on programs are started through the scripted service, so no real dialog or
        // browser opens. xdg-open is scripted for the URL tests; zenity gets its answer in run()
        // or in the test itself.
        platform::processSetService(&programs);
        programs.script("xdg-open", {});
        client = static_cast<CDialogClient*>(make(root, "test:dialog-client", "client"));
    }
    void TearDown() override {
        // Requests a test left open go with the loop's passes.
        loop().advance(1.0);
        // The service was set as a pointer to the member "programs", which dies with the fixture,
        // so it has to be unset before that. The loop pass above comes first, while a service is
        // still set.
        platform::processSetService(nullptr);
        UIViewTreeTest::TearDown();
    }
    static platform::CMainLoop& loop() { return *suiteLoop().loop; }

    // The modes used here are 0 for opening, 1 for saving and 2 for choosing a folder. The folder
    // "." stands for no particular folder: zenity then gets no --filename argument, while kdialog
    // is given the "." itself.
    static CFileDialogRequest request(int32_t mode, bool multiple = false) {
        CFileDialogRequest r;
        r.mode = mode;
        r.folder = ".";
        r.allowMultiple = multiple;
        r.resultEvent = "on-file";
        return r;
    }
    // Shows the dialog, lets the program answer and delivers the result; the
    // error text of show.
    std::string run(const CFileDialogRequest& r, const std::string& answer, int exitCode = 0) {
        // The order matters: the answer is scripted before show, the first loop pass lets the
        // program start and answer, deliver() hands the event to the client, and the second pass
        // lets the request close. The returned text covers show alone; a refused answer is seen
        // only as empty results. programs.started is not cleared, so a test that runs two dialogs
        // clears it in between.
        CScriptedProcessService::CAnswer a;
        a.output = answer;
        a.exitCode = exitCode;
        programs.script("zenity", a);
        client->results.clear();
        const std::string e = takeAll(CFileDialog::instance().show(client, r));
        loop().advance(0.2);
        EXPECT_EQ(bridge->deliver(), "");
        loop().advance(0.2);
        return e;
    }

    CScriptedProcessService programs;
    CQueueBridge* bridge = nullptr;
    CDialogClient* client = nullptr;
};

// ---- file dialogs

TEST_F(WindowServicesTest, DialogAnswersBecomeResultEvents) {
    // The file type matters for the save cases: "/x/shot" comes back as "shot.png", while
    // "/x/shot.jpg" keeps the extension it has. Opening adds nothing, so "/two" stays "two"
    // although the request lists cbf.
    CFileDialogRequest png = request(1);
    png.fileTypes.findOrInsert("png")->value = "PNG image file";
    CFileDialogRequest banks = request(0, true);
    banks.fileTypes.findOrInsert("cbf")->value = "Compressed bank files";
    // An empty results list means that no event at all may arrive, which differs from an event
    // with empty attributes.
    struct Case {
        const char* what;
        CFileDialogRequest r;
        std::string answer;
        int exitCode;
        std::vector<std::string> results;
    };
    // A request for several files answers with numbered names and a count even when one file was
    // chosen; the others answer with a single filename. File results keep the "/" at the end of
    // the path, a chosen folder loses it ("/a/b/c/" gives "/a/b/c"), and the root stays "/" in
    // both forms. The last four cases send no event: a cancelled dialog, a path that is not
    // absolute and two that are too long.
    const Case cases[] = {
        {"several files", banks, "/a/b/one.cbf\n/a/b/two.cbf\n", 0, {"0=one.cbf 1=two.cbf count=2 path=/a/b/"}},
        {"one of several", banks, "/a/b/one.cbf\n", 0, {"0=one.cbf count=1 path=/a/b/"}},
        {"several files in /", banks, "/one.cbf\n/two\n", 0, {"0=one.cbf 1=two.cbf count=2 path=/"}},
        {"one of several in /", banks, "/one.cbf\n", 0, {"0=one.cbf count=1 path=/"}},
        {"the folder /", request(2), "/\n", 0, {"filename= path=/"}},
        {"one file", request(0), "/a/b/one.cbf\n", 0, {"filename=one.cbf path=/a/b/"}},
        {"a folder", request(2), "/a/b/c/\n", 0, {"filename= path=/a/b/c"}},
        {"save without extension", png, "/x/shot\n", 0, {"filename=shot.png path=/x/"}},
        {"save with extension", png, "/x/shot.jpg\n", 0, {"filename=shot.jpg path=/x/"}},
        {"UTF-8 both ways",
         request(0),
         "/d\xc3\xa9j\xc3\xa0/\xe2\x82\xac.txt\n",
         0,
         {"filename=\xe2\x82\xac.txt path=/d\xc3\xa9j\xc3\xa0/"}},
        {"cancel", request(0), "", 1, {}},
        {"relative path", request(0), "one.cbf\n", 0, {}},
        {"too long", request(0), "/" + std::string(70000, 'a') + "\n", 0, {}},
        {"path too long", request(0), "/" + std::string(5000, 'a') + "\n", 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(run(c.r, c.answer, c.exitCode), "");
        EXPECT_EQ(client->results, c.results);
        // The request has to be released in the refused cases too, otherwise it would stay pending
        // and be counted in the following case.
        EXPECT_EQ(CFileDialog::instance().pendingCount(), 0);
    }
}

TEST_F(WindowServicesTest, DialogProgramsGetTheRequestAsArguments) {
    CFileDialogRequest save = request(1);
    save.folder = "/home/u/shots";
    // The suggested name may not bring in a folder or a wildcard: "/", "?" and "|" each become a
    // blank while ":" stays, which gives "a b c:d e" after the folder and a "/".
    save.fileName = "a/b?c:d|e";
    save.fileTypes.findOrInsert("png")->value = "PNG image file";
    ASSERT_EQ(run(save, ""), "");
    ASSERT_EQ(programs.started.size(), 1u);
    EXPECT_EQ(programs.started[0],
              (Args{"zenity", "--file-selection", "--save", "--confirm-overwrite", "--filename=/home/u/shots/a b c:d e",
                    "--file-filter=PNG image file | *.png"}));

    // With more than one type a combined filter comes first, then one filter per type. The two
    // programs want different forms: zenity takes "name | patterns" in an argument of its own for
    // each filter, kdialog takes "patterns|name" lines in one single argument.
    CFileDialogRequest open = request(0, true);
    open.fileTypes.findOrInsert("cbf")->value = "Banks";
    open.fileTypes.findOrInsert("cpf")->value = "Presets";
    Args zenity, kdialog;
    {
        // The same array is passed twice on purpose: buildArguments replaces what it holds, so the
        // kdialog list must not begin with the zenity arguments.
        CStringArray a;
        CFileDialog::buildArguments("zenity", open, a);
        for (int32_t i = 0; i < a.count(); ++i) zenity.push_back(utf8(a[i]));
        CFileDialog::buildArguments("kdialog", open, a);
        for (int32_t i = 0; i < a.count(); ++i) kdialog.push_back(utf8(a[i]));
    }
    EXPECT_EQ(zenity, (Args{"zenity", "--file-selection", "--multiple", "--separator=\n",
                            "--file-filter=All supported files | *.cbf *.cpf", "--file-filter=Banks | *.cbf",
                            "--file-filter=Presets | *.cpf"}));
    EXPECT_EQ(kdialog, (Args{"kdialog", "--multiple", "--separate-output", "--getopenfilename", ".",
                             "*.cbf *.cpf|All supported files\n*.cbf|Banks\n*.cpf|Presets"}));

    // Each type under its own description, in key order; a missing
    // description shows the extension, separators in one show as blanks.
    CFileDialogRequest sounds = request(0);
    // The types are inserted out of order to show that the filters follow the keys: aif, csv,
    // flac, wav. In "Tables | text\nlines" the bar and the line break each become one blank, so
    // three blanks stand between "Tables" and "text". Left in place, they would split the filter
    // in two.
    sounds.fileTypes.findOrInsert("wav")->value = "WAVE sound files";
    sounds.fileTypes.findOrInsert("aif")->value = "AIFF sound files";
    sounds.fileTypes.findOrInsert("csv")->value = "Tables | text\nlines";
    sounds.fileTypes.findOrInsert("flac")->value = "";
    {
        CStringArray a;
        CFileDialog::buildArguments("zenity", sounds, a);
        zenity.clear();
        for (int32_t i = 0; i < a.count(); ++i) zenity.push_back(utf8(a[i]));
        CFileDialog::buildArguments("kdialog", sounds, a);
        kdialog.clear();
        for (int32_t i = 0; i < a.count(); ++i) kdialog.push_back(utf8(a[i]));
    }
    EXPECT_EQ(zenity,
              (Args{"zenity", "--file-selection", "--file-filter=All supported files | *.aif *.csv *.flac *.wav",
                    "--file-filter=AIFF sound files | *.aif", "--file-filter=Tables   text lines | *.csv",
                    "--file-filter=flac | *.flac", "--file-filter=WAVE sound files | *.wav"}));
    EXPECT_EQ(kdialog, (Args{"kdialog", "--getopenfilename", ".",
                             "*.aif *.csv *.flac *.wav|All supported files\n*.aif|AIFF sound files\n"
                             "*.csv|Tables   text lines\n*.flac|flac\n*.wav|WAVE sound files"}));
    // A folder has no filters.
    sounds.mode = 2;
    {
        CStringArray a;
        CFileDialog::buildArguments("zenity", sounds, a);
        EXPECT_EQ(a.count(), 3);
        CFileDialog::buildArguments("kdialog", sounds, a);
        // The three are the program name, --getexistingdirectory and the start folder; the file
        // types still set in the request add nothing.
        EXPECT_EQ(a.count(), 3);
    }

    // kdialog when zenity is missing.
    CScriptedProcessService kde;
    // This service knows kdialog only, so the attempt with zenity fails and the next program is
    // tried. The failed attempt does not appear in "started", which is why the list below has a
    // single entry.
    kde.script("kdialog", {"/k/f.cbf\n", 0, false});
    platform::processSetService(&kde);
    client->results.clear();
    ASSERT_EQ(takeAll(CFileDialog::instance().show(client, request(2))), "");
    loop().advance(0.2);
    EXPECT_EQ(bridge->deliver(), "");
    EXPECT_EQ(kde.started, (std::vector<Args>{{"kdialog", "--getexistingdirectory", "."}}));
    // In folder mode the whole answer is the folder, even if it looks like a file name, so "f.cbf"
    // is not split off.
    EXPECT_EQ(client->results, (std::vector<std::string>{"filename= path=/k/f.cbf"}));
}

TEST_F(WindowServicesTest, WithoutADialogProgramTheRequestFailsClearly) {
    // A service without any script has no program to start. show() itself still succeeds: the
    // failure comes up in the loop pass afterwards, goes to the log and releases the request.
    CScriptedProcessService none;
    platform::processSetService(&none);
    qeltest::CLogCapture log;
    ASSERT_EQ(takeAll(CFileDialog::instance().show(client, request(0))), "");
    loop().advance(0.2);
    EXPECT_TRUE(log.contains("No file dialog program found: install zenity or kdialog."));
    EXPECT_EQ(CFileDialog::instance().pendingCount(), 0);

    platform::processSetService(&programs);
    programs.script("zenity", {});
    // Mode 3 is outside the range 0 to 2. It is refused in the loop as well, before a program is
    // started, although zenity is available now.
    ASSERT_EQ(takeAll(CFileDialog::instance().show(client, request(3))), "");
    loop().advance(0.2);
    EXPECT_TRUE(log.contains("Invalid file dialog mode."));
    EXPECT_EQ(CFileDialog::instance().pendingCount(), 0);
    EXPECT_TRUE(programs.started.empty());
}

// The folder of a result is stored under the key and starts the next dialog.
TEST_F(WindowServicesTest, TheLastFolderIsRemembered) {
    CFileDialogRequest r = request(0);
    r.folderKey = "defpath-test-dialog";
    ASSERT_EQ(run(r, "/m/n/one.cbf\n"), "");
    programs.started.clear();
    // The second dialog answers with nothing, as its arguments are all that matters: the request
    // still says ".", and the stored "/m/n/" has to take its place.
    ASSERT_EQ(run(r, ""), "");
    ASSERT_EQ(programs.started.size(), 1u);
    EXPECT_EQ(programs.started[0], (Args{"zenity", "--file-selection", "--filename=/m/n/"}));
}

// A key with a leading "/" keeps the folder in the maker's shared store,
// under the key without the "/", and not in the product's own store.
TEST_F(WindowServicesTest, AGlobalKeyRemembersTheFolderInTheSharedStore) {
    const CString key("defpath-test-global-dialog");
    // Neither store holds the key from an earlier run.
    for (CAppData* store : {appDataGlobal(), appDataLocal()})
        ASSERT_TRUE(store->write(key, CByteBuffer(), nullptr, makeTag("adat")));
    CFileDialogRequest r = request(0, true);
    // The "/" only selects the store and is not part of the stored key, so both stores are read
    // below with the bare key.
    r.folderKey = CString("/").concat(key);
    ASSERT_EQ(run(r, "/g/h/one.cbf\n/g/h/two.cbf\n"), "");
    EXPECT_EQ(storedFolder(appDataGlobal(), key), "/g/h/");
    EXPECT_EQ(storedFolder(appDataLocal(), key), "");

    programs.started.clear();
    ASSERT_EQ(run(r, ""), "");
    ASSERT_EQ(programs.started.size(), 1u);
    EXPECT_EQ(programs.started[0],
              (Args{"zenity", "--file-selection", "--multiple", "--separator=\n", "--filename=/g/h/"}));
    // The same key without the "/" reads the product's own store.
    programs.started.clear();
    CFileDialogRequest local = request(0);
    local.folderKey = key;
    ASSERT_EQ(run(local, ""), "");
    ASSERT_EQ(programs.started.size(), 1u);
    // No --filename here means the local store had nothing under the key, although the shared
    // store holds "/g/h/" under the same name at this moment.
    EXPECT_EQ(programs.started[0], (Args{"zenity", "--file-selection"}));
}

// The remembered folders of the interface's dialogs, stored with a damaged
// content: the store moves the item aside with one log line and the dialog
// opens without a folder, also at the next request; a folder chosen then is
// remembered again.
TEST_F(WindowServicesTest, ADamagedRememberedFolderIsMovedAsideAndTheDialogOpens) {
    CFileDialog::installFolderRules();
    // A correctly encoded folder is the starting point from which the damaged contents are made.
    CByteBuffer valid;
    ASSERT_TRUE(appDataEncodeString(CString("/srv/music/"), valid));
    const std::string validContent(reinterpret_cast<const char*>(valid.data()), size_t(valid.size()));
    const char* const keys[] = {"/defpath-colors", "/defpath-spectrum", "defpath-preset", "defpath-bank"};
    for (const char* folderKey : keys) {
        SCOPED_TRACE(folderKey);
        // The same rule as in the dialog: a leading "/" picks the shared store and is cut from the
        // key. The file that gets damaged must be the one the dialog is going to read.
        CAppData* store = folderKey[0] == '/' ? appDataGlobal() : appDataLocal();
        const CString key(folderKey[0] == '/' ? folderKey + 1 : folderKey);
        CByteBuffer none;
        store->read(key, none, makeTag("adat"), false);  // chooses the store's folders
        ASSERT_EQ(none.size(), 0);
        // An item lies in the store's primary folder in a file named after its key, which lets the
        // test write damaged bytes directly. The read above has to come first, since it makes the
        // store choose that folder.
        const std::string path = utf8(store->getPrimaryFolder()) + utf8(key);
        ASSERT_EQ(path.front(), '/');
        CFileDialogRequest r = request(0);
        r.folderKey = folderKey;
        for (const qeltest::CContentDamage& damage : qeltest::contentDamages(validContent)) {
            SCOPED_TRACE(damage.name);
            // A file moved aside in the previous round is deleted first, so that finding one below
            // proves the move of this round.
            std::filesystem::remove(path + ".damaged");
            qeltest::CSettingsDamage{damage.name, qeltest::settingsFile(damage.content, makeTag("adat"))}.apply(path);

            qeltest::CLogCapture log;
            // The first request finds the damaged item and moves it aside; the second finds no
            // item at all. Hence the log line is expected once, not twice. Both dialogs are
            // cancelled with exit code 1, so no new folder is stored and the item's file stays
            // absent.
            for (int press = 0; press < 2; ++press) {
                programs.started.clear();
                EXPECT_EQ(run(r, "", 1), "");
                EXPECT_EQ(programs.started, (std::vector<Args>{{"zenity", "--file-selection"}}));
            }
            EXPECT_EQ(log.count("'" + path + "' cannot be read"), 1);
            EXPECT_TRUE(log.contains("was moved to '" + path + ".damaged'"));
            EXPECT_TRUE(std::filesystem::exists(path + ".damaged"));
            EXPECT_FALSE(std::filesystem::exists(path));
        }
        ASSERT_EQ(run(r, "/m/n/one.cbf\n"), "");
        EXPECT_EQ(storedFolder(store, key), "/m/n/");
        std::filesystem::remove(path + ".damaged");
    }
}

// A dialog still open when its requester is gone answers nobody.
TEST_F(WindowServicesTest, AnAnswerForARequesterThatIsGoneIsDropped) {
    CScriptedProcessService::CAnswer later;
    later.output = "/a/b.cbf\n";
    // A pending answer keeps the program running until finish() is called, which leaves time to
    // destroy the requester while its dialog is open.
    later.pending = true;
    programs.script("zenity", later);
    ASSERT_EQ(takeAll(CFileDialog::instance().show(client, request(0))), "");
    loop().advance(0.2);
    EXPECT_EQ(CFileDialog::instance().pendingCount(), 1);
    // Destroying the client does not close the request by itself; it ends only after the program
    // has. The pointer is cleared because the object is gone.
    client->destroy();
    client = nullptr;
    programs.finish(1);
    loop().advance(0.2);
    EXPECT_EQ(bridge->deliver(), "");
    // Closed one loop turn later.
    loop().advance(0.2);
    EXPECT_EQ(CFileDialog::instance().pendingCount(), 0);
}

// The real program service with a fake zenity on PATH: the request's
// arguments reach it one by one and its answer comes back without the loop
// ever waiting for it.
TEST_F(WindowServicesTest, AFakeDialogProgramOnThePathAnswers) {
    qeltest::CTempFolder bin("tesk-fake-dialog");
    ASSERT_TRUE(bin.valid());
    // The script writes each argument on a line of its own to zenity.args beside itself, then
    // prints two paths. It uses shell built-ins only, since PATH will hold nothing but this
    // folder. The unnamed stream closes at the end of the statement, so the script is complete
    // before it is run.
    std::ofstream(bin.file("zenity")) << "#!/bin/sh\n"
                                         "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.args\"\n"
                                         "printf '/a/b/one.cbf\\n/a/b/two.cbf\\n'\n";
    ::chmod(bin.file("zenity").c_str(), 0755);
    // PATH is replaced, not extended, so a zenity or kdialog installed on the machine cannot be
    // picked up. Setting the service to null afterwards brings the real one back.
    qeltest::CEnvScope path("PATH", bin.path().c_str());
    platform::processSetService(nullptr);

    CFileDialogRequest r = request(0, true);
    r.fileTypes.findOrInsert("cbf")->value = "Banks; \"all\" of them";
    ASSERT_EQ(takeAll(CFileDialog::instance().show(client, r)), "");
    // A real process needs real time, so the loop is polled: up to 500 turns with a pause of 10
    // ms, about five seconds at least before giving up. Each pass must return within a second,
    // which would fail if the loop waited for the program.
    for (int i = 0; i < 500 && client->results.empty(); ++i) {
        const auto before = std::chrono::steady_clock::now();
        loop().advance(0.05);
        EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
        EXPECT_EQ(bridge->deliver(), "");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(client->results, (std::vector<std::string>{"0=one.cbf 1=two.cbf count=2 path=/a/b/"}));
    std::ifstream args(bin.file("zenity.args"));
    std::string text((std::istreambuf_iterator<char>(args)), std::istreambuf_iterator<char>());
    // The separator is itself a line break, so its line is followed by an empty one. The quotes
    // and the semicolon arrive unchanged, which shows that no shell took the arguments apart.
    EXPECT_EQ(text, "--file-selection\n--multiple\n--separator=\n\n--file-filter=Banks; \"all\" of them | *.cbf\n");

    // Without either program the request fails with a clear message.
    std::remove(bin.file("zenity").c_str());
    qeltest::CLogCapture log;
    client->results.clear();
    ASSERT_EQ(takeAll(CFileDialog::instance().show(client, r)), "");
    loop().advance(0.2);
    EXPECT_TRUE(log.contains("No file dialog program found: install zenity or kdialog."));
    EXPECT_TRUE(client->results.empty());
}

// ---- snapshots

// A window of 600 x 400 pixels whose sector bitmaps show a pattern that
// tells every pixel from its neighbours, and the view "shot" at (275, 150),
// 300 x 200 pixels, across four sectors of 240 x 144.
class SnapshotTest : public WindowServicesTest {
protected:
    // The layout gives the position of the view: "l" takes 250 of the 600 pixels, "shot" sits in
    // the middle of the remaining 350, so x is 250 + (350 - 300) / 2 = 275, and "pad" puts it 150
    // down. It thus covers parts of columns 1 and 2 and of rows 1 and 2.
    void SetUp() override {
        WindowServicesTest::SetUp();
        ASSERT_TRUE(folder.valid());
        ASSERT_EQ(set(top, "width", "600"), "");
        ASSERT_EQ(set(top, "height", "400"), "");
        uiView(top, "l", {{"placement", "left"}, {"width", "250"}, {"height", "full-simple"}});
        CView* box = uiView(top, "box", {{"placement", "full"}, {"width", "full-simple"}, {"height", "full-simple"}});
        uiView(box, "pad", {{"placement", "top"}, {"width", "full-simple"}, {"height", "150"}});
        shot = uiView(box, "shot", {{"placement", "top"}, {"width", "300"}, {"height", "200"}});
        ASSERT_EQ(takeAll(top->processViewAreaUpdates()), "");
        CSectorMap* map = top->sectorMap;
        // The map is set up at the window's size, then each cell gets a bitmap filled by window
        // coordinates, not by cell coordinates. A piece copied from the wrong cell or with a wrong
        // offset therefore shows wrong values.
        map->init(top, 600, 400, 1.0);
        for (int32_t row = 0; row < map->rows; ++row) {
            for (int32_t column = 0; column < map->columns; ++column) {
                CLinearBitmap& b = map->sectorAt(column, row)->blitter;
                ASSERT_EQ(takeAll(b.create(map->cellWidth, map->cellHeight, true)), "");
                for (int32_t y = 0; y < b.height; ++y)
                    for (int32_t x = 0; x < b.width; ++x)
                        pattern(column * map->cellWidth + x, row * map->cellHeight + y,
                                b.pixels + (y * b.width + x) * 4);
            }
        }
        saver =
            static_cast<CSnapshotSaver*>(make(top, "ui:snapshot-saver", "saver", {{"source-view", "main.box.shot"}}));
    }
    // The first two bytes repeat after 251 pixels and the third holds how often they did, so x =
    // 300, y = 200 gives 49, 200, 16. Within this window y / 251 stays below 16, so the two parts
    // of the third byte do not mix. The fourth byte is constant because the saved image has three
    // bytes per pixel.
    static void pattern(int32_t x, int32_t y, uint8_t* p) {
        p[0] = uint8_t(x % 251);
        p[1] = uint8_t(y % 251);
        p[2] = uint8_t(x / 251 * 16 + y / 251);
        p[3] = 7;
    }
    // "save-snapshot", then the dialog answers with `answer`; the error text.
    std::string save(const std::string& answer, int exitCode = 0) {
        // Errors come from two places: the returned text is that of the event which captures the
        // view and opens the dialog, while saveErrors holds those raised when the dialog's answer
        // is delivered and the file is written.
        CScriptedProcessService::CAnswer a;
        a.output = answer;
        a.exitCode = exitCode;
        programs.script("zenity", a);
        programs.started.clear();
        const std::string e = takeAll(saver->runEvent("save-snapshot"));
        loop().advance(0.2);
        saveErrors = bridge->deliver();
        loop().advance(0.2);
        return e;
    }
    bool written(const char* name) const { return std::ifstream(folder.file(name)).good(); }

    qeltest::CTempFolder folder{"tesk-snapshot"};
    CView* shot = nullptr;
    CSnapshotSaver* saver = nullptr;
    std::string saveErrors;
};

TEST_F(SnapshotTest, AViewAcrossSectorsIsSavedFromItsOwnTopLeftPixel) {
    const CViewRect c = shot->area->clipRect;
    ASSERT_EQ(c.x, 275.0);
    ASSERT_EQ(c.y, 150.0);
    ASSERT_EQ(c.width, 300.0);
    ASSERT_EQ(c.height, 200.0);
    ASSERT_EQ(save(folder.path() + "/shot\n"), "");
    EXPECT_EQ(saveErrors, "");
    ASSERT_EQ(programs.started.size(), 1u);
    EXPECT_EQ(programs.started[0].back(), "--file-filter=PNG image file | *.png");
    const CImageFile& image = saver->getImage();
    ASSERT_EQ(image.width, 300);
    ASSERT_EQ(image.height, 200);
    // Rows are packed without padding: 300 pixels of 3 bytes make 900, which the index in the
    // comparison below relies on.
    ASSERT_EQ(image.rowStride, 900);
    int wrong = 0;
    for (int32_t y = 0; y < image.height; ++y) {
        for (int32_t x = 0; x < image.width; ++x) {
            uint8_t expected[4];
            pattern(275 + x, 150 + y, expected);
            if (std::memcmp(image.pixels.data() + (y * image.width + x) * 3, expected, 3) != 0) ++wrong;
        }
    }
    EXPECT_EQ(wrong, 0);
    std::ifstream file(folder.file("shot.png"), std::ios::binary);
    char signature[4] = {};
    // A PNG file starts with a byte outside ASCII followed by the letters "PNG", so the comparison
    // skips the first one.
    file.read(signature, 4);
    EXPECT_EQ(std::string(signature + 1, 3), "PNG");
}

TEST_F(SnapshotTest, CropsAreCutAtTheRightAndBottomAndStayWithinTheCells) {
    struct Case {
        const char* right;
        const char* bottom;
        int32_t width, height;
    };
    // Negative crops reach past the view: the copy ends with the captured
    // cells, columns 1 and 2 (240..479) and rows 1 and 2 (144..431).
    ASSERT_EQ(top->sectorMap->cellWidth, 240);
    ASSERT_EQ(top->sectorMap->cellHeight, 144);
    // A fractional result is cut down: 200 - 20.6 = 179.4 gives 179 rows. In the last case the
    // view starts 35 pixels into column 1 and 6 into row 1, so 480 - 35 = 445 by 288 - 6 = 282
    // pixels are left of the captured cells.
    const Case cases[] = {{"10", "0", 290, 200}, {"0", "20.6", 300, 179}, {"-1000", "-1000", 480 - 35, 288 - 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.right) + " " + c.bottom);
        ASSERT_EQ(set(saver, "crop-right", c.right), "");
        ASSERT_EQ(set(saver, "crop-bottom", c.bottom), "");
        // The dialog is cancelled, yet the image can be checked: it is captured when the event
        // runs, before the dialog answers.
        ASSERT_EQ(save("", 1), "");
        EXPECT_EQ(saver->getImage().width, c.width);
        EXPECT_EQ(saver->getImage().height, c.height);
    }

    // Crops are interface units: at a total scale of 2, 10 cuts 20 pixels.
    top->area->scale->totalScale = 2.0;
    top->area->setScale(2.0, 1.0);
    ASSERT_EQ(takeAll(top->processViewAreaUpdates()), "");
    // The window is now twice as large in pixels, so the map has to be laid out again to cover it.
    // The new cells are not given the pattern, as only the size of the image is checked from here
    // on.
    top->sectorMap->init(top, 1200, 800, 1.0);
    ASSERT_EQ(shot->area->clipRect.width, 600.0);
    ASSERT_EQ(set(saver, "crop-right", "10"), "");
    ASSERT_EQ(set(saver, "crop-bottom", "0"), "");
    ASSERT_EQ(save("", 1), "");
    EXPECT_EQ(saver->getImage().width, 580);
    EXPECT_EQ(saver->getImage().height, 400);
}

// Cancelling writes nothing; an answer that is not the saver's own dialog's
// writes nothing either, nor does an empty image.
TEST_F(SnapshotTest, OnlyTheSaversOwnDialogHasAnImageWritten) {
    // The program prints a path but ends with exit code 1; the exit code decides, and the path is
    // ignored.
    ASSERT_EQ(save(folder.path() + "/shot\n", 1), "");
    EXPECT_FALSE(written("shot.png"));

    // The event has the same attributes as a dialog's answer, but no dialog of the saver is open,
    // so it must be refused with an error.
    CAttrMap forged;
    forged.setString("path", (folder.path() + "/").c_str());
    forged.setString("filename", "forged.png");
    EXPECT_NE(takeAll(saver->runEvent("perform-png-save", &forged)).find("No save dialog"), std::string::npos);
    EXPECT_FALSE(written("forged.png"));

    ASSERT_EQ(set(shot, "width", "0"), "");
    ASSERT_EQ(takeAll(top->processViewAreaUpdates()), "");
    // An empty view does not stop the dialog from opening. The error appears only when the answer
    // is delivered, hence the check of saveErrors and not of the returned text.
    ASSERT_EQ(save(folder.path() + "/empty\n"), "");
    EXPECT_NE(saveErrors.find("nothing to save"), std::string::npos);
    EXPECT_FALSE(written("empty.png"));
}

TEST_F(SnapshotTest, ASourceViewThatIsNotThereIsAnError) {
    // A successful save comes first so that the saver holds an image. The failed one must then
    // leave a width of 0, not the picture from before.
    ASSERT_EQ(save(folder.path() + "/a\n"), "");
    ASSERT_TRUE(written("a.png"));
    ASSERT_EQ(set(saver, "source-view", "main.nowhere"), "");
    qeltest::CLogCapture log;
    EXPECT_NE(save(folder.path() + "/b\n").find("Source view not found."), std::string::npos);
    EXPECT_TRUE(programs.started.empty());
    EXPECT_FALSE(written("b.png"));
    EXPECT_EQ(saver->getImage().width, 0);
}

// ---- URLs

// The address reaches xdg-open as one argument, blanks as "%20", every
// other character (the shell's included) unchanged.
TEST_F(WindowServicesTest, TheURLOpenerHandsTheAddressOnAsOneArgument) {
    struct Case {
        const char* url;
        const char* opened;  // null: not opened
    };
    // Schemes are compared without regard to case, and the address keeps its spelling. "file:" is
    // refused, and so is "-h", which the program would read as an option.
    const Case cases[] = {
        {"https://example.com/a b&c d", "https://example.com/a%20b&c%20d"},
        {"http://x.org/?q=$(ls);x|y", "http://x.org/?q=$(ls);x|y"},
        {"HTTPS://EXAMPLE.COM", "HTTPS://EXAMPLE.COM"},
        {"mailto:someone@example.com?subject=a b", "mailto:someone@example.com?subject=a%20b"},
        {"file:///etc/passwd", nullptr},
        {"-h", nullptr},
        {"", nullptr},
    };
    CObject* opener = make(root, "ui:url-opener", "url-opener");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        programs.started.clear();
        ASSERT_EQ(set(opener, "url", c.url), "");
        qeltest::CLogCapture log;
        // A refused address is not an error of the event; the log line alone tells of it. The
        // capture is created anew for each case, so a line from an earlier address cannot satisfy
        // the check.
        EXPECT_EQ(takeAll(opener->runEvent("open-url")), "");
        if (c.opened) {
            EXPECT_EQ(programs.started, (std::vector<Args>{{"xdg-open", c.opened}}));
        } else {
            EXPECT_TRUE(programs.started.empty());
            EXPECT_TRUE(log.contains("Not opened"));
        }
    }
}

TEST_F(WindowServicesTest, AMissingURLProgramIsLogged) {
    // With no program scripted, starting xdg-open fails. The address itself is acceptable, so the
    // message must come from the start and not from the check of the address.
    CScriptedProcessService none;
    platform::processSetService(&none);
    CObject* opener = make(root, "ui:url-opener", "url-opener", {{"url", "https://example.com"}});
    qeltest::CLogCapture log;
    EXPECT_EQ(takeAll(opener->runEvent("open-url")), "");
    EXPECT_TRUE(log.contains("Unable to start xdg-open"));
}

}  // namespace
