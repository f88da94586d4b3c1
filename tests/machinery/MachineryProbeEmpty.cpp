// A suite whose cases were compiled out.
#if 0
#include <gtest/gtest.h>

TEST(MachineryProbeEmpty, Passes) { SUCCEED(); }
#endif
