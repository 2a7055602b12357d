#include "pencil/HatchingCache.h"

#include "archive/Crc32.h"
#include "hatching/Canvas.h"
#include "platform/AtomicFile.h"
#include "platform/CacheFolder.h"
#include "platform/RegularFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace nv {

namespace {
const char kMagic[8] = {'N', 'V', 'H', 'A', 'T', 'C', 'H', '1'};

void put32(std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s += static_cast<char>(v >> (8 * i));
}
void put64(std::string& s, uint64_t v) {
    for (int i = 0; i < 8; ++i) s += static_cast<char>(v >> (8 * i));
}
uint32_t get32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

std::string entryKey(const HatchingCache& c, uint32_t size, uint32_t depth, uint32_t candidates,
                     uint32_t canvases, LevelRule rule, uint32_t stateBefore) {
    return "build " + c.buildId + " size " + std::to_string(size) + " depth " + std::to_string(depth) +
           " candidates " + std::to_string(candidates) + " canvases " + std::to_string(canvases) + " rule " +
           levelRuleName(rule) + " state " + std::to_string(stateBefore);
}

// Everything before the checksum, which covers the levels' bytes and the state after.
std::string headerStart(const std::string& key, uint64_t bytes) {
    std::string h(kMagic, sizeof kMagic);
    put32(h, static_cast<uint32_t>(key.size()));
    h += key;
    put64(h, bytes);
    return h;
}

// True with out's levels and the generator's state after them when the
// entry matches in every field. A regular file that does not is removed.
// The levels are the file's pages, mapped: nothing is copied or zeroed.
bool readEntry(const std::string& path, const std::string& key, uint32_t size, uint32_t depth, HatchLevels& out,
               uint32_t& stateAfter) {
    const uint64_t bytes = HatchLevels::packedBytes(size, depth);
    const std::string start = headerStart(key, bytes);
    const uint64_t whole = start.size() + 8 + bytes;
    uint64_t fileSize = 0;
    FileProblem problem = FileProblem::None;
    std::FILE* f = openRegularForReading(path, whole, &fileSize, &problem);
    if (!f) {
        if (problem == FileProblem::TooLarge) ::unlink(path.c_str());
        return false;
    }
    std::string seen(start.size(), '\0');
    uint8_t tail[8];
    bool ok = fileSize == whole && std::fread(&seen[0], 1, seen.size(), f) == seen.size() && seen == start &&
              std::fread(tail, 1, sizeof tail, f) == sizeof tail &&
              out.mapPacked(fileno(f), start.size() + sizeof tail, size, depth);
    std::fclose(f);
    uint32_t crc = 0;
    for (size_t l = 0; ok && l < out.levels.size(); ++l)
        crc = rar::crc32Update(crc, out.levels[l].pixels, out.levels[l].bytes());
    const uint8_t* state = tail + 4;
    ok = ok && rar::crc32Update(crc, state, 4) == get32(tail);
    if (!ok) {
        out.clear();
        ::unlink(path.c_str());
        return false;
    }
    stateAfter = get32(state);
    return true;
}

bool writeEntry(const HatchingCache& c, const std::string& key, const HatchLevels& levels, uint32_t stateAfter) {
    if (!makeCacheFolders(c.folder)) return false;
    uint32_t crc = 0;
    for (const HatchLevel& l : levels.levels) crc = rar::crc32Update(crc, l.pixels, l.bytes());
    std::string state;
    put32(state, stateAfter);
    crc = rar::crc32Update(crc, state.data(), state.size());
    std::string header = headerStart(key, HatchLevels::packedBytes(levels.size, levels.depth));
    put32(header, crc);
    header += state;
    // Inside the cache folder only: a link in the entry's place is not followed.
    const int folder = ::open(c.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return false;
    AtomicFile f;
    bool written = f.beginAt(folder, c.name);
    ::close(folder);
    written = written && f.write(header.data(), header.size());
    for (const HatchLevel& l : levels.levels) written = written && f.write(l.pixels, l.bytes());
    // No fsync: a reader checks every entry, and the first frame should not wait on the disk.
    return written && f.commit(false, false);
}

// The program's name as a file name's start: what it was started as, with
// anything but letters, digits, '.', '_' and '-' made '_'.
std::string programName() {
    std::string name = program_invocation_short_name ? program_invocation_short_name : "";
    for (char& ch : name)
        if (!((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '.' ||
              ch == '_' || ch == '-'))
            ch = '_';
    if (name.empty() || name[0] == '.') name = "program" + name;
    return name;
}
}  // namespace

HatchingCache programHatchingCache() {
    HatchingCache c;
    c.folder = cacheDirectory();
    c.name = programName() + "-hatching.nvh";
    c.buildId = programBuildId();
    return c;
}

bool cachedHatchLevels(const HatchingCache& cache, uint32_t size, uint32_t depth, uint32_t candidates,
                       uint32_t canvases, LevelRule rule, uint32_t processors, HatchLevels& out, bool* fromCache) {
    if (fromCache) *fromCache = false;
    const bool enabled = cache.enabled() && hatchArgumentsFit(size, depth, candidates) &&
                         (canvases == kPencilCanvases || canvases == kBlankCanvases);
    const std::string key =
        enabled ? entryKey(cache, size, depth, candidates, canvases, rule, strokeRandomState()) : std::string();
    uint32_t stateAfter = 0;
    if (enabled && readEntry(cache.entryPath(), key, size, depth, out, stateAfter)) {
        setStrokeRandomState(stateAfter);
        if (fromCache) *fromCache = true;
        return true;
    }
    if (!buildHatchLevels(size, depth, candidates, canvases, rule, out, processors)) return false;
    if (enabled) writeEntry(cache, key, out, strokeRandomState());
    return true;
}

}  // namespace nv
