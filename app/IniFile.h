#pragma once
// Reader of the INI configuration files with the Win32 private-profile rules:
// sections and keys match ignoring case, the first of a name counts, blanks
// around keys and values are dropped, one pair of enclosing quotes is removed,
// values are cut to 127 characters, and anything missing gives the default.
// Nothing is cached: every read looks at the file as it is now.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace nv {

class IniFile {
public:
    IniFile();
    virtual ~IniFile();

    virtual float readFloat(const char* key, float def);
    // The text lives in a buffer shared by every IniFile, valid until the next read.
    virtual const char* readString(const char* key, const char* def);
    virtual bool readBool(const char* key, bool def);
    virtual int32_t readInt(const char* key, int32_t def);
    virtual int32_t readHex(const char* key, int32_t def);
    virtual void setFile(const char* path);
    virtual void setSection(const char* name);
    // Reads the given text as if it were the file's, until setFile; for
    // tests and fuzzing that must not go through the disk for every key.
    void setText(const char* text, size_t length);

    // While one lives, a file already looked at is not looked at again: the
    // reads of one shader load see each file as it was at their first read.
    class Hold {
    public:
        Hold();
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
    };

    const char* sectionName() const { return section; }

private:
    char section[256];
    char file[256];
    struct TextIndex;
    std::string text_;
    std::unique_ptr<TextIndex> index_;  // of text_, made at the first read
    bool fromText_ = false;
};

// printf-style formatting into one shared 256-character buffer, valid until
// the next call; a null format gives null.
const char* formatText(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

}  // namespace nv
