// The console's keyboard step and its drawing.
#include "console/Console.h"

#include "core/EngineContext.h"
#include "core/GlExt.h"
#include "platform/VirtualKeys.h"
#include "resources/Font.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace nv {
namespace {

// The unshifted French digit row, and the same keys with Control (AltGr).
constexpr unsigned char kDigitPlain[10] = {0xE0, '&', 0xE9, '"', '\'', '(', '-', 0xE8, '_', 0xE7};
constexpr char kDigitControl[10] = {'@', '`', '~', '#', '{', '[', '|', ' ', '\\', '^'};

constexpr int32_t kDefaultLineHeight = 12;

// Folds ASCII letters only, so the result does not depend on the locale.
char foldCase(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Reports a key once: clearing the flag keeps a later test in this frame, or the next frame, from
// seeing the same press again.
bool take(bool* keys, int code) {
    if (!keys[code]) return false;
    keys[code] = false;
    return true;
}

}  // namespace

// Characters beyond the buffer's last position are refused, so the line
// always holds exactly inputLength characters and its terminator.
void Console::append(char c) {
    if (inputLength >= kInputSize - 1) return;
    input[inputLength] = c;
    ++inputLength;
}

// Takes the first registered name that begins with the input, commands before variables, and
// replaces the whole input with it. Typing "C_AP" gives "c_aperture" if no earlier name fits, so
// the result has the registered letter case that execute needs. An empty input matches the first
// name there is.
void Console::complete() {
    auto matches = [this](const char* name) {
        if (std::strlen(name) < inputLength) return false;
        for (uint32_t i = 0; i < inputLength; ++i)
            if (foldCase(name[i]) != foldCase(input[i])) return false;
        return true;
    };
    const char* found = nullptr;
    for (const auto& c : commands_)
        if (!found && matches(c->name)) found = c->name;
    for (const auto& v : variables_)
        if (!found && matches(v->name)) found = v->name;
    if (!found) return;
    std::snprintf(input, sizeof input, "%s", found);
    inputLength = static_cast<uint32_t>(std::strlen(input));
}

void Console::processKeys(bool* keys) {
    if (!keys) return;
    // The toggle is tested before the visibility check, so the same key can open a hidden console.
    // While hidden, the other flags are left untouched for other readers.
    if (take(keys, vk::Oem7)) visible = !visible;
    if (!visible) return;

    // Shift and Control are read but not cleared, because they apply to every key handled in this
    // frame.
    const bool shift = keys[vk::Shift];
    const bool control = keys[vk::Control];
    // Keys that go down in the same frame are appended in code order, not in the order pressed: B
    // and A together give "ab".
    for (int code = 'A'; code <= 'Z'; ++code)
        if (take(keys, code)) append(static_cast<char>(shift ? code : code + 32));
    for (int code = '0'; code <= '9'; ++code) {
        if (!take(keys, code)) continue;
        int d = code - '0';
        if (control) append(kDigitControl[d]);
        else if (shift) append(static_cast<char>(code));
        else append(static_cast<char>(kDigitPlain[d]));
    }
    if (take(keys, vk::Space)) append(' ');
    if (take(keys, vk::Divide)) append('/');
    if (take(keys, vk::Decimal)) append('.');
    // Recall replaces the input, including characters appended earlier in this frame.
    if (take(keys, vk::F3)) {
        std::memcpy(input, lastCommand, sizeof input);
        input[kInputSize - 1] = '\0';
        inputLength = static_cast<uint32_t>(std::strlen(input));
    }
    if (take(keys, vk::Back) && inputLength > 0) input[--inputLength] = '\0';
    // These close the '[' and '{' that Control gives on the digit row.
    if (control) {
        if (take(keys, vk::Oem4)) append(']');
        if (take(keys, vk::OemPlus)) append('}');
    }
    // append writes no terminator, so the line is closed here before draw and the steps below read
    // it as a string.
    input[inputLength] = '\0';

    draw();

    // Handled after draw, so the entered line is still shown as input in this frame and its output
    // appears with the next draw. An empty line is echoed and stored for recall but not executed.
    if (take(keys, vk::Return)) {
        addLine(input);
        std::memcpy(lastCommand, input, sizeof lastCommand);
        char entered[kInputSize];
        // The input is cleared before the command runs, so execute needs its own copy of the text.
        std::memcpy(entered, input, sizeof entered);
        input[0] = '\0';
        inputLength = 0;
        if (entered[0]) execute(entered);
    }
    if (take(keys, vk::Tab)) complete();
}

void Console::draw() {
    if (EngineContext* e = engineContext()) {
        e->setShader(nullptr);
        e->setVertexProgram(nullptr);
        GlState& gl = e->gl;
        // Unit 1 is handled first so that unit 0 is left active for the text that follows.
        gl.setActiveTextureUnit(GL_TEXTURE1_ARB);
        gl.setTexture2D(false);
        gl.setActiveTextureUnit(GL_TEXTURE0_ARB);
        gl.setTexture2D(false);
        gl.setBlend(false);
        gl.setCullFace(false);
    }
    const int32_t h = font ? font->glyphSize : kDefaultLineHeight;
    // Only lines the ring holds can be shown, however the aperture is set.
    const uint32_t shown =
        static_cast<uint32_t>(std::clamp<int64_t>(aperture, 0, static_cast<int64_t>(lineCount)));
    // The two rows beyond the shown lines account for the title and the input. An aperture of 10
    // with a line height of 12 gives (10 + 2) * 12 = 144; a negative aperture counts as 0 and
    // leaves 24.
    const int32_t bandBottom = static_cast<int32_t>((static_cast<int64_t>(shown) + 2) * h);

    glPushMatrix();
    glTranslatef(0.0f, 0.0f, -1.0f);
    glBegin(GL_QUADS);
    glColor3f(0.0f, 0.5f, 0.0f);
    glVertex2i(0, 0);
    glColor3f(1.0f, 1.0f, 0.0f);
    glVertex2i(width, 0);
    glColor3f(1.0f, 0.0f, 0.0f);
    glVertex2i(width, bandBottom);
    glColor3f(0.0f, 0.0f, 1.0f);
    glVertex2i(0, bandBottom);
    glEnd();

    // The current colour is still the blue of the last corner and would otherwise carry over to
    // the text.
    glColor3f(1.0f, 1.0f, 1.0f);
    if (font) font->print(0, h, "%s", "N1v0rA CoNSol3");

    glColor3f(1.0f, 1.0f, 1.0f);
    const uint32_t first = lineTotal >= shown ? lineTotal - shown : 0;
    int32_t printed = 0;
    for (uint32_t k = first; k < lineTotal; ++k, ++printed)
        if (font) font->print(0, (2 + printed) * h, "%s", slot(k));

    glColor3f(1.0f, 1.0f, 1.0f);
    if (font) font->print(0, (2 + printed) * h, "%s", input);
    glPopMatrix();
}

}  // namespace nv
