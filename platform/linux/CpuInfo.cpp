/*
 * Reads identification data from the running x86 processor with the CPUID and XGETBV instructions,
 * through one stateless shared object.
 */
#include "platform/CpuInfo.h"

#include <cpuid.h>

namespace qel {
namespace platform {

namespace {

class CCpuIdProcessor final : public CCpuIdSource {
public:
    CCpuidRegs cpuid(uint32_t leaf, uint32_t subLeaf) const override {
        CCpuidRegs r{0, 0, 0, 0};
        __cpuid_count(leaf, subLeaf, r.eax, r.ebx, r.ecx, r.edx);
        return r;
    }

    uint64_t xgetbv(uint32_t index) const override {
        uint32_t lo = 0;
        uint32_t hi = 0;
        // The instruction faults unless the system has enabled XSAVE, so check the OSXSAVE bit of
        // CPUID leaf 1 first.
        __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(index));
        return (static_cast<uint64_t>(hi) << 32) | lo;
    }
};

}  // namespace

const CCpuIdSource& cpuIdProcessor() {
    static const CCpuIdProcessor processor;
    return processor;
}

}  // namespace platform
}  // namespace qel
