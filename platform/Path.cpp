#include "platform/Path.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <vector>

namespace nv {
namespace {
bool exists(const std::string& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0;
}

// The entry of dir whose name equals name ignoring case, or "" when none.
std::string findIgnoringCase(const std::string& dir, const std::string& name) {
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return {};
    std::string found;
    while (dirent* e = ::readdir(d)) {
        if (::strcasecmp(e->d_name, name.c_str()) == 0) {
            found = e->d_name;
            break;
        }
    }
    ::closedir(d);
    return found;
}
}  // namespace

std::string resolvePath(const char* path) {
    if (!path) return {};
    std::string slashed(path);
    for (char& c : slashed)
        if (c == '\\') c = '/';
    if (slashed.empty() || exists(slashed)) return slashed;

    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= slashed.size()) {
        size_t end = slashed.find('/', start);
        if (end == std::string::npos) end = slashed.size();
        parts.push_back(slashed.substr(start, end - start));
        start = end + 1;
    }
    std::string dir;
    bool absolute = slashed[0] == '/';
    if (absolute) dir = "/";
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::string& part = parts[i];
        if (part.empty() || part == ".") continue;
        std::string candidate = dir.empty() ? part : (dir.back() == '/' ? dir + part : dir + "/" + part);
        if (!exists(candidate) && part != "..") {
            std::string match = findIgnoringCase(dir, part);
            if (match.empty()) return slashed;
            candidate = dir.empty() ? match : (dir.back() == '/' ? dir + match : dir + "/" + match);
        }
        dir = candidate;
    }
    return dir;
}

}  // namespace nv

namespace nv {

std::string dataDirectoryBeside(const std::string& executable) {
    const size_t slash = executable.rfind('/');
    if (slash == std::string::npos) return ".";
    const std::string dir = slash == 0 ? "/" : executable.substr(0, slash);
    const size_t up = dir.rfind('/');
    if (up != std::string::npos && dir.compare(up + 1, std::string::npos, "bin") == 0) {
        const std::string shared = dir.substr(0, up) + "/share/nivora2";
        struct stat st;
        if (::stat((shared + "/ini").c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return shared;
    }
    return dir;
}

}  // namespace nv
