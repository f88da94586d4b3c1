// Processor identification: the CPUID and XGETBV instructions behind an interface, so that the
// FFT engine's level selection can be fed with register values in tests.
#pragma once

#include <cstdint>

namespace qel {
namespace platform {

// The four registers of one CPUID answer, in the order EAX, EBX, ECX, EDX.
struct CCpuidRegs {
    uint32_t eax;
    uint32_t ebx;
    uint32_t ecx;
    uint32_t edx;
};

// Source of CPUID and XGETBV answers. Implementations are read-only and thread-safe.
class CCpuIdSource {
public:
    virtual ~CCpuIdSource() = default;

    // Answer of CPUID for the leaf and sub-leaf; a leaf the processor lacks gives whatever the
    // processor answers (callers check the highest leaf first).
    virtual CCpuidRegs cpuid(uint32_t leaf, uint32_t subLeaf) const = 0;

    // XGETBV for the extended control register index; callers only ask when CPUID leaf 1 reports
    // OSXSAVE.
    virtual uint64_t xgetbv(uint32_t index) const = 0;
};

// The processor this process runs on. The object lives for the whole process.
const CCpuIdSource& cpuIdProcessor();

}  // namespace platform
}  // namespace qel
