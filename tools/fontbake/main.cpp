// fontbake: writes the overlay font's glyph texture as a TGA file.
#include "tools/ToolMain.h"
#include "tools/fontbake/FontBake.h"

#include "platform/AtomicFile.h"

#include <cstdio>
#include <exception>
#include <string>

namespace {

const char kUsage[] = "usage: fontbake FONT.ttf OUTPUT.tga\n";

int run(int argc, char** argv) {
    const bool ended = argc > 1 && std::string(argv[1]) == "--";  // the end of (no) options
    if (ended) {
        --argc;
        ++argv;
    }
    if (argc != 3) return nv::usageError("fontbake", argc < 3 ? "" : "two files only", kUsage);
    for (int i = 1; i < 3 && !ended; ++i)
        if (argv[i][0] == '-' && argv[i][1] != '\0')
            return nv::usageError("fontbake", std::string("unknown option '") + argv[i] + "'", kUsage);
    nv::RgbaImage atlas;
    std::string problem;
    if (!nv::bakeFontAtlas(argv[1], nv::FontBakeSettings{}, atlas, &problem)) {
        std::fprintf(stderr, "fontbake: %s\n", problem.c_str());
        return 1;
    }
    const std::vector<uint8_t> tga = nv::encodeTga32(atlas);
    if (!nv::writeFileAtomically(argv[2], tga.data(), tga.size(), &problem)) {
        std::fprintf(stderr, "fontbake: cannot write %s: %s\n", argv[2], problem.c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return nv::runCli("fontbake", kUsage, argc, argv, run);
}
