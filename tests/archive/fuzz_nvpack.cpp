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
#include <sys/stat.h>
#include <unistd.h>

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
    std::vector<std::string> baseline;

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
        write(archive, "");
        resetTarget();
        baseline = snapshot();
    }

    ~Sandbox() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    static void write(const fs::path& p, const std::string& text) {
        std::FILE* f = std::fopen(p.c_str(), "wb");
        if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size()) std::abort();
        std::fclose(f);
    }

    // Whether the target still holds just the two links (most inputs fail
    // before writing anything).
    bool targetUntouched() const {
        DIR* d = ::opendir(out.c_str());
        if (!d) return false;
        int others = 0, links = 0;
        while (const dirent* e = ::readdir(d)) {
            const std::string n = e->d_name;
            if (n == "." || n == "..") continue;
            if ((n == "link" || n == "flink") && e->d_type == DT_LNK) ++links;
            else ++others;
        }
        ::closedir(d);
        return links == 2 && others == 0 && ::access(created.c_str(), F_OK) != 0;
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

    // Everything but the target folder and the files nvpack is meant to write.
    std::vector<std::string> snapshot() const {
        std::vector<std::string> entries;
        std::error_code ec;
        fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            const fs::path& p = it->path();
            if (p == out) {
                it.disable_recursion_pending();
                continue;
            }
            if (p == archive || p == created) continue;
            struct stat st;
            if (::lstat(p.c_str(), &st) != 0) continue;
            // A folder's own times change as the target inside it is reset;
            // what it holds is listed entry by entry anyway.
            std::string e = p.string() + " " + std::to_string(st.st_mode);
            if (!S_ISDIR(st.st_mode))
                e += " " + std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
                     std::to_string(st.st_mtim.tv_nsec);
            entries.push_back(e);
        }
        return entries;
    }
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

    std::FILE* f = std::fopen(sb.archive.c_str(), "wb");
    if (!f) std::abort();
    if (archiveSize) std::fwrite(archive, 1, archiveSize, f);
    std::fclose(f);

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
    if (bits & 2) args.insert(args.end(), {"-P", (sb.work / "pw").string()});
    if (bits & 4) args.insert(args.end(), {"-P", (sb.work / ((bits & 8) ? "fifo" : "pwdir")).string()});
    // Names to pack are always relative to a folder in the sandbox (the
    // fuzzer's own working folder, with its corpus, stays out of reach).
    args.insert(args.end(), {"-C", (sb.work / ((bits & 16) ? "src" : "")).string()});
    // The target always goes through -o, before or after the archive (but
    // never after "--", where it would be a name).
    const bool targetAfter = (bits & 32) && !(bits & 64);
    if (!targetAfter) args.insert(args.end(), {"-o", sb.out.string()});
    if (bits & 64) args.push_back("--");
    args.push_back(packing ? sb.created.string() : sb.archive.string());
    if (targetAfter) args.insert(args.end(), {"-o", sb.out.string()});
    args.insert(args.end(), words.begin(), words.end());

    const std::vector<std::string> absolute = absoluteNames(archive, archiveSize);
    std::vector<bool> existed;
    for (const std::string& n : absolute) existed.push_back(::access(n.c_str(), F_OK) == 0);

    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    nv::nvpack::run(int(argv.size() - 1), argv.data(), sb.devnull, sb.devnull);

    const std::vector<std::string> now = sb.snapshot();
    if (now != sb.baseline) {
        std::fprintf(stderr, "nvpack changed something outside its target folder:\n");
        for (const std::string& e : now) std::fprintf(stderr, "  now    %s\n", e.c_str());
        for (const std::string& e : sb.baseline) std::fprintf(stderr, "  before %s\n", e.c_str());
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
