#include "app/IniFile.h"

#include "platform/Path.h"
#include "platform/Text.h"

#include <strings.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace nv {
namespace {
char g_result[128];
char g_formatBuffer[kLineSize];

std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// The value of key in section, or false when the file, section or key is missing.
bool lookUp(const char* path, const char* section, const char* key, std::string& value) {
    if (!path || !*path || !section || !key) return false;
    FILE* f = std::fopen(resolvePath(path).c_str(), "r");
    if (!f) return false;
    std::string line;
    bool inSection = false, sectionSeen = false, found = false;
    int c;
    auto handle = [&]() -> bool {  // true: stop reading
        std::string t = trim(line);
        line.clear();
        if (!t.empty() && t[0] == '[') {
            if (inSection) return true;  // the first section of that name ends here
            size_t close = t.find(']');
            std::string name = trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
            if (!sectionSeen && strcasecmp(name.c_str(), section) == 0) {
                inSection = true;
                sectionSeen = true;
            }
            return false;
        }
        if (!inSection) return false;
        size_t eq = t.find('=');
        if (eq == std::string::npos) return false;
        if (strcasecmp(trim(t.substr(0, eq)).c_str(), key) != 0) return false;
        std::string v = trim(t.substr(eq + 1));
        if (v.size() >= 2 && (v[0] == '"' || v[0] == '\'') && v.back() == v[0])
            v = v.substr(1, v.size() - 2);
        value = v;
        found = true;
        return true;
    };
    bool stop = false;
    while (!stop && (c = std::fgetc(f)) != EOF) {
        if (c == '\n') stop = handle();
        else line.push_back(static_cast<char>(c));
    }
    if (!stop && !line.empty()) handle();
    std::fclose(f);
    return found;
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
    formatLine(g_formatBuffer, format, ap);
    va_end(ap);
    return g_formatBuffer;
}

}  // namespace nv
