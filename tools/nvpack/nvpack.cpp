// nvpack: builds and reads the engine's RAR 2.x data archives.
// Packing stores files uncompressed (optionally RAR 2.0 encrypted); reading
// handles whatever nv_archive can extract.
#include "archive/RarArchive.h"
#include "archive/RarWriter.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace fs = std::filesystem;
using nv::rar::Error;

namespace {

const char kUsage[] =
    "usage: nvpack c [-p PASSWORD | -P FILE] [-C DIR] ARCHIVE NAME...\n"
    "       nvpack l ARCHIVE\n"
    "       nvpack x [-p PASSWORD | -P FILE] [-o DIR] ARCHIVE [MEMBER...]\n"
    "       nvpack p [-p PASSWORD | -P FILE] ARCHIVE MEMBER\n"
    "The password may also come from the NVPACK_PASSWORD environment variable.\n";

int usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

// The parsed command line, filled by parseOptions and passed to the chosen command;
// resolvePassword later writes the final password into it. In args the archive path comes first,
// then names.
struct Options {
    std::string password;
    // Set by -p alone, so an explicitly empty password is still a choice and the other sources are
    // not consulted.
    bool havePassword = false;
    std::string passwordFile;
    std::string dir;    // -C: where names are relative to (packing)
    std::string outDir; // -o: extraction target
    std::vector<std::string> args;
};

// Replaces out with the file's bytes. Reaching the end sets only the end and fail flags, so bad()
// is what tells a read error from a normal end.
bool readWholeFile(const fs::path& path, std::vector<uint8_t>& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// Options may stand anywhere after the command; "--" ends them.
bool parseOptions(int argc, char** argv, Options& o) {
    bool optionsDone = false;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (!optionsDone && a == "--") {
            optionsDone = true;
        } else if (!optionsDone && a.size() == 2 && a[0] == '-' && std::strchr("pPCo", a[1])) {
            // The value is the following argument, even if it begins with a dash; without one the
            // command line is rejected.
            if (i + 1 >= argc)
                return false;
            const std::string v = argv[++i];
            switch (a[1]) {
            case 'p': o.password = v; o.havePassword = true; break;
            case 'P': o.passwordFile = v; break;
            case 'C': o.dir = v; break;
            // Only 'o' can arrive here, because strchr let through just the four letters.
            default: o.outDir = v; break;
            }
        } else if (!optionsDone && a.size() > 1 && a[0] == '-') {
            // Any other dashed argument is refused, so a mistyped option is not packed as a name.
            // A single "-" is too short for this test and counts as a name.
            return false;
        } else {
            o.args.push_back(a);
        }
    }
    return true;
}

// Looks at -p first, then the -P file, then the environment variable, and stops at the first one
// present. Having none is no error: the password stays empty.
bool resolvePassword(Options& o) {
    if (o.havePassword)
        return true;
    if (!o.passwordFile.empty()) {
        std::vector<uint8_t> bytes;
        if (!readWholeFile(o.passwordFile, bytes)) {
            std::fprintf(stderr, "nvpack: cannot read password file %s\n", o.passwordFile.c_str());
            return false;
        }
        std::string pw(bytes.begin(), bytes.end());
        // Strips only the line ends that close the file: "abc\n\n" becomes "abc", while spaces are
        // kept.
        while (!pw.empty() && (pw.back() == '\n' || pw.back() == '\r'))
            pw.pop_back();
        o.password = pw;
        return true;
    }
    if (const char* env = std::getenv("NVPACK_PASSWORD"))
        o.password = env;
    return true;
}

// Adds one file, or a folder with everything below it, to entries. The base is used to find the
// file on disk, while the stored name stays relative to it: base data and name a/b read data/a/b
// and store a/b.
bool addPath(const fs::path& base, const std::string& name, std::vector<nv::rar::WriterEntry>& entries) {
    const fs::path full = base.empty() ? fs::path(name) : base / name;
    std::error_code ec;
    const fs::file_status st = fs::status(full, ec);
    if (ec || !fs::exists(st)) {
        std::fprintf(stderr, "nvpack: %s: no such file\n", full.string().c_str());
        return false;
    }
    struct stat sb {};
    // If the second lookup fails, a fixed time stamp is stored rather than giving up on the entry.
    const uint32_t dosTime = ::stat(full.c_str(), &sb) == 0 ? nv::rar::dosTimeFromUnix(sb.st_mtime) : 0x00210000;
    nv::rar::WriterEntry e;
    e.name = name;
    e.dosTime = dosTime;
    if (fs::is_directory(st)) {
        e.directory = true;
        // A folder is entered ahead of its children, and the children get its name plus a slash,
        // whatever separator the platform uses.
        entries.push_back(e);
        std::vector<std::string> children;
        for (const fs::directory_entry& d : fs::directory_iterator(full, ec))
            children.push_back(d.path().filename().string());
        std::sort(children.begin(), children.end()); // stable archive order
        for (const std::string& c : children)
            if (!addPath(base, name + "/" + c, entries))
                return false;
        return true;
    }
    if (!readWholeFile(full, e.data)) {
        std::fprintf(stderr, "nvpack: cannot read %s\n", full.string().c_str());
        return false;
    }
    // Moved, so the file's contents are not copied a second time.
    entries.push_back(std::move(e));
    return true;
}

// Entries are gathered and the archive is built in memory first; the output is opened, and so
// truncated, only once both have worked.
int create(Options& o) {
    if (o.args.size() < 2)
        return usage();
    if (!resolvePassword(o))
        return 1;
    std::vector<nv::rar::WriterEntry> entries;
    for (size_t i = 1; i < o.args.size(); ++i)
        if (!addPath(o.dir, o.args[i], entries))
            return 1;
    std::vector<uint8_t> bytes;
    std::string why;
    if (!nv::rar::writeArchive(entries, o.password, bytes, &why)) {
        std::fprintf(stderr, "nvpack: %s\n", why.c_str());
        return 1;
    }
    std::ofstream out(o.args[0], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // One test covers three failures: a stream that did not open ignores the write and stays
    // failed, and a short write or a failed flush sets the state too.
    if (!out.flush()) {
        std::fprintf(stderr, "nvpack: cannot write %s\n", o.args[0].c_str());
        return 1;
    }
    return 0;
}

bool openArchive(const std::string& path, nv::rar::Archive& ar) {
    const Error e = ar.openFile(path);
    if (e != Error::None) {
        std::fprintf(stderr, "nvpack: %s: %s\n", path.c_str(), nv::rar::errorText(e));
        return false;
    }
    return true;
}

// Lists from the member records, without a password or any extraction. The unpacked size comes
// first, and a folder shows "dir" in place of its method.
int list(Options& o) {
    if (o.args.size() != 1)
        return usage();
    nv::rar::Archive ar;
    if (!openArchive(o.args[0], ar))
        return 1;
    std::printf("%12s %12s %-6s %-4s %s\n", "size", "packed", "method", "enc", "name");
    for (const nv::rar::Member& m : ar.members()) {
        char method[8];
        std::snprintf(method, sizeof method, "0x%02x", m.method);
        std::printf("%12llu %12llu %-6s %-4s %s%s\n", static_cast<unsigned long long>(m.unpackedSize),
                    static_cast<unsigned long long>(m.packedSize), m.directory ? "dir" : method,
                    m.encrypted ? "yes" : "no", m.name.c_str(), m.directory ? "/" : "");
    }
    // The rows already printed stand; the damage adds a message and makes the status 1.
    if (ar.damage() != Error::None) {
        std::fprintf(stderr, "nvpack: %s: listing stopped: %s\n", o.args[0].c_str(),
                     nv::rar::errorText(ar.damage()));
        return 1;
    }
    return 0;
}

// Relative path below the target, or empty when the name could escape it.
fs::path safeRelative(const std::string& name) {
    // With one kind of separator, the tests below cover names written with either slash.
    std::string n = name;
    for (char& c : n)
        if (c == '\\')
            c = '/';
    if (n.empty() || n[0] == '/')
        return {};
    // A second character ':' means a drive prefix, as in "C:file", which would not be relative to
    // the target.
    if (n.size() >= 2 && n[1] == ':')
        return {};
    fs::path rel;
    size_t start = 0;
    // For "a/b" the parts are cut at 0 to 1 and 2 to 3; start then becomes 4, past the length of
    // 3, and the loop ends.
    while (start <= n.size()) {
        size_t end = n.find('/', start);
        if (end == std::string::npos)
            end = n.size();
        const std::string part = n.substr(start, end - start);
        // Any ".." gives up the whole name instead of being resolved against the parts before it.
        if (part == "..")
            return {};
        if (!part.empty() && part != ".")
            rel /= part;
        start = end + 1;
    }
    return rel;
}

bool writeFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out.flush());
}

// Chooses the members, then checks each name, extracts it to memory and writes it. Failures are
// counted in status, and the loop moves on to the next member.
int extractAll(Options& o) {
    if (o.args.empty())
        return usage();
    if (!resolvePassword(o))
        return 1;
    nv::rar::Archive ar;
    if (!openArchive(o.args[0], ar))
        return 1;
    const fs::path target = o.outDir.empty() ? fs::path(".") : fs::path(o.outDir);

    std::vector<size_t> wanted;
    int status = 0;
    // The archive alone means every member it lists.
    if (o.args.size() == 1) {
        for (size_t i = 0; i < ar.members().size(); ++i)
            wanted.push_back(i);
        if (ar.damage() != Error::None) {
            std::fprintf(stderr, "nvpack: %s: %s\n", o.args[0].c_str(), nv::rar::errorText(ar.damage()));
            status = 1;
        }
    } else {
        // Names are looked up before anything is written; those not found set the status but do
        // not hold back the others.
        for (size_t i = 1; i < o.args.size(); ++i) {
            const long idx = ar.find(o.args[i]);
            if (idx < 0) {
                std::fprintf(stderr, "nvpack: %s: %s\n", o.args[i].c_str(), nv::rar::errorText(Error::NotFound));
                status = 1;
            } else {
                wanted.push_back(size_t(idx));
            }
        }
    }

    std::vector<uint8_t> bytes;
    for (size_t idx : wanted) {
        const nv::rar::Member& m = ar.members()[idx];
        const fs::path rel = safeRelative(m.name);
        // Also reached by a name made only of empty and "." parts, which leaves nothing to write
        // to.
        if (rel.empty()) {
            std::fprintf(stderr, "nvpack: refusing %s: the path leaves the target folder\n", m.name.c_str());
            status = 1;
            continue;
        }
        const fs::path dest = target / rel;
        std::error_code ec;
        if (m.directory) {
            fs::create_directories(dest, ec);
            continue;
        }
        // Done before the destination is opened for truncation, so a failed member does not empty
        // an existing file.
        const Error e = ar.extract(idx, o.password, bytes);
        if (e != Error::None) {
            std::fprintf(stderr, "nvpack: %s: %s\n", m.name.c_str(), nv::rar::errorText(e));
            status = 1;
            continue;
        }
        // Parents are made here because an archive may name a file without a separate entry for
        // its folder.
        if (dest.has_parent_path())
            fs::create_directories(dest.parent_path(), ec);
        if (!writeFile(dest, bytes)) {
            std::fprintf(stderr, "nvpack: cannot write %s\n", dest.string().c_str());
            status = 1;
        }
    }
    return status;
}

// Sends one member to standard output. The bytes are complete in memory before the first is
// printed, so a failed extraction prints none of them.
int printMember(Options& o) {
    if (o.args.size() != 2)
        return usage();
    if (!resolvePassword(o))
        return 1;
    nv::rar::Archive ar;
    if (!openArchive(o.args[0], ar))
        return 1;
    std::vector<uint8_t> bytes;
    const Error e = ar.extract(o.args[1], o.password, bytes);
    if (e != Error::None) {
        std::fprintf(stderr, "nvpack: %s: %s\n", o.args[1].c_str(), nv::rar::errorText(e));
        return 1;
    }
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size())
        return 1;
    // stdout is buffered, so a closed pipe or full disk may appear only at the flush.
    return std::fflush(stdout) == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    // Must come before argv[1] is read below.
    if (argc < 2)
        return usage();
    Options o;
    if (!parseOptions(argc, argv, o))
        return usage();
    const std::string cmd = argv[1];
    if (cmd == "c")
        return create(o);
    if (cmd == "l")
        return list(o);
    if (cmd == "x")
        return extractAll(o);
    if (cmd == "p")
        return printMember(o);
    return usage();
}
