// Registration of commands and variables, and the execution of one line.
#include "console/Console.h"

#include "platform/Text.h"

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <type_traits>
#include <variant>

namespace nv {
namespace {

// Lists the blanks explicitly so that word splitting is independent of the locale and works for
// negative char values, such as accented letters where char is signed.
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// As "%d" reads: blanks, sign, digits. Out of the int32 range is no number.
bool parseInteger(const char* s, int32_t& out) {
    // strtol sets errno on overflow but never resets it, so an old ERANGE would make a good number
    // fail.
    errno = 0;
    char* endp = nullptr;
    long v = std::strtol(s, &endp, 10);
    // Where long has 64 bits, strtol accepts values beyond int32_t, hence the explicit range test.
    // Text after the digits is ignored: "12abc" gives 12. On failure out is not written, and the
    // callers rely on that to keep their default or old value.
    if (endp == s || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return false;
    out = static_cast<int32_t>(v);
    return true;
}

// As "%f" reads; a NaN is no number.
bool parseFloat(const char* s, float& out) {
    char* endp = nullptr;
    float v = std::strtof(s, &endp);
    if (endp == s || std::isnan(v)) return false;
    out = v;
    return true;
}

template <CommandKind k>
using HandlerOf = std::variant_alternative_t<static_cast<size_t>(k), CommandHandler>;
// ConsoleCommand::kind casts the variant's index straight to CommandKind. Reordering either one
// stops the build here instead of yielding wrong kinds.
static_assert(std::is_same_v<HandlerOf<CommandKind::Float>, FloatHandler> &&
              std::is_same_v<HandlerOf<CommandKind::Integer>, IntegerHandler> &&
              std::is_same_v<HandlerOf<CommandKind::Text>, TextHandler> &&
              std::is_same_v<HandlerOf<CommandKind::None>, PlainHandler>);

// Calls a command's handler with the argument its kind takes from the line.
struct RunCommand {
    const char* after;  // the line after the command word
    bool nothingFollows;

    // A missing or unreadable number leaves v at 0, so the handler is still called, with 0.
    std::string operator()(FloatHandler h) const {
        float v = 0.0f;
        parseFloat(after, v);
        return h(v);
    }
    std::string operator()(IntegerHandler h) const {
        int32_t v = 0;
        parseInteger(after, v);
        return h(v);
    }
    // Only the one blank after the command word is dropped; further blanks and words are passed
    // on, so "load  a b" gives " a b". With nothing after the word, after points at the terminator
    // and after + 1 would lie beyond the string, hence the substitute. The argument is a local
    // buffer, so a handler that keeps the text must copy it.
    std::string operator()(TextHandler h) const {
        char argument[256];
        std::snprintf(argument, sizeof argument, "%s", nothingFollows ? "nothing" : after + 1);
        return h(argument);
    }
    std::string operator()(PlainHandler h) const { return h(); }
};

// Leaves room for the terminator in the 32-character name fields, so the copies made at
// registration are never cut.
bool nameFits(const char* name) { return name && name[0] && std::strlen(name) < Console::kNameSize; }

}  // namespace

bool Console::addCommandRecord(const char* name, CommandHandler handler) {
    // A variant can hold a null function pointer, so the pointer inside is tested whatever its
    // type; execute then calls it without a check.
    const bool set = std::visit([](auto h) { return h != nullptr; }, handler);
    if (!set || !nameFits(name)) return false;
    auto c = std::make_unique<ConsoleCommand>();
    std::snprintf(c->name, sizeof c->name, "%s", name);
    c->handler = handler;
    // Duplicates are accepted, but execute stops at the first match, so a later command of the
    // same name is not run by it.
    commands_.push_back(std::move(c));
    return true;
}

bool Console::addCommand(const char* name, FloatHandler h) { return addCommandRecord(name, h); }
bool Console::addCommand(const char* name, IntegerHandler h) { return addCommandRecord(name, h); }
bool Console::addCommand(const char* name, TextHandler h) { return addCommandRecord(name, h); }
bool Console::addCommand(const char* name, PlainHandler h) { return addCommandRecord(name, h); }

// type must describe what value really points at, because reportVariable casts the pointer back by
// type alone. The typed overloads guarantee this; with the type code overload it is up to the
// caller.
bool Console::addVariableRecord(const char* name, VariableType type, void* value, bool readOnly) {
    if (!nameFits(name) || !value) return false;
    auto v = std::make_unique<ConsoleVariable>();
    std::snprintf(v->name, sizeof v->name, "%s", name);
    v->type = type;
    v->value = value;
    v->readOnly = readOnly;
    variables_.push_back(std::move(v));
    return true;
}

bool Console::addVariable(const char* name, int32_t* value, bool readOnly) {
    return addVariableRecord(name, VariableType::Integer, value, readOnly);
}
bool Console::addVariable(const char* name, bool* value, bool readOnly) {
    return addVariableRecord(name, VariableType::Boolean, value, readOnly);
}
bool Console::addVariable(const char* name, float* value, bool readOnly) {
    return addVariableRecord(name, VariableType::Float, value, readOnly);
}

bool Console::addVariable(const char* name, int32_t type, void* value, bool readOnly) {
    // Checked before the cast, so no record can hold a type outside the enum.
    if (type < 0 || type > 2) return false;
    return addVariableRecord(name, static_cast<VariableType>(type), value, readOnly);
}

// A value that is missing or not a number leaves the variable as it is.
std::string Console::reportVariable(const ConsoleVariable& v, const char* after, bool nothingFollows) {
    // A read-only variable, or a name entered alone, skips the assignment and just reports the
    // current value.
    bool set = !v.readOnly && !nothingFollows;
    switch (v.type) {
    case VariableType::Integer: {
        auto* value = static_cast<int32_t*>(v.value);
        int32_t parsed;
        if (set && parseInteger(after, parsed)) *value = parsed;
        return formatReport("> %s is equal to %d", v.name, *value);
    }
    case VariableType::Boolean: {
        auto* value = static_cast<bool*>(v.value);
        if (set) {
            const char* w = after;
            while (*w && isBlank(*w)) ++w;
            size_t n = 0;
            while (w[n] && !isBlank(w[n])) ++n;
            // Only the exact word "true" sets true; any other word, "TRUE" and "1" included, sets
            // false. If only blanks follow the name, n is 0 and the value stays.
            if (n > 0) *value = std::string_view(w, n) == "true";
        }
        return formatReport("> %s is equal to %s", v.name, *value ? "true" : "false");
    }
    case VariableType::Float: {
        auto* value = static_cast<float*>(v.value);
        float parsed;
        if (set && parseFloat(after, parsed)) *value = parsed;
        return formatReport("> %s is equal to %f", v.name, static_cast<double>(*value));
    }
    }
    return std::string();
}

// Splits off the first word, then tries the built-in words, the commands and the variables in
// turn. These stages do not exclude each other: a name found in several runs in each, and the last
// report replaces the earlier ones. For "  fov 90", start is 2 and n is 5, so word is "fov" and
// after is " 90".
void Console::execute(const char* text) {
    if (!text) return;
    // A nested execute or a handler may print; work on a copy of the line.
    const std::string lineCopy(text);
    const char* line = lineCopy.c_str();
    const size_t length = lineCopy.size();

    size_t start = 0;
    while (start < length && isBlank(line[start])) ++start;
    size_t n = start;
    while (n < length && !isBlank(line[n])) ++n;
    // A blank line runs nothing. A word longer than any name matches none.
    const std::string_view word(line + start, n - start);
    if (word.empty()) return;
    const bool nothingFollows = n == length;
    const char* after = line + n;

    bool handled = false;
    std::string result;

    if (word == "savelog") {
        // A file that could not be written is not reported as saved.
        if (saveLog("console.log"))
            result = formatReport("> console log saved into file <%s>", "console.log");
        else result = formatReport("> console log could not be saved into file <%s>", "console.log");
        handled = true;
    }
    // print also sends the names to the debug output. The result stays empty, so no closing line
    // is added unless a registered record is also called "help".
    if (word == "help") {
        for (size_t i = 0; i < commands_.size(); ++i) print("> %s", commands_[i]->name);
        for (size_t i = 0; i < variables_.size(); ++i) print("> %s", variables_[i]->name);
        result.clear();
        handled = true;
    }
    for (size_t i = 0; i < commands_.size(); ++i) {
        // Copy the record: a handler may register more and move the list.
        const ConsoleCommand c = *commands_[i];
        if (word != c.name) continue;
        handled = true;
        // The handler's type selects the matching RunCommand overload.
        result = std::visit(RunCommand{after, nothingFollows}, c.handler);
        break;
    }
    bool variableMatched = false;
    for (size_t i = 0; i < variables_.size(); ++i) {
        // The copy shares the value pointer, so an assignment through it still reaches the owner's
        // variable.
        const ConsoleVariable v = *variables_[i];
        if (word != v.name) continue;
        variableMatched = true;
        result = reportVariable(v, after, nothingFollows);
        break;
    }

    if (!variableMatched && !handled) {
        addLine("> command or variable unknown.");
        return;
    }
    // An empty report adds no line, which lets a handler stay silent.
    if (!result.empty()) addLine(result.c_str());
}

std::string formatReport(const char* format, ...) {
    char text[kLineSize];
    va_list ap;
    va_start(ap, format);
    formatLine(text, format, ap);
    va_end(ap);
    // The returned string copies the text, so it outlives the local buffer.
    return text;
}

}  // namespace nv
