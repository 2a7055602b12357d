// Times the hatching texture's generation (HatchTexture::generate through
// the recording GL, under the level rule the program ships) against writing the texture's bytes once - the floor: no
// generator can hand over those bytes for less; written both as per-level
// upload buffers and into one huge-page block, the faster of the two counts
// - and against the literal algorithm, and prints the SHA-256 of every level handed to glTexImage3D by
// both. Warm: the median of repeated calls in this process. Cold: the first
// call in a fresh process, a child of this one per run (the floor likewise),
// medians of several. Prints figures; it is not a test.
//
// Usage: bench_hatching [SIZE SLICES CANDIDATES]      (default 256 128 5)
//        bench_hatching --product N [SIZE SLICES CANDIDATES]
//            only N warm product runs, for profilers and instruction counts
//        bench_hatching --cold product|floor|floor-huge SIZE SLICES CANDIDATES
//            one first call, its milliseconds and page faults on one line
//            (what the parent runs in its children)
// The figures end with "floor-ratio warm R" and "floor-ratio cold R", each
// saying how many threads the product may use and the floor uses.
#include "HatchOracle.h"
#include "core/GlExt.h"
#include "hatching/HatchTexture.h"
#include "tests/support/GlRecorder.h"
#include "tests/support/Sha256.h"

#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// What the program builds at start-up.
constexpr nv::LevelRule kShippedRule = nv::kShippedLevelRule;

struct Args {
    uint32_t size = 256, depth = 128, candidates = 5;
};

double seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

long peakRssKiB() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

long minorFaults() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

bool parseCount(const char* text, uint32_t& out) {
    char* end = nullptr;
    const unsigned long v = std::strtoul(text, &end, 10);
    if (!text[0] || *end || v == 0 || v > 65536) return false;
    out = static_cast<uint32_t>(v);
    return true;
}

// The floor: the texture's bytes written once, each level allocated, filled
// and released as an upload buffer would be.
double writeOnce(const Args& a) {
    auto t0 = std::chrono::steady_clock::now();
    uint32_t sum = 0;
    for (uint32_t l = 0; (a.size >> l) != 0; ++l) {
        const uint32_t s = a.size >> l, d = std::max(a.depth >> l, 1u);
        const size_t n = size_t(s) * s * d;
        std::unique_ptr<uint8_t[]> buf(new uint8_t[n]);
        std::memset(buf.get(), 255, n);
        sum += buf[n / 2];  // keeps the writes
    }
    auto t1 = std::chrono::steady_clock::now();
    if (sum == 1) std::puts("");
    return seconds(t0, t1);
}

// The same bytes written into memory taken as the product takes its block:
// one allocation on huge-page boundaries, advised to use huge pages.
double writeOnceHuge(const Args& a) {
    const size_t huge = size_t(2) << 20;
    auto t0 = std::chrono::steady_clock::now();
    size_t n = 0;
    for (uint32_t l = 0; (a.size >> l) != 0; ++l)
        n += size_t(a.size >> l) * (a.size >> l) * std::max(a.depth >> l, 1u);
    n = (n + huge - 1) & ~(huge - 1);
    std::unique_ptr<uint8_t[]> raw(new uint8_t[n + huge]);
    uint8_t* p =
        raw.get() + ((huge - (reinterpret_cast<uintptr_t>(raw.get()) & (huge - 1))) & (huge - 1));
    madvise(p, n, MADV_HUGEPAGE);
    std::memset(p, 255, n);
    const uint32_t sum = p[n / 2];
    auto t1 = std::chrono::steady_clock::now();
    if (sum == 1) std::puts("");
    return seconds(t0, t1);
}

void useRecordingGl() {
    glrec::reset();
    glrec::setRecording(false);
    nv::glTexImage3D = reinterpret_cast<PFNGLTEXIMAGE3DPROC>(glrec::procAddress("glTexImage3D"));
}

double runProduct(const Args& a, std::vector<std::string>* hashes) {
    std::vector<std::string> out;
    if (hashes) {
        glrec::setHook([&](const glrec::Call& c) {
            if (c.name != "glTexImage3D") return;
            const size_t n =
                size_t(std::stoul(c.args[3])) * std::stoul(c.args[4]) * std::stoul(c.args[5]);
            out.push_back(nv::sha256Hex(static_cast<const uint8_t*>(c.ptrs.back()), n));
        });
    }
    nv::setStrokeRandomState(1);
    auto t0 = std::chrono::steady_clock::now();
    {
        nv::HatchTexture t;
        t.levelRule = kShippedRule;
        t.generate(a.size, a.depth, a.candidates, nv::HatchTexture::kPencilCanvases);
    }
    auto t1 = std::chrono::steady_clock::now();
    glrec::setHook(nullptr);
    glrec::clearCalls();
    if (hashes) *hashes = out;
    return seconds(t0, t1);
}

// One child: "--cold WHAT SIZE SLICES CANDIDATES"; its output line is
// "cold MS FAULTS". False when it could not be run or said nothing.
bool runChild(const char* what, const Args& a, double& ms, long& faults) {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return false;
    self[n] = '\0';
    int fds[2];
    if (pipe(fds) != 0) return false;
    const std::string size = std::to_string(a.size), depth = std::to_string(a.depth),
                      candidates = std::to_string(a.candidates);
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        char* const argv[] = {self,
                              const_cast<char*>("--cold"),
                              const_cast<char*>(what),
                              const_cast<char*>(size.c_str()),
                              const_cast<char*>(depth.c_str()),
                              const_cast<char*>(candidates.c_str()),
                              nullptr};
        execv(self, argv);
        _exit(127);
    }
    close(fds[1]);
    std::string text;
    char buf[256];
    for (ssize_t r; (r = read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, size_t(r));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
    return std::sscanf(text.c_str(), "cold %lf %ld", &ms, &faults) == 2;
}

int coldChild(const char* what, const Args& a) {
    if (std::strcmp(what, "product") == 0) {
        useRecordingGl();
        const long f0 = minorFaults();
        const double s = runProduct(a, nullptr);
        std::printf("cold %.6f %ld\n", s * 1e3, minorFaults() - f0);
    } else if (std::strcmp(what, "floor") == 0 || std::strcmp(what, "floor-huge") == 0) {
        const long f0 = minorFaults();
        const double s = what[5] ? writeOnceHuge(a) : writeOnce(a);
        std::printf("cold %.6f %ld\n", s * 1e3, minorFaults() - f0);
    } else {
        return 2;
    }
    nv::clearExtensionFunctions();
    return 0;
}

int usage(const char* me) {
    std::fprintf(
        stderr,
        "usage: %s [SIZE SLICES CANDIDATES]\n"
        "       %s --product N [SIZE SLICES CANDIDATES]\n"
        "SIZE a power of two up to 16384, SLICES a power of two from 2 to SIZE, CANDIDATES >= 1\n",
        me, me);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    Args a;
    int first = 1;
    int productRuns = 0;
    if (argc >= 2 && std::strcmp(argv[1], "--cold") == 0) {
        if (argc != 6 || !parseCount(argv[3], a.size) || !parseCount(argv[4], a.depth) ||
            !parseCount(argv[5], a.candidates))
            return 2;
        return coldChild(argv[2], a);
    }
    if (argc >= 3 && std::strcmp(argv[1], "--product") == 0) {
        productRuns = std::max(1, std::atoi(argv[2]));
        first = 3;
    }
    if (argc - first == 3) {
        if (!parseCount(argv[first], a.size) || !parseCount(argv[first + 1], a.depth) ||
            !parseCount(argv[first + 2], a.candidates))
            return usage(argv[0]);
    } else if (argc != first) {
        return usage(argv[0]);
    }
    auto pow2 = [](uint32_t v) { return (v & (v - 1)) == 0; };
    if (!pow2(a.size) || a.size > 16384 || !pow2(a.depth) || a.depth < 2 || a.depth > a.size)
        return usage(argv[0]);

    if (productRuns > 0) {
        useRecordingGl();
        std::vector<double> t;
        for (int i = 0; i < productRuns; ++i) t.push_back(runProduct(a, nullptr));
        std::sort(t.begin(), t.end());
        std::printf("product   %9.3f ms (median of %d), fastest %.3f ms\n", t[t.size() / 2] * 1e3,
                    productRuns, t[0] * 1e3);
        nv::clearExtensionFunctions();
        return 0;
    }

    // Cold first: children of a process that has not yet grown its heap.
    const int kColdRuns = 11;
    const char* const kinds[3] = {"product", "floor", "floor-huge"};
    std::vector<double> coldMs[3], coldFaults[3];
    for (int i = 0; i < kColdRuns; ++i) {
        for (int k = 0; k < 3; ++k) {
            const int kind = (i + k) % 3;  // the order turns, so that each sees the same load
            double ms = 0;
            long faults = 0;
            if (!runChild(kinds[kind], a, ms, faults)) {
                std::fprintf(stderr, "bench_hatching: a cold run failed\n");
                return 1;
            }
            coldMs[kind].push_back(ms);
            coldFaults[kind].push_back(static_cast<double>(faults));
        }
    }

    useRecordingGl();
    std::vector<std::string> productHashes;
    runProduct(a, &productHashes);
    std::vector<double> times, writes, writesHuge;
    for (int i = 0; i < 7; ++i) {  // alternated, so that all see the same load
        times.push_back(runProduct(a, nullptr));
        writes.push_back(writeOnce(a));
        writesHuge.push_back(writeOnceHuge(a));
    }
    const double product = median(times);
    const double write = std::min(median(writes), median(writesHuge));
    const long productRss = peakRssKiB();

    oracle::Lcg rng;
    auto t0 = std::chrono::steady_clock::now();
    const auto levels = oracle::generate(rng, a.size, a.depth, a.candidates, oracle::Rule::Strokes);
    auto t1 = std::chrono::steady_clock::now();
    const double literal = seconds(t0, t1);
    const long oracleRss = peakRssKiB();

    const double coldP = median(coldMs[0]), coldF = median(coldMs[1]), coldH = median(coldMs[2]);
    const double coldFloor = std::min(coldF, coldH);
    std::printf("hatching texture %ux%u, %u slices, %u candidates\n", a.size, a.size, a.depth,
                a.candidates);
    std::printf("product   %9.3f ms warm (median of %zu)\n", product * 1e3, times.size());
    std::printf("write     %9.3f ms warm (the texture's bytes written once, median of %zu)\n",
                median(writes) * 1e3, writes.size());
    std::printf("write     %9.3f ms warm into one huge-page block\n", median(writesHuge) * 1e3);
    std::printf(
        "product   %9.3f ms cold (first call in a fresh process, median of %d), %.0f page faults\n",
        coldP, kColdRuns, median(coldFaults[0]));
    std::printf(
        "write     %9.3f ms cold (first write in a fresh process, median of %d), %.0f page faults\n",
        coldF, kColdRuns, median(coldFaults[1]));
    std::printf("write     %9.3f ms cold into one huge-page block, %.0f page faults\n", coldH,
                median(coldFaults[2]));
    std::printf("floor     %9.3f ms warm, %.3f ms cold (the faster write of each)\n", write * 1e3,
                std::min(coldF, coldH));
    std::printf("literal   %9.3f ms\n", literal * 1e3);
    std::printf("speedup   %9.1fx over the literal algorithm (warm)\n", literal / product);
    std::printf("peak rss  %9.1f MiB after the product runs, %.1f MiB after the literal run\n",
                productRss / 1024.0, oracleRss / 1024.0);
    bool agree = levels.size() == productHashes.size();
    for (size_t l = 0; l < levels.size(); ++l) {
        const std::string o = nv::sha256Hex(levels[l].data(), levels[l].size());
        const std::string p = l < productHashes.size() ? productHashes[l] : std::string("-");
        std::printf("level %zu sha256 %s\n", l, p.c_str());
        if (o != p) {
            std::printf("level %zu literal sha256 %s differs\n", l, o.c_str());
            agree = false;
        }
    }
    std::printf("product and literal bytes %s\n", agree ? "agree" : "DIFFER");
    std::printf(
        "(the product builds slices on up to three helper threads while it draws; the floor writes on one)\n");
    std::printf("against per-level buffers alone: warm %.2f, cold %.2f\n", product / median(writes),
                coldF > 0 ? coldP / coldF : 0.0);
    // Not like for like: the product may use more threads than the floor.
    cpu_set_t allowed;
    const int processors = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 1;
    char threads[160];
    std::snprintf(threads, sizeof threads,
                  "(product: this thread and up to three helpers on %d processors; floor: one thread)",
                  processors);
    std::printf("floor-ratio warm %.2f %s\n", product / write, threads);
    std::printf("floor-ratio cold %.2f %s\n", coldFloor > 0 ? coldP / coldFloor : 0.0, threads);
    nv::clearExtensionFunctions();
    return agree ? 0 : 1;
}
