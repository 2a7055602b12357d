// nvpack: builds and reads the engine's RAR 2.x data archives.
// Packing stores files uncompressed (optionally RAR 2.0 encrypted); reading
// handles whatever nv_archive can extract.
#include "tools/nvpack/NvpackCli.h"
#include "tools/ToolMain.h"

#include "archive/RarArchive.h"
#include "archive/RarWriter.h"
#include "platform/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <new>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using nv::rar::Error;

namespace nv::nvpack {
namespace {

const char kUsage[] =
    "usage: nvpack c [-p PASSWORD | -P FILE] [-C DIR] ARCHIVE NAME...\n"
    "       nvpack l ARCHIVE\n"
    "       nvpack x [-p PASSWORD | -P FILE] [-o DIR] ARCHIVE [MEMBER...]\n"
    "       nvpack p [-p PASSWORD | -P FILE] ARCHIVE MEMBER\n"
    "The password may also come from the NVPACK_PASSWORD environment variable.\n";

// A password file longer than this is not a password file.
constexpr size_t kMaxPasswordFile = 4096;

struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

struct Cli {
    Cli(std::FILE* o, std::FILE* e) : out(o), err(e) {}
    std::FILE* out;
    std::FILE* err;

    std::string password;
    bool havePassword = false;
    std::string passwordFile;
    std::string dir;     // -C: where names are relative to (packing)
    std::string outDir;  // -o: extraction target
    std::vector<std::string> args;
    // The archive being written, when it exists already: never packed into itself.
    std::pair<dev_t, ino_t> archiveId{0, 0};
    bool haveArchiveId = false;

    int usage() {
        std::fputs(kUsage, err);
        return 2;
    }

    int create();
    int list();
    int extractAll();
    int printMember();

    bool parseOptions(int argc, char** argv);
    bool resolvePassword();
    bool addPath(const fs::path& base, const std::string& name, std::vector<rar::WriterEntry>& entries,
                 std::set<std::pair<dev_t, ino_t>>& folders);
    bool openArchive(const std::string& path, rar::Archive& ar);
};

// Reads a regular file whole (at most `limit` bytes), never blocking on a
// FIFO. `why` says what went wrong.
bool readRegularFile(const std::string& path, size_t limit, std::vector<uint8_t>& out,
                     const char*& why) {
    Fd f(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat st;
    if (f.fd < 0 || ::fstat(f.fd, &st) != 0) {
        why = std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        why = "not a regular file";
        return false;
    }
    if (uint64_t(st.st_size) > limit) {
        why = "too large";
        return false;
    }
    out.resize(size_t(st.st_size));
    size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::read(f.fd, out.data() + done, out.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            why = n < 0 ? std::strerror(errno) : "the file shrank while it was read";
            return false;
        }
        done += size_t(n);
    }
    return true;
}

// Options may stand anywhere after the command; "--" ends them.
bool Cli::parseOptions(int argc, char** argv) {
    bool optionsDone = false;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (!optionsDone && a == "--") {
            optionsDone = true;
        } else if (!optionsDone && a.size() == 2 && a[0] == '-' && std::strchr("pPCo", a[1])) {
            if (i + 1 >= argc) return false;
            const std::string v = argv[++i];
            switch (a[1]) {
            case 'p':
                password = v;
                havePassword = true;
                break;
            case 'P': passwordFile = v; break;
            case 'C': dir = v; break;
            default: outDir = v; break;
            }
        } else if (!optionsDone && a.size() > 1 && a[0] == '-') {
            return false;
        } else {
            args.push_back(a);
        }
    }
    return true;
}

bool Cli::resolvePassword() {
    if (havePassword) return true;
    if (!passwordFile.empty()) {
        std::vector<uint8_t> bytes;
        const char* why = "";
        if (!readRegularFile(passwordFile, kMaxPasswordFile, bytes, why)) {
            std::fprintf(err, "nvpack: cannot read password file %s: %s\n", passwordFile.c_str(), why);
            return false;
        }
        std::string pw(bytes.begin(), bytes.end());
        while (!pw.empty() && (pw.back() == '\n' || pw.back() == '\r')) pw.pop_back();
        password = pw;
        return true;
    }
    if (const char* env = std::getenv("NVPACK_PASSWORD")) password = env;
    return true;
}

// `folders` holds the folders being walked, so a link back up cannot loop.
bool Cli::addPath(const fs::path& base, const std::string& name, std::vector<rar::WriterEntry>& entries,
                  std::set<std::pair<dev_t, ino_t>>& folders) {
    const fs::path full = base.empty() ? fs::path(name) : base / name;
    struct stat sb {};
    if (::stat(full.c_str(), &sb) != 0) {
        const int e = errno;
        std::fprintf(err, "nvpack: %s: %s\n", full.c_str(),
                     e == ELOOP ? "symlink loop" : e == ENOENT ? "no such file" : std::strerror(e));
        return false;
    }
    if (haveArchiveId && S_ISREG(sb.st_mode) && std::make_pair(sb.st_dev, sb.st_ino) == archiveId) {
        std::fprintf(err, "nvpack: %s: skipped, it is the archive being written\n", full.c_str());
        return true;
    }
    rar::WriterEntry e;
    e.name = name;
    e.dosTime = rar::dosTimeFromUnix(sb.st_mtime);
    if (S_ISDIR(sb.st_mode)) {
        const std::pair<dev_t, ino_t> id{sb.st_dev, sb.st_ino};
        if (!folders.insert(id).second) {
            std::fprintf(err, "nvpack: %s: the folder contains itself through a link\n", full.c_str());
            return false;
        }
        e.directory = true;
        entries.push_back(e);
        std::vector<std::string> children;
        std::error_code ec;
        fs::directory_iterator it(full, ec), end;
        for (; !ec && it != end; it.increment(ec)) children.push_back(it->path().filename().string());
        if (ec) {
            std::fprintf(err, "nvpack: cannot list %s: %s\n", full.c_str(), ec.message().c_str());
            return false;
        }
        std::sort(children.begin(), children.end());  // stable archive order
        for (const std::string& c : children)
            if (!addPath(base, name + "/" + c, entries, folders)) return false;
        folders.erase(id);
        return true;
    }
    const char* why = "";
    if (!readRegularFile(full.string(), size_t(rar::kMaxMemberSize), e.data, why)) {
        std::fprintf(err, "nvpack: cannot read %s: %s\n", full.c_str(), why);
        return false;
    }
    entries.push_back(std::move(e));
    return true;
}

std::vector<std::string> safeParts(const std::string& name);

int Cli::create() {
    if (args.size() < 2) return usage();
    if (!resolvePassword()) return 1;
    // Stored names are what extraction takes: relative, never climbing out.
    for (size_t i = 1; i < args.size(); ++i)
        if (safeParts(args[i]).empty()) {
            std::fprintf(err, "nvpack: %s: refused, a member name must be relative and stay inside the folder\n",
                         args[i].c_str());
            return 1;
        }
    struct stat self {};
    haveArchiveId = ::stat(args[0].c_str(), &self) == 0;
    archiveId = {self.st_dev, self.st_ino};
    std::vector<rar::WriterEntry> entries;
    std::set<std::pair<dev_t, ino_t>> folders;
    for (size_t i = 1; i < args.size(); ++i)
        if (!addPath(dir, args[i], entries, folders)) return 1;
    std::vector<uint8_t> bytes;
    std::string why;
    if (!rar::writeArchive(entries, password, bytes, &why)) {
        std::fprintf(err, "nvpack: %s\n", why.c_str());
        return 1;
    }
    // Whole or not at all: no partial archive, and an earlier one survives.
    if (!writeFileAtomically(args[0], bytes.data(), bytes.size(), &why)) {
        std::fprintf(err, "nvpack: cannot write %s: %s\n", args[0].c_str(), why.c_str());
        return 1;
    }
    return 0;
}

bool Cli::openArchive(const std::string& path, rar::Archive& ar) {
    const Error e = ar.openFile(path);
    if (e != Error::None) {
        std::fprintf(err, "nvpack: %s: %s\n", path.c_str(), rar::errorText(e));
        return false;
    }
    return true;
}

int Cli::list() {
    if (args.size() != 1) return usage();
    rar::Archive ar;
    if (!openArchive(args[0], ar)) return 1;
    std::fprintf(out, "%12s %12s %-6s %-4s %s\n", "size", "packed", "method", "enc", "name");
    for (const rar::Member& m : ar.members()) {
        char method[8];
        std::snprintf(method, sizeof method, "0x%02x", m.method);
        std::fprintf(out, "%12llu %12llu %-6s %-4s %s%s\n",
                     static_cast<unsigned long long>(m.unpackedSize),
                     static_cast<unsigned long long>(m.packedSize), m.directory ? "dir" : method,
                     m.encrypted ? "yes" : "no", m.name.c_str(), m.directory ? "/" : "");
    }
    if (ar.damage() != Error::None) {
        std::fprintf(err, "nvpack: %s: listing stopped: %s\n", args[0].c_str(),
                     rar::errorText(ar.damage()));
        return 1;
    }
    return 0;
}

// The parts of a member's path below the target, or none when the name
// could escape it.
std::vector<std::string> safeParts(const std::string& name) {
    std::string n = name;
    for (char& c : n)
        if (c == '\\') c = '/';
    if (n.empty() || n[0] == '/') return {};
    if (n.size() >= 2 && n[1] == ':') return {};
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= n.size()) {
        size_t end = n.find('/', start);
        if (end == std::string::npos) end = n.size();
        std::string part = n.substr(start, end - start);
        if (part == "..") return {};
        if (!part.empty() && part != ".") parts.push_back(std::move(part));
        start = end + 1;
    }
    return parts;
}

// Walks down from the target one folder at a time, creating what is
// missing and refusing links, so nothing lands outside it. Returns the
// folder holding the last part (or the last part itself when it is a
// folder member), or -1.
int openFolders(const fs::path& target, const std::vector<std::string>& parts, size_t count) {
    int fd = ::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (size_t i = 0; fd >= 0 && i < count; ++i) {
        if (::mkdirat(fd, parts[i].c_str(), 0755) != 0 && errno != EEXIST) {
            ::close(fd);
            return -1;
        }
        const int next = ::openat(fd, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(fd);
        fd = next;
    }
    return fd;
}

// Empty when written; otherwise why not. inTheWay: a link or a non-file
// holds the name (or a folder on the way).
std::string writeMember(const fs::path& target, const std::vector<std::string>& parts,
                        const std::vector<uint8_t>& bytes, bool& inTheWay) {
    inTheWay = false;
    Fd folder(openFolders(target, parts, parts.size() - 1));
    if (folder.fd < 0) {
        inTheWay = errno == ELOOP || errno == ENOTDIR || errno == EEXIST;
        return std::strerror(errno);
    }
    // Beside the member in its folder, never through a link.
    AtomicFile f;
    if (f.beginAt(folder.fd, parts.back()) && f.write(bytes.data(), bytes.size()) && f.commit())
        return std::string();
    inTheWay = f.inTheWay();
    return f.problem();
}

int Cli::extractAll() {
    if (args.empty()) return usage();
    if (!resolvePassword()) return 1;
    rar::Archive ar;
    if (!openArchive(args[0], ar)) return 1;
    const fs::path target = outDir.empty() ? fs::path(".") : fs::path(outDir);

    std::vector<size_t> wanted;
    int status = 0;
    if (args.size() == 1) {
        for (size_t i = 0; i < ar.members().size(); ++i) wanted.push_back(i);
        if (ar.damage() != Error::None) {
            std::fprintf(err, "nvpack: %s: %s\n", args[0].c_str(), rar::errorText(ar.damage()));
            status = 1;
        }
    } else {
        for (size_t i = 1; i < args.size(); ++i) {
            const long idx = ar.find(args[i]);
            if (idx < 0) {
                std::fprintf(err, "nvpack: %s: %s\n", args[i].c_str(), rar::errorText(Error::NotFound));
                status = 1;
            } else {
                wanted.push_back(size_t(idx));
            }
        }
    }

    std::error_code ec;
    fs::create_directories(target, ec);
    std::vector<uint8_t> bytes;
    for (size_t idx : wanted) {
        const rar::Member& m = ar.members()[idx];
        const std::vector<std::string> parts = safeParts(m.name);
        if (parts.empty()) {
            std::fprintf(err, "nvpack: refusing %s: the path leaves the target folder\n",
                         m.name.c_str());
            status = 1;
            continue;
        }
        if (m.directory) {
            Fd folder(openFolders(target, parts, parts.size()));
            if (folder.fd < 0) {
                std::fprintf(err, "nvpack: cannot make folder %s in %s\n", m.name.c_str(),
                             target.c_str());
                status = 1;
            }
            continue;
        }
        const Error e = ar.extract(idx, password, bytes);
        if (e != Error::None) {
            std::fprintf(err, "nvpack: %s: %s\n", m.name.c_str(), rar::errorText(e));
            status = 1;
            continue;
        }
        bool inTheWay = false;
        const std::string why = writeMember(target, parts, bytes, inTheWay);
        if (!why.empty()) {
            if (inTheWay)
                std::fprintf(err, "nvpack: cannot write %s in %s (a link or a non-file is in the way)\n",
                             m.name.c_str(), target.c_str());
            else
                std::fprintf(err, "nvpack: cannot write %s in %s: %s\n", m.name.c_str(), target.c_str(),
                             why.c_str());
            status = 1;
        }
    }
    return status;
}

int Cli::printMember() {
    if (args.size() != 2) return usage();
    if (!resolvePassword()) return 1;
    rar::Archive ar;
    if (!openArchive(args[0], ar)) return 1;
    std::vector<uint8_t> bytes;
    const Error e = ar.extract(args[1], password, bytes);
    if (e != Error::None) {
        std::fprintf(err, "nvpack: %s: %s\n", args[1].c_str(), rar::errorText(e));
        return 1;
    }
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size()) return 1;
    return std::fflush(out) == 0 ? 0 : 1;
}

int dispatch(Cli& cli, int argc, char** argv) {
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, cli.out);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::fprintf(cli.out, "nvpack %s\n", NV_VERSION);
            return 0;
        }
    }
    if (argc < 2) return cli.usage();
    if (!cli.parseOptions(argc, argv)) return cli.usage();
    const std::string cmd = argv[1];
    if (cmd == "c") return cli.create();
    if (cmd == "l") return cli.list();
    if (cmd == "x") return cli.extractAll();
    if (cmd == "p") return cli.printMember();
    return cli.usage();
}

}  // namespace

int run(int argc, char** argv, std::FILE* out, std::FILE* err) {
    Cli cli(out, err);
    return runTool("nvpack", err, [&] { return dispatch(cli, argc, argv); });
}

}  // namespace nv::nvpack
