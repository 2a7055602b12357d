#include "viewer/ModelCache.h"

#include "platform/CacheFolder.h"
#include "platform/RegularFile.h"

#include <nettle/sha2.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace nv {

namespace {
const char kMagic[8] = {'N', 'V', 'V', 'I', 'E', 'W', 'C', '1'};
constexpr size_t kDigest = SHA256_DIGEST_SIZE;
constexpr size_t kHeader = sizeof kMagic + 64 + 8 + kDigest;
constexpr uint64_t kMaxEntry = uint64_t(4) << 30;

void sha256(const void* data, size_t size, uint8_t out[kDigest]) {
    sha256_ctx c;
    sha256_init(&c);
    sha256_update(&c, size, static_cast<const uint8_t*>(data));
    sha256_digest(&c, kDigest, out);
}

std::string hex(const uint8_t* d, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[d[i] >> 4];
        s += digits[d[i] & 15];
    }
    return s;
}

bool validKey(const CacheKey& key) {
    if (key.size() != 64) return false;
    for (char c : key)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

}  // namespace

CacheKey cacheKey(const std::string& modelBytes, const std::string& options) {
    sha256_ctx c;
    sha256_init(&c);
    uint8_t d[kDigest];
    sha256(modelBytes.data(), modelBytes.size(), d);
    sha256_update(&c, kDigest, d);
    sha256(options.data(), options.size(), d);
    sha256_update(&c, kDigest, d);
    sha256_digest(&c, kDigest, d);
    return hex(d, kDigest);
}

std::vector<uint8_t> encodeCacheEntry(const CacheKey& key, const std::vector<uint8_t>& scene) {
    std::vector<uint8_t> out(kHeader + scene.size());
    uint8_t* p = out.data();
    std::memcpy(p, kMagic, sizeof kMagic);
    p += sizeof kMagic;
    std::memcpy(p, key.data(), key.size() < 64 ? key.size() : 64);
    p += 64;
    const uint64_t n = scene.size();
    for (int i = 0; i < 8; ++i) *p++ = static_cast<uint8_t>(n >> (8 * i));
    sha256(scene.data(), scene.size(), p);
    p += kDigest;
    if (!scene.empty()) std::memcpy(p, scene.data(), scene.size());
    return out;
}

bool decodeCacheEntry(const CacheKey& key, const uint8_t* data, size_t size, std::vector<uint8_t>& scene) {
    if (!validKey(key) || !data || size < kHeader) return false;
    if (std::memcmp(data, kMagic, sizeof kMagic) != 0) return false;
    if (std::memcmp(data + sizeof kMagic, key.data(), 64) != 0) return false;
    const uint8_t* p = data + sizeof kMagic + 64;
    uint64_t n = 0;
    for (int i = 0; i < 8; ++i) n |= static_cast<uint64_t>(p[i]) << (8 * i);
    if (n != size - kHeader) return false;
    uint8_t d[kDigest];
    sha256(data + kHeader, static_cast<size_t>(n), d);
    if (std::memcmp(d, p + 8, kDigest) != 0) return false;
    scene.assign(data + kHeader, data + size);
    return true;
}

std::string ModelCache::entryPath(const CacheKey& key) const { return dir_ + "/" + key + ".nvc"; }

bool ModelCache::load(const CacheKey& key, std::vector<uint8_t>& scene) const {
    if (!enabled() || !validKey(key)) return false;
    const std::string path = entryPath(key);
    std::string bytes;
    FileProblem problem = FileProblem::None;
    if (!readRegularFile(path, kMaxEntry, bytes, &problem)) {
        // Something else in the entry's place is not ours to remove.
        if (problem == FileProblem::TooLarge) ::unlink(path.c_str());
        return false;
    }
    if (decodeCacheEntry(key, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), scene))
        return true;
    ::unlink(path.c_str());
    return false;
}

bool ModelCache::store(const CacheKey& key, const std::vector<uint8_t>& scene) const {
    if (!enabled() || !validKey(key) || !makeCacheFolders(dir_)) return false;
    const std::vector<uint8_t> entry = encodeCacheEntry(key, scene);
    const std::string path = entryPath(key);
    const std::string temp = path + ".tmp" + std::to_string(::getpid());
    FileProblem problem = FileProblem::None;
    std::FILE* f = openRegularForWriting(temp, false, &problem);
    if (!f) return false;
    const bool written = std::fwrite(entry.data(), 1, entry.size(), f) == entry.size();
    const bool closed = std::fclose(f) == 0;
    if (!written || !closed || std::rename(temp.c_str(), path.c_str()) != 0) {
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace nv
