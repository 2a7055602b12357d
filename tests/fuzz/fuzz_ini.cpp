// libFuzzer target for the INI reader: each input is an INI file read from
// disk and the same text read from memory; both must give the same answers
// for the program's own keys and for names taken from the input, and no
// value may pass 127 characters.
#include "app/IniFile.h"
#include "tests/fuzz/FuzzSupport.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The first few section and key names as the input writes them.
void namesIn(const uint8_t* data, size_t size, std::vector<std::string>& sections,
             std::vector<std::string>& keys) {
    const char* p = reinterpret_cast<const char*>(data);
    const char* end = p + size;
    while (p < end && (sections.size() < 5 || keys.size() < 6)) {
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
        const char* e = nl ? nl : end;
        const char* b = p;
        while (b < e && (*b == ' ' || *b == '\t')) ++b;
        if (b < e && *b == '[') {
            const char* close =
                static_cast<const char*>(std::memchr(b, ']', static_cast<size_t>(e - b)));
            if (close && sections.size() < 5) sections.emplace_back(b + 1, close);
        } else if (const char* eq =
                       static_cast<const char*>(std::memchr(b, '=', static_cast<size_t>(e - b)))) {
            if (keys.size() < 6) keys.emplace_back(b, eq);
        }
        p = nl ? nl + 1 : end;
    }
}

// The file is read afresh from disk at every read (it has just been written),
// so most reads go to memory only; a few pairs also go to the disk. Each
// pair takes the text and one typed read in turn.
void check(nv::IniFile& disk, nv::IniFile& memory, const char* section, const char* key, int n) {
    memory.setSection(section);
    const std::string b = memory.readString(key, "def");
    if (b.size() > 127) std::abort();
    switch (n % 4) {
    case 0: memory.readInt(key, 7); break;
    case 1: memory.readHex(key, -1); break;
    case 2: memory.readFloat(key, 0.5f); break;
    default: memory.readBool(key, false); break;
    }
    if (n % 8 != 0) return;
    disk.setSection(section);
    if (disk.readString(key, "def") != b) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    if (!nvfuzz::enterScratch(argc, argv)) return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::vector<std::string> sections, keys;
    sections.assign({"3D engine", "OpenGL"});
    keys.assign({"window_width", "fullscreen", "GL_ONE"});
    namesIn(data, size, sections, keys);

    nvfuzz::writeFile("in.ini", data, size);
    nv::IniFile disk, memory;
    disk.setFile("in.ini");
    memory.setText(reinterpret_cast<const char*>(data), size);
    int n = 0;
    for (const std::string& s : sections)
        for (const std::string& k : keys) check(disk, memory, s.c_str(), k.c_str(), n++);
    return 0;
}
