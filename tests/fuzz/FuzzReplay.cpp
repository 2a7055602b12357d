// Replays a fuzz target's kept inputs through its own entry point, in the
// normal build: every file under tests/fuzz/regressions/<name>/ (inputs
// that once failed) and tests/fuzz/corpus/<name>/ (the kept corpus). A
// target checks what it expects by aborting, so a failing input ends this
// test as it ended the fuzzer; the input's name is printed first.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> inputsUnder(const fs::path& dir) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file() && it->path().filename().string()[0] != '.') files.push_back(it->path());
    std::sort(files.begin(), files.end());
    return files;
}

// Started once per process, as libFuzzer does.
void initialiseOnce() {
    static const bool done = [] {
        static char name[] = "fuzz_replay";
        static char* args[] = {name, nullptr};
        int argc = 1;
        char** argv = args;
        if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
        return true;
    }();
    (void)done;
}

size_t replay(const char* kind) {
    const fs::path dir = fs::path(NV_SOURCE_DIR) / "tests" / "fuzz" / kind / NV_FUZZ_NAME;
    const std::vector<fs::path> files = inputsUnder(dir);
    initialiseOnce();
    for (const fs::path& f : files) {
        std::ifstream in(f, std::ios::binary);
        const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_TRUE(in.good() || in.eof()) << f;
        std::fprintf(stderr, "replaying %s\n", f.c_str());
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
    return files.size();
}

TEST(FuzzReplay, RegressionInputs) { replay("regressions"); }

TEST(FuzzReplay, KeptCorpus) {
    // An empty corpus would mean the fuzzers start from nothing.
    EXPECT_GT(replay("corpus"), 0u);
}

}  // namespace
