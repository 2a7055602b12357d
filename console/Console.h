#pragma once
// The in-window drop-down console: a ring of output lines that the whole
// engine prints to, an input line typed from the key states while the
// console is shown, a recall line, and the interpreter of commands and
// variables.
//
// The console owns its ring, its input buffers and its command and variable
// records; it does not own the font it draws with, nor the values its
// variables point at, and it knows nothing of the engine: the commands that
// drive the engine are registered from outside with handler functions.
// Execution matches names exactly; Tab completion ignores letter case. The
// ring keeps the newest lines only and never allocates after construction.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace nv {

class Font;
class Keyboard;

enum class CommandKind : int32_t { Float = 0, Integer = 1, Text = 2, None = 3 };
enum class VariableType : int32_t { Integer = 0, Boolean = 1, Float = 2 };

// A handler's text becomes the line that reports the command; empty: no line.
using FloatHandler = std::string (*)(float);
using IntegerHandler = std::string (*)(int32_t);
using TextHandler = std::string (*)(const char*);
using PlainHandler = std::string (*)();
// The alternatives stand in CommandKind's order: index() is the kind.
using CommandHandler = std::variant<FloatHandler, IntegerHandler, TextHandler, PlainHandler>;

// A handler's report, printf-style, cut at 255 characters.
std::string formatReport(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

struct ConsoleCommand {
    char name[32] = {};
    CommandHandler handler;  // never null once registered

    CommandKind kind() const { return static_cast<CommandKind>(handler.index()); }
};

struct ConsoleVariable {
    char name[32] = {};
    VariableType type = VariableType::Integer;
    void* value = nullptr;  // not owned: int32_t, bool or float by type
    bool readOnly = false;
};

class Console {
public:
    static constexpr uint32_t kInputSize = 256;
    static constexpr size_t kNameSize = 32;

    // Sizes are raised to powers of two. Registers the variable "c_aperture".
    Console(Font* font, int32_t width, int32_t height, uint32_t requestedLines, uint32_t requestedLength,
            int32_t aperture);
    virtual ~Console();
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    // The held lines, oldest first. False when the file cannot be written:
    // it cannot be created, or it is not a regular file (a FIFO, a device or
    // a folder is never opened for writing); nivora2.log then says why.
    virtual bool saveLog(const char* fileName);
    // One frame of keyboard input over 256 key-down flags, which it clears as
    // it consumes them; draws while shown. Call inside the overlay.
    virtual void processKeys(bool* keys);
    void processKeys(Keyboard& keyboard);

    // false: a null or empty name, a name over 31 characters, or no handler.
    bool addCommand(const char* name, FloatHandler handler);
    bool addCommand(const char* name, IntegerHandler handler);
    bool addCommand(const char* name, TextHandler handler);
    bool addCommand(const char* name, PlainHandler handler);
    // The value lives with its owner, which must outlive every execute.
    bool addVariable(const char* name, int32_t* value, bool readOnly);
    bool addVariable(const char* name, bool* value, bool readOnly);
    bool addVariable(const char* name, float* value, bool readOnly);
    // The same by type code (0 integer, 1 boolean, 2 float); false for any other.
    bool addVariable(const char* name, int32_t type, void* value, bool readOnly);

    // Runs one line; everything it reports goes into the ring. Re-entrant.
    virtual void execute(const char* line);
    // printf-style line (cut at lineLength - 1), also sent to the debug output.
    virtual void print(const char* format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 2, 3)))
#endif
        ;
    virtual void draw();

    // A line into the ring as it is, without the debug output copy.
    void addLine(const char* text);
    // Text of line k (counted from 0 in the order added); null unless held.
    const char* line(uint32_t k) const;
    uint32_t firstHeldLine() const;

    const std::vector<std::unique_ptr<ConsoleCommand>>& commands() const { return commands_; }
    const std::vector<std::unique_ptr<ConsoleVariable>>& variables() const { return variables_; }

    Font* font;  // not owned
    char input[kInputSize] = {};
    char lastCommand[kInputSize] = {};
    uint32_t lineCount;
    uint32_t lineMask;
    uint32_t lineLength;
    uint32_t lengthMask;
    uint32_t lineTotal = 0;
    uint32_t inputLength = 0;
    int32_t width;
    int32_t height;
    int32_t aperture;
    bool visible = false;

private:
    char* slot(uint32_t k) const { return ring_.get() + static_cast<size_t>(k & lineMask) * lineLength; }
    bool addCommandRecord(const char* name, CommandHandler handler);
    bool addVariableRecord(const char* name, VariableType type, void* value, bool readOnly);
    std::string reportVariable(const ConsoleVariable& v, const char* after, bool nothingFollows);
    void append(char c);
    void complete();

    std::unique_ptr<char[]> ring_;
    std::vector<std::unique_ptr<ConsoleCommand>> commands_;
    std::vector<std::unique_ptr<ConsoleVariable>> variables_;
};

}  // namespace nv
