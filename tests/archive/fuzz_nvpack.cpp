// libFuzzer target for nvpack's command line and extraction path. Each input
// is a command, option choices, free argument words and an archive; nvpack
// runs in a private sandbox folder and afterwards nothing outside the target
// folder may have changed: no file written through "..", an absolute name,
// or a link planted inside the target (a folder link and a file link lead
// out of it). Paths the harness does not control never reach -o, -C or -P,
// so the fuzzer cannot point nvpack at the rest of the machine.
//
// Input: byte 0 command (c, l, x, p), byte 1 option bits, then words
// separated by '\n' up to a zero byte, then the archive's bytes.
#include "archive/RarArchive.h"
#include "tools/nvpack/NvpackCli.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Sandbox {
    fs::path root, work, out, archive, created;
    std::FILE* devnull = nullptr;

    Sandbox() {
        // A memory file system where there is one: every input creates and
        // removes files, and a disk-backed one makes that the slow part.
        const char* base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        if (const char* t = std::getenv("TMPDIR")) base = t;
        std::string tmpl = std::string(base) + "/fuzz_nvpack.XXXXXX";
        if (!::mkdtemp(tmpl.data())) std::abort();
        root = tmpl;
        work = root / "work";
        out = work / "out";
        archive = work / "in.rar";
        created = work / "new.rar";
        fs::create_directories(work / "src" / "sub");
        fs::create_directories(work / "escape");
        fs::create_directories(work / "pwdir");
        write(work / "src" / "a.txt", "hello");
        write(work / "src" / "sub" / "b.bin", std::string(300, 'b'));
        write(work / "victim", "untouched");
        write(work / "pw", "password\n");
        write(root / "beside", "untouched");
        if (::mkfifo((work / "fifo").c_str(), 0600) != 0) std::abort();
        devnull = std::fopen("/dev/null", "w");
        ::unsetenv("NVPACK_PASSWORD");
        paths = {work.string(), (work / "src").string(), out.string(), archive.string(), created.string(),
                 (work / "pw").string(), (work / "fifo").string(), (work / "pwdir").string()};
        write(archive, "");
        resetTarget();
        noteBaseline();
    }

    ~Sandbox() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    static void write(const char* path, const void* data, size_t size) {
        const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || ::write(fd, data, size) != ssize_t(size)) std::abort();
        ::close(fd);
    }
    static void write(const fs::path& p, const std::string& text) { write(p.c_str(), text.data(), text.size()); }

    // Whether the target still holds just the two links (most inputs fail
    // before writing anything) and no archive was written.
    bool targetUntouched() const {
        if (::access(created.c_str(), F_OK) == 0) return false;
        int links = 0, others = 0;
        const bool listed = forEachName(paths.out.c_str(), [&](const char* n, unsigned char type) {
            if ((std::strcmp(n, "link") == 0 || std::strcmp(n, "flink") == 0) && type == DT_LNK) ++links;
            else ++others;
        });
        return listed && links == 2 && others == 0;
    }

    // The target folder as a user might leave it: links that lead out.
    void resetTarget() {
        if (targetUntouched()) return;
        std::error_code ec;
        fs::remove_all(out, ec);
        fs::remove(created, ec);
        fs::create_directory(out, ec);
        fs::create_directory_symlink("../escape", out / "link", ec);
        fs::create_symlink("../victim", out / "flink", ec);
    }

    static bool sameTimes(const struct stat& a, const struct stat& b) {
        return a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
               a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
    }

    // Everything but the target folder and the files nvpack is meant to
    // write: each fixed entry's identity, size and times (a folder's times
    // cover what it holds), and the names in the working folder, whose own
    // times move as the target inside it is reset. Noted once; checked after
    // every input with plain system calls and no allocation. Empty when
    // nothing changed, else what did.
    void noteBaseline() {
        static const char* const kFixed[] = {"", "/beside", "/work/src", "/work/src/a.txt", "/work/src/sub",
                                             "/work/src/sub/b.bin", "/work/escape", "/work/pwdir",
                                             "/work/victim", "/work/pw", "/work/fifo"};
        for (const char* f : kFixed) {
            fixed.push_back({root.string() + f, {}});
            if (::lstat(fixed.back().path.c_str(), &fixed.back().st) != 0) std::abort();
        }
        forEachWorkName([&](const char* n) { workNames.emplace_back(n); });
    }

    std::string changes() const {
        std::string what;
        for (const Fixed& f : fixed) {
            struct stat st;
            if (::lstat(f.path.c_str(), &st) != 0) {
                what += f.path + " is gone\n";
            } else if (st.st_ino != f.st.st_ino || st.st_mode != f.st.st_mode || st.st_size != f.st.st_size ||
                       !sameTimes(st, f.st)) {
                what += f.path + " changed\n";
            }
        }
        size_t known = 0;
        forEachWorkName([&](const char* n) {
            for (const std::string& w : workNames)
                if (w == n) {
                    ++known;
                    return;
                }
            what += work.string() + "/" + n + " is new\n";
        });
        if (known != workNames.size()) what += "a name in " + work.string() + " is gone\n";
        return what;
    }

    // Each name in a folder (with its type) but "." and ".."; false when it
    // cannot be read. No allocation.
    template <class F>
    static bool forEachName(const char* folder, F f) {
        const int fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return false;
        alignas(8) char buf[4096];
        for (ssize_t n; (n = ::getdents64(fd, buf, sizeof buf)) > 0;)
            for (ssize_t off = 0; off < n;) {
                const auto* d = reinterpret_cast<const struct dirent64*>(buf + off);
                off += d->d_reclen;
                if (std::strcmp(d->d_name, ".") != 0 && std::strcmp(d->d_name, "..") != 0) f(d->d_name, d->d_type);
            }
        ::close(fd);
        return true;
    }

    // The working folder's names but the target and the two archives.
    template <class F>
    void forEachWorkName(F f) const {
        if (!forEachName(paths.work.c_str(), [&](const char* n, unsigned char) {
                if (std::strcmp(n, "out") != 0 && std::strcmp(n, "in.rar") != 0 && std::strcmp(n, "new.rar") != 0)
                    f(n);
            }))
            std::abort();
    }

    struct Fixed {
        std::string path;
        struct stat st;
    };
    std::vector<Fixed> fixed;
    std::vector<std::string> workNames;
    // The paths the command lines name, made once.
    struct {
        std::string work, src, out, archive, created, pw, fifo, pwdir;
    } paths;
};

Sandbox& sandbox() {
    static Sandbox s;
    return s;
}

// Absolute member names: none of them may appear on disk.
std::vector<std::string> absoluteNames(const uint8_t* data, size_t size) {
    std::vector<std::string> names;
    nv::rar::Archive ar;
    if (ar.openMemory(data, size) != nv::rar::Error::None) return names;
    for (const nv::rar::Member& m : ar.members()) {
        std::string n = m.name;
        for (char& c : n)
            if (c == '\\') c = '/';
        if (!n.empty() && n[0] == '/' && n.find('\0') == std::string::npos) names.push_back(n);
    }
    return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Sandbox& sb = sandbox();
    if (size < 2) return 0;
    static const char* const kCommands[] = {"c", "l", "x", "p"};
    const char* command = kCommands[data[0] & 3];
    const unsigned bits = data[1];
    const uint8_t* rest = data + 2;
    const size_t restSize = size - 2;
    const uint8_t* zero = static_cast<const uint8_t*>(std::memchr(rest, 0, restSize));
    const size_t textSize = zero ? size_t(zero - rest) : restSize;
    const uint8_t* archive = zero ? zero + 1 : rest + restSize;
    const size_t archiveSize = size_t(rest + restSize - archive);

    Sandbox::write(sb.paths.archive.c_str(), archive, archiveSize);

    std::vector<std::string> words;
    const bool packing = command[0] == 'c';
    std::string text(reinterpret_cast<const char*>(rest), textSize);
    for (size_t start = 0; start <= text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string w = text.substr(start, end - start);
        start = end + 1;
        // Options whose value is a path stay under the harness's control;
        // packing reads only inside the sandbox.
        if (w == "-o" || w == "-C" || w == "-P") continue;
        if (packing && (w.find("..") != std::string::npos || (!w.empty() && w[0] == '/'))) continue;
        words.push_back(w);
    }

    std::vector<std::string> args = {"nvpack", command};
    if (bits & 1) args.insert(args.end(), {"-p", "password"});
    if (bits & 2) args.insert(args.end(), {"-P", sb.paths.pw});
    if (bits & 4) args.insert(args.end(), {"-P", (bits & 8) ? sb.paths.fifo : sb.paths.pwdir});
    // Names to pack are always relative to a folder in the sandbox (the
    // fuzzer's own working folder, with its corpus, stays out of reach).
    args.insert(args.end(), {"-C", (bits & 16) ? sb.paths.src : sb.paths.work});
    // The target always goes through -o, before or after the archive (but
    // never after "--", where it would be a name).
    const bool targetAfter = (bits & 32) && !(bits & 64);
    if (!targetAfter) args.insert(args.end(), {"-o", sb.paths.out});
    if (bits & 64) args.push_back("--");
    args.push_back(packing ? sb.paths.created : sb.paths.archive);
    if (targetAfter) args.insert(args.end(), {"-o", sb.paths.out});
    args.insert(args.end(), words.begin(), words.end());

    const std::vector<std::string> absolute = absoluteNames(archive, archiveSize);
    std::vector<bool> existed;
    for (const std::string& n : absolute) existed.push_back(::access(n.c_str(), F_OK) == 0);

    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    nv::nvpack::run(int(argv.size() - 1), argv.data(), sb.devnull, sb.devnull);

    const std::string changed = sb.changes();
    if (!changed.empty()) {
        std::fprintf(stderr, "nvpack changed something outside its target folder:\n%s", changed.c_str());
        std::abort();
    }
    for (size_t i = 0; i < absolute.size(); ++i)
        if (!existed[i] && ::access(absolute[i].c_str(), F_OK) == 0) {
            std::fprintf(stderr, "nvpack wrote %s\n", absolute[i].c_str());
            std::abort();
        }
    sb.resetTarget();
    return 0;
}
