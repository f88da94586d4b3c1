// What loading the bundle and making an instance costs, seen from outside:
// `tesk-vst3host info BUNDLE` as a whole process (CPU time and peak resident
// size, from the kernel's accounting of each finished run) beside, in the same
// run, the host alone (`info` refused on a folder that holds no bundle) and
// any reference bundles given (an earlier build, the installed copy); the
// runs take turns, after one warm-up each, and the least, median and most of
// each are printed with the plug-in's share (info minus the host alone), the
// ratios to each reference and the goals (peak resident size and CPU time of
// info). Then, in a process of its own per bundle, what the module's load
// and a first and a second instance add to the resident size and CPU time.
//   bench_host_start [--runs N] [--host PATH] [BUNDLE [REFERENCE_BUNDLE ...]]
// The defaults are the host and the bundle of this build tree, 10 runs (at
// least 5).
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "HostCommands.h"
#include "HostLoader.h"
#include "HostPlugin.h"

extern char** environ;

using namespace qel;
using namespace qel::host;

namespace {

struct CRunCost {
    double cpuSeconds = 0.0;
    double peakMiB = 0.0;
    int status = -1;
};

// Runs argv to its end with its output thrown away; status -1 when it could
// not be started.
CRunCost runQuiet(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    CRunCost cost;
    pid_t pid = 0;
    const int started = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0) return cost;
    rusage usage{};
    int status = 0;
    if (wait4(pid, &status, 0, &usage) != pid) return cost;
    cost.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    cost.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                      double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    cost.peakMiB = double(usage.ru_maxrss) / 1024.0;
    return cost;
}

// The goals of `tesk-vst3host info`, medians of the runs.
constexpr double kGoalPeakMiB = 15.0;
constexpr double kGoalCpuSeconds = 0.15;
constexpr int kMinRuns = 5;

double median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

double least(const std::vector<double>& v) { return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end()); }
double most(const std::vector<double>& v) { return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end()); }

struct CSubject {
    std::string label;
    std::vector<std::string> args;
    std::vector<double> cpu, peak;
    int lastStatus = 0;
};

double residentMiB() {
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0.0;
    long pages = 0, resident = 0;
    const int got = std::fscanf(f, "%ld %ld", &pages, &resident);
    std::fclose(f);
    return got == 2 ? double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0) : 0.0;
}

// The module's load, then two instances kept open together: what each adds.
int measureInstances(const std::string& bundle) {
    struct CStep {
        const char* what;
        double cpu, resident;
    };
    std::vector<CStep> steps{{"start", processCpuSeconds(), residentMiB()}};
    CHostLoader loader;
    if (CErrorTrace* e = loader.load(bundle)) {
        errorTraceFree(e);
        std::printf("  %s: not loaded\n", bundle.c_str());
        return 1;
    }
    steps.push_back({"module loaded", processCpuSeconds(), residentMiB()});
    vst::PClassInfo info{};
    if (!findEffectClass(loader.factory(), info)) return 1;
    CPluginInstance first, second;
    for (CPluginInstance* plugin : {&first, &second}) {
        if (CErrorTrace* e = plugin->open(loader.factory(), info.cid)) {
            errorTraceFree(e);
            return 1;
        }
        steps.push_back({plugin == &first ? "first instance" : "second instance", processCpuSeconds(), residentMiB()});
    }
    std::printf("  %s\n", bundle.c_str());
    for (size_t i = 1; i < steps.size(); ++i)
        std::printf("    %-16s +%6.1f ms CPU  +%5.1f MiB resident\n", steps[i].what,
                    1e3 * (steps[i].cpu - steps[i - 1].cpu), steps[i].resident - steps[i - 1].resident);
    second.close();
    first.close();
    errorTraceFree(loader.unload());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && !std::strcmp(argv[1], "--instances")) return measureInstances(argv[2]);

    int runs = 10;
    std::string host = TESK_VST3HOST;
    std::vector<std::string> bundles;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--runs") && i + 1 < argc)
            runs = std::max(kMinRuns, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--host") && i + 1 < argc)
            host = argv[++i];
        else
            bundles.push_back(argv[i]);
    }
    if (bundles.empty()) bundles.push_back(TESK_VST3_BUNDLE_DIR);

    std::vector<CSubject> subjects;
    subjects.push_back({"info", {host, "info", bundles[0]}, {}, {}, 0});
    subjects.push_back({"host alone", {host, "info", "/nonexistent/none.vst3"}, {}, {}, 0});
    for (size_t i = 1; i < bundles.size(); ++i)
        subjects.push_back({"reference " + std::to_string(i), {host, "info", bundles[i]}, {}, {}, 0});

    for (int round = -1; round < runs; ++round)
        for (CSubject& s : subjects) {
            const CRunCost cost = runQuiet(s.args);
            s.lastStatus = cost.status;
            if (round < 0) continue;
            s.cpu.push_back(cost.cpuSeconds);
            s.peak.push_back(cost.peakMiB);
        }

    rusage self{};
    getrusage(RUSAGE_SELF, &self);
    std::printf(
        "tesk-vst3host info, %d runs each in turn (min / median / max; a run's peak cannot show below this "
        "program's own %.1f MiB)\n",
        runs, double(self.ru_maxrss) / 1024.0);
    for (const CSubject& s : subjects)
        std::printf("  %-12s %.3f / %.3f / %.3f s CPU  %5.1f / %5.1f / %5.1f MiB peak  exit %d  %s\n", s.label.c_str(),
                    least(s.cpu), median(s.cpu), most(s.cpu), least(s.peak), median(s.peak), most(s.peak), s.lastStatus,
                    s.args.back().c_str());
    const CSubject& info = subjects[0];
    std::printf("  plug-in share (info - host alone): %.3f s CPU  %.1f MiB peak\n",
                median(info.cpu) - median(subjects[1].cpu), median(info.peak) - median(subjects[1].peak));
    for (size_t i = 2; i < subjects.size(); ++i) {
        std::vector<double> cpuRatio, peakRatio;
        for (int r = 0; r < runs; ++r) {
            cpuRatio.push_back(info.cpu[r] / std::max(subjects[i].cpu[r], 1e-9));
            peakRatio.push_back(info.peak[r] / std::max(subjects[i].peak[r], 1e-9));
        }
        std::printf("  info / %s: %.2f CPU  %.2f peak (medians of the pairs)\n", subjects[i].label.c_str(),
                    median(cpuRatio), median(peakRatio));
    }
    // Each goal beside the host alone, its peer in the same runs.
    const struct {
        const char* what;
        const std::vector<double>& values;
        const std::vector<double>& alone;
        double goal;
        const char* unit;
    } goals[] = {{"info peak resident", info.peak, subjects[1].peak, kGoalPeakMiB, "MiB"},
                 {"info CPU time", info.cpu, subjects[1].cpu, kGoalCpuSeconds, "s"}};
    std::printf("%-20s %29s %10s         %s\n", "goal", "min / median / max", "goal", "host alone (median)");
    for (const auto& g : goals)
        std::printf("%-20s %7.3f / %7.3f / %7.3f %-3s %6.2f %-3s %-6s  %.3f\n", g.what, least(g.values),
                    median(g.values), most(g.values), g.unit, g.goal, g.unit,
                    median(g.values) <= g.goal ? "within" : "OVER", median(g.alone));

    std::printf("module load and two instances, in a process of their own\n");
    for (const std::string& bundle : bundles) {
        std::fflush(stdout);
        std::vector<char*> child{argv[0], const_cast<char*>("--instances"), const_cast<char*>(bundle.c_str()), nullptr};
        pid_t pid = 0;
        if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, child.data(), environ) == 0) {
            int status = 0;
            waitpid(pid, &status, 0);
        }
    }
    return 0;
}
