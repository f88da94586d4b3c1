// Self-check of the framework's base types: exercises the pools, strings,
// containers and error traces and reports what it saw.
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "Core/CErrorTrace.h"
#include "Core/CMap.h"
#include "Core/CMemPool.h"
#include "Core/CString.h"

using namespace qel;

namespace {

int gFailures = 0;

void check(bool ok, const char* what) {
    std::printf("%-52s %s\n", what, ok ? "ok" : "FAILED");
    if (!ok) ++gFailures;
}

}  // namespace

int main() {
    std::printf("TESK Plus framework self-check\n\n");

    // Pools: every class, from several threads at once.
    std::vector<std::thread> threads;
    std::atomic<int> bad{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&bad, t] {
            std::vector<void*> blocks;
            for (int i = 0; i < 20000; ++i) {
                size_t n = static_cast<size_t>((i * 37 + t * 11) % 5000);
                void* b = memAlloc(n);
                if (memBlockCapacity(b) < n || (reinterpret_cast<uintptr_t>(b) & 15) != 0) ++bad;
                static_cast<unsigned char*>(b)[0] = static_cast<unsigned char>(i);
                blocks.push_back(b);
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
    check(text.find(CString("Attribute 'target' cannot be empty.")) == 0, "error trace message");

    std::printf("%s\n", gFailures ? "self-check FAILED" : "self-check passed");
    return gFailures ? 1 : 0;
}
