// Extraction throughput of the RAR reader on the fixture archives, with
// zlib's inflate on the same bytes (packed by zlib here, level 9) as the
// reference, and stored extraction next to memcpy: a fresh buffer against a
// fresh buffer, a reused one against a reused one. Each figure is the median
// of several rounds in which the contestants take turns.
//
// The last lines are the figures, one a line:
//   zlib-ratio SAMPLE R     our MB/s over inflate's, per compressed sample
//   memcpy-ratio stored R   stored extraction over memcpy, both into a fresh
//                           malloc'd 64 MiB buffer per call (page faults
//                           weigh on both sides)
//   memcpy-ratio stored-reused R          the same into one reused buffer
//   memcpy-ratio stored[-reused]-100MB R  the same for a 100 MB member
//   memcpy-ratio encrypted-new-archive R  an encrypted stored member, the
//                           archive opened for each call (its key schedule
//                           made again), over memcpy into a reused buffer
//   decrypt-mbps N          the cipher's MB/s on the 64 MiB member's packed
//                           bytes, a fresh key schedule per call
// usage: bench_rar [FIXTURES_DIR] [ROUNDS]
#include "archive/Rar20Cipher.h"
#include "archive/RarArchive.h"
#include "archive/RarWriter.h"
#include "archive/urarlib.h"

#include <zlib.h>

#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// One row of the comparison with inflate. The archive path is relative to the fixtures directory,
// and main joins the two with a slash.
struct Case {
    const char* sample;  // one word, for the figure lines
    const char* archive;
    const char* member;  // null: every member of the archive in order
    const char* password;
};

// The solid sample leaves its member null, so one timed call reads the whole group in archive
// order, which lets the group be decoded in a single pass.
const Case kCases[] = {
    {"lz-wrap", "synthetic/rar20-synthetic-lz.rar", "lz/wrap.bin", ""},
    {"lz-blocks", "synthetic/rar20-synthetic-lz.rar", "lz/blocks.bin", ""},
    {"test.exe", "rar20-best-dirs-unicode.rar", "exe/test.exe", ""},
    {"test.jpg", "rar20-best-dirs-unicode.rar", "jpg/test.jpg", ""},
    {"audio-wav", "rar20-audio.rar", "BoatModernEnglish.wav", ""},
    {"audio-4ch", "synthetic/rar20-synthetic-audio.rar", "audio/ch41.bin", ""},
    {"solid-in-order", "synthetic/rar20-synthetic-solid.rar", nullptr, ""},
    {"encrypted-lz", "synthetic/rar20-synthetic-enc.rar", "enc/f2.bin", "zyxwvuts"},
};

// Lower bound of one turn, in seconds: a 3 ms call is repeated about 34 times, while a 300 ms call
// runs once and ends the turn.
constexpr double kTurnSeconds = 0.1;

// Seconds per call of fn, repeated for at least kTurnSeconds.
double timePerCall(const std::function<bool()>& fn) {
    int calls = 0;
    const Clock::time_point start = Clock::now();
    double elapsed = 0;
    do {
        // A call that fails early would pass for a fast one, so the program ends here rather than
        // print a wrong speed.
        if (!fn()) {
            std::printf("a timed call failed\n");
            std::exit(1);
        }
        ++calls;
        elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    } while (elapsed < kTurnSeconds);
    // The division uses the time really spent, including what the last call ran over the limit.
    // The do loop makes at least one call, so the divisor is not zero.
    return elapsed / calls;
}

// Takes its own copy because sorting reorders it. An even count averages the two middle values, so
// {4, 1, 3, 2} gives 2.5. The list must not be empty; main guarantees that by clamping rounds to
// at least 1.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// MB/s medians of contestants timed in turns, `rounds` times.
std::vector<double> race(const std::vector<std::function<bool()>>& contestants, size_t bytes,
                         int rounds) {
    std::vector<std::vector<double>> mbs(contestants.size());
    // Rounds are the outer loop, so a slow spell of the machine falls on the contestants alike
    // instead of on one of them. MB here means 1e6 bytes of unpacked data.
    for (int r = 0; r < rounds; ++r)
        for (size_t c = 0; c < contestants.size(); ++c)
            mbs[c].push_back(double(bytes) / timePerCall(contestants[c]) / 1e6);
    std::vector<double> out;
    // Results keep the contestants' order; the callers rely on index 0 being our reader and index
    // 1 the reference.
    for (const std::vector<double>& m : mbs) out.push_back(median(m));
    return out;
}

// Kept until the end of main so that the ratio lines come out together, after the tables.
struct Figure {
    std::string name;
    double ratio;
};

}  // namespace

int main(int argc, char** argv) {
    const std::string fixtures = argc > 1 ? argv[1] : NV_RAR_FIXTURES;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    std::vector<Figure> zlibRatios;
    int status = 0;

    std::printf("%-16s %10s %12s %12s %8s\n", "sample", "bytes", "ours MB/s", "inflate MB/s", "ratio");
    for (const Case& c : kCases) {
        nv::rar::Archive ar;
        if (ar.openFile(fixtures + "/" + c.archive) != nv::rar::Error::None) {
            std::printf("%-16s cannot open %s\n", c.sample, c.archive);
            status = 1;
            continue;
        }
        std::vector<size_t> members;
        if (c.member) {
            const long i = ar.find(c.member);
            if (i >= 0) members.push_back(size_t(i));
        } else {
            for (size_t i = 0; i < ar.members().size(); ++i)
                if (!ar.members()[i].directory) members.push_back(i);
        }
        // The members' bytes, end to end: what zlib packs and inflates.
        std::vector<uint8_t> plain;
        bool ok = !members.empty();
        for (size_t i : members) {
            std::vector<uint8_t> one;
            ok = ok && ar.extract(i, c.password, one) == nv::rar::Error::None;
            plain.insert(plain.end(), one.begin(), one.end());
        }
        if (!ok) {
            std::printf("%-16s cannot extract from %s\n", c.sample, c.archive);
            status = 1;
            continue;
        }
        uLongf packedSize = compressBound(uLong(plain.size()));
        std::vector<uint8_t> packed(packedSize);
        compress2(packed.data(), &packedSize, plain.data(), uLong(plain.size()), 9);
        packed.resize(packedSize);

        std::vector<uint8_t> out(plain.size()), zout(plain.size());
        auto ours = [&] {
            size_t at = 0;
            for (size_t i : members) {
                if (ar.extractTo(i, c.password, out.data() + at) != nv::rar::Error::None) return false;
                at += size_t(ar.members()[i].unpackedSize);
            }
            return true;
        };
        auto inflateOnce = [&] {
            uLongf n = uLongf(zout.size());
            return uncompress(zout.data(), &n, packed.data(), uLong(packed.size())) == Z_OK &&
                   n == zout.size();
        };
        const std::vector<double> mbs = race({ours, inflateOnce}, plain.size(), rounds);
        const double ratio = mbs[0] / mbs[1];
        std::printf("%-16s %10zu %12.1f %12.1f %8.2f\n", c.sample, plain.size(), mbs[0], mbs[1], ratio);
        zlibRatios.push_back({c.sample, ratio});
    }

    // Stored members from an archive file, as urarlib_get reads them.
    std::vector<Figure> storedRatios;
    double decryptMbs = 0;
    for (const size_t storedSize : {size_t(64) << 20, size_t(100000000)}) {
        const bool big = storedSize == size_t(100000000);
        std::vector<nv::rar::WriterEntry> entries(1);
        entries[0].name = "stored.bin";
        entries[0].data.resize(storedSize);
        for (size_t i = 0; i < storedSize; ++i) entries[0].data[i] = uint8_t(i * 2654435761u >> 13);
        const std::vector<uint8_t>& source = entries[0].data;
        std::printf("\n%-44s %12s %12s %8s\n", big ? "100 MB" : "64 MiB", "ours MB/s", "memcpy MB/s",
                    "ratio");
        for (const char* password : {"", "password"}) {
            if (big && *password) continue;
            std::vector<uint8_t> archive;
            nv::rar::writeArchive(entries, password, archive);
            char path[] = "/tmp/bench_rar_XXXXXX";
            const int fd = ::mkstemp(path);
            const bool written =
                fd >= 0 && ::write(fd, archive.data(), archive.size()) == ssize_t(archive.size());
            if (fd >= 0) ::close(fd);
            nv::rar::Archive ar;
            if (!written || ar.openFile(path) != nv::rar::Error::None) {
                ::unlink(path);
                std::printf("stored archive cannot be written or opened\n");
                return 1;
            }
            const std::string label = *password ? "stored, encrypted" : "stored";
            auto extractFresh = [&] {
                uint8_t* block = static_cast<uint8_t*>(std::malloc(storedSize));
                const bool ok = block && ar.extractTo(0, password, block) == nv::rar::Error::None;
                std::free(block);
                return ok;
            };
            auto memcpyFresh = [&] {
                uint8_t* block = static_cast<uint8_t*>(std::malloc(storedSize));
                if (block) std::memcpy(block, source.data(), storedSize);
                // Keeps the copy from being optimised away.
                const bool ok = block && block[storedSize / 2] == source[storedSize / 2];
                std::free(block);
                return ok;
            };
            std::vector<uint8_t> reused(storedSize, 1);
            auto extractReused = [&] {
                return ar.extractTo(0, password, reused.data()) == nv::rar::Error::None;
            };
            auto memcpyReused = [&] {
                std::memcpy(reused.data(), source.data(), storedSize);
                return reused[storedSize / 2] == source[storedSize / 2];
            };
            // A run opens the archive once per member it loads: the key
            // schedule is made again for each.
            auto extractNewArchive = [&] {
                nv::rar::Archive fresh;
                return fresh.openFile(path) == nv::rar::Error::None &&
                       fresh.extractTo(0, password, reused.data()) == nv::rar::Error::None;
            };
            const int storedRounds = *password ? 1 : rounds;
            const std::vector<double> fresh = race({extractFresh, memcpyFresh}, storedSize, storedRounds);
            const std::vector<double> again = race({extractReused, memcpyReused}, storedSize, storedRounds);
            std::printf("%-44s %12.1f %12.1f %8.2f\n", (label + ", fresh buffers").c_str(), fresh[0],
                        fresh[1], fresh[0] / fresh[1]);
            std::printf("%-44s %12.1f %12.1f %8.2f\n", (label + ", reused buffers").c_str(), again[0],
                        again[1], again[0] / again[1]);
            const std::string size = big ? "-100MB" : "";
            if (!*password) {
                storedRatios.push_back({"stored" + size, fresh[0] / fresh[1]});
                storedRatios.push_back({"stored-reused" + size, again[0] / again[1]});
            } else {
                const std::vector<double> each =
                    race({extractNewArchive, memcpyReused}, storedSize, storedRounds);
                std::printf("%-44s %12.1f %12.1f %8.2f\n", (label + ", a new archive per call").c_str(),
                            each[0], each[1], each[0] / each[1]);
                storedRatios.push_back({"encrypted-new-archive", each[0] / each[1]});
                // The cipher alone on the member's packed bytes, again and
                // again in place (its speed does not depend on the bytes), a
                // fresh key schedule each call.
                std::vector<uint8_t> work(archive.end() - long(storedSize), archive.end());
                const std::vector<double> dec = race(
                    {[&] {
                        nv::rar::Rar20Cipher(password).decrypt(work.data(), work.size());
                        return true;
                    }},
                    work.size(), 3);
                decryptMbs = dec[0];
                std::printf("%-44s %12.1f\n", "decryption alone (key schedule, decrypt)", decryptMbs);
            }
            ::unlink(path);
        }
    }

    // Many small encrypted members through urarlib_get, in order, as a run
    // that loads its data files does.
    {
        const size_t count = 1000, each = 4096;
        std::vector<nv::rar::WriterEntry> many(count);
        for (size_t i = 0; i < count; ++i) {
            many[i].name = "m" + std::to_string(i) + ".bin";
            many[i].data.assign(each, uint8_t(i));
        }
        std::vector<uint8_t> archive;
        nv::rar::writeArchive(many, "password", archive);
        char path[] = "/tmp/bench_rar_XXXXXX";
        const int fd = ::mkstemp(path);
        const bool written =
            fd >= 0 && ::write(fd, archive.data(), archive.size()) == ssize_t(archive.size());
        if (fd >= 0) ::close(fd);
        const Clock::time_point start = Clock::now();
        bool ok = written;
        for (size_t i = 0; i < count && ok; ++i) {
            void* block = nullptr;
            unsigned long size = 0;
            ok = urarlib_get(&block, &size, many[i].name.c_str(), path, "password") && size == each;
            std::free(block);
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        ::unlink(path);
        if (!ok) {
            std::printf("urarlib_get failed on the many-member archive\n");
            return 1;
        }
        std::printf(
            "\nurarlib_get, %zu encrypted members of %zu bytes in order: %.3f s, %.0f members/s\n",
            count, each, seconds, count / seconds);
    }

    std::printf("\n");
    for (const Figure& f : zlibRatios) std::printf("zlib-ratio %s %.2f\n", f.name.c_str(), f.ratio);
    for (const Figure& f : storedRatios) std::printf("memcpy-ratio %s %.2f\n", f.name.c_str(), f.ratio);
    std::printf("decrypt-mbps %.0f\n", decryptMbs);
    return status;
}
