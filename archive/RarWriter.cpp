/*
 * Builds a complete archive in memory by appending to one byte vector: the marker, a main header,
 * a header and data for each entry, then an end block. Members are stored uncompressed, and
 * encrypted when a password is given. Each header is first written with zeros for its CRC and
 * size, which finishHeader fills in once its last field is in place, so that call has to come
 * before the member's data is appended.
 */
#include "archive/RarWriter.h"

#include "archive/Crc32.h"
#include "archive/Rar20Cipher.h"

namespace nv::rar {
namespace {

// Low byte first, so 0x1234 becomes 34 12. Bits above the low 16 are dropped, so callers must keep
// the value in range.
void put16(std::vector<uint8_t>& b, uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}

void put32(std::vector<uint8_t>& b, uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

// The CRC covers everything after itself, so it is patched in last.
void finishHeader(std::vector<uint8_t>& out, size_t start) {
    // The header is taken to run from start to the end of out. The size goes in before the CRC is
    // computed, because the CRC covers it.
    const size_t size = out.size() - start;
    out[start + 5] = uint8_t(size);
    out[start + 6] = uint8_t(size >> 8);
    const uint32_t crc = crc32(out.data() + start + 2, size - 2) & 0xFFFF;
    out[start] = uint8_t(crc);
    out[start + 1] = uint8_t(crc >> 8);
}

// Appends to units and returns false on a bad lead byte, a bad continuation byte or a sequence cut
// short; units may then hold part of the name.
bool utf8ToUtf16(std::string_view s, std::vector<uint16_t>& units) {
    for (size_t i = 0; i < s.size();) {
        const uint8_t c = uint8_t(s[i]);
        uint32_t cp;
        size_t extra;
        if (c < 0x80) {
            cp = c;
            extra = 0;
        } else if ((c >> 5) == 6) {
            cp = c & 0x1F;
            extra = 1;
        } else if ((c >> 4) == 14) {
            cp = c & 0x0F;
            extra = 2;
        } else if ((c >> 3) == 30) {
            cp = c & 0x07;
            extra = 3;
        } else return false;
        if (s.size() - i <= extra) return false;
        for (size_t k = 1; k <= extra; ++k) {
            const uint8_t cc = uint8_t(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = cp << 6 | (cc & 0x3F);
        }
        i += extra + 1;
        if (cp >= 0x10000) {
            // Surrogate pair: U+1F600 leaves 0xF600, which gives 0xD83D and 0xDE00.
            cp -= 0x10000;
            units.push_back(uint16_t(0xD800 + (cp >> 10)));
            units.push_back(uint16_t(0xDC00 + (cp & 0x3FF)));
        } else {
            units.push_back(uint16_t(cp));
        }
    }
    return true;
}

// The name field: plain bytes for ASCII names; otherwise an ASCII stand-in,
// a NUL and the UTF-16 name written with full-unit ops only.
bool encodeName(std::string_view name, std::vector<uint8_t>& field, bool& unicode) {
    std::string stored(name);
    bool ascii = true;
    for (char& c : stored) {
        if (c == '/') c = '\\';
        if (uint8_t(c) >= 0x80) ascii = false;
    }
    unicode = !ascii;
    field.clear();
    if (ascii) {
        field.assign(stored.begin(), stored.end());
        return true;
    }
    std::vector<uint16_t> units;
    if (!utf8ToUtf16(stored, units)) return false;
    for (uint16_t u : units) field.push_back(u < 0x80 ? uint8_t(u) : uint8_t('_'));
    field.push_back(0);
    field.push_back(0);  // shared high byte, unused by full-unit ops
    for (size_t i = 0; i < units.size(); i += 4) {
        const size_t k = units.size() - i < 4 ? units.size() - i : 4;
        // Two flag bits per unit, filled from the top, with 10 meaning a full unit: four units
        // give 0xAA, a last group of one gives 0x80.
        field.push_back(uint8_t(0xAA & ~(0xFF >> (2 * k))));
        for (size_t j = 0; j < k; ++j) {
            field.push_back(uint8_t(units[i + j]));
            field.push_back(uint8_t(units[i + j] >> 8));
        }
    }
    return true;
}

}  // namespace

// Uses local time and halves the seconds, so odd ones round down. Years before 1980 don't fit the
// format and become 1980-01-01 00:00.
uint32_t dosTimeFromUnix(std::time_t t) {
    std::tm tm{};
    if (!localtime_r(&t, &tm) || tm.tm_year < 80) return 0x00210000;
    return uint32_t(tm.tm_sec / 2) | uint32_t(tm.tm_min) << 5 | uint32_t(tm.tm_hour) << 11 |
           uint32_t(tm.tm_mday) << 16 | uint32_t(tm.tm_mon + 1) << 21 | uint32_t(tm.tm_year - 80) << 25;
}

// Appends to out without clearing it; on failure out keeps what was written so far. An empty
// password means no encryption, and why may be null.
bool writeArchive(const std::vector<WriterEntry>& entries, std::string_view password,
                  std::vector<uint8_t>& out, std::string* why) {
    static const uint8_t kMarker[7] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
    out.insert(out.end(), kMarker, kMarker + 7);

    size_t start = out.size();
    out.insert(out.end(), {0, 0, 0x73, 0, 0, 0, 0});
    put16(out, 0);
    put32(out, 0);
    finishHeader(out, start);

    std::vector<uint8_t> field, payload;
    for (const WriterEntry& e : entries) {
        bool unicode = false;
        // The 40 is the 32 fixed header bytes plus 8 for the high size halves, which keeps the
        // total within the 16-bit size field.
        if (!encodeName(e.name, field, unicode) || field.empty() || field.size() + 40 > 0xFFFF) {
            if (why) *why = "cannot store the name '" + e.name + "'";
            return false;
        }
        const bool encrypt = !password.empty() && !e.directory;
        payload.clear();
        if (!e.directory) {
            payload = e.data;
            if (encrypt) {
                // The cipher works on 16-byte blocks, so 17 bytes are padded to 32. Only packSize
                // counts the padding; unpSize keeps the real length. A new cipher per entry lets
                // each member be decrypted on its own.
                payload.resize((payload.size() + 15) & ~size_t(15), 0);
                Rar20Cipher(password).encrypt(payload.data(), payload.size());
            }
        }
        const uint64_t packSize = payload.size();
        const uint64_t unpSize = e.directory ? 0 : e.data.size();
        // If either size needs more than 32 bits, both high halves are written.
        const bool large = (packSize >> 32) != 0 || (unpSize >> 32) != 0;
        uint16_t flags = 0x8000;
        if (e.directory) flags |= 0x00E0;
        if (encrypt) flags |= 0x0004;
        if (large) flags |= 0x0100;
        if (unicode) flags |= 0x0200;

        start = out.size();
        out.insert(out.end(), {0, 0, 0x74});
        put16(out, flags);
        put16(out, 0);
        put32(out, uint32_t(packSize));
        put32(out, uint32_t(unpSize));
        out.push_back(2);  // Win32: attributes below are DOS bits
        // Taken over the original data, before padding and encryption, so it checks the decrypted
        // result.
        put32(out, e.directory ? 0 : crc32(e.data.data(), e.data.size()));
        put32(out, e.dosTime);
        out.push_back(20);
        out.push_back(0x30);
        put16(out, uint32_t(field.size()));
        put32(out, e.directory ? 0x10 : 0x20);
        if (large) {
            put32(out, uint32_t(packSize >> 32));
            put32(out, uint32_t(unpSize >> 32));
        }
        out.insert(out.end(), field.begin(), field.end());
        finishHeader(out, start);
        out.insert(out.end(), payload.begin(), payload.end());
    }

    start = out.size();
    out.insert(out.end(), {0, 0, 0x7B, 0x00, 0x40, 0, 0});
    finishHeader(out, start);
    return true;
}

}  // namespace nv::rar
