#include "tools/nvscene/ParseCost.h"

#include <cstring>
#include <vector>

namespace nv {
namespace {

// What a DOM parser spends per counted item, beyond a copy of the text:
// a JSON value in its parent's array or object (with the array's growth
// and the parse stack), an XML element, an XML attribute.
constexpr uint64_t kPerJsonValue = 40;
constexpr uint64_t kPerXmlElement = 64;
constexpr uint64_t kPerXmlAttribute = 48;

}  // namespace

uint64_t estimateParseCost(const ReadSome& read) {
    std::vector<unsigned char> piece(size_t(1) << 20);
    // The first piece whole, so the kind of file is seen whatever `read` returns.
    size_t have = 0;
    for (size_t got = 1; got > 0 && have < piece.size(); have += got)
        got = read(piece.data() + have, piece.size() - have);
    size_t at = 0;
    uint64_t left = UINT64_MAX;  // bytes still to scan
    enum class Kind { None, Json, Xml } kind = Kind::None;
    if (have >= 20 && std::memcmp(piece.data(), "glTF", 4) == 0 &&
        std::memcmp(piece.data() + 16, "JSON", 4) == 0) {
        left = uint64_t(piece[12]) | uint64_t(piece[13]) << 8 | uint64_t(piece[14]) << 16 |
               uint64_t(piece[15]) << 24;
        at = 20;
        kind = Kind::Json;
    } else {
        if (have >= 3 && std::memcmp(piece.data(), "\xEF\xBB\xBF", 3) == 0) at = 3;
        while (at < have && std::strchr(" \t\r\n", piece[at]) && piece[at]) ++at;
        if (at < have && (piece[at] == '{' || piece[at] == '[')) kind = Kind::Json;
        else if (at < have && piece[at] == '<') kind = Kind::Xml;
    }
    if (kind == Kind::None) return 0;

    uint64_t bytes = 0, values = 1, elements = 0, attributes = 0;
    bool inString = false, escaped = false;
    while (have > 0 && left > 0) {
        const size_t end = have - at < left ? have : at + size_t(left);
        for (size_t i = at; i < end; ++i) {
            const unsigned char c = piece[i];
            if (kind == Kind::Xml) {
                elements += c == '<';
                attributes += c == '=';
            } else if (inString) {
                if (escaped) escaped = false;
                else if (c == '\\') escaped = true;
                else if (c == '"') inString = false;
            } else if (c == '"') {
                inString = true;
            } else {
                values += c == ',' || c == ':' || c == '[' || c == '{';
            }
        }
        bytes += end - at;
        left -= left == UINT64_MAX ? 0 : end - at;
        at = 0;
        have = left > 0 ? read(piece.data(), piece.size()) : 0;
    }
    return kind == Kind::Json ? bytes + kPerJsonValue * values
                              : bytes + kPerXmlElement * elements + kPerXmlAttribute * attributes;
}

}  // namespace nv
