// Services of the windows that start helper programs, on the scripted
// program service: file dialogs answering with events and remembering
// folders, and the URL opener.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "UI/CFileDialog.h"
#include "UI/CURLOpener.h"
#include "ViewTestUtil.h"
#include "platform/Process.h"
#include "support/LogCapture.h"

using namespace viewtest;
using platform::CScriptedProcessService;

namespace {

using Args = std::vector<std::string>;

// "test:dialog-client": records the result events sent under its own name
// ("on-file"), one line of its attributes in name order.
class CDialogClient : public CObject {
public:
    CErrorTrace* init() override {
        if (CErrorTrace* e = CObject::init()) return e;
        listenObject(getFullName(), CString("on-file"), CString("record"));
        return nullptr;
    }
    CErrorTrace* onRecord(CAttrMap* a) {
        std::string line;
        for (const auto& node : *a) {
            const std::string key = utf8(node.key);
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

class WindowServicesTest : public UIViewTreeTest {
protected:
    static void SetUpTestSuite() { installSuiteLoop(); }
    static void TearDownTestSuite() { removeSuiteLoop(); }

    void SetUp() override {
        UIViewTreeTest::SetUp();
        static bool registered = [] {
            static const CClassIdEntry table[] = {
                {"test:dialog-client", createObjectOf<CDialogClient>, CDialogClient::registerHandlers},
                {nullptr, nullptr, nullptr},
            };
            EXPECT_EQ(takeAll(registerClassTable(table)), "");
            return true;
        }();
        (void)registered;
        bridge = new CQueueBridge(root);
        root->setEventBridge(bridge, platform::threadSelf());
        platform::processSetService(&programs);
        programs.script("xdg-open", {});
        client = static_cast<CDialogClient*>(make(root, "test:dialog-client", "client"));
    }
    void TearDown() override {
        // Requests a test left open go with the loop's passes.
        loop().advance(1.0);
        platform::processSetService(nullptr);
        UIViewTreeTest::TearDown();
    }
    static platform::CMainLoop& loop() { return *suiteLoop().loop; }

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
    CFileDialogRequest png = request(1);
    png.fileTypes.findOrInsert("png")->value = "PNG image file";
    CFileDialogRequest banks = request(0, true);
    banks.fileTypes.findOrInsert("cbf")->value = "Compressed bank files";
    struct Case {
        const char* what;
        CFileDialogRequest r;
        std::string answer;
        int exitCode;
        std::vector<std::string> results;
    };
    const Case cases[] = {
        {"several files", banks, "/a/b/one.cbf\n/a/b/two.cbf\n", 0, {"0=one.cbf 1=two.cbf count=2 path=/a/b/"}},
        {"one of several", banks, "/a/b/one.cbf\n", 0, {"0=one.cbf count=1 path=/a/b/"}},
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
        EXPECT_EQ(CFileDialog::instance().pendingCount(), 0);
    }
}

TEST_F(WindowServicesTest, DialogProgramsGetTheRequestAsArguments) {
    CFileDialogRequest save = request(1);
    save.folder = "/home/u/shots";
    save.fileName = "a/b?c:d|e";
    save.fileTypes.findOrInsert("png")->value = "PNG image file";
    ASSERT_EQ(run(save, ""), "");
    ASSERT_EQ(programs.started.size(), 1u);
    EXPECT_EQ(programs.started[0],
              (Args{"zenity", "--file-selection", "--save", "--confirm-overwrite", "--filename=/home/u/shots/a b c:d e",
                    "--file-filter=PNG image file | *.png"}));

    CFileDialogRequest open = request(0, true);
    open.fileTypes.findOrInsert("cbf")->value = "Banks";
    open.fileTypes.findOrInsert("cpf")->value = "Presets";
    Args zenity, kdialog;
    {
        CStringArray a;
        CFileDialog::buildArguments("zenity", open, a);
        for (int32_t i = 0; i < a.count(); ++i) zenity.push_back(utf8(a[i]));
        CFileDialog::buildArguments("kdialog", open, a);
        for (int32_t i = 0; i < a.count(); ++i) kdialog.push_back(utf8(a[i]));
    }
    EXPECT_EQ(zenity, (Args{"zenity", "--file-selection", "--multiple", "--separator=\n",
                            "--file-filter=Banks | *.cbf *.cpf"}));
    EXPECT_EQ(kdialog,
              (Args{"kdialog", "--multiple", "--separate-output", "--getopenfilename", ".", "*.cbf *.cpf|Banks"}));

    // kdialog when zenity is missing.
    CScriptedProcessService kde;
    kde.script("kdialog", {"/k/f.cbf\n", 0, false});
    platform::processSetService(&kde);
    client->results.clear();
    ASSERT_EQ(takeAll(CFileDialog::instance().show(client, request(2))), "");
    loop().advance(0.2);
    EXPECT_EQ(bridge->deliver(), "");
    EXPECT_EQ(kde.started, (std::vector<Args>{{"kdialog", "--getexistingdirectory", "."}}));
    EXPECT_EQ(client->results, (std::vector<std::string>{"filename= path=/k/f.cbf"}));
}

TEST_F(WindowServicesTest, WithoutADialogProgramTheRequestFailsClearly) {
    CScriptedProcessService none;
    platform::processSetService(&none);
    qeltest::CLogCapture log;
    ASSERT_EQ(takeAll(CFileDialog::instance().show(client, request(0))), "");
    loop().advance(0.2);
    EXPECT_TRUE(log.contains("neither zenity nor kdialog is installed"));
    EXPECT_EQ(CFileDialog::instance().pendingCount(), 0);

    platform::processSetService(&programs);
    programs.script("zenity", {});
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
    ASSERT_EQ(run(r, ""), "");
    ASSERT_EQ(programs.started.size(), 1u);
    EXPECT_EQ(programs.started[0], (Args{"zenity", "--file-selection", "--filename=/m/n/"}));
}

// A dialog still open when its requester is gone answers nobody.
TEST_F(WindowServicesTest, AnAnswerForARequesterThatIsGoneIsDropped) {
    CScriptedProcessService::CAnswer later;
    later.output = "/a/b.cbf\n";
    later.pending = true;
    programs.script("zenity", later);
    ASSERT_EQ(takeAll(CFileDialog::instance().show(client, request(0))), "");
    loop().advance(0.2);
    EXPECT_EQ(CFileDialog::instance().pendingCount(), 1);
    client->destroy();
    client = nullptr;
    programs.finish(1);
    loop().advance(0.2);
    EXPECT_EQ(bridge->deliver(), "");
    // Closed one loop turn later.
    loop().advance(0.2);
    EXPECT_EQ(CFileDialog::instance().pendingCount(), 0);
}

// ---- URLs

// The address reaches xdg-open as one argument, blanks as "%20", every
// other character (the shell's included) unchanged.
TEST_F(WindowServicesTest, TheURLOpenerHandsTheAddressOnAsOneArgument) {
    struct Case {
        const char* url;
        const char* opened;  // null: not opened
    };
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
        EXPECT_EQ(takeAll(opener->runEvent("open-url")), "");
        if (c.opened) {
            EXPECT_EQ(programs.started, (std::vector<Args>{{"xdg-open", c.opened}}));
        } else {
            EXPECT_TRUE(programs.started.empty());
            EXPECT_TRUE(log.contains("Not opened"));
        }
    }
}

TEST_F(WindowServicesTest, AMissingURLProgramIsLoggedOnly) {
    CScriptedProcessService none;
    platform::processSetService(&none);
    CObject* opener = make(root, "ui:url-opener", "url-opener", {{"url", "https://example.com"}});
    qeltest::CLogCapture log;
    EXPECT_EQ(takeAll(opener->runEvent("open-url")), "");
    EXPECT_TRUE(log.contains("Unable to start xdg-open"));
}

}  // namespace
