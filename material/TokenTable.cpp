#include "material/Shader.h"

#include <cstring>

namespace nv {

TokenTable::TokenTable(const char* workingDirectory) {
    file_.setFile(formatText("%s\\Ini\\tokens.ini", workingDirectory ? workingDirectory : "."));
    file_.setSection("OpenGL");
}

int32_t TokenTable::lookup(const char* token) {
    if (!token || !*token) return -1;
    // The reader's result buffer is shared by every IniFile, and the token
    // text usually lives in it: take a copy before reading again.
    char key[128];
    std::strncpy(key, token, sizeof key - 1);
    key[sizeof key - 1] = '\0';
    for (const auto& s : seen_)
        if (s.first == key) return s.second;
    const int32_t value = file_.readHex(key, -1);
    if (seen_.size() < 64) seen_.emplace_back(key, value);
    return value;
}

}  // namespace nv
