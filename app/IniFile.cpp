#include "app/IniFile.h"

#include "app/Log.h"
#include "platform/Path.h"
#include "platform/RegularFile.h"
#include "platform/Text.h"

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <unordered_map>

namespace nv {
namespace {
char g_result[128];
char g_formatBuffer[kLineSize];

// A file that never ends (a link to /dev/zero, a FIFO) or is absurdly large
// must not be read: no configuration file comes anywhere near these.
constexpr uint64_t kMaxIniFileSize = 16u << 20;
constexpr size_t kMaxIniLine = 4096;  // longer lines are cut; values keep 127
constexpr uint64_t kMaxCachedSize = 1u << 20;
constexpr size_t kCacheSlots = 8;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// [b, e) without the blanks at both ends.
void trim(const char*& b, const char*& e) {
    while (b < e && isBlank(*b)) ++b;
    while (e > b && isBlank(e[-1])) --e;
}

char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Names compare ignoring ASCII letter case, as C strings: up to an embedded NUL.
bool sameName(const char* b, const char* e, const char* name) {
    const char* nul = static_cast<const char*>(std::memchr(b, '\0', static_cast<size_t>(e - b)));
    if (nul) e = nul;
    const size_t n = static_cast<size_t>(e - b);
    if (std::strlen(name) != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (fold(b[i]) != fold(name[i])) return false;
    return true;
}

std::string foldedName(const char* b, const char* e) {
    const char* nul = static_cast<const char*>(std::memchr(b, '\0', static_cast<size_t>(e - b)));
    std::string s(b, nul ? nul : e);
    for (char& c : s) c = fold(c);
    return s;
}

std::string foldedName(const char* name) { return foldedName(name, name + std::strlen(name)); }

// Calls line(b, e) for every line, cut at kMaxIniLine characters and trimmed.
template <class F>
void eachLine(const std::string& text, F&& line) {
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p < end) {
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
        const char* lineEnd = nl ? nl : end;
        const char* b = p;
        const char* e =
            lineEnd - b > static_cast<std::ptrdiff_t>(kMaxIniLine) ? b + kMaxIniLine : lineEnd;
        p = nl ? nl + 1 : end;
        trim(b, e);
        if (b != e && !line(b, e)) return;
    }
}

// A section header's name, or false when the line is not a header.
bool headerName(const char* b, const char* e, const char*& nb, const char*& ne) {
    if (*b != '[') return false;
    nb = b + 1;
    const char* close = static_cast<const char*>(std::memchr(nb, ']', static_cast<size_t>(e - nb)));
    ne = close ? close : e;
    trim(nb, ne);
    return true;
}

// A key line's name and value (quotes removed), or false.
bool keyLine(const char* b, const char* e, const char*& kb, const char*& ke, const char*& vb,
             const char*& ve) {
    const char* eq = static_cast<const char*>(std::memchr(b, '=', static_cast<size_t>(e - b)));
    if (!eq) return false;
    kb = b;
    ke = eq;
    trim(kb, ke);
    vb = eq + 1;
    ve = e;
    trim(vb, ve);
    if (ve - vb >= 2 && (*vb == '"' || *vb == '\'') && ve[-1] == *vb) {
        ++vb;
        --ve;
    }
    return true;
}

// Every section's keys at once, for a text read again and again: the first
// section of a name and the first key of a name in it, names folded.
struct Index {
    bool built = false;
    std::unordered_map<std::string, std::unordered_map<std::string, std::string>> sections;
};

void buildIndex(const std::string& text, Index& ix) {
    ix.sections.clear();
    ix.built = true;
    std::unordered_map<std::string, std::string>* current = nullptr;
    eachLine(text, [&](const char* b, const char* e) {
        const char *nb, *ne, *kb, *ke, *vb, *ve;
        if (headerName(b, e, nb, ne)) {
            auto placed =
                ix.sections.emplace(foldedName(nb, ne), std::unordered_map<std::string, std::string>());
            current = placed.second ? &placed.first->second : nullptr;
        } else if (current && keyLine(b, e, kb, ke, vb, ve)) {
            current->emplace(foldedName(kb, ke), std::string(vb, ve));
        }
        return true;
    });
}

bool findIndexed(const std::string& text, Index& ix, const char* section, const char* key,
                 std::string& value) {
    if (!ix.built) buildIndex(text, ix);
    auto s = ix.sections.find(foldedName(section));
    if (s == ix.sections.end()) return false;
    auto k = s->second.find(foldedName(key));
    if (k == s->second.end()) return false;
    value = k->second;
    return true;
}

// The value of key in the first section of that name, searched in the file's
// text; lines are cut at kMaxIniLine characters.
bool findIn(const std::string& text, const char* section, const char* key, std::string& value) {
    bool inSection = false, found = false;
    eachLine(text, [&](const char* b, const char* e) {
        const char *nb, *ne, *kb, *ke, *vb, *ve;
        if (headerName(b, e, nb, ne)) {
            if (inSection) return false;  // the first section of that name ends here
            inSection = sameName(nb, ne, section);
            return true;
        }
        if (!inSection || !keyLine(b, e, kb, ke, vb, ve) || !sameName(kb, ke, key)) return true;
        value.assign(vb, ve);
        found = true;
        return false;
    });
    return found;
}

constexpr uint64_t kMaxIndexedSize = 256u << 10;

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
    Index index;
    unsigned long long lastUse = 0;
    std::string asked;                 // the path as the reader gave it, slashes turned
    unsigned long long heldEpoch = 0;  // the hold it was looked at in, 0: none
};

Snapshot g_cache[kCacheSlots];
unsigned long long g_useClock = 0;
int g_holdDepth = 0;
unsigned long long g_holdEpoch = 0;

// Whether a change after now must show in the file's times: true when its
// last change lies in an earlier tick of the clock the file system stamps
// with (sub-second stamps), or two seconds back (stamps of whole seconds).
bool settled(const struct stat& st) {
    std::timespec now{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    auto before = [&](const std::timespec& t, long slackSeconds) {
        return t.tv_sec + slackSeconds < now.tv_sec ||
               (t.tv_sec + slackSeconds == now.tv_sec && t.tv_nsec < now.tv_nsec);
    };
    const bool fine = st.st_mtim.tv_nsec != 0 || st.st_ctim.tv_nsec != 0;
    const long slack = fine ? 0 : 2;
    return before(st.st_mtim, slack) && before(st.st_ctim, slack);
}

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

// The file's snapshot, or null when it is missing or refused.
Snapshot* fileSnapshot(const char* path) {
    // resolvePath keeps a path that exists as written: one stat does both.
    std::string resolved(path);
    for (char& c : resolved)
        if (c == '\\') c = '/';
    // Inside a hold, a file looked at once is taken as it was then.
    if (g_holdDepth > 0) {
        for (Snapshot& s : g_cache) {
            if (s.heldEpoch != g_holdEpoch || s.asked != resolved) continue;
            s.lastUse = ++g_useClock;
            return s.problem == FileProblem::None ? &s : nullptr;
        }
    }
    const std::string asked = resolved;
    struct stat st;
    if (::stat(resolved.c_str(), &st) != 0) {
        resolved = resolvePath(path);
        if (::stat(resolved.c_str(), &st) != 0) return nullptr;
    }
    Snapshot& s = slotFor(resolved);
    s.lastUse = ++g_useClock;
    s.asked = asked;
    s.heldEpoch = g_holdDepth > 0 ? g_holdEpoch : 0;
    const bool same = sameFile(s.st, st);
    if (same && s.problem != FileProblem::None) {
        reportRefusal(s, path);
        return nullptr;
    }
    if (same && s.trusted) return &s;

    s.st = st;
    s.trusted = false;
    s.text.clear();
    s.index = Index();
    s.problem = FileProblem::None;
    if (!S_ISREG(st.st_mode)) s.problem = FileProblem::NotRegular;
    else if (static_cast<uint64_t>(st.st_size) > kMaxIniFileSize) s.problem = FileProblem::TooLarge;
    else readRegularFile(resolved, kMaxIniFileSize, s.text, &s.problem);
    if (s.problem == FileProblem::Missing) {
        s.heldEpoch = 0;
        return nullptr;
    }
    if (s.problem != FileProblem::None) {
        s.logged = false;
        reportRefusal(s, path);
        return nullptr;
    }
    s.trusted = static_cast<uint64_t>(st.st_size) <= kMaxCachedSize && settled(st);
    return &s;
}

// The value of key in section, or false when the file, section or key is missing.
bool lookUp(const char* path, const char* section, const char* key, std::string& value) {
    if (!path || !*path || !section || !key) return false;
    Snapshot* s = fileSnapshot(path);
    if (!s) return false;
    const bool again = s->trusted || (g_holdDepth > 0 && s->heldEpoch == g_holdEpoch);
    if (again && s->text.size() <= kMaxIndexedSize)
        return findIndexed(s->text, s->index, section, key, value);
    return findIn(s->text, section, key, value);
}
}  // namespace

IniFile::Hold::Hold() {
    if (g_holdDepth++ == 0) ++g_holdEpoch;
}

IniFile::Hold::~Hold() { --g_holdDepth; }

struct IniFile::TextIndex {
    Index index;
};

IniFile::IniFile() {
    section[0] = '\0';
    file[0] = '\0';
    g_result[0] = '\0';
}

IniFile::~IniFile() = default;

void IniFile::setFile(const char* path) {
    copyCut(file, sizeof file, path ? path : "");
    fromText_ = false;
    text_.clear();
    index_.reset();
}

void IniFile::setText(const char* text, size_t length) {
    text_.assign(text ? text : "", text ? std::min<size_t>(length, kMaxIniFileSize) : 0);
    fromText_ = true;
    index_.reset();
}
void IniFile::setSection(const char* name) { copyCut(section, sizeof section, name ? name : ""); }

const char* IniFile::readString(const char* key, const char* def) {
    std::string v;
    bool found = false;
    if (!fromText_) {
        found = lookUp(file, section, key, v);
    } else if (key && text_.size() <= kMaxIndexedSize) {
        if (!index_) index_ = std::make_unique<TextIndex>();
        found = findIndexed(text_, index_->index, section, key, v);
    } else if (key) {
        found = findIn(text_, section, key, v);
    }
    if (found) copyCut(g_result, sizeof g_result, v.c_str());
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
    formatLine(g_formatBuffer, format, ap);
    va_end(ap);
    return g_formatBuffer;
}

}  // namespace nv
