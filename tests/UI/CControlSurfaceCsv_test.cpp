// Control-point CSV files of the control surface: both layouts read and
// written through the current layer's parameters, edge rows, skipped rows,
// the row limit, one undo step per load and the error commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ControlSurfaceCsvFixture.h"
#include "platform/Process.h"
#include "support/LogCapture.h"
#include "support/TempFolder.h"

using namespace surfacetest;

namespace {

using ControlSurfaceCsvTest = CCsvSurfaceFixture;

TEST_F(ControlSurfaceCsvTest, LayoutOneAlwaysSpansTwentyHertzToTwentyKilohertz) {
    struct Case {
        const char* name;
        const char* text;
        Points points;
    };
    const Case cases[] = {
        {"empty", "", {{20, 0}, {20000, 0}}},
        {"low edge snapped", "19.995;-3\r\n1000;2\r\n", {{20, -3}, {1000, 2}, {20000, 0}}},
        // 19.95 is no low edge: the added edge row replaces it.
        {"below the edge test", "19.95;-3\n1000,2\n", {{20, 0}, {1000, 2}, {20000, 0}}},
        {"closer than 0.1 Hz", "1000;1\n1000.05;2\n", {{20, 0}, {1000.05, 2}, {20000, 0}}},
        {"unparsed and outside", "abc;5\n15;1\n25000;1\n20000.05;7\n300\n", {{20, 0}, {20000, 7}}},
        {"ascending whatever the file order", "5000;5\n100;1\n", {{20, 0}, {100, 1}, {5000, 5}, {20000, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(curve(), nullptr);
        ASSERT_EQ(perform("perform-csv-load", write("l1.csv", c.text)), nullptr);
        const Points got = xyPoints();
        // Fatal on purpose: the loop below indexes the expected points by the loaded count.
        ASSERT_EQ(got.size(), c.points.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_NEAR(got[i].first, c.points[i].first, 1e-9) << i;
            EXPECT_NEAR(got[i].second, c.points[i].second, 1e-9) << i;
        }
        EXPECT_EQ(history().back(), "CSV file load (Front)");
        // The next case makes a new curve, so the old surface is destroyed and drained first.
        s->destroy();
        drain();
    }
}

TEST_F(ControlSurfaceCsvTest, ALoadSwitchesFreeformDrawingOffInAStepOfItsOwn) {
    CTestLayer* l = curve();
    ASSERT_NE(l, nullptr);
    // Freeform drawing is switched on through the surface's own call, so the load finds the state
    // a user would leave behind. The step count is taken after this, which keeps the switch-on out
    // of the comparison.
    ASSERT_EQ(takeAll(s->toggleFreeformDrawing(l->index, true)), "");
    drain();
    ASSERT_TRUE(s->getLayer(l->index)->freeformOn);
    const size_t steps = history().size();
    ASSERT_EQ(perform("perform-csv-load", write("ff.csv", "1000;2\n")), nullptr);
    EXPECT_FALSE(s->getLayer(l->index)->freeformOn);
    // Two steps: one for switching freeform off, then the load, which must be the newest.
    EXPECT_EQ(history().size(), steps + 2);
    EXPECT_EQ(history().back(), "CSV file load (Front)");
    const Points got = xyPoints();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_NEAR(got[1].first, 1000.0, 1e-9);
    EXPECT_NEAR(got[1].second, 2.0, 1e-9);
}

// A curve without a count parameter: the loaded rows replace every element.
TEST_F(ControlSurfaceCsvTest, LayoutOneReplacesACurveWithoutACount) {
    // Bound to one parameter that holds both coordinates, with value 0 as x and value 1 as y.
    ASSERT_NE(csvLayer("1", {{"xy", "xy"}}), nullptr);
    auto* bridge = static_cast<CParamBridge*>(ui->findChild("xy-bridge"));
    ASSERT_EQ(bridge->getElementCount(0), 4);
    ASSERT_EQ(perform("perform-csv-load", write("c.csv", "500;2\n")), nullptr);
    // With no count to write, the number of elements itself changes from 4 to 3: the loaded row
    // plus the two added edges.
    ASSERT_EQ(bridge->getElementCount(0), 3);
    const double want[][2] = {{20, 0}, {500, 2}, {20000, 0}};
    for (int32_t i = 0; i < 3; ++i) {
        EXPECT_NEAR(audio("xy", i, 0), want[i][0], 1e-9) << i;
        EXPECT_NEAR(audio("xy", i, 1), want[i][1], 1e-9) << i;
    }
}

// Three of the seven rows survive. Dropped are the one with an unreadable y, the one with two
// cells, and those at 10 and 96000.5, which lie outside the accepted range; 50000 is inside it,
// unlike in layout one. The kept rows end up ascending although the file starts with the highest.
TEST_F(ControlSurfaceCsvTest, LayoutTwoReadsBandsAndSkipsBadRows) {
    CTestLayer* l = bands();
    ASSERT_NE(l, nullptr);
    const size_t steps = history().size();
    ASSERT_EQ(perform("perform-csv-load", write("l2.csv",
                                                "50000;0;1\n"
                                                "100;x;1\n"
                                                "200;3;2;0.75;Hi-shelf\n"
                                                "300,-4,2,zz\n"
                                                "10;1;1\n"
                                                "400;1\n"
                                                "96000.5;1;1\n")),
              nullptr);
    ASSERT_EQ(audio("count", 0), 3);
    const struct {
        double x, y, bw, dyn, mode;
    } want[] = {{200, 3, 2, 0.75, 3}, {300, -4, 2, 0, 1}, {50000, 0, 1, 0.25, 1}};
    // Optional cells differ by how they fail: an absent fourth cell ends as 0.25, while the
    // unreadable "zz" ends as 0. Without a fifth cell the mode is 1; "Hi-shelf" gives 3.
    for (int32_t i = 0; i < 3; ++i) {
        EXPECT_NEAR(audio("x", i), want[i].x, 1e-9) << i;
        EXPECT_NEAR(audio("y", i), want[i].y, 1e-9) << i;
        EXPECT_NEAR(audio("bw", i), want[i].bw, 1e-9) << i;
        EXPECT_NEAR(audio("dyn", i), want[i].dyn, 1e-9) << i;
        EXPECT_EQ(audio("mode", i), want[i].mode) << i;
    }
    // One undo step for the whole load.
    ASSERT_EQ(history().size(), steps + 1);
    EXPECT_EQ(history().back(), "CSV file load (Front)");
    // The layer's own points have followed the parameters, not just the parameters themselves.
    EXPECT_EQ(l->data()->pointCount, 3);
}

TEST_F(ControlSurfaceCsvTest, RowsBeyondTheLayersMaximumAreDroppedAndLogged) {
    ASSERT_NE(bands(), nullptr);
    qeltest::CLogCapture log;
    // Six shuffled rows meet a maximum of four. The points kept are 100 to 400, so the rows are
    // sorted before the surplus is cut; cutting in file order would have kept 600 and 500.
    ASSERT_EQ(perform("perform-csv-load", write("many.csv", "600;0;1\n100;0;1\n500;0;1\n200;0;1\n400;0;1\n300;0;1\n")),
              nullptr);
    ASSERT_EQ(audio("count", 0), 4);
    for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(audio("x", i), 100 * (i + 1)) << i;
    // One log line carries the total, not one line for each dropped row.
    EXPECT_EQ(log.count("rows dropped beyond the layer's maximum point count: 2"), 1);
}

TEST_F(ControlSurfaceCsvTest, NothingIsReadWithoutALayoutOrALayer) {
    // None of these selects a layout. The load must then leave both the parameters and the undo
    // history alone, and the save must not even create a file.
    for (const char* format : {"0", "3", "x"}) {
        ASSERT_NE(bands(format), nullptr);
        const size_t steps = history().size();
        ASSERT_EQ(perform("perform-csv-load", write("f.csv", "100;1;1\n")), nullptr);
        EXPECT_EQ(audio("count", 0), 2) << format;
        EXPECT_EQ(history().size(), steps) << format;
        ASSERT_EQ(perform("perform-csv-save", "out.csv"), nullptr);
        EXPECT_FALSE(std::ifstream(folder.file("out.csv")).good()) << format;
        s->destroy();
        drain();
    }
    ASSERT_NE(bands(), nullptr);
    // The layout is usable this time, but the current layer index refers to no layer.
    s->currentLayer = 1;
    ASSERT_EQ(perform("perform-csv-load", write("f.csv", "100;1;1\n")), nullptr);
    EXPECT_EQ(audio("count", 0), 2);
    ASSERT_EQ(perform("perform-csv-save", "out.csv"), nullptr);
    EXPECT_FALSE(std::ifstream(folder.file("out.csv")).good());
}

TEST_F(ControlSurfaceCsvTest, AnUnreadableFileRunsTheLoadErrorCommands) {
    ASSERT_NE(bands(), nullptr);
    // The command itself returns no error. The failure is visible through the load error commands,
    // whose effect flagged() reads, and the existing points stay as they were.
    ASSERT_EQ(perform("perform-csv-load", "missing.csv"), nullptr);
    EXPECT_TRUE(flagged("error-csv-load"));
    EXPECT_FALSE(flagged("error-csv-save"));
    EXPECT_EQ(audio("count", 0), 2);
    EXPECT_EQ(audio("x", 0), 3000);
}

TEST_F(ControlSurfaceCsvTest, SavedRowsAscendAndReadBack) {
    ASSERT_NE(bands(), nullptr);
    // Raises the count from 2, so that three rows are saved. Element 0 holds x 3000, so the
    // ascending file shows that saving sorts by x rather than by element.
    setValue("count", 3);
    ASSERT_EQ(perform("perform-csv-save", "bands.csv"), nullptr);
    EXPECT_EQ(read(folder.file("bands.csv")),
              "1000.00;1.00;1.00;0.25;Peaking\r\n"
              "2000.00;2.00;1.00;0.25;Lo-shelf\r\n"
              "3000.00;3.00;1.00;0.25;Hi-shelf\r\n");
    EXPECT_FALSE(flagged("error-csv-save"));
    // Read back into other values, the saved points return.
    ASSERT_EQ(perform("perform-csv-load", write("other.csv", "50;5;5;1;Off\n")), nullptr);
    ASSERT_EQ(audio("count", 0), 1);
    ASSERT_EQ(perform("perform-csv-load", "bands.csv"), nullptr);
    ASSERT_EQ(audio("count", 0), 3);
    for (int32_t i = 0; i < 3; ++i) {
        // Element 0 is now 1000 where it was 3000 before: reading back restores the points, not
        // their former element order.
        EXPECT_EQ(audio("x", i), 1000 * (i + 1)) << i;
        EXPECT_EQ(audio("mode", i), i + 1) << i;
    }
}

TEST_F(ControlSurfaceCsvTest, LayoutOneSavesTheXyValuesAndMissingCellsStayEmpty) {
    ASSERT_NE(curve(), nullptr);
    setValue("count", 3);
    ASSERT_EQ(perform("perform-csv-save", "curve.csv"), nullptr);
    EXPECT_EQ(read(folder.file("curve.csv")), "1000.00;1.00\r\n2000.00;2.00\r\n3000.00;3.00\r\n");
    s->destroy();
    drain();
    // Without y and bw the cells before a later filled one are empty.
    ASSERT_NE(csvLayer("2", {{"count", "count"}, {"x", "x"}, {"dyn", "dyn"}}), nullptr);
    ASSERT_EQ(perform("perform-csv-save", "gaps.csv"), nullptr);
    // Empty cells keep dyn in the fourth column, where the reader expects it. The absent mode
    // comes last and leaves no trailing separator.
    EXPECT_EQ(read(folder.file("gaps.csv")), "1000.00;;;0.25\r\n2000.00;;;0.25\r\n3000.00;;;0.25\r\n");
}

TEST_F(ControlSurfaceCsvTest, AFileThatCannotBeWrittenRunsTheSaveErrorCommands) {
    ASSERT_NE(bands(), nullptr);
    // The folder does not exist, so the file cannot be opened. As with loading, the command
    // returns no error and the matching error commands run instead.
    ASSERT_EQ(perform("perform-csv-save", "x.csv", folder.path() + "/no-such-folder/"), nullptr);
    EXPECT_TRUE(flagged("error-csv-save"));
    EXPECT_FALSE(flagged("error-csv-load"));
}

// The dialogs' answers come back as "perform-csv-load" / "perform-csv-save".
TEST_F(ControlSurfaceCsvTest, DialogAnswersReadAndWriteTheChosenFile) {
    platform::CScriptedProcessService programs;
    platform::processSetService(&programs);
    // Resets the process service even when an assertion leaves the test early. Declared after
    // programs, it is destroyed first, so the service is never left pointing at a dead object.
    struct CRestore {
        ~CRestore() { platform::processSetService(nullptr); }
    } restore;
    ASSERT_NE(bands(), nullptr);
    // Scripts the dialog's reply as the chosen path followed by a line break, which has to be
    // stripped before the path is used. It must be called before the event that opens the dialog.
    const auto answer = [&](const std::string& path) {
        platform::CScriptedProcessService::CAnswer a;
        a.output = path + "\n";
        programs.script("zenity", a);
    };
    answer(folder.file(write("in.csv", "700;1;1\n")));
    ASSERT_EQ(s->runEvent(CString("csv-load")), nullptr);
    // Several passes, because the reply has to travel from the process back to the surface and
    // then through the load command.
    for (int i = 0; i < 10; ++i) drain();
    ASSERT_EQ(programs.started.size(), 1u);
    const std::vector<std::string>& args = programs.started[0];
    EXPECT_NE(std::find(args.begin(), args.end(), "--file-filter=Comma-separated values file | *.csv"), args.end());
    EXPECT_EQ(audio("count", 0), 1);
    EXPECT_EQ(audio("x", 0), 700);
    answer(folder.file("out.csv"));
    ASSERT_EQ(s->runEvent(CString("csv-save")), nullptr);
    for (int i = 0; i < 10; ++i) drain();
    EXPECT_EQ(read(folder.file("out.csv")), "700.00;1.00;1.00;0.25;Peaking\r\n");
    // Without a layout the dialog still opens; its answer reads nothing.
    s->destroy();
    ASSERT_NE(bands("0"), nullptr);
    answer(folder.file(write("in.csv", "900;1;1\n800;1;1\n")));
    ASSERT_EQ(s->runEvent(CString("csv-load")), nullptr);
    for (int i = 0; i < 10; ++i) drain();
    // The third start proves that the dialog opened. The values are still those of the first load,
    // since the parameters outlive the surface that was destroyed.
    EXPECT_EQ(programs.started.size(), 3u);
    EXPECT_EQ(audio("count", 0), 1);
    EXPECT_EQ(audio("x", 0), 700);
}

}  // namespace
