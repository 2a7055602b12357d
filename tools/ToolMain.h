#pragma once
// The boundary of every command-line tool: runs the tool's body and turns
// whatever escapes it into one line "<tool>: <reason>" and exit code 1, so
// no exception ever leaves a tool. It prints nothing on success; counted()
// puts a count and its noun in agreement for the tools' own lines ("1 file",
// "2 files").
//
// The command-line conventions every program shares: "--help" prints the
// usage on stdout (exit 0), "--version" the project's version (exit 0), a
// usage error goes to stderr with the usage (exit 2), "--" ends the
// options, and "--name=value" is the same as "--name value".
#include "tools/Version.h"

#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace nv {

inline std::string counted(unsigned long long n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

template <class Body>
int runTool(const char* tool, std::FILE* err, Body&& body) noexcept {
    try {
        return std::forward<Body>(body)();
    } catch (const std::bad_alloc&) {
        std::fprintf(err, "%s: out of memory\n", tool);
    } catch (const std::exception& e) {
        std::fprintf(err, "%s: %s\n", tool, e.what());
    } catch (...) {
        std::fprintf(err, "%s: unexpected failure\n", tool);
    }
    return 1;
}

// The exit codes of the conventions.
constexpr int kExitUsage = 2;

// The arguments one at a time. An option is a word starting with '-' (not
// "-" alone) before "--"; "--name=value" comes as the option "--name" with
// an inline value.
class CliArgs {
public:
    CliArgs(int argc, char** argv) {
        for (int i = 1; i < argc; ++i) words_.emplace_back(argv[i] ? argv[i] : "");
    }
    explicit CliArgs(std::vector<std::string> words) : words_(std::move(words)) {}

    // Moves to the next argument; false after the last.
    bool next() {
        for (;;) {
            if (pos_ >= words_.size()) return false;
            const std::string& w = words_[pos_++];
            inline_ = false;
            value_.clear();
            if (!ended_ && w == "--") {
                ended_ = true;
                continue;
            }
            option_ = !ended_ && w.size() > 1 && w[0] == '-';
            name_ = w;
            if (option_ && w.compare(0, 2, "--") == 0) {
                const size_t eq = w.find('=');
                if (eq != std::string::npos) {
                    name_ = w.substr(0, eq);
                    value_ = w.substr(eq + 1);
                    inline_ = true;
                }
            }
            return true;
        }
    }
    bool isOption() const { return option_; }
    // The option's name (without "=value"), or the positional word.
    const std::string& name() const { return name_; }
    // The option's value: inline, or the next word (taken). False when none.
    bool value(std::string& out) {
        if (inline_) {
            inline_ = false;
            out = value_;
            return true;
        }
        if (pos_ >= words_.size()) return false;
        out = words_[pos_++];
        return true;
    }
    // An option that takes no value was given one ("--fit=yes").
    bool hasInlineValue() const { return inline_; }

private:
    std::vector<std::string> words_;
    size_t pos_ = 0;
    bool ended_ = false, option_ = false, inline_ = false;
    std::string name_, value_;
};

// "--help" and "--version": true when the argument was one of them (printed;
// the program exits 0).
inline bool answerHelpOrVersion(const char* tool, const std::string& arg, const char* usage) {
    if (arg == "--help" || arg == "-h") {
        std::fputs(usage, stdout);
        return true;
    }
    if (arg == "--version") {
        std::printf("%s %s\n", tool, NV_VERSION);
        return true;
    }
    return false;
}

// A usage error: "<tool>: <why>" and the usage on stderr; returns kExitUsage.
inline int usageError(const char* tool, const std::string& why, const char* usage) {
    if (!why.empty()) std::fprintf(stderr, "%s: %s\n", tool, why.c_str());
    std::fputs(usage, stderr);
    return kExitUsage;
}

// The conventions ahead of a tool's own parsing: "--help" / "-h" print
// `usage` on stdout and "--version" the version (both exit 0) wherever they
// stand before "--"; each "--name=value" before "--" reaches the tool as
// "--name" "value"; "--" itself is passed on, for the tool to end its
// options there. Then body(argc, argv) runs inside runTool.
template <class Body>
int runCli(const char* tool, const char* usage, int argc, char** argv, Body&& body) noexcept {
    return runTool(tool, stderr, [&]() -> int {
        std::vector<std::string> words;
        bool ended = false;
        for (int i = 1; i < argc; ++i) {
            const std::string w = argv[i] ? argv[i] : "";
            if (!ended && w == "--") ended = true;
            if (!ended && answerHelpOrVersion(tool, w, usage)) return 0;
            const size_t eq = w.find('=');
            if (!ended && w.compare(0, 2, "--") == 0 && eq != std::string::npos && eq > 2) {
                words.push_back(w.substr(0, eq));
                words.push_back(w.substr(eq + 1));
            } else {
                words.push_back(w);
            }
        }
        std::string name = tool;
        std::vector<char*> args;
        args.push_back(&name[0]);
        for (std::string& w : words) args.push_back(&w[0]);
        args.push_back(nullptr);
        return std::forward<Body>(body)(static_cast<int>(args.size() - 1), args.data());
    });
}

}  // namespace nv
