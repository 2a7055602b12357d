#include "app/IniFile.h"

#include "app/Log.h"
#include "platform/Path.h"
#include "platform/RegularFile.h"

#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace nv {
namespace {
char g_result[128];
char g_formatBuffer[256];

// A file that never ends (a link to /dev/zero, a FIFO) or is absurdly large
// must not be read: no configuration file comes anywhere near these.
constexpr uint64_t kMaxIniFileSize = 16u << 20;
constexpr size_t kMaxIniLine = 4096;  // longer lines are cut; values keep 127
constexpr uint64_t kMaxCachedSize = 1u << 20;
constexpr size_t kCacheSlots = 8;

void copyCut(char* dst, size_t cap, const char* src) {
    size_t n = std::strlen(src);
    if (n > cap - 1) n = cap - 1;
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// [b, e) without the blanks at both ends.
void trim(const char*& b, const char*& e) {
    while (b < e && isBlank(*b)) ++b;
    while (e > b && isBlank(e[-1])) --e;
}

// Names compare like strcasecmp on C strings: up to an embedded NUL.
bool sameName(const char* b, const char* e, const char* name) {
    const char* nul = static_cast<const char*>(std::memchr(b, '\0', static_cast<size_t>(e - b)));
    if (nul) e = nul;
    const size_t n = static_cast<size_t>(e - b);
    return std::strlen(name) == n && strncasecmp(b, name, n) == 0;
}

// The value of key in the first section of that name, searched in the file's
// text; lines are cut at kMaxIniLine characters.
bool findIn(const std::string& text, const char* section, const char* key, std::string& value) {
    const char* p = text.data();
    const char* const end = p + text.size();
    bool inSection = false, sectionSeen = false;
    while (p < end) {
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
        const char* lineEnd = nl ? nl : end;
        const char* b = p;
        const char* e = lineEnd - b > static_cast<std::ptrdiff_t>(kMaxIniLine) ? b + kMaxIniLine : lineEnd;
        p = nl ? nl + 1 : end;
        trim(b, e);
        if (b == e) continue;
        if (*b == '[') {
            if (inSection) return false;  // the first section of that name ends here
            const char* nb = b + 1;
            const char* close = static_cast<const char*>(std::memchr(nb, ']', static_cast<size_t>(e - nb)));
            const char* ne = close ? close : e;
            trim(nb, ne);
            if (!sectionSeen && sameName(nb, ne, section)) inSection = sectionSeen = true;
            continue;
        }
        if (!inSection) continue;
        const char* eq = static_cast<const char*>(std::memchr(b, '=', static_cast<size_t>(e - b)));
        if (!eq) continue;
        const char* kb = b;
        const char* ke = eq;
        trim(kb, ke);
        if (!sameName(kb, ke, key)) continue;
        const char* vb = eq + 1;
        const char* ve = e;
        trim(vb, ve);
        if (ve - vb >= 2 && (*vb == '"' || *vb == '\'') && ve[-1] == *vb) {
            ++vb;
            --ve;
        }
        value.assign(vb, ve);
        return true;
    }
    return false;
}

// What is known of one file, so an unchanged file is not read again on every
// key. A copy is trusted only when the file was already older than a second
// at the time it was read (a file rewritten within the clock's granularity
// keeps its time stamp), and only while size, inode and times are unchanged.
struct Snapshot {
    std::string path;  // resolved
    struct stat st {};
    bool trusted = false;
    FileProblem problem = FileProblem::None;
    unsigned loggedGeneration = 0;
    bool logged = false;
    std::string text;
    unsigned long long lastUse = 0;
};

Snapshot g_cache[kCacheSlots];
unsigned long long g_useClock = 0;

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mode == b.st_mode && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
           a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

Snapshot& slotFor(const std::string& path) {
    Snapshot* oldest = &g_cache[0];
    for (Snapshot& s : g_cache) {
        if (s.path == path) return s;
        if (s.lastUse < oldest->lastUse) oldest = &s;
    }
    *oldest = Snapshot();
    oldest->path = path;
    return *oldest;
}

// Written once per log (the window's creation starts a new one), not once per key.
void reportRefusal(Snapshot& s, const char* shown) {
    if (s.logged && s.loggedGeneration == logGeneration()) return;
    s.logged = true;
    s.loggedGeneration = logGeneration();
    logLine("## configuration file <%s> ignored: %s ##\n", shown, describe(s.problem));
}

// The text of the file, or null when it is missing or refused.
const std::string* fileText(const char* path) {
    const std::string resolved = resolvePath(path);
    struct stat st;
    if (::stat(resolved.c_str(), &st) != 0) return nullptr;
    Snapshot& s = slotFor(resolved);
    s.lastUse = ++g_useClock;
    const bool same = sameFile(s.st, st);
    if (same && s.problem != FileProblem::None) {
        reportRefusal(s, path);
        return nullptr;
    }
    if (same && s.trusted) return &s.text;

    s.st = st;
    s.trusted = false;
    s.text.clear();
    s.problem = FileProblem::None;
    if (!S_ISREG(st.st_mode)) s.problem = FileProblem::NotRegular;
    else if (static_cast<uint64_t>(st.st_size) > kMaxIniFileSize) s.problem = FileProblem::TooLarge;
    else readRegularFile(resolved, kMaxIniFileSize, s.text, &s.problem);
    if (s.problem == FileProblem::Missing) return nullptr;
    if (s.problem != FileProblem::None) {
        s.logged = false;
        reportRefusal(s, path);
        return nullptr;
    }
    std::timespec now{};
    std::timespec_get(&now, TIME_UTC);
    s.trusted = static_cast<uint64_t>(st.st_size) <= kMaxCachedSize && now.tv_sec - st.st_mtim.tv_sec > 1 &&
                now.tv_sec - st.st_ctim.tv_sec > 1;
    return &s.text;
}

// The value of key in section, or false when the file, section or key is missing.
bool lookUp(const char* path, const char* section, const char* key, std::string& value) {
    if (!path || !*path || !section || !key) return false;
    const std::string* text = fileText(path);
    return text && findIn(*text, section, key, value);
}
}  // namespace

IniFile::IniFile() {
    section[0] = '\0';
    file[0] = '\0';
    g_result[0] = '\0';
}

IniFile::~IniFile() = default;

void IniFile::setFile(const char* path) { copyCut(file, sizeof file, path ? path : ""); }
void IniFile::setSection(const char* name) { copyCut(section, sizeof section, name ? name : ""); }

const char* IniFile::readString(const char* key, const char* def) {
    std::string v;
    if (lookUp(file, section, key, v)) copyCut(g_result, sizeof g_result, v.c_str());
    else copyCut(g_result, sizeof g_result, def ? def : "");
    return g_result;
}

float IniFile::readFloat(const char* key, float def) {
    char text[64];
    std::snprintf(text, sizeof text, "%f", static_cast<double>(def));
    const char* s = readString(key, text);
    float v = def;
    if (std::sscanf(s, "%f", &v) != 1) return def;
    return v;
}

bool IniFile::readBool(const char* key, bool def) {
    return strcasecmp(readString(key, def ? "true" : "false"), "true") == 0;
}

int32_t IniFile::readInt(const char* key, int32_t def) {
    char text[64];
    std::snprintf(text, sizeof text, "%d", def);
    const char* s = readString(key, text);
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(s, &end, 10);
    if (end == s) return def;
    if (v > INT32_MAX) v = INT32_MAX;
    if (v < INT32_MIN) v = INT32_MIN;
    return static_cast<int32_t>(v);
}

int32_t IniFile::readHex(const char* key, int32_t def) {
    char text[64];
    std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(def));
    const char* s = readString(key, text);
    char* end = nullptr;
    unsigned long long v = std::strtoull(s, &end, 16);
    if (end == s) return def;
    return static_cast<int32_t>(static_cast<uint32_t>(v));
}

const char* formatText(const char* format, ...) {
    if (!format) return nullptr;
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(g_formatBuffer, sizeof g_formatBuffer, format, ap);
    va_end(ap);
    return g_formatBuffer;
}

}  // namespace nv
