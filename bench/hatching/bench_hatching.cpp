// Times the hatching texture's generation, (256, 128, 5), against the literal
// algorithm and against writing the texture's bytes once, and prints the
// SHA-256 of every level handed to glTexImage3D by both. Prints figures; it
// is not a test.
#include "HatchOracle.h"
#include "core/GlExt.h"
#include "hatching/HatchTexture.h"
#include "tests/support/GlRecorder.h"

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

class Sha256 {
public:
    static std::string hex(const uint8_t* data, size_t n) {
        Sha256 s;
        s.update(data, n);
        return s.finish();
    }

private:
    static uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

    void block(const uint8_t* p) {
        static const uint32_t k[64] = {
            0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
            0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
            0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
            0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
            0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
            0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
            0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
            0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
            0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
            0xc67178f2};
        uint32_t w[64];
        for (int i = 0; i < 16; ++i)
            w[i] = uint32_t(p[4 * i]) << 24 | uint32_t(p[4 * i + 1]) << 16 |
                   uint32_t(p[4 * i + 2]) << 8 | p[4 * i + 3];
        for (int i = 16; i < 64; ++i) {
            uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3], e = h_[4], f = h_[5], g = h_[6],
                 h = h_[7];
        for (int i = 0; i < 64; ++i) {
            uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) +
                          k[i] + w[i];
            uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        h_[0] += a; h_[1] += b; h_[2] += c; h_[3] += d;
        h_[4] += e; h_[5] += f; h_[6] += g; h_[7] += h;
    }

    void update(const uint8_t* p, size_t n) {
        total_ += n;
        while (n) {
            size_t take = std::min(n, size_t(64) - fill_);
            std::memcpy(buf_ + fill_, p, take);
            fill_ += take;
            p += take;
            n -= take;
            if (fill_ == 64) {
                block(buf_);
                fill_ = 0;
            }
        }
    }

    std::string finish() {
        const uint64_t bits = total_ * 8;
        const uint8_t one = 0x80, zero = 0;
        update(&one, 1);
        while (fill_ != 56) update(&zero, 1);
        uint8_t len[8];
        for (int i = 0; i < 8; ++i) len[i] = uint8_t(bits >> (56 - 8 * i));
        update(len, 8);
        char out[65];
        for (int i = 0; i < 8; ++i) std::snprintf(out + 8 * i, 9, "%08x", h_[i]);
        return out;
    }

    uint32_t h_[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                      0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    uint8_t buf_[64] = {};
    size_t fill_ = 0;
    uint64_t total_ = 0;
};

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
            out.push_back(Sha256::hex(static_cast<const uint8_t*>(c.ptrs.back()), n));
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
        const std::string o = Sha256::hex(levels[l].data(), levels[l].size());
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
