// Times the hatching texture's generation, (256, 128, 5), against the literal
// algorithm and against writing the texture's bytes once, and prints the
// SHA-256 of every level handed to glTexImage3D by both. Prints figures; it
// is not a test.
#include "HatchOracle.h"
#include "core/GlExt.h"
#include "hatching/HatchTexture.h"
#include "tests/support/GlRecorder.h"
#include "tests/support/Sha256.h"

#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

double seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

long peakRssKiB() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

constexpr uint32_t kSize = 256, kDepth = 128, kCandidates = 5;

// Writes the texture's bytes once: each level allocated, filled and released.
double writeOnce() {
    auto t0 = std::chrono::steady_clock::now();
    uint32_t sum = 0;
    for (uint32_t l = 0; (kSize >> l) != 0; ++l) {
        const uint32_t s = kSize >> l, d = std::max(kDepth >> l, 1u);
        const size_t n = size_t(s) * s * 3 * d;
        std::unique_ptr<uint8_t[]> buf(new uint8_t[n]);
        std::memset(buf.get(), 255, n);
        sum += buf[n / 2];  // keeps the writes
    }
    auto t1 = std::chrono::steady_clock::now();
    if (sum == 1) std::puts("");
    return seconds(t0, t1);
}

double runProduct(std::vector<std::string>* hashes) {
    std::vector<std::string> out;
    if (hashes) {
        glrec::setHook([&](const glrec::Call& c) {
            if (c.name != "glTexImage3D") return;
            const size_t n = size_t(std::stoul(c.args[3])) * std::stoul(c.args[4]) *
                             std::stoul(c.args[5]) * 3;
            out.push_back(nv::sha256Hex(static_cast<const uint8_t*>(c.ptrs.back()), n));
        });
    }
    nv::setStrokeRandomState(1);
    auto t0 = std::chrono::steady_clock::now();
    {
        nv::HatchTexture t;
        t.generate(kSize, kDepth, kCandidates, nv::HatchTexture::kPencilCanvases);
    }
    auto t1 = std::chrono::steady_clock::now();
    glrec::setHook(nullptr);
    glrec::clearCalls();
    if (hashes) *hashes = out;
    return seconds(t0, t1);
}

}  // namespace

int main(int argc, char** argv) {
    glrec::reset();
    glrec::setRecording(false);
    nv::glTexImage3D = reinterpret_cast<PFNGLTEXIMAGE3DPROC>(glrec::procAddress("glTexImage3D"));

    // "--product N": only N product runs, for profilers and instruction counts.
    if (argc == 3 && std::strcmp(argv[1], "--product") == 0) {
        const int runs = std::max(1, std::atoi(argv[2]));
        std::vector<double> t;
        for (int i = 0; i < runs; ++i) t.push_back(runProduct(nullptr));
        std::sort(t.begin(), t.end());
        std::printf("product   %9.3f ms (median of %d), fastest %.3f ms\n", t[t.size() / 2] * 1e3, runs,
                    t[0] * 1e3);
        nv::clearExtensionFunctions();
        return 0;
    }

    std::vector<std::string> productHashes;
    runProduct(&productHashes);
    std::vector<double> times;
    for (int i = 0; i < 7; ++i) times.push_back(runProduct(nullptr));
    std::sort(times.begin(), times.end());
    const double product = times[times.size() / 2];
    const long productRss = peakRssKiB();

    std::vector<double> writes;
    for (int i = 0; i < 7; ++i) writes.push_back(writeOnce());
    std::sort(writes.begin(), writes.end());
    const double write = writes[writes.size() / 2];

    oracle::Lcg rng;
    auto t0 = std::chrono::steady_clock::now();
    const auto levels = oracle::generate(rng, kSize, kDepth, kCandidates);
    auto t1 = std::chrono::steady_clock::now();
    const double literal = seconds(t0, t1);
    const long oracleRss = peakRssKiB();

    std::printf("hatching texture %ux%u, %u slices, %u candidates\n", kSize, kSize, kDepth, kCandidates);
    std::printf("product   %9.3f ms (median of %zu)\n", product * 1e3, times.size());
    std::printf("literal   %9.3f ms\n", literal * 1e3);
    std::printf("speedup   %9.1fx\n", literal / product);
    std::printf("write     %9.3f ms (the texture's bytes written once); product / write = %.2f\n",
                write * 1e3, product / write);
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
    nv::clearExtensionFunctions();
    return agree ? 0 : 1;
}
