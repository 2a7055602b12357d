#include "archive/RarArchive.h"

#include "archive/Crc32.h"
#include "archive/Rar20Cipher.h"
#include "archive/Rar20Decoder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

namespace nv::rar {
namespace {

constexpr uint8_t kMarker[7] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
constexpr uint8_t kMarker5[8] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x01, 0x00};
constexpr uint8_t kMarker14[4] = {0x52, 0x45, 0x7E, 0x5E};
// Self-extracting archives put an executable in front of the marker.
constexpr size_t kMarkerSearch = 0x400000;
constexpr size_t kMaxNameSize = 0x10000;

enum : uint8_t {
    kMainHead = 0x73,
    kFileHead = 0x74,
    kCommentHead = 0x75,
    kAvHead = 0x76,
    kSubHead = 0x77,
    kProtectHead = 0x78,
    kSignHead = 0x79,
    kServiceHead = 0x7A,
    kEndHead = 0x7B,
};

enum : uint16_t {
    kLongBlock = 0x8000,
    kMainComment = 0x0002,
    kMainSolid = 0x0008,
    kMainEncryptedHeaders = 0x0080,
    kFileSplitBefore = 0x0001,
    kFileSplitAfter = 0x0002,
    kFilePassword = 0x0004,
    kFileComment = 0x0008,
    kFileSolid = 0x0010,
    kFileDictMask = 0x00E0,
    kFileLarge = 0x0100,
    kFileUnicode = 0x0200,
    kFileSalt = 0x0400,
    kFileExtTime = 0x1000,
};

constexpr uint8_t kMethodStored = 0x30;

inline uint16_t get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t get32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void appendUtf8(std::string& s, uint32_t cp) {
    if (cp < 0x80) {
        s += char(cp);
    } else if (cp < 0x800) {
        s += char(0xC0 | cp >> 6);
        s += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        s += char(0xE0 | cp >> 12);
        s += char(0x80 | ((cp >> 6) & 0x3F));
        s += char(0x80 | (cp & 0x3F));
    } else {
        s += char(0xF0 | cp >> 18);
        s += char(0x80 | ((cp >> 12) & 0x3F));
        s += char(0x80 | ((cp >> 6) & 0x3F));
        s += char(0x80 | (cp & 0x3F));
    }
}

bool validUtf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        const uint8_t c = uint8_t(s[i]);
        const size_t extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : 9;
        if (extra == 9 || s.size() - i <= extra)
            return false;
        for (size_t k = 1; k <= extra; ++k)
            if ((uint8_t(s[i + k]) & 0xC0) != 0x80)
                return false;
        i += extra + 1;
    }
    return true;
}

// 8-bit names whose charset we cannot know are read as Latin-1 unless they
// already are UTF-8 (as Unix hosts usually write them).
std::string eightBitToUtf8(std::string_view raw) {
    if (validUtf8(raw))
        return std::string(raw);
    std::string s;
    for (char c : raw)
        appendUtf8(s, uint8_t(c));
    return s;
}

std::string utf16ToUtf8(const std::vector<uint16_t>& units) {
    std::string s;
    for (size_t i = 0; i < units.size(); ++i) {
        uint32_t u = units[i];
        if (u == 0)
            break;
        if (u >= 0xD800 && u < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] < 0xE000) {
            u = 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        } else if (u >= 0xD800 && u < 0xE000) {
            u = 0xFFFD;
        }
        appendUtf8(s, u);
    }
    return s;
}

// RAR's compressed UTF-16 name: ops taken two bits at a time from flag
// bytes, some of them copying (and shifting) bytes of the 8-bit name.
std::string decodeUnicodeName(const uint8_t* field, size_t size, size_t nul) {
    const uint8_t* enc = field + nul + 1;
    const size_t encSize = size - nul - 1;
    std::vector<uint16_t> out;
    const unsigned high = enc[0];
    size_t p = 1;
    unsigned flags = 0;
    int flagBits = 0;
    while (p < encSize) {
        if (flagBits == 0) {
            flags = enc[p++];
            flagBits = 8;
        }
        flagBits -= 2;
        const unsigned op = (flags >> flagBits) & 3;
        if (op == 0) {
            if (p >= encSize)
                break;
            out.push_back(enc[p++]);
        } else if (op == 1) {
            if (p >= encSize)
                break;
            out.push_back(uint16_t(enc[p++] + high * 256));
        } else if (op == 2) {
            if (p + 1 >= encSize)
                break;
            out.push_back(uint16_t(enc[p] | enc[p + 1] << 8));
            p += 2;
        } else {
            if (p >= encSize)
                break;
            const unsigned n = enc[p++];
            if (n & 0x80) {
                if (p >= encSize)
                    break;
                const unsigned c = enc[p++];
                for (unsigned k = (n & 0x7F) + 2; k && out.size() < size; --k)
                    out.push_back(uint16_t(((field[out.size()] + c) & 0xFF) + high * 256));
            } else {
                for (unsigned k = n + 2; k && out.size() < size; --k)
                    out.push_back(field[out.size()]);
            }
        }
    }
    return utf16ToUtf8(out);
}

char foldAscii(char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; }
char normSep(char c) { return c == '\\' ? '/' : c; }

bool sameName(std::string_view a, std::string_view b, bool fold) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = normSep(a[i]), y = normSep(b[i]);
        if (fold) {
            x = foldAscii(x);
            y = foldAscii(y);
        }
        if (x != y)
            return false;
    }
    return true;
}

bool supportedV20(uint8_t ver) { return ver == 20 || ver == 26; }

bool readFile(const std::string& path, std::vector<uint8_t>& out) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!f)
        return false;
    if (std::fseek(f.get(), 0, SEEK_END) != 0)
        return false;
    const long size = std::ftell(f.get());
    if (size < 0 || std::fseek(f.get(), 0, SEEK_SET) != 0)
        return false;
    out.resize(size_t(size));
    return size == 0 || std::fread(out.data(), 1, out.size(), f.get()) == out.size();
}

} // namespace

const char* errorText(Error e) {
    switch (e) {
    case Error::None: return "no error";
    case Error::IoError: return "cannot read the archive file";
    case Error::NotRar: return "not a RAR archive";
    case Error::Rar5: return "RAR 5 archives are not supported";
    case Error::Truncated: return "the archive is truncated";
    case Error::BadHeader: return "broken block header";
    case Error::BadHeaderCrc: return "block header CRC mismatch";
    case Error::EncryptedHeaders: return "archive headers are encrypted (RAR 3.x+), not supported";
    case Error::NotFound: return "no such member";
    case Error::IsDirectory: return "the member is a directory";
    case Error::UnsupportedVersion: return "unsupported unpack version (only RAR 2.0 data is unpacked)";
    case Error::UnsupportedMethod: return "unknown packing method";
    case Error::MultiVolume: return "member is split across volumes, not supported";
    case Error::TooLarge: return "member is larger than 1 GiB";
    case Error::PasswordRequired: return "the member is encrypted and no password was given";
    case Error::BadData: return "packed data is damaged";
    case Error::CrcMismatch: return "CRC error: wrong password or damaged data";
    }
    return "unknown error";
}

Error Archive::openFile(const std::string& path) {
    members_.clear();
    damage_ = Error::None;
    if (!readFile(path, data_)) {
        data_.clear();
        return Error::IoError;
    }
    return parse();
}

Error Archive::openMemory(const void* data, size_t size) {
    members_.clear();
    damage_ = Error::None;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    data_.assign(p, p + size);
    return parse();
}

Error Archive::parse() {
    solidArchive_ = false;
    const uint8_t* d = data_.data();
    const uint64_t fileSize = data_.size();

    uint64_t marker = fileSize;
    const size_t searchEnd = size_t(std::min<uint64_t>(fileSize, kMarkerSearch));
    for (size_t i = 0; i < searchEnd; ++i) {
        if (d[i] != 0x52)
            continue;
        if (i + 8 <= fileSize && std::memcmp(d + i, kMarker5, 8) == 0)
            return Error::Rar5;
        if (i + 7 <= fileSize && std::memcmp(d + i, kMarker, 7) == 0) {
            marker = i;
            break;
        }
        if (i == 0 && fileSize >= 4 && std::memcmp(d, kMarker14, 4) == 0)
            return Error::UnsupportedVersion;
    }
    if (marker == fileSize)
        return Error::NotRar;

    // Main header.
    uint64_t pos = marker + 7;
    if (pos + 13 > fileSize)
        return Error::Truncated;
    const uint8_t* h = d + pos;
    const uint16_t mainFlags = get16(h + 3);
    const uint16_t mainSize = get16(h + 5);
    if (h[2] != kMainHead || mainSize < 13)
        return Error::BadHeader;
    if (pos + mainSize > fileSize)
        return Error::Truncated;
    const size_t mainCovered = (mainFlags & kMainComment) ? 13 : mainSize;
    if ((crc32(h + 2, mainCovered - 2) & 0xFFFF) != get16(h))
        return Error::BadHeaderCrc;
    if (mainFlags & kMainEncryptedHeaders)
        return Error::EncryptedHeaders;
    solidArchive_ = (mainFlags & kMainSolid) != 0;
    pos += mainSize;

    // Every step moves strictly forward, so crafted chains cannot loop.
    while (pos < fileSize) {
        if (pos + 7 > fileSize) {
            damage_ = Error::Truncated;
            break;
        }
        h = d + pos;
        const uint8_t type = h[2];
        const uint16_t flags = get16(h + 3);
        const uint16_t size = get16(h + 5);
        if (size < 7) {
            damage_ = Error::BadHeader;
            break;
        }
        if (pos + size > fileSize) {
            damage_ = Error::Truncated;
            break;
        }
        const uint64_t room = fileSize - pos - size;
        uint64_t dataSize = 0;
        if (type == kFileHead || type == kServiceHead) {
            const bool large = (flags & kFileLarge) != 0;
            if (size < (large ? 40 : 32)) {
                damage_ = Error::BadHeader;
                break;
            }
            dataSize = get32(h + 7);
            if (large)
                dataSize |= uint64_t(get32(h + 32)) << 32;
        } else if (flags & kLongBlock) {
            if (size < 11) {
                damage_ = Error::BadHeader;
                break;
            }
            dataSize = get32(h + 7);
        }

        if (type == kEndHead)
            break;

        if (type == kFileHead || type == kServiceHead) {
            const bool large = (flags & kFileLarge) != 0;
            const size_t nameOff = large ? 40 : 32;
            const size_t nameSize = get16(h + 26);
            if (nameSize > kMaxNameSize || nameOff + nameSize > size) {
                damage_ = Error::BadHeader;
                break;
            }
            // Find where the standard fields end: an embedded comment after
            // them is not covered by the header CRC.
            size_t end = nameOff + nameSize;
            if (flags & kFileSalt)
                end += 8;
            bool fieldsOk = end <= size;
            if (fieldsOk && (flags & kFileExtTime)) {
                if (end + 2 > size) {
                    fieldsOk = false;
                } else {
                    const unsigned tf = get16(h + end);
                    end += 2;
                    for (int i = 0; i < 4 && fieldsOk; ++i) {
                        const unsigned g = (tf >> ((3 - i) * 4)) & 0xF;
                        if (!(g & 8))
                            continue;
                        end += (i ? 4 : 0) + (g & 3);
                        fieldsOk = end <= size;
                    }
                }
            }
            if (!fieldsOk) {
                damage_ = Error::BadHeader;
                break;
            }
            const size_t covered = (flags & kFileComment) ? end : size;
            if ((crc32(h + 2, covered - 2) & 0xFFFF) != get16(h)) {
                damage_ = Error::BadHeaderCrc;
                break;
            }
            if (type == kFileHead) {
                Member m;
                m.flags = flags;
                m.packedSize = dataSize;
                m.unpackedSize = get32(h + 11);
                if (large)
                    m.unpackedSize |= uint64_t(get32(h + 36)) << 32;
                m.hostOs = h[15];
                m.crc = get32(h + 16);
                m.dosTime = get32(h + 20);
                m.unpackVersion = h[24];
                m.method = h[25];
                m.attributes = get32(h + 28);
                m.encrypted = (flags & kFilePassword) != 0;
                m.solid = (flags & kFileSolid) != 0;
                m.split = (flags & (kFileSplitBefore | kFileSplitAfter)) != 0;
                m.unicodeName = (flags & kFileUnicode) != 0;
                if ((flags & kFileDictMask) == kFileDictMask) {
                    m.directory = true;
                } else if (m.unpackVersion < 20) {
                    m.directory = m.hostOs == 3 || m.hostOs == 5 ? (m.attributes & 0xF000) == 0x4000
                                                                 : (m.attributes & 0x10) != 0;
                }
                const uint8_t* field = h + nameOff;
                const void* nul = nameSize ? std::memchr(field, 0, nameSize) : nullptr;
                const size_t rawLen = nul ? size_t(static_cast<const uint8_t*>(nul) - field) : nameSize;
                m.rawName.assign(reinterpret_cast<const char*>(field), rawLen);
                if (m.unicodeName && !nul)
                    m.name = eightBitToUtf8(m.rawName);
                else if (m.unicodeName && rawLen + 1 < nameSize)
                    m.name = decodeUnicodeName(field, nameSize, rawLen);
                // A Unicode part that decodes to nothing is damaged: fall
                // back to the 8-bit name rather than an empty one.
                if (m.name.empty())
                    m.name = eightBitToUtf8(m.rawName);
                m.dataOffset = pos + size;
                m.dataComplete = dataSize <= room;
                members_.push_back(std::move(m));
            }
        } else if (type == kCommentHead || type == kMainHead) {
            if (size < 13) {
                damage_ = Error::BadHeader;
                break;
            }
            if ((crc32(h + 2, 11) & 0xFFFF) != get16(h)) {
                damage_ = Error::BadHeaderCrc;
                break;
            }
        }
        // Other blocks (authenticity, sub-blocks, recovery record, unknown)
        // carry nothing a reader needs, and some of their CRCs are unreliable.

        if (dataSize > room) {
            damage_ = Error::Truncated;
            break;
        }
        pos += size + dataSize;
    }
    return Error::None;
}

long Archive::find(std::string_view name) const {
    for (int fold = 0; fold < 2; ++fold)
        for (size_t i = 0; i < members_.size(); ++i)
            if (sameName(members_[i].name, name, fold) || sameName(members_[i].rawName, name, fold))
                return long(i);
    return -1;
}

Error Archive::checkExtractable(const Member& m, std::string_view password) const {
    if (m.directory)
        return Error::IsDirectory;
    if (m.split)
        return Error::MultiVolume;
    if (m.unpackedSize > kMaxMemberSize)
        return Error::TooLarge;
    if (!m.dataComplete)
        return Error::Truncated;
    if (m.method < kMethodStored || m.method > 0x35)
        return Error::UnsupportedMethod;
    // The version selects the cipher even for stored data.
    if ((m.method != kMethodStored || m.encrypted) && !supportedV20(m.unpackVersion))
        return Error::UnsupportedVersion;
    if (m.encrypted && password.empty())
        return Error::PasswordRequired;
    if (m.method == kMethodStored && m.packedSize < m.unpackedSize)
        return Error::BadData;
    return Error::None;
}

void Archive::readPacked(const Member& m, std::string_view password,
                         std::vector<uint8_t>& packed) const {
    packed.assign(size_t(m.packedSize) + Rar20Decoder::kInputPadding, 0);
    std::memcpy(packed.data(), data_.data() + m.dataOffset, size_t(m.packedSize));
    if (m.encrypted)
        Rar20Cipher(password).decrypt(packed.data(), size_t(m.packedSize));
}

Error Archive::extract(std::string_view name, std::string_view password,
                       std::vector<uint8_t>& out) const {
    const long i = find(name);
    if (i < 0) {
        out.clear();
        return damage_ != Error::None ? damage_ : Error::NotFound;
    }
    return extract(size_t(i), password, out);
}

Error Archive::extract(size_t index, std::string_view password, std::vector<uint8_t>& out) const {
    out.clear();
    if (index >= members_.size())
        return Error::NotFound;
    const Member& m = members_[index];
    Error e = checkExtractable(m, password);
    if (e != Error::None)
        return e;
    const size_t unpSize = size_t(m.unpackedSize);
    const uint8_t* src = data_.data() + m.dataOffset;

    if (m.method == kMethodStored) {
        if (!m.encrypted) {
            out.assign(src, src + unpSize);
        } else {
            // Only the blocks that hold the file need decrypting.
            const size_t need = std::min<uint64_t>(m.packedSize, (m.unpackedSize + 15) & ~uint64_t(15));
            out.assign(src, src + need);
            Rar20Cipher(password).decrypt(out.data(), need);
            out.resize(unpSize);
        }
    } else {
        // A solid member needs every compressed member of its group before it.
        std::vector<size_t> chain{index};
        for (size_t j = index; members_[j].solid;) {
            size_t k = j;
            bool found = false;
            while (k > 0 && !found) {
                --k;
                found = !members_[k].directory && members_[k].method != kMethodStored;
            }
            if (!found)
                break;
            chain.push_back(k);
            j = k;
        }
        std::reverse(chain.begin(), chain.end());

        Rar20Decoder decoder;
        std::vector<uint8_t> packed;
        for (size_t c = 0; c < chain.size(); ++c) {
            const Member& cm = members_[chain[c]];
            const bool last = c + 1 == chain.size();
            if (!last && (e = checkExtractable(cm, password)) != Error::None)
                return e;
            readPacked(cm, password, packed);
            if (last)
                out.reserve(size_t(std::min<uint64_t>(cm.unpackedSize, cm.packedSize * 4 + (1u << 20))));
            if (!decoder.decodeFile(packed.data(), size_t(cm.packedSize), cm.unpackedSize, c > 0 && cm.solid,
                                    last ? &out : nullptr)) {
                out.clear();
                return cm.encrypted ? Error::CrcMismatch : Error::BadData;
            }
        }
        if (out.size() != unpSize) {
            out.clear();
            return Error::BadData;
        }
    }
    if (crc32(out.data(), out.size()) != m.crc) {
        out.clear();
        out.shrink_to_fit();
        return Error::CrcMismatch;
    }
    return Error::None;
}

} // namespace nv::rar
