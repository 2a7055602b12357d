// Extraction throughput of the RAR reader on the fixture archives, plus
// stored extraction next to a plain memcpy of the same size.
#include "archive/RarArchive.h"
#include "archive/RarWriter.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Case {
    const char* label;
    const char* archive;
    const char* member;
    const char* password;
};

const Case kCases[] = {
    {"lz synthetic 1.4 MB (window wrap)", "synthetic/rar20-synthetic-lz.rar", "lz/wrap.bin", ""},
    {"lz synthetic blocks", "synthetic/rar20-synthetic-lz.rar", "lz/blocks.bin", ""},
    {"lz best: test.exe", "rar20-best-dirs-unicode.rar", "exe/test.exe", ""},
    {"lz best: test.jpg", "rar20-best-dirs-unicode.rar", "jpg/test.jpg", ""},
    {"audio: wav", "rar20-audio.rar", "BoatModernEnglish.wav", ""},
    {"audio synthetic 4 channels", "synthetic/rar20-synthetic-audio.rar", "audio/ch41.bin", ""},
    {"solid: last member", "synthetic/rar20-synthetic-solid.rar", "solid/d.bin", ""},
    {"encrypted lz", "synthetic/rar20-synthetic-enc.rar", "enc/f2.bin", "zyxwvuts"},
};

// Repeats fn until at least minSeconds have passed; returns seconds per run.
template <class Fn> double timePerRun(Fn fn, double minSeconds, int& runs) {
    runs = 0;
    const Clock::time_point start = Clock::now();
    double elapsed = 0;
    do {
        fn();
        ++runs;
        elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    } while (elapsed < minSeconds);
    return elapsed / runs;
}

void report(const char* label, size_t bytes, int runs, double perRun) {
    std::printf("%-36s %10zu bytes %7d runs %10.1f MB/s\n", label, bytes, runs, bytes / perRun / 1e6);
}

} // namespace

int main(int argc, char** argv) {
    const std::string fixtures = argc > 1 ? argv[1] : NV_RAR_FIXTURES;
    const double minSeconds = 0.5;
    int status = 0;

    for (const Case& c : kCases) {
        std::ifstream in(fixtures + "/" + c.archive, std::ios::binary);
        const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        nv::rar::Archive ar;
        std::vector<uint8_t> out;
        if (ar.openMemory(file.data(), file.size()) != nv::rar::Error::None ||
            ar.extract(c.member, c.password, out) != nv::rar::Error::None) {
            std::printf("%-36s cannot extract %s from %s\n", c.label, c.member, c.archive);
            status = 1;
            continue;
        }
        int runs = 0;
        const double t = timePerRun([&] { ar.extract(c.member, c.password, out); }, minSeconds, runs);
        report(c.label, out.size(), runs, t);
    }

    // Stored members: the reader should be close to copying memory.
    const size_t storedSize = size_t(64) << 20;
    std::vector<nv::rar::WriterEntry> entries(1);
    entries[0].name = "stored.bin";
    entries[0].data.resize(storedSize);
    for (size_t i = 0; i < storedSize; ++i)
        entries[0].data[i] = uint8_t(i * 2654435761u >> 13);
    for (const char* password : {"", "password"}) {
        std::vector<uint8_t> archive;
        nv::rar::writeArchive(entries, password, archive);
        nv::rar::Archive ar;
        std::vector<uint8_t> out;
        if (ar.openMemory(archive.data(), archive.size()) != nv::rar::Error::None ||
            ar.extract("stored.bin", password, out) != nv::rar::Error::None) {
            std::printf("stored extraction failed\n");
            return 1;
        }
        int runs = 0;
        const double t = timePerRun([&] { ar.extract("stored.bin", password, out); }, minSeconds, runs);
        report(*password ? "stored 64 MiB, encrypted" : "stored 64 MiB", storedSize, runs, t);
    }
    std::vector<uint8_t> dst(storedSize);
    int runs = 0;
    const double t = timePerRun(
        [&] {
            // A fresh vector each time, as extraction allocates its output.
            std::vector<uint8_t> fresh(entries[0].data.begin(), entries[0].data.end());
            std::memcpy(dst.data(), fresh.data(), 1);
        },
        minSeconds, runs);
    report("memcpy 64 MiB (into a new vector)", storedSize, runs, t);
    const double t2 = timePerRun([&] { std::memcpy(dst.data(), entries[0].data.data(), storedSize); }, minSeconds, runs);
    report("memcpy 64 MiB (existing buffer)", storedSize, runs, t2);
    return status;
}
