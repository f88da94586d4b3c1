/*
 * Creates the bypass generator by its registered tag under a private root, passes it three usable
 * points at two sample rates, and expects an empty section list.
 */
#include <gtest/gtest.h>

#include "Audio/Filters/CAudioFilterGen.h"
#include "Audio/ParamTestUtil.h"
#include "Core/CNotifyServer.h"

using namespace qel;

namespace {

// The registered bypass generator yields no section, whatever the points.
TEST(AudioFilterBypassGen, RegisteredAndYieldsNoSection) {
    paramtest::sharedRoot();
    CObject* root = new CObject();
    root->initRoot(new CNotifyServer());
    CObject* o = nullptr;
    // An empty text from takeAll means the returned error trace held nothing.
    ASSERT_EQ(paramtest::takeAll(root->createChild(&o, "audio:fltgen-bypass", "bypass", false)), "");
    CAudioFilterGen* gen = dynamic_cast<CAudioFilterBypassGen*>(o);
    ASSERT_NE(gen, nullptr);
    CStringMap<int32_t> names;
    names.findOrInsert(CString("freq"))->value = 0;
    names.findOrInsert(CString("gain"))->value = 1;
    names.findOrInsert(CString("bw"))->value = 2;
    const double values[] = {1000.0, 2.0, 1.0};
    for (double rate : {44100.0, 8000.0}) {
        // A new list per rate, so a section left by one rate cannot hide in the next.
        CAudioFilterSectionList list;
        gen->calcCoeffs(list, CAudioFilterPoints{&names, 3, values}, nullptr, rate);
        EXPECT_EQ(list.count, 0);
        EXPECT_EQ(list.sections.count(), 0);
    }
    root->destroy();
}

}  // namespace
