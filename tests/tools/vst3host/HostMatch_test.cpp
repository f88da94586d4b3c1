// Spectrum matching from the mouse: a snapshot of the live spectrum as
// 'Apply To', the same spectrum with a bump loaded from a CSV file as
// 'Reference', then "Match" in the static spectrum editor writes the EQ
// curve, which the curve editor draws over the spectra (checked against a
// reference picture at pixel scales 1 and 2); "Mask" only checks the marks.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "HostAnalyse.h"
#include "HostCommands.h"
#include "HostInput.h"
#include "HostRig.h"
#include "HostTestUtil.h"
#include "PictureTestUtil.h"
#include "Signal.h"
#include "UI/CFilterResponse.h"
#include "UI/CParamBridge.h"
#include "UI/CUIParam.h"
#include "UI/CViewArea.h"
#include "UI/CWindowRenderer.h"
#include "UI/Controls/CGraph.h"
#include "UI/Controls/CRuler.h"
#include "UI/Controls/CSpectrum.h"
#include "UI/Controls/CSpectrumContainer.h"
#include "UI/Controls/CWinErrorMessage.h"
#include "platform/Process.h"
#include "support/ErrorText.h"
#include "support/Utf8.h"

using namespace qel;
using namespace qel::host;
using qeltest::takeMessage;

namespace {

const char* const kMatchStaticButton = "ui.main-window.c.spec-container.caption-bar.static-editor";
const std::string kEditor = std::string(kMatchStaticButton) + ".popup-*";
const std::string kMatchGraphArea = "ui.main-window.c.spec-container.eq-parametric.main-container";
const std::string kMatchCurveEditor = kMatchGraphArea + ".cs-container";
const char* const kGainRuler = "ui.main-window.c.spec-container.eq-parametric.ruler-gain";

std::string in(const std::string& base, const char* rest) { return base + "." + rest; }

// The bump the reference adds to the snapshot: 6 dB at 1 kHz, an octave wide.
double bumpDb(double f) {
    const double octaves = std::log2(f / 1000.0);
    return 6.0 * std::exp(-0.5 * octaves * octaves);
}

// The bump less its mean over the 30 match points from 20 Hz to 20 kHz.
double matchedBumpDb(double f) {
    double mean = 0.0;
    for (int k = 0; k < 30; ++k) mean += bumpDb(20.0 * std::pow(1000.0, k / 29.0));
    return bumpDb(f) - mean / 30.0;
}

// The CSV table of a saved spectrum with the bump added to every level.
bool addBump(const std::string& path) {
    std::ifstream file(path);
    std::ostringstream out;
    std::string line;
    int rows = 0;
    while (std::getline(file, line)) {
        const size_t cut = line.find(';');
        char* end = nullptr;
        const double f = cut == std::string::npos ? 0.0 : std::strtod(line.c_str(), &end);
        if (cut != std::string::npos && end == line.c_str() + cut && line.find(';', cut + 1) == std::string::npos) {
            const double level = std::strtod(line.c_str() + cut + 1, nullptr);
            char text[64];
            std::snprintf(text, sizeof text, "%.2f;%.2f", f, level + bumpDb(std::max(f, 1.0)));
            line = text;
            ++rows;
        }
        out << line << "\n";
    }
    file.close();
    std::ofstream(path) << out.str();
    return rows > 100;
}

// One instance with its editor open, a second of the default signal played.
class HostMatch : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(takeMessage(startHostApplication()), ""); }

    void SetUp() override {
        ASSERT_EQ(takeMessage(rig.openPlugin()), "");
        double ms = 0.0;
        ASSERT_EQ(takeMessage(rig.openView(&ms)), "");
        int64_t frames = 0;
        ASSERT_EQ(takeMessage(rig.feedAudio(makeDefaultSignal(48000.0, 48000), 512, 1.0 / 40.0, &frames)), "");
    }

    std::string replay(const std::string& script) { return takeMessage(input.runScript(script)); }
    CObject* find(const std::string& path) const { return findInputObject(rig.renderer(), path); }

    // The error window of the static editor: title and text, or "" when none.
    std::string errorShown() const {
        auto* window = dynamic_cast<CWinErrorMessage*>(find(in(kEditor, "popup-*")));
        if (!window) return "";
        return qeltest::utf8(window->getAttrString("title")) + ": " +
               qeltest::utf8(window->getAttrString("title-message"));
    }
    // The elements of the first EQ curve, each "frequency gain".
    std::string curveText() const {
        auto* p = dynamic_cast<CUIParam*>(find(in(kEditor, "ui-param-curve-eq")));
        if (!p) return "<none>";
        std::string text;
        for (int32_t i = 0; i < p->getElementCount(); ++i) {
            const CUIParamValues v = p->getValues(i);
            text += std::to_string(v[0]) + " " + std::to_string(v[1]) + ";";
        }
        return text;
    }

    CEditorRig rig;
    CInputReplayer input{rig};
};

// The drawn curve of the matched EQ curve at frequency f in dB, read from the
// response the graph draws (between its two nearest grid points).
double drawnCurveAt(CFilterResponse* r, double f) {
    const CArray<double>* curve = r->getSummaryResponse();
    if (!curve || curve->count() < 2 || r->getPointCount() < 2) return NAN;
    const double x =
        (r->getPointCount() - 1) * std::log(f / r->getLowFreq()) / std::log(r->getHighFreq() / r->getLowFreq());
    const int32_t i = int32_t(std::floor(x));
    if (i < 0 || i + 1 >= curve->count()) return NAN;
    return (*curve)[i] + (x - i) * ((*curve)[i + 1] - (*curve)[i]);
}

// The value a vertical ruler reads at a window row.
double rulerValueAt(const CRuler& ruler, const CView& ruled, double y) {
    const CRulerScale& s = ruler.scale;
    const double top = s.valueToPosition(false, true, s.maxValue), bottom = s.valueToPosition(false, true, s.minValue);
    return s.minValue + (s.maxValue - s.minValue) * (bottom - (y - ruled.area->totalRect.y)) / (bottom - top);
}

// The point of a graph's drawn summary curve at frequency f, in window
// pixels; NAN when there is none.
CPathPoint drawnPointAt(const CGraph& graph, CFilterResponse& response, double f) {
    const int32_t n = response.getPointCount();
    for (const CGraphCurve* c : graph.getCurves()) {
        if (!c->isSummary || c->isAlt || c->points.count() != n || n < 2) continue;
        const double x =
            (n - 1) * std::log(f / response.getLowFreq()) / std::log(response.getHighFreq() / response.getLowFreq());
        return c->points[int32_t(std::lround(x))];
    }
    return CPathPoint{NAN, NAN};
}

// The graph area's pixels of the main window.
std::vector<uint8_t> graphPicture(const CEditorRig& rig, CView* area, int32_t* width, int32_t* height) {
    std::vector<uint8_t> rgba;
    int32_t w = 0, h = 0;
    EXPECT_EQ(takeMessage(rig.readPicture(rgba, &w, &h)), "");
    const CViewRect& r = area->area->totalRect;
    *width = int32_t(std::lround(r.width));
    *height = int32_t(std::lround(r.height));
    return hosttest::cropRgba(rgba, w, int32_t(std::lround(r.x)), int32_t(std::lround(r.y)), *width, *height);
}

TEST_F(HostMatch, MatchDrawsTheDifferenceOfTheMarkedSpectra) {
    hosttest::TempFolder folder;
    const std::string file = folder.path() + "/reference.csv";
    platform::CScriptedProcessService dialogs;
    platform::CScriptedProcessService::CAnswer answer;
    answer.output = file + "\n";
    dialogs.script("zenity", answer);
    platform::processSetService(&dialogs);

    auto* response = dynamic_cast<CFilterResponse*>(find(in(kMatchCurveEditor, "filter-response-match")));
    auto* area = dynamic_cast<CView*>(find(kMatchGraphArea));
    ASSERT_NE(response, nullptr);
    ASSERT_NE(area, nullptr);
    ASSERT_EQ(replay(std::string("click ") + kMatchStaticButton + "\nclick " + in(kEditor, "rows.view0.line.take") +
                     "\nclick " + in(kEditor, "rows.view0.line.save") + "\nwait 10"),
              "");
    ASSERT_TRUE(addBump(file));
    const std::string neutral = curveText();
    // The level EQ curve is not drawn.
    EXPECT_TRUE(std::isnan(drawnCurveAt(response, 1000.0)) || drawnCurveAt(response, 1000.0) == 0.0);
    int32_t w = 0, h = 0;
    const std::vector<uint8_t> before = graphPicture(rig, area, &w, &h);

    ASSERT_EQ(replay("click " + in(kEditor, "rows.view1.line.load") + "\nwait 10\nclick " +
                     in(kEditor, "rows.view0.line2.apply-to") + "\nclick " + in(kEditor, "rows.view1.line2.reference") +
                     "\nclick " + in(kEditor, "rows.match.match") + "\nwait 10"),
              "");
    platform::processSetService(nullptr);
    EXPECT_EQ(errorShown(), "");
    EXPECT_NE(curveText(), neutral);
    for (double f : {300.0, 1000.0, 3000.0}) EXPECT_NEAR(drawnCurveAt(response, f), matchedBumpDb(f), 0.5) << f;

    // The gain ruler right of the graph reads the curve's gain at its
    // height, so the curve rises by what the reference adds.
    auto* ruler = dynamic_cast<CRuler*>(find(kGainRuler));
    auto* graph = dynamic_cast<CGraph*>(find(in(kMatchCurveEditor, "graph-match")));
    auto* ruled = dynamic_cast<CView*>(find(in(kMatchGraphArea, "spectrum-container")));
    ASSERT_TRUE(ruler && graph && ruled && ruled->area);
    EXPECT_FALSE(ruler->scale.labels.empty());
    for (double f : {150.0, 300.0, 600.0, 1000.0, 3000.0}) {
        const CPathPoint drawn = drawnPointAt(*graph, *response, f);
        ASSERT_FALSE(std::isnan(drawn.y)) << f;
        EXPECT_NEAR(rulerValueAt(*ruler, *ruled, drawn.y), matchedBumpDb(f), 0.3) << f;
    }

    // The curve is drawn in a colour of its own: at 600 Hz, where it lies
    // well above the spectra, its brightest pixel is far from the colour of
    // each spectrum shown.
    {
        std::vector<uint8_t> rgba;
        int32_t w = 0, h = 0;
        ASSERT_EQ(takeMessage(rig.readPicture(rgba, &w, &h)), "");
        const CPathPoint drawn = drawnPointAt(*graph, *response, 600.0);
        const int32_t x = int32_t(std::lround(drawn.x)), row = int32_t(std::lround(drawn.y));
        int32_t best = -1;
        for (int32_t y = row - 1; y <= row + 1; ++y)
            if (x >= 0 && x < w && y >= 0 && y < h) {
                const size_t i = (size_t(y) * w + x) * 4;
                if (best < 0 || rgba[i] + rgba[i + 1] + rgba[i + 2] > rgba[best] + rgba[best + 1] + rgba[best + 2])
                    best = int32_t(i);
            }
        ASSERT_GE(best, 0);
        auto* container =
            dynamic_cast<CSpectrumContainer*>(find(in(kMatchGraphArea, "spectrum-container.switched-view")));
        ASSERT_NE(container, nullptr);
        const CSpectrum* shown[] = {container->getMainSlot().primaryView, container->getStaticSpectrum(0),
                                    container->getStaticSpectrum(1)};
        for (const CSpectrum* spectrum : shown) {
            ASSERT_TRUE(spectrum && spectrum->getColor() && spectrum->getColor()->entries);
            const uint8_t* full = spectrum->getColor()->entries + 255 * 4;
            const double distance =
                std::sqrt(std::pow(rgba[best] - full[0], 2.0) + std::pow(rgba[best + 1] - full[1], 2.0) +
                          std::pow(rgba[best + 2] - full[2], 2.0));
            EXPECT_GT(distance, 80.0) << int(full[0]) << " " << int(full[1]) << " " << int(full[2]);
        }
    }

    // The curve shows over the spectra, at pixel scales 1 and 2 as its
    // reference pictures (the pictures taken are written beside the build).
    EXPECT_NE(graphPicture(rig, area, &w, &h), before);
    for (double scale : {1.0, 2.0}) {
        SCOPED_TRACE(scale);
        ASSERT_EQ(takeMessage(rig.setScale(scale)), "");
        ASSERT_EQ(replay("wait 10"), "");
        const std::vector<uint8_t> taken = graphPicture(rig, area, &w, &h);
        ASSERT_FALSE(taken.empty());
        const std::string name = scale == 1.0 ? "matched-curve.png" : "matched-curve-2x.png";
        // Each scale's picture is taken even when another's differs, so that
        // scripts/update-picture.sh gets both in one run.
        EXPECT_EQ(hosttest::referenceDifference(name, taken, w, h), "");
    }
}

// "Mask" prepares the curves only: with a side unmarked it says which under
// "Mask Spectrum", and it never changes the EQ curve.
TEST_F(HostMatch, MaskChecksTheMarksAndChangesNothing) {
    const struct {
        const char* marks;  // script
        const char* shown;
    } cases[] = {
        {"", "Mask Spectrum: No 'Apply To' spectrum selected"},
        {"rows.view0.line2.apply-to", "Mask Spectrum: No 'Reference' spectrum selected"},
        {"rows.view0.line2.reference", ""},
    };
    ASSERT_EQ(replay(std::string("click ") + kMatchStaticButton + "\nclick " + in(kEditor, "rows.view0.line.take")),
              "");
    const std::string neutral = curveText();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.marks);
        if (*c.marks) {
            ASSERT_EQ(replay("click " + in(kEditor, c.marks)), "");
        }
        ASSERT_EQ(replay("click " + in(kEditor, "rows.match.mask") + "\nwait 4"), "");
        EXPECT_EQ(errorShown(), c.shown);
        EXPECT_EQ(curveText(), neutral);
        if (*c.shown) {
            ASSERT_EQ(replay("key " + in(kEditor, "popup-*") + " escape\nwait 4"), "");
        }
    }
}

}  // namespace
