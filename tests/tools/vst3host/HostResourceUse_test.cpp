// The embedded fonts and image sets are read when an editor first asks for
// them: not at the application's start, not while an instance runs without
// an editor, and only once however many editors open.
#include <gtest/gtest.h>

#include <cstdint>

#include "HostAnalyse.h"
#include "HostSnapshot.h"
#include "Other/CImageSet.h"
#include "Signal.h"
#include "support/ErrorText.h"

using namespace qel;
using namespace qel::host;
using qeltest::takeMessage;

namespace {

// Fonts (nine typefaces of five styles) and image sets in the shared description.
constexpr uint64_t kEmbeddedSets = 45 + 29;

TEST(HostResourceUse, FontsAndImageSetsAreReadWhenAnEditorFirstUsesThem) {
    ASSERT_EQ(takeMessage(startHostApplication()), "");
    EXPECT_EQ(CImageSet::loadCount(), 0u);

    CAnalyseResult analysed;
    ASSERT_EQ(takeMessage(runAnalyse(makeDefaultSignal(48000.0, 4800), 512, false, analysed)), "");
    EXPECT_EQ(CImageSet::loadCount(), 0u);

    CSnapshotOptions options;
    options.idleSeconds = 0.0;
    CSnapshotResult first;
    ASSERT_EQ(takeMessage(runSnapshot(makeDefaultSignal(48000.0, 4800), options, first)), "");
    const uint64_t loaded = CImageSet::loadCount();
    EXPECT_GT(loaded, 0u);
    EXPECT_LT(loaded, kEmbeddedSets);

    // Another editor, at another scale, reads none of them again.
    options.scale = 2.0;
    CSnapshotResult second;
    ASSERT_EQ(takeMessage(runSnapshot(makeDefaultSignal(48000.0, 4800), options, second)), "");
    EXPECT_EQ(second.width, 2 * first.width);
    EXPECT_EQ(CImageSet::loadCount(), loaded);
}

}  // namespace
