// Self-check of the framework's base types: exercises the pools, strings,
// containers and error traces and reports what it saw.
#include <atomic>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

#include "Core/CErrorTrace.h"
#include "Core/CMap.h"
#include "Core/CMemPool.h"
#include "Core/CString.h"
#include "fft/FFT.h"

using namespace qel;

namespace {

int gFailures = 0;

// Prints the outcome and counts a failure without stopping, so later checks still run. The count
// is a plain int, so call this from the main thread only.
void check(bool ok, const char* what) {
    std::printf("%-52s %s\n", what, ok ? "ok" : "FAILED");
    if (!ok) ++gFailures;
}

}  // namespace

int main() {
    std::printf("TESK Plus framework self-check\n\n");

    // Pools: every class, from several threads at once.
    std::vector<std::thread> threads;
    // Workers count mismatches here instead of calling check, whose counter is not atomic.
    std::atomic<int> bad{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&bad, t] {
            std::vector<void*> blocks;
            for (int i = 0; i < 20000; ++i) {
                // 37 shares no factor with 5000, so 5000 rounds take a thread through each size
                // from 0 to 4999 once, and the whole loop does so four times.
                size_t n = static_cast<size_t>((i * 37 + t * 11) % 5000);
                void* b = memAlloc(n);
                if (memBlockCapacity(b) < n || (reinterpret_cast<uintptr_t>(b) & 15) != 0) ++bad;
                static_cast<unsigned char*>(b)[0] = static_cast<unsigned char>(i);
                blocks.push_back(b);
                // Keeps up to 64 blocks alive and frees the oldest first, so allocations and frees
                // of different sizes interleave.
                if (blocks.size() > 64) {
                    memFree(blocks.front());
                    blocks.erase(blocks.begin());
                }
            }
            for (void* b : blocks) memFree(b);
        });
    }
    for (auto& th : threads) th.join();
    check(bad == 0, "pooled and large blocks, 4 threads");

    CString s("Spectrum analyser");
    s.appendCode(0x2248);
    s.append(CString(" 1 kHz"));
    // 17 characters, the one added by its code and 6 more make 24.
    check(s.isWide() && s.length() == 24, "string widening");
    check(CString("-0x10").toInt() == -16 && CString("007").toInt() == 7, "text to integer");
    check(CString::fromFixed(5000, 4).equals("0.5000"), "fixed-point text");

    CStringMap<int> map;
    for (int i = 0; i < 1000; ++i) map.findOrInsert(CString::fromInt(i, 4))->value = i;
    int expected = 0;
    bool ordered = true;
    for (auto& node : map) ordered = ordered && node.value == expected++;
    check(ordered && map.count() == 1000, "ordered map of 1000 keys");

    CErrorTrace* err = QEL_ERROR("@qelstr_Check_main_Demo Attribute '%1' cannot be empty.", "target");
    err = QEL_PASS_OBJ(err, CString("plugin.analyser"));
    CString text;
    errorTraceTake(err, text, true);
    std::printf("\nerror trace:\n%s\n", text.toUtf8().c8());
    // Position 0 means the text starts with the message: the leading @ key is gone and %1 has
    // become target.
    check(text.find(CString("Attribute 'target' cannot be empty.")) == 0, "error trace message");

    // A 1 kHz sine at 48 kHz through a 4096-point real FFT with a Hann window.
    {
        const int order = 12, n = 1 << order;
        const double rate = 48000, freq = 1000;
        fft::fftInit();
        int32_t ctxSize = 0, setupSize = 0, workSize = 0;
        bool ok = fft::fftGetSizeReal(order, 8, 0, &ctxSize, &setupSize, &workSize) == 0;
        std::vector<unsigned char> ctxMem(ctxSize), setup(setupSize), work(workSize);
        fft::FFTRealContext* ctx = nullptr;
        // A setup size of 0 is passed on as a null pointer; ok keeps later FFT calls from running
        // after a failed one.
        ok = ok && fft::fftInitReal(&ctx, order, 8, 0, ctxMem.data(), setup.empty() ? nullptr : setup.data()) == 0;
        std::vector<double> x(n);
        for (int i = 0; i < n; ++i) {
            double w = 0.5 - 0.5 * std::cos(2 * M_PI * i / n);
            x[i] = w * std::sin(2 * M_PI * freq * i / rate);
        }
        ok = ok && fft::fftForwardReal(x.data(), x.data(), ctx, work.data()) == 0;
        int peak = 1;
        double peakPower = 0;
        // Reads each bin as a real and imaginary pair, starting at 1 to leave out the constant
        // part.
        for (int k = 1; k < n / 2; ++k) {
            double p = x[2 * k] * x[2 * k] + x[2 * k + 1] * x[2 * k + 1];
            if (p > peakPower) peakPower = p, peak = k;
        }
        // Amplitude of a unit sine through a Hann window is n/4 at its bin.
        double levelDb = 10 * std::log10(peakPower) - 20 * std::log10(n / 4.0);
        std::printf("\nFFT level %d: peak at %.1f Hz, %.2f dB\n", fft::fftGetLevel(), peak * rate / n, levelDb);
        // Bins are 48000 / 4096 = 11.72 Hz apart, so 1 kHz falls at 85.33 and the peak lands in
        // bin 85, 996.1 Hz. Sitting a third of a bin off centre costs a Hann window about 0.6 dB,
        // inside the 1.5 allowed.
        check(ok && std::fabs(peak * rate / n - freq) <= rate / n && std::fabs(levelDb) < 1.5,
              "spectrum of a 1 kHz sine");
    }

    std::printf("%s\n", gFailures ? "self-check FAILED" : "self-check passed");
    return gFailures ? 1 : 0;
}
