// The last-check-date view: the date of a C-library time text, the title
// from its template, the stored date shared by views, and a check that asks
// the URL opener to open the page and stores today's date.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "Audio/SharedDescription.h"
#include "Core/CAppData.h"
#include "FontTestUtil.h"
#include "UI/Controls/CLastCheckDate.h"
#include "UI/ViewTestUtil.h"
#include "support/LogCapture.h"

extern const unsigned char tesk_desc_title_views_test[];

using namespace viewtest;

namespace {

// Posted events wait in a queue that the tests read and never deliver, so
// that no page is opened.
class LastCheckDateTest : public UIViewTreeTest {
protected:
    // The fonts are ensured before the base set-up builds the views, and the bridge comes after it
    // because it needs `root`. Storing an empty date last makes a test start without a date that
    // an earlier one stored.
    void SetUp() override {
        fonttest::ensureTestFonts();
        UIViewTreeTest::SetUp();
        bridge = new CQueueBridge(root);
        root->setEventBridge(bridge, platform::threadSelf());
        audiotest::loadDescription(root, tesk_desc_title_views_test);
        store(CString());
    }
    static void store(const CString& date) {
        appDataWriteString(appDataLocal(), CString(CLastCheckDate::kDateKey), date, nullptr);
    }
    static std::string stored() {
        return utf8(appDataReadString(appDataLocal(), CString(CLastCheckDate::kDateKey), CString("none")));
    }
    // The cast gives null when the tag makes an object of another class, so the tests assert the
    // result before using it.
    CLastCheckDate* view(const char* name, const char* tag = "test:last-check-date", Attrs attrs = {}) {
        return dynamic_cast<CLastCheckDate*>(make(top, tag, name, attrs));
    }

    CQueueBridge* bridge = nullptr;
};

}  // namespace

TEST(LastCheckDateText, TheDateIsMonthDayAndYear) {
    struct Case {
        const char* time;
        const char* date;
    };
    // A date needs exactly five fields: the texts with four and with six give "". The day is
    // printed without its padding, so both " 9" and "01" lose their first character.
    const Case cases[] = {
        {"Wed Jun  9 04:26:40 1993\n", "Jun 9, 1993"}, {"Tue Dec 15 10:22:08 2026\n", "Dec 15, 2026"},
        {"Sat Jan 01 00:00:00 2000\n", "Jan 1, 2000"}, {"Wed Jun 9 04:26:40\n", ""},
        {"Wed Jun 9 04:26:40 1993 extra\n", ""},       {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(utf8(CLastCheckDate::dateOfTimeText(CString(c.time))), c.date) << c.time;
}

TEST_F(LastCheckDateTest, NoStoredDateShowsNothing) {
    CLastCheckDate* v = view("date");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(utf8(v->titleTemplate), "(last checked on %date%)");
    EXPECT_EQ(text(v, "title"), "");
}

TEST_F(LastCheckDateTest, TheTemplateShowsTheStoredDateLiterally) {
    struct Case {
        const char* title;
        const char* stored;
        const char* shown;
    };
    // Placeholders are replaced wherever they occur in the template, but the inserted date is not
    // scanned again: a stored "%date%" and the braces come out unchanged.
    const Case cases[] = {
        {"(last checked on %date%)", "Jun 9, 1993", "(last checked on Jun 9, 1993)"},
        {"%date% and %date%", "Jun 9, 1993", "Jun 9, 1993 and Jun 9, 1993"},
        {"checked", "Jun 9, 1993", "checked"},
        {"on %date%", "yesterday %date% {*/^ title}", "on yesterday %date% {*/^ title}"},
    };
    int n = 0;
    for (const Case& c : cases) {
        store(CString(c.stored));
        // Views of earlier rounds stay under `top`, so the rounds use the names "date0" to
        // "date3". The date is stored before the view is made because a view reads it during its
        // set-up.
        const std::string name = "date" + std::to_string(n++);
        CLastCheckDate* v = view(name.c_str(), "test:last-check-date", {{"title", c.title}});
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(text(v, "title"), c.shown) << c.title;
    }
}

TEST_F(LastCheckDateTest, ACheckOpensThePageAndStoresToday) {
    CLastCheckDate* v = view("date");
    // Made before the check, so that it has already read the empty date.
    CLastCheckDate* other = view("other", "test:last-check-date-bare");
    ASSERT_NE(v, nullptr);
    ASSERT_NE(other, nullptr);
    // Drops whatever the set-up posted, so the count below covers the check alone.
    bridge->posted.clear();
    ASSERT_EQ(takeAll(v->runEvent("check")), "");

    ASSERT_EQ(bridge->posted.size(), 1u);
    const CAttrMap& event = bridge->posted[0];
    EXPECT_EQ(utf8(event.getString("listener-proc")), "open-url");
    EXPECT_EQ(utf8(event.getString("listener")), utf8(v->getFullName()) + ".url-opener");
    EXPECT_EQ(utf8(event.getString("sender")), utf8(v->getFullName()));

    const std::time_t now = std::time(nullptr);
    // std::ctime pads a one-digit day with a space and ends with a newline; going through
    // dateOfTimeText gives the same form as the stored date, without a double space.
    const std::string today = utf8(CLastCheckDate::dateOfTimeText(CString(std::ctime(&now))));
    ASSERT_FALSE(today.empty());
    EXPECT_EQ(today.find("  "), std::string::npos);
    EXPECT_EQ(stored(), today);
    EXPECT_EQ(text(v, "title"), "(last checked on " + today + ")");

    // Another view shows it after its own set-up only.
    EXPECT_EQ(text(other, "title"), "");
    CLastCheckDate* later = view("later", "test:last-check-date-bare");
    ASSERT_NE(later, nullptr);
    // The bare view shows the date alone, without the words of the default template.
    EXPECT_EQ(text(later, "title"), today);
}

TEST_F(LastCheckDateTest, WithoutAnOpenerTheDateIsStillStored) {
    // The capture has to exist before the check that logs the message.
    qeltest::CLogCapture log;
    CLastCheckDate* v = view("date", "test:last-check-date-bare");
    ASSERT_NE(v, nullptr);
    bridge->posted.clear();
    ASSERT_EQ(takeAll(v->runEvent("check")), "");
    // Without a "url-opener" child nothing is posted and the null pointer is logged, yet the event
    // returns no error and goes on to store the date.
    EXPECT_TRUE(bridge->posted.empty());
    EXPECT_TRUE(log.contains("NULL pointer usage detected!"));
    // SetUp stored an empty date, so a non-empty one comes from this check.
    EXPECT_NE(stored(), "");
    EXPECT_EQ(text(v, "title"), stored());
}
