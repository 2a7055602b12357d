#include "platform/CacheFolder.h"

#include <elf.h>
#include <link.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace nv {

std::string cacheDirectoryFrom(const char* xdg, const char* home) {
    if (xdg && xdg[0] == '/') return std::string(xdg) + "/nivora2";
    if (home && home[0] == '/') return std::string(home) + "/.cache/nivora2";
    return {};
}

std::string cacheDirectory() { return cacheDirectoryFrom(std::getenv("XDG_CACHE_HOME"), std::getenv("HOME")); }

bool makeCacheFolders(const std::string& path) {
    if (path.empty()) return false;
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/') continue;
        const std::string part = path.substr(0, i);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {
// The build ID note among one object's loaded note segments.
std::string buildIdOf(const dl_phdr_info& info) {
    static const char digits[] = "0123456789abcdef";
    for (int i = 0; i < info.dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info.dlpi_phdr[i];
        if (ph.p_type != PT_NOTE) continue;
        const auto* p = reinterpret_cast<const uint8_t*>(info.dlpi_addr + ph.p_vaddr);
        size_t left = ph.p_memsz;
        while (left >= sizeof(ElfW(Nhdr))) {
            ElfW(Nhdr) n;
            std::memcpy(&n, p, sizeof n);
            const size_t name = (size_t(n.n_namesz) + 3) & ~size_t(3);
            const size_t desc = (size_t(n.n_descsz) + 3) & ~size_t(3);
            if (name > left - sizeof n || desc > left - sizeof n - name) break;
            const uint8_t* nameBytes = p + sizeof n;
            if (n.n_type == NT_GNU_BUILD_ID && n.n_namesz == 4 && std::memcmp(nameBytes, "GNU", 4) == 0) {
                std::string hex;
                for (size_t k = 0; k < n.n_descsz; ++k) {
                    hex += digits[nameBytes[name + k] >> 4];
                    hex += digits[nameBytes[name + k] & 15];
                }
                return hex;
            }
            p += sizeof n + name + desc;
            left -= sizeof n + name + desc;
        }
    }
    return {};
}
}  // namespace

std::string programBuildId() {
    std::string id;
    // The program itself is the first object listed.
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* out) {
            *static_cast<std::string*>(out) = buildIdOf(*info);
            return 1;
        },
        &id);
    return id;
}

}  // namespace nv
