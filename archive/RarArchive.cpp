#include "archive/RarArchive.h"

#include "archive/Crc32.h"
#include "archive/Rar20Cipher.h"
#include "archive/Rar20Decoder.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace nv::rar {
namespace {

constexpr uint8_t kMarker[7] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
// Shares its first six bytes with kMarker and differs in the seventh, so neither marker can match
// in place of the other.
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

// The same bit differs in meaning by block type: 0x0008 is kMainSolid in the main header but
// kFileComment in a file header. A flag can only be read together with the type.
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

// Methods form a closed range, 0x30 to 0x35; checkExtractable rejects values outside it, and
// everything above 0x30 goes to the decoder.
constexpr uint8_t kMethodStored = 0x30;
constexpr uint8_t kMethodBest = 0x35;

// Field offsets from the first byte of a block.
namespace field {
// Every block starts with these.
constexpr size_t kHeadCrc = 0, kHeadType = 2, kHeadFlags = 3, kHeadSize = 5;
constexpr size_t kBaseSize = 7;
// Blocks with kLongBlock: the size of the data area after the header.
constexpr size_t kAddSize = 7;
constexpr size_t kLongBaseSize = 11;
// The main header; a longer one embeds a comment the CRC does not cover.
constexpr size_t kMainSize = 13;
// File and service headers.
constexpr size_t kPackSize = 7, kUnpSize = 11, kHostOs = 15, kFileCrc = 16, kFileTime = 20;
constexpr size_t kUnpVer = 24, kMethod = 25, kNameSize = 26, kAttr = 28;
constexpr size_t kHighPackSize = 32, kHighUnpSize = 36;  // only with kFileLarge
// The name follows the fixed fields directly, so the two high size words of a kFileLarge header
// push it from 32 to 40.
constexpr size_t kName = 32, kNameLarge = 40;
}  // namespace field

enum : uint8_t { kHostUnix = 3, kHostBeos = 5 };
constexpr uint32_t kUnixTypeMask = 0xF000, kUnixDirectory = 0x4000, kDosDirectory = 0x10;

// Members up to this size are extracted straight into the caller's vector.
constexpr size_t kDirectOutput = size_t(16) << 20;

// How much of a file is read at a time: header window and stored copies.
constexpr size_t kReadChunk = 256 * 1024;

// Plain stored members at least this big are copied from a mapping of the
// file; mappings start on a page boundary.
constexpr size_t kMapCopy = size_t(1) << 20;
constexpr uint64_t kPage = 4096;

inline uint16_t get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
// Each byte is widened before its shift; p[3] << 24 on a plain int could reach the sign bit.
// Reading bytewise also allows unaligned header fields.
inline uint32_t get32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Example: 0xE9 takes the second branch and gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
// Surrogates are not filtered here; utf16ToUtf8 replaces unpaired ones before calling.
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

// Tests the shape of the sequences, not the code points they encode. An empty string and pure
// ASCII both pass.
bool validUtf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        const uint8_t c = uint8_t(s[i]);
        // The number of continuation bytes the lead byte calls for; 9 marks a byte that cannot
        // start a sequence, such as a stray 0x80.
        const size_t extra = c < 0x80         ? 0
                             : (c >> 5) == 6  ? 1
                             : (c >> 4) == 14 ? 2
                             : (c >> 3) == 30 ? 3
                                              : 9;
        // A sequence needs extra + 1 bytes, so lead 0xE2 (extra 2) with only two bytes left fails
        // here, before the loop below could read past the end.
        if (extra == 9 || s.size() - i <= extra) return false;
        for (size_t k = 1; k <= extra; ++k)
            if ((uint8_t(s[i + k]) & 0xC0) != 0x80) return false;
        i += extra + 1;
    }
    return true;
}

// 8-bit names whose charset we cannot know are read as Latin-1 unless they
// already are UTF-8 (as Unix hosts usually write them).
std::string eightBitToUtf8(std::string_view raw) {
    if (validUtf8(raw)) return std::string(raw);
    std::string s;
    // The cast keeps bytes from 0x80 up in the range 0x80 to 0xFF; a signed char would turn them
    // into huge code points.
    for (char c : raw) appendUtf8(s, uint8_t(c));
    return s;
}

std::string utf16ToUtf8(const std::vector<uint16_t>& units) {
    std::string s;
    for (size_t i = 0; i < units.size(); ++i) {
        uint32_t u = units[i];
        // A zero unit ends the name, so whatever was decoded after it is dropped.
        if (u == 0) break;
        if (u >= 0xD800 && u < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] < 0xE000) {
            // Example: the pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The
            // extra increment skips the low half, which would otherwise be seen again as an
            // unpaired surrogate.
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
    // The first encoded byte is the high byte shared by op 1 and by shifted copies. It can be read
    // because readName only calls here when at least one byte follows the zero.
    const unsigned high = enc[0];
    size_t p = 1;
    unsigned flags = 0;
    int flagBits = 0;
    while (p < encSize) {
        if (flagBits == 0) {
            flags = enc[p++];
            flagBits = 8;
        }
        // Ops come from the top of the flag byte down: 0x1B is 00 01 10 11 and yields ops 0, 1, 2,
        // 3. Running out of input inside an op ends the name with what has been decoded so far.
        flagBits -= 2;
        const unsigned op = (flags >> flagBits) & 3;
        if (op == 0) {
            if (p >= encSize) break;
            out.push_back(enc[p++]);
        } else if (op == 1) {
            if (p >= encSize) break;
            // Example: with high = 4, the byte 0x10 becomes the unit 0x0410.
            out.push_back(uint16_t(enc[p++] + high * 256));
        } else if (op == 2) {
            if (p + 1 >= encSize) break;
            out.push_back(uint16_t(enc[p] | enc[p + 1] << 8));
            p += 2;
        } else {
            if (p >= encSize) break;
            // The low seven bits hold the run length less two, so 0x03 and 0x83 both cover five
            // characters. The top bit adds one more input byte, c, which is added to each copied
            // byte modulo 256 before the shared high byte is applied.
            const unsigned n = enc[p++];
            if (n & 0x80) {
                if (p >= encSize) break;
                const unsigned c = enc[p++];
                for (unsigned k = (n & 0x7F) + 2; k && out.size() < size; --k)
                    out.push_back(uint16_t(((field[out.size()] + c) & 0xFF) + high * 256));
            } else {
                // Source and destination positions are the same, out.size(), so a run copies the
                // 8-bit characters standing at that place in the name. The test against size keeps
                // the index inside the field.
                for (unsigned k = n + 2; k && out.size() < size; --k) out.push_back(field[out.size()]);
            }
        }
    }
    return utf16ToUtf8(out);
}

char foldAscii(char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; }
char normSep(char c) { return c == '\\' ? '/' : c; }

// Backslash and slash compare equal in both modes; fold adds case folding for ASCII letters only.
bool sameName(std::string_view a, std::string_view b, bool fold) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = normSep(a[i]), y = normSep(b[i]);
        if (fold) {
            x = foldAscii(x);
            y = foldAscii(y);
        }
        if (x != y) return false;
    }
    return true;
}

bool supportedV20(uint8_t ver) { return ver == 20 || ver == 26; }

// Compressed RAR 2.0 data never needs more than about two bytes per output
// byte; a larger declared size is not read past that.
uint64_t packedReadLimit(const Member& m) {
    // Example: 1001 unpacked bytes give 2002 + 1048576 = 1050578, rounded down to 1050576. The
    // mask keeps a capped read on a 16-byte boundary, the cipher's block size. Doubling cannot
    // overflow because checkExtractable has already bounded unpackedSize.
    return std::min<uint64_t>(m.packedSize, (m.unpackedSize * 2 + (1u << 20)) & ~uint64_t(15));
}

// Succeeds only when all bytes arrive: short reads continue where they stopped and interrupted
// ones are retried. pread leaves the descriptor's file position alone, so callers need no seeking
// order.
bool preadAll(int fd, uint64_t offset, void* dst, size_t size) {
    uint8_t* p = static_cast<uint8_t*>(dst);
    while (size) {
        const ssize_t n = ::pread(fd, p, size, off_t(offset));
        if (n < 0 && errno == EINTR) continue;
        // Zero means the file ended early, for instance because it shrank after size_ was taken;
        // without this test the loop would never finish.
        if (n <= 0) return false;
        p += n;
        offset += uint64_t(n);
        size -= size_t(n);
    }
    return true;
}

}  // namespace

const char* errorText(Error e) {
    switch (e) {
    case Error::None: return "no error";
    case Error::IoError: return "cannot read the archive file";
    case Error::NotRegularFile: return "the archive is not a regular file";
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

// A window of the file over the block being parsed, so a walk over many
// small headers costs few reads.
struct Archive::Walk {
    const Archive& ar;
    // buf[0, bufLen) mirrors the file from bufStart on; buf may be longer than bufLen. Archives
    // held in memory leave it empty.
    std::vector<uint8_t> buf;
    uint64_t bufStart = 0;
    size_t bufLen = 0;

    // The bytes [offset, offset + size) or null when they are not all there.
    const uint8_t* view(uint64_t offset, size_t size) {
        // Subtracting instead of adding avoids overflow when offset or size comes from a damaged
        // header. A file-backed result is valid only until the next view call, which may refill or
        // reallocate buf.
        if (offset > ar.size_ || size > ar.size_ - offset) return nullptr;
        if (ar.fd_ < 0) return ar.memory_.data() + offset;
        if (offset >= bufStart && offset + size <= bufStart + bufLen)
            return buf.data() + (offset - bufStart);
        // Reads ahead: a 7-byte request at offset 100 of a 1 MiB file loads 262144 bytes, and the
        // headers that fall within them need no further read.
        const size_t want = size_t(std::min<uint64_t>(ar.size_ - offset, std::max(size, kReadChunk)));
        buf.resize(std::max(buf.size(), want));
        bufStart = offset;
        // Emptied before the read, so a failure cannot leave a window claiming bytes that were
        // never loaded.
        bufLen = 0;
        if (!preadAll(ar.fd_, offset, buf.data(), want)) return nullptr;
        bufLen = want;
        return buf.data();
    }
};

// What extraction keeps between calls.
struct Archive::Extraction {
    std::string password;
    std::optional<Rar20Cipher> cipher;  // key schedule for `password`
    std::unique_ptr<Rar20Decoder> decoder;
    long solidAt = -1;  // member whose stream state the decoder holds, or -1
    // Packed bytes of the member being decoded. The buffer only grows, so it can be longer than
    // the current member needs.
    std::vector<uint8_t> packed;

    // Rebuilds the key schedule only when the password changes. The caller gets a copy and
    // decrypts with that, so each member starts from the freshly keyed cipher.
    Rar20Cipher cipherFor(std::string_view pw) {
        if (!cipher || password != pw) {
            cipher.emplace(pw);
            password.assign(pw);
        }
        return *cipher;
    }
};

// Created with the object and kept through close, so the other methods use extraction_ without
// testing it.
Archive::Archive() : extraction_(std::make_unique<Extraction>()) {}

Archive::~Archive() { close(); }

void Archive::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    memory_.clear();
    size_ = 0;
    members_.clear();
    damage_ = Error::None;
    extraction_->solidAt = -1;
}

// The previous archive is closed first, so a failed open leaves an empty one and not the old
// contents.
Error Archive::openFile(const std::string& path) {
    close();
    // Non-blocking, so a FIFO cannot stall the open; only regular files pass.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return Error::IoError;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return Error::IoError;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return Error::NotRegularFile;
    }
    // From here the descriptor belongs to the object, and close releases it even if parse fails;
    // the earlier error paths had to close it themselves.
    fd_ = fd;
    size_ = uint64_t(st.st_size);
    return parse();
}

Error Archive::openMemory(const void* data, size_t size) {
    close();
    const uint8_t* p = static_cast<const uint8_t*>(data);
    // Copies the bytes, so the caller's buffer need not outlive this call.
    memory_.assign(p, p + size);
    size_ = size;
    return parse();
}

bool Archive::copyFromFile(uint64_t offset, uint8_t* dst, size_t size, uint32_t& crc) const {
    if (offset > size_ || size > size_ - offset) return false;
    crc = 0;
    if (size >= kMapCopy) {
        // Mapped, the bytes cross to dst once, checksummed on the way; read
        // in chunks they would cross twice (the kernel's copy, the checksum).
        const uint64_t start = offset & ~uint64_t(kPage - 1);
        const size_t span = size_t(offset - start) + size;
        void* map = ::mmap(nullptr, span, PROT_READ, MAP_PRIVATE, fd_, off_t(start));
        if (map != MAP_FAILED) {
            ::madvise(map, span, MADV_SEQUENTIAL);
            crc = crc32Copy(0, dst, static_cast<const uint8_t*>(map) + (offset - start), size);
            ::munmap(map, span);
            return true;
        }
    }
    // Chunk by chunk, so each is checksummed while it is still in cache.
    for (size_t done = 0; done < size;) {
        const size_t n = std::min(size - done, kReadChunk);
        if (!preadAll(fd_, offset + done, dst + done, n)) return false;
        crc = crc32Update(crc, dst + done, n);
        done += n;
    }
    return true;
}

bool Archive::readAt(uint64_t offset, void* dst, size_t size) const {
    if (offset > size_ || size > size_ - offset) return false;
    if (fd_ >= 0) return preadAll(fd_, offset, dst, size);
    std::memcpy(dst, memory_.data() + offset, size);
    return true;
}

// Sets marker only on success. The lowest matching offset wins, whichever marker it is, and an
// empty archive falls through to NotRar.
Error Archive::findMarker(Walk& w, uint64_t& marker) const {
    const uint64_t searchEnd = std::min<uint64_t>(size_, kMarkerSearch);
    for (uint64_t base = 0; base < searchEnd; base += kReadChunk) {
        // A little past the chunk, so a marker across its end is seen whole.
        const size_t n = size_t(std::min<uint64_t>(size_ - base, kReadChunk + sizeof kMarker5));
        const uint8_t* d = w.view(base, n);
        if (!d) return Error::IoError;
        // Marker starts are tried only within the chunk itself; the extra bytes belong to the next
        // round, which views them again from its own base.
        const size_t end = size_t(std::min<uint64_t>(searchEnd - base, kReadChunk));
        for (size_t i = 0; i < end; ++i) {
            // All three markers begin with this byte, so one comparison dismisses most positions.
            if (d[i] != kMarker[0]) continue;
            if (i + 8 <= n && std::memcmp(d + i, kMarker5, 8) == 0) return Error::Rar5;
            if (i + 7 <= n && std::memcmp(d + i, kMarker, 7) == 0) {
                marker = base + i;
                return Error::None;
            }
            // The old marker counts only at the very start of the archive; four bytes are too weak
            // a pattern to search for behind an executable.
            if (base + i == 0 && n >= 4 && std::memcmp(d, kMarker14, 4) == 0)
                return Error::UnsupportedVersion;
        }
    }
    return Error::NotRar;
}

Error Archive::readMainHeader(Walk& w, uint64_t& pos) {
    const uint8_t* h = w.view(pos, field::kMainSize);
    if (!h) return Error::Truncated;
    const uint16_t flags = get16(h + field::kHeadFlags);
    const uint16_t size = get16(h + field::kHeadSize);
    if (h[field::kHeadType] != kMainHead || size < field::kMainSize) return Error::BadHeader;
    if (!(h = w.view(pos, size))) return Error::Truncated;
    const size_t covered = (flags & kMainComment) ? field::kMainSize : size;
    if ((crc32(h + field::kHeadType, covered - field::kHeadType) & 0xFFFF) != get16(h + field::kHeadCrc))
        return Error::BadHeaderCrc;
    if (flags & kMainEncryptedHeaders) return Error::EncryptedHeaders;
    pos += size;
    return Error::None;
}

namespace {

// Where a file header's standard fields end: an embedded comment after them
// is not covered by the header CRC. 0 when the fields overrun the header.
size_t fileFieldsEnd(const uint8_t* h, size_t size, uint16_t flags, size_t nameEnd) {
    size_t end = nameEnd;
    // The salt takes 8 bytes straight after the name.
    if (flags & kFileSalt) end += 8;
    if (end > size) return 0;
    if (!(flags & kFileExtTime)) return end;
    if (end + 2 > size) return 0;
    // Four time groups, newest first: a flag bit and a count of extra bytes.
    const unsigned tf = get16(h + end);
    end += 2;
    for (int i = 0; i < 4; ++i) {
        const unsigned g = (tf >> ((3 - i) * 4)) & 0xF;
        if (!(g & 8)) continue;
        end += (i ? 4 : 0) + (g & 3);
        if (end > size) return 0;
    }
    return end;
}

void readName(const uint8_t* field, size_t nameSize, Member& m) {
    // The field holds the 8-bit name, then optionally a zero byte and the encoded Unicode name.
    // rawName keeps the bytes before the zero unconverted, so find can match them too.
    const void* nul = nameSize ? std::memchr(field, 0, nameSize) : nullptr;
    const size_t rawLen = nul ? size_t(static_cast<const uint8_t*>(nul) - field) : nameSize;
    m.rawName.assign(reinterpret_cast<const char*>(field), rawLen);
    // With the Unicode flag but no zero byte, the whole field is the name, normally already UTF-8.
    if (m.unicodeName && !nul) m.name = eightBitToUtf8(m.rawName);
    else if (m.unicodeName && rawLen + 1 < nameSize) m.name = decodeUnicodeName(field, nameSize, rawLen);
    // A Unicode part that decodes to nothing is damaged: fall back to the
    // 8-bit name rather than an empty one.
    if (m.name.empty()) m.name = eightBitToUtf8(m.rawName);
}

// The fields of a file header whose size and CRC have been checked.
Member fileMember(const uint8_t* h, uint16_t flags, uint64_t packedSize, size_t nameOff,
                  size_t nameSize) {
    // Fills in what the header states; dataOffset and dataComplete depend on the block's position
    // and are set by readBlock.
    Member m;
    m.flags = flags;
    m.packedSize = packedSize;
    m.unpackedSize = get32(h + field::kUnpSize);
    if (flags & kFileLarge) m.unpackedSize |= uint64_t(get32(h + field::kHighUnpSize)) << 32;
    m.hostOs = h[field::kHostOs];
    m.crc = get32(h + field::kFileCrc);
    m.dosTime = get32(h + field::kFileTime);
    m.unpackVersion = h[field::kUnpVer];
    m.method = h[field::kMethod];
    m.attributes = get32(h + field::kAttr);
    m.encrypted = (flags & kFilePassword) != 0;
    m.solid = (flags & kFileSolid) != 0;
    m.split = (flags & (kFileSplitBefore | kFileSplitAfter)) != 0;
    m.unicodeName = (flags & kFileUnicode) != 0;
    // All three dictionary bits set mark a directory instead of a window size. Versions below 20
    // are judged by attributes: Unix mode 0x41ED & 0xF000 is 0x4000, a directory.
    if ((flags & kFileDictMask) == kFileDictMask) {
        m.directory = true;
    } else if (m.unpackVersion < 20) {
        m.directory = m.hostOs == kHostUnix || m.hostOs == kHostBeos
                          ? (m.attributes & kUnixTypeMask) == kUnixDirectory
                          : (m.attributes & kDosDirectory) != 0;
    }
    readName(h + nameOff, nameSize, m);
    return m;
}

}  // namespace

// Returns false both at a regular end and on damage; only damage_ tells them apart. pos moves only
// when true is returned.
bool Archive::readBlock(Walk& w, uint64_t& pos) {
    const uint8_t* h = w.view(pos, field::kBaseSize);
    if (!h) {
        damage_ = Error::Truncated;
        return false;
    }
    // Type, flags and size are copied out because the next view call may invalidate h.
    const uint8_t type = h[field::kHeadType];
    const uint16_t flags = get16(h + field::kHeadFlags);
    const uint16_t size = get16(h + field::kHeadSize);
    if (size < field::kBaseSize) {
        damage_ = Error::BadHeader;
        return false;
    }
    if (!(h = w.view(pos, size))) {
        damage_ = Error::Truncated;
        return false;
    }
    // Cannot underflow, since view has just shown that pos + size lies within the archive. Data
    // sizes are compared with room and never added first, as a 64-bit size could wrap.
    const uint64_t room = size_ - pos - size;
    const bool fileLike = type == kFileHead || type == kServiceHead;
    const bool large = (flags & kFileLarge) != 0;
    uint64_t dataSize = 0;
    if (fileLike) {
        // Must come before the size fields are read: the high words reach up to offset 39.
        if (size < (large ? field::kNameLarge : field::kName)) {
            damage_ = Error::BadHeader;
            return false;
        }
        dataSize = get32(h + field::kPackSize);
        if (large) dataSize |= uint64_t(get32(h + field::kHighPackSize)) << 32;
    } else if (flags & kLongBlock) {
        if (size < field::kLongBaseSize) {
            damage_ = Error::BadHeader;
            return false;
        }
        dataSize = get32(h + field::kAddSize);
    }

    // An end block stops the walk without recording damage, and whatever follows it is ignored.
    if (type == kEndHead) return false;

    if (fileLike) {
        const size_t nameOff = large ? field::kNameLarge : field::kName;
        const size_t nameSize = get16(h + field::kNameSize);
        if (nameSize > kMaxNameSize || nameOff + nameSize > size) {
            damage_ = Error::BadHeader;
            return false;
        }
        const size_t end = fileFieldsEnd(h, size, flags, nameOff + nameSize);
        if (end == 0) {
            damage_ = Error::BadHeader;
            return false;
        }
        // With an embedded comment the CRC stops at the end of the standard fields; otherwise it
        // covers the whole header.
        const size_t covered = (flags & kFileComment) ? end : size;
        if ((crc32(h + field::kHeadType, covered - field::kHeadType) & 0xFFFF) !=
            get16(h + field::kHeadCrc)) {
            damage_ = Error::BadHeaderCrc;
            return false;
        }
        // Service headers pass the same checks but are not listed as members.
        if (type == kFileHead) {
            Member m = fileMember(h, flags, dataSize, nameOff, nameSize);
            m.dataOffset = pos + size;
            // A member whose data is cut off is still listed, so extraction can answer Truncated
            // instead of NotFound. The walk then stops at the room check below.
            m.dataComplete = dataSize <= room;
            members_.push_back(std::move(m));
        }
    } else if (type == kCommentHead || type == kMainHead) {
        if (size < field::kMainSize) {
            damage_ = Error::BadHeader;
            return false;
        }
        // Only the 13 fixed bytes are covered here, whatever size the block declares.
        if ((crc32(h + field::kHeadType, field::kMainSize - field::kHeadType) & 0xFFFF) !=
            get16(h + field::kHeadCrc)) {
            damage_ = Error::BadHeaderCrc;
            return false;
        }
    }
    // Other blocks (authenticity, sub-blocks, recovery record, unknown)
    // carry nothing a reader needs, and some of their CRCs are unreliable.

    if (dataSize > room) {
        damage_ = Error::Truncated;
        return false;
    }
    pos += size + dataSize;
    return true;
}

Error Archive::parse() {
    Walk w{*this, {}, 0, 0};
    uint64_t pos = 0;
    Error e = findMarker(w, pos);
    if (e != Error::None) return e;
    pos += sizeof kMarker;
    if ((e = readMainHeader(w, pos)) != Error::None) return e;
    // Every step moves strictly forward, so crafted chains cannot loop.
    while (pos < size_ && readBlock(w, pos)) {}
    // Success even if readBlock stopped at damage: the members before it can be extracted, and
    // damage_ is reported when a name is not found.
    return Error::None;
}

long Archive::find(std::string_view name) const {
    // The exact pass runs over all members before the folded one. With README at 0 and readme at
    // 1, "readme" finds 1 while "ReadMe" finds 0. Among equal names the first wins.
    for (int fold = 0; fold < 2; ++fold)
        for (size_t i = 0; i < members_.size(); ++i)
            if (sameName(members_[i].name, name, fold) || sameName(members_[i].rawName, name, fold))
                return long(i);
    return -1;
}

// The order decides which error is reported when several apply. The size limit also underpins
// later code, which casts unpackedSize to size_t and doubles it.
Error Archive::checkExtractable(const Member& m, std::string_view password) const {
    if (m.directory) return Error::IsDirectory;
    if (m.split) return Error::MultiVolume;
    if (m.unpackedSize > kMaxMemberSize) return Error::TooLarge;
    if (!m.dataComplete) return Error::Truncated;
    if (m.method < kMethodStored || m.method > kMethodBest) return Error::UnsupportedMethod;
    // The version selects the cipher even for stored data.
    if ((m.method != kMethodStored || m.encrypted) && !supportedV20(m.unpackVersion))
        return Error::UnsupportedVersion;
    if (m.encrypted && password.empty()) return Error::PasswordRequired;
    if (m.method == kMethodStored && m.packedSize < m.unpackedSize) return Error::BadData;
    return Error::None;
}

// Leaves the decrypted bytes in extraction_->packed and their count, without padding, in size. The
// next call overwrites them.
bool Archive::readPacked(const Member& m, std::string_view password, size_t& size) const {
    size = size_t(packedReadLimit(m));
    std::vector<uint8_t>& packed = extraction_->packed;
    if (packed.size() < size + Rar20Decoder::kInputPadding)
        packed.resize(size + Rar20Decoder::kInputPadding);
    if (!readAt(m.dataOffset, packed.data(), size)) return false;
    // Cleared each time, since an earlier, longer member may have left its data where the padding
    // belongs.
    std::memset(packed.data() + size, 0, Rar20Decoder::kInputPadding);
    if (m.encrypted) extraction_->cipherFor(password).decrypt(packed.data(), size);
    return true;
}

Error Archive::extract(std::string_view name, std::string_view password,
                       std::vector<uint8_t>& out) const {
    const long i = find(name);
    if (i < 0) {
        out.clear();
        // If the header walk broke off, the wanted member may lie beyond the break, so the damage
        // is the better answer.
        return damage_ != Error::None ? damage_ : Error::NotFound;
    }
    return extract(size_t(i), password, out);
}

Error Archive::extract(size_t index, std::string_view password, std::vector<uint8_t>& out) const {
    out.clear();
    if (index >= members_.size()) return Error::NotFound;
    const Member& m = members_[index];
    const Error e = checkExtractable(m, password);
    if (e != Error::None) return e;
    const size_t unpSize = size_t(m.unpackedSize);
    // A stored member's bytes are all in the archive, so its size is true.
    if (unpSize <= kDirectOutput || m.method == kMethodStored) {
        out.resize(unpSize);
        const Error x = extractTo(index, password, out.data());
        if (x != Error::None) out.clear();
        return x;
    }
    // A large declared size may be a lie: decode into untouched pages first
    // so a stream that fails early never makes all of them resident.
    std::unique_ptr<uint8_t, void (*)(void*)> block(static_cast<uint8_t*>(std::malloc(unpSize)),
                                                    std::free);
    if (!block) return Error::TooLarge;
    const Error x = extractTo(index, password, block.get());
    if (x == Error::None) out.assign(block.get(), block.get() + unpSize);
    return x;
}

Error Archive::extractTo(size_t index, std::string_view password, uint8_t* dst) const {
    return extractTo(index, password, dst, Progress());
}

Error Archive::extractTo(size_t index, std::string_view password, uint8_t* dst, const Progress& progress) const {
    if (index >= members_.size()) return Error::NotFound;
    const Member& m = members_[index];
    const Error e = checkExtractable(m, password);
    if (e != Error::None) return e;
    return m.method == kMethodStored ? extractStored(m, password, dst, progress)
                                     : extractPacked(index, password, dst);
}

Error Archive::extractStored(const Member& m, std::string_view password, uint8_t* dst,
                             const Progress& progress) const {
    const size_t unpSize = size_t(m.unpackedSize);
    if (!m.encrypted) {
        // Plain bytes go to dst in one pass that also checksums them.
        uint32_t crc = 0;
        if (fd_ < 0) crc = crc32Copy(0, dst, memory_.data() + m.dataOffset, unpSize);
        else if (!copyFromFile(m.dataOffset, dst, unpSize, crc)) return Error::IoError;
        return crc == m.crc ? Error::None : Error::CrcMismatch;
    }
    // Chunk by chunk, so each is checksummed while it is still in cache.
    Rar20Cipher cipher = extraction_->cipherFor(password);
    uint32_t crc = 0;
    const size_t whole = unpSize & ~size_t(15);
    for (size_t done = 0; done < whole;) {
        const size_t n = std::min(whole - done, kReadChunk);
        if (!readAt(m.dataOffset + done, dst + done, n)) return Error::IoError;
        cipher.decrypt(dst + done, n);
        crc = crc32Update(crc, dst + done, n);
        done += n;
        if (progress.seen) progress.seen(progress.context, done);
    }
    if (whole < unpSize) {
        // The last partial block of an encrypted member is padded to 16.
        uint8_t block[16];
        if (m.packedSize < whole + 16 || !readAt(m.dataOffset + whole, block, 16)) return Error::BadData;
        cipher.decrypt(block, 16);
        std::memcpy(dst + whole, block, unpSize - whole);
        crc = crc32Update(crc, dst + whole, unpSize - whole);
    }
    return crc == m.crc ? Error::None : Error::CrcMismatch;
}

Error Archive::peekStored(size_t index, std::string_view password, uint8_t* dst, size_t count) const {
    if (index >= members_.size()) return Error::NotFound;
    const Member& m = members_[index];
    const Error e = checkExtractable(m, password);
    if (e != Error::None) return e;
    if (m.method != kMethodStored) return Error::UnsupportedMethod;
    if (count > m.unpackedSize) return Error::Truncated;
    // Whole cipher blocks from the start: the stream decrypts in order.
    uint8_t block[256];
    const size_t span = m.encrypted ? (count + 15) & ~size_t(15) : count;
    if (span > sizeof block || span > m.packedSize) return Error::BadData;
    if (!readAt(m.dataOffset, block, span)) return Error::IoError;
    if (m.encrypted) {
        Rar20Cipher cipher = extraction_->cipherFor(password);
        cipher.decrypt(block, span);
    }
    std::memcpy(dst, block, count);
    return Error::None;
}

Error Archive::extractPacked(size_t index, std::string_view password, uint8_t* dst) const {
    Extraction& x = *extraction_;
    // A solid member needs every compressed member of its group before it.
    std::vector<size_t> chain{index};
    // Steps back to the nearest compressed member until one is not solid. With 0 compressed, 1
    // stored, and 2 and 3 solid, extracting 3 collects 3, 2, 0, reversed below into decoding
    // order.
    for (size_t j = index; members_[j].solid;) {
        size_t k = j;
        bool found = false;
        while (k > 0 && !found) {
            --k;
            found = !members_[k].directory && members_[k].method != kMethodStored;
        }
        if (!found) break;
        chain.push_back(k);
        j = k;
    }
    std::reverse(chain.begin(), chain.end());

    // Members read in order continue the stream the decoder already holds.
    size_t first = 0;
    // Example: for chain 0, 2, 3 and solidAt 2, first becomes 2 and only member 3 is decoded. The
    // last entry is left out: if the decoder is already past the requested member, the group must
    // be decoded again from its start.
    for (size_t c = 0; c + 1 < chain.size(); ++c)
        if (long(chain[c]) == x.solidAt) first = c + 1;
    // Decoding changes the state at once, so the old position is given up first; any early return
    // then leaves the decoder marked as holding nothing reusable.
    x.solidAt = -1;
    if (!x.decoder) x.decoder = std::make_unique<Rar20Decoder>();

    const Member& m = members_[index];
    for (size_t c = first; c < chain.size(); ++c) {
        const Member& cm = members_[chain[c]];
        const bool last = c + 1 == chain.size();
        Error e;
        // Earlier members must be decodable as well, so one of them can fail the request; the last
        // was checked by extractTo.
        if (!last && (e = checkExtractable(cm, password)) != Error::None) return e;
        size_t packedSize = 0;
        if (!readPacked(cm, password, packedSize)) return Error::IoError;
        // The first member of the chain resets the decoder even if it is flagged solid, as there
        // is no earlier stream to continue.
        const bool continues = c > 0 && cm.solid;
        // Earlier members get a null output and only advance the decoder state. For encrypted data
        // a decoding failure is reported as CrcMismatch, because a wrong password produces garbage
        // just as damage does.
        if (!x.decoder->decodeFile(x.packed.data(), packedSize, cm.unpackedSize, continues,
                                   last ? dst : nullptr))
            return cm.encrypted ? Error::CrcMismatch : Error::BadData;
    }
    if (crc32(dst, size_t(m.unpackedSize)) != m.crc) return Error::CrcMismatch;
    // Recorded only after the CRC matched, so a stream decoded with a wrong password is never
    // continued.
    x.solidAt = long(index);
    return Error::None;
}

}  // namespace nv::rar
