// nvtam: the hatching texture the engine generates (same generator, same
// parameters, the same bytes) as pictures: every level of chosen tones as
// PNG files, a contact sheet of tones by levels, and the tone coverage as CSV.
#include "hatching/Canvas.h"
#include "hatching/HatchLevels.h"
#include "hatching/HatchTexture.h"
#include "hatching/ToneLevels.h"
#include "platform/AtomicFile.h"
#include "resources/Png.h"
#include "tools/ToolMain.h"
#include "tools/nvtam/Tam.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

namespace {

const char kUsage[] =
    "usage: nvtam OUTDIR [options]\n"
    "  --size N             slice width and height, a power of two (default 256)\n"
    "  --depth D            tones, a power of two from 2 to the size (default 128)\n"
    "  --candidates K       strokes tried for each stroke drawn (default 5)\n"
    "  --tones LIST         tones pictured: all, or a list such as 0,16,32-40\n"
    "                       (default: every sixteenth and the lightest)\n"
    "  --rule strokes|tone|filtered|thinned\n"
    "                       what each slice of a smaller level holds ([Hatching] levels\n"
    "                       in nivora2.ini): strokes (the program's default), the\n"
    "                       full-size strokes averaged down and made black and white\n"
    "                       again at the slice's tone; filtered, the same left grey;\n"
    "                       tone, the level's own strokes from the tone whose coverage\n"
    "                       there matches; thinned, every 2^L-th tone as drawn\n"
    "  --only sheet|levels|csv   write one kind of output only\n"
    "  --fast               quicker PNG compression, larger files\n"
    "Writes OUTDIR/sheet.png, OUTDIR/coverage.csv and OUTDIR/toneTTT-levelL.png.\n";

static_assert(nv::kShippedLevelRule == nv::LevelRule::Strokes, "the usage names strokes as the program's default");

int usage(const std::string& why) { return nv::usageError("nvtam", why, kUsage); }

bool number(const char* text, uint32_t& out) {
    const std::string s = text;
    if (s.empty() || s.size() > 9 || s.find_first_not_of("0123456789") != std::string::npos)
        return false;
    out = static_cast<uint32_t>(std::strtoul(text, nullptr, 10));
    return true;
}

double secondsSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

int run(int argc, char** argv) {
    uint32_t size = 256, depth = 128, candidates = 5;
    std::string outDir, tonesText, only;
    nv::PngWriteOptions png;
    nv::LevelRule rule = nv::kShippedLevelRule;
    bool ended = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (!ended && a == "--") {
            ended = true;
            continue;
        }
        if (ended || a.empty() || a[0] != '-') {
            if (!outDir.empty()) return usage("one output folder only ('" + a + "')");
            outDir = a;
            continue;
        }
        if ((a == "--size" || a == "--depth" || a == "--candidates") && hasValue) {
            uint32_t& v = a == "--size" ? size : a == "--depth" ? depth : candidates;
            if (!number(argv[++i], v)) return usage(a + " takes a whole number");
        } else if (a == "--tones" && hasValue) {
            tonesText = argv[++i];
        } else if (a == "--rule" && hasValue) {
            const std::string r = argv[++i];
            if (!nv::parseLevelRule(r.c_str(), rule))
                return usage("--rule takes strokes, tone, filtered or thinned");
        } else if (a == "--only" && hasValue) {
            only = argv[++i];
            if (only != "sheet" && only != "levels" && only != "csv")
                return usage("--only takes sheet, levels or csv");
        } else if (a == "--fast") {
            png.fast = true;
        } else {
            return usage("unknown or incomplete option '" + a + "'");
        }
    }
    if (outDir.empty()) return usage("");
    if (!nv::hatchArgumentsFit(size, depth, candidates))
        return usage(
            "size must be a power of two up to 16384, depth a power of two from 2 to the size, "
            "candidates at least 1");
    std::vector<uint32_t> tones;
    std::string problem;
    if (tonesText.empty()) {
        for (uint32_t t = 0; t < depth; t += 16) tones.push_back(t);
        if (tones.back() != depth - 1) tones.push_back(depth - 1);
    } else if (!nv::parseTones(tonesText, depth, tones, problem)) {
        return usage("--tones: " + problem);
    }

    std::error_code ec;
    std::filesystem::create_directories(outDir, ec);
    if (ec) {
        std::fprintf(stderr, "nvtam: cannot create %s: %s\n", outDir.c_str(), ec.message().c_str());
        return 1;
    }

    // The program's texture is its first draw from the generator, which
    // starts at 1.
    const auto start = std::chrono::steady_clock::now();
    nv::setStrokeRandomState(1);
    nv::HatchLevels levels;
    if (!nv::buildHatchLevels(size, depth, candidates, nv::HatchTexture::kPencilCanvases, rule,
                              levels)) {
        std::fputs("nvtam: not enough memory for the texture\n", stderr);
        return 1;
    }
    const double generated = secondsSince(start);

    const auto writing = std::chrono::steady_clock::now();
    size_t files = 0;
    auto writeImage = [&](const std::string& path, uint32_t w, uint32_t h, const uint8_t* grey) {
        std::string why;
        if (!nv::writePng(path.c_str(), w, h, 1, grey, png, &why)) {
            std::fprintf(stderr, "nvtam: %s: %s\n", path.c_str(), why.c_str());
            return false;
        }
        ++files;
        return true;
    };
    const std::string dir = outDir + "/";
    if (only.empty() || only == "sheet") {
        const nv::TamImage sheet = nv::contactSheet(levels, tones);
        if (!writeImage(dir + "sheet.png", sheet.width, sheet.height, sheet.grey.data())) return 1;
    }
    if (only.empty() || only == "levels") {
        for (uint32_t t : tones)
            for (uint32_t L = 0; L < levels.levels.size(); ++L) {
                char name[48];
                std::snprintf(name, sizeof name, "tone%03u-level%u.png", t, L);
                const uint32_t s = levels.levels[L].size;
                if (!writeImage(dir + name, s, s, nv::tonePixels(levels, t, L))) return 1;
            }
    }
    if (only.empty() || only == "csv") {
        const std::string csv = nv::coverageCsv(levels);
        const std::string path = dir + "coverage.csv";
        std::string why;
        if (!nv::writeFileAtomically(path, csv.data(), csv.size(), &why)) {
            std::fprintf(stderr, "nvtam: %s: %s\n", path.c_str(), why.c_str());
            return 1;
        }
        ++files;
    }
    std::printf(
        "nvtam: %ux%ux%u texture, %s, %s levels: generated in %.3f s, %s written to %s in %.3f s\n", size,
        size, depth, nv::counted(candidates, "candidate", "candidates").c_str(), nv::levelRuleName(rule),
        generated, nv::counted(files, "file", "files").c_str(), outDir.c_str(), secondsSince(writing));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return nv::runCli("nvtam", kUsage, argc, argv, run);
}
