#include "tests/support/GlRecorder.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace glrec {
namespace {
std::vector<Call> g_calls;
Script g_script;
bool g_recording = true;
std::function<void(const Call&)> g_hook;

// The client arrays as the calls set them, so a draw can keep what it read.
struct ArrayPointer {
    int size = 0;
    unsigned type = 0;
    int stride = 0;
    const void* at = nullptr;
};
ArrayPointer g_vertexArray, g_texCoordArray0;
unsigned g_clientUnit = GL_TEXTURE0_ARB;

ArrayPointer pointerOf(const Call& c) {
    ArrayPointer a;
    if (c.args.size() < 4 || c.ptrs.empty()) return a;
    a.size = std::stoi(c.args[0]);
    a.type = static_cast<unsigned>(std::stoul(c.args[1], nullptr, 16));
    a.stride = std::stoi(c.args[2]);
    a.at = c.ptrs.back();
    return a;
}

void readArray(const ArrayPointer& a, long first, long count, std::vector<double>& out) {
    size_t bytes = a.type == GL_FLOAT ? sizeof(GLfloat) : a.type == GL_INT ? sizeof(GLint)
                                                     : a.type == GL_SHORT ? sizeof(GLshort) : 0;
    if (!a.at || !bytes || a.size <= 0 || first < 0 || count <= 0) return;
    const size_t step = a.stride ? size_t(a.stride) : bytes * size_t(a.size);
    const auto* base = static_cast<const unsigned char*>(a.at);
    for (long v = first; v < first + count; ++v)
        for (int k = 0; k < a.size; ++k) {
            const unsigned char* p = base + size_t(v) * step + bytes * size_t(k);
            if (a.type == GL_FLOAT) {
                GLfloat f;
                std::memcpy(&f, p, sizeof f);
                out.push_back(f);
            } else if (a.type == GL_INT) {
                GLint i;
                std::memcpy(&i, p, sizeof i);
                out.push_back(i);
            } else {
                GLshort i;
                std::memcpy(&i, p, sizeof i);
                out.push_back(i);
            }
        }
}

void followArrays(Call& c) {
    if (c.name == "glVertexPointer") g_vertexArray = pointerOf(c);
    else if (c.name == "glClientActiveTextureARB" || c.name == "glClientActiveTexture")
        g_clientUnit = static_cast<unsigned>(std::stoul(c.args[0], nullptr, 16));
    else if (c.name == "glTexCoordPointer" && g_clientUnit == GL_TEXTURE0_ARB) g_texCoordArray0 = pointerOf(c);
    else if (c.name == "glDrawArrays" && c.args.size() == 3) {
        const long first = std::stol(c.args[1]), count = std::stol(c.args[2]);
        readArray(g_vertexArray, first, count, c.drawnVertices);
        readArray(g_texCoordArray0, first, count, c.drawnTexCoords);
        c.vertexSize = g_vertexArray.size;
        c.texCoordSize = g_texCoordArray0.size;
    }
}

std::string num(double v) {
    char b[64];
    std::snprintf(b, sizeof b, "%g", v);
    return b;
}
}  // namespace

std::string Call::str() const {
    std::string s = name + "(";
    for (size_t i = 0; i < args.size(); ++i) {
        if (i) s += ", ";
        s += args[i];
    }
    return s + ")";
}

Script& script() { return g_script; }
void reset() {
    g_calls.clear();
    g_vertexArray = ArrayPointer();
    g_texCoordArray0 = ArrayPointer();
    g_clientUnit = GL_TEXTURE0_ARB;
    g_script = Script();
    g_recording = true;
    g_hook = nullptr;
}
const std::vector<Call>& calls() { return g_calls; }
std::vector<std::string> callStrings() {
    std::vector<std::string> out;
    for (const Call& c : g_calls) out.push_back(c.str());
    return out;
}
std::vector<std::string> callStrings(const std::string& prefix) {
    std::vector<std::string> out;
    for (const Call& c : g_calls)
        if (c.name.compare(0, prefix.size(), prefix) == 0) out.push_back(c.str());
    return out;
}
void clearCalls() { g_calls.clear(); }
void setRecording(bool on) { g_recording = on; }
void setHook(std::function<void(const Call&)> hook) { g_hook = std::move(hook); }
bool listening() { return g_recording || g_hook; }
int count(const std::string& name) {
    int n = 0;
    for (const Call& c : g_calls) n += c.name == name;
    return n;
}

std::string E(unsigned e) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%04X", e);
    return b;
}

void record(Call&& c) {
    followArrays(c);
    if (g_hook) g_hook(c);
    if (g_recording) g_calls.push_back(std::move(c));
}
void addEnum(Call& c, unsigned v) { c.args.push_back(E(v)); }
void addInt(Call& c, long long v) { c.args.push_back(std::to_string(v)); }
void addFloat(Call& c, double v) { c.args.push_back(num(v)); }
void addPtr(Call& c, const void* p) {
    c.args.push_back("ptr");
    c.ptrs.push_back(p);
}
template <class T>
void addVec(Call& c, const T* v, int n) {
    c.ptrs.push_back(v);
    if (!v || n <= 0) {
        c.args.push_back("ptr");
        return;
    }
    std::string s = "{";
    for (int i = 0; i < n; ++i) {
        if (i) s += ", ";
        s += num(static_cast<double>(v[i]));
    }
    c.args.push_back(s + "}");
}
template void addVec<GLfloat>(Call&, const GLfloat*, int);
template void addVec<GLdouble>(Call&, const GLdouble*, int);
template void addVec<GLint>(Call&, const GLint*, int);
template void addVec<GLuint>(Call&, const GLuint*, int);
template void addVec<GLshort>(Call&, const GLshort*, int);
template void addVec<GLubyte>(Call&, const GLubyte*, int);

int paramCount(GLenum pname) {
    switch (pname) {
    case GL_POSITION:
    case GL_AMBIENT:
    case GL_DIFFUSE:
    case GL_SPECULAR:
    case GL_EMISSION:
    case GL_AMBIENT_AND_DIFFUSE:
    case GL_TEXTURE_ENV_COLOR:
    case GL_OBJECT_PLANE:
    case GL_EYE_PLANE:
    case GL_FOG_COLOR:
    case GL_LIGHT_MODEL_AMBIENT:
    case GL_TEXTURE_BORDER_COLOR: return 4;
    case GL_SPOT_DIRECTION:
    case GL_COLOR_INDEXES: return 3;
    default: return 1;
    }
}

const GLubyte* special_glGetString(GLenum name) {
    const std::string* s = nullptr;
    switch (name) {
    case GL_VENDOR: s = &g_script.vendor; break;
    case GL_RENDERER: s = &g_script.renderer; break;
    case GL_VERSION: s = &g_script.version; break;
    case GL_EXTENSIONS: s = &g_script.extensions; break;
    case GL_PROGRAM_ERROR_STRING_ARB: s = &g_script.programErrorString; break;
    default: return nullptr;
    }
    return reinterpret_cast<const GLubyte*>(s->c_str());
}
void special_glGetIntegerv(GLenum pname, GLint* params) {
    if (!params) return;
    if (pname == GL_PROGRAM_ERROR_POSITION_ARB) {
        *params = g_script.programErrorPosition;
        return;
    }
    auto it = g_script.integers.find(pname);
    *params = it == g_script.integers.end() ? 0 : it->second;
}
void special_glGetFloatv(GLenum, GLfloat* params) {
    if (params) std::memset(params, 0, sizeof(GLfloat) * 16);
}
void special_glGenTextures(GLsizei n, GLuint* out) {
    for (GLsizei i = 0; i < n && out; ++i) out[i] = g_script.nextName++;
}
void special_glGenProgramsARB(GLsizei n, GLuint* out) { special_glGenTextures(n, out); }
GLuint special_glGenLists(GLsizei n) {
    GLuint first = g_script.nextName;
    g_script.nextName += static_cast<GLuint>(n);
    return first;
}
GLenum special_glGetError() { return g_script.error; }
const GLubyte* special_gluErrorString(GLenum e) {
    switch (e) {
    case GL_NO_ERROR: return reinterpret_cast<const GLubyte*>("no error");
    case GL_INVALID_ENUM: return reinterpret_cast<const GLubyte*>("invalid enumerant");
    case GL_INVALID_VALUE: return reinterpret_cast<const GLubyte*>("invalid value");
    case GL_INVALID_OPERATION: return reinterpret_cast<const GLubyte*>("invalid operation");
    default: return nullptr;
    }
}
GLboolean special_glIsEnabled(GLenum) { return GL_FALSE; }
GLint special_gluBuild2DMipmaps(GLenum, GLint, GLsizei, GLsizei, GLenum, GLenum, const void*) {
    return g_script.mipmapResult;
}

void* procAddress(const char* name) { return name ? procAddressRaw(name) : nullptr; }

}  // namespace glrec

namespace glrec {
const char* kindsOf(const char* name);

std::string fmt(const char* name, std::initializer_list<double> args) {
    const char* kinds = kindsOf(name);
    std::string s = std::string(name) + "(";
    size_t i = 0;
    for (double v : args) {
        if (i) s += ", ";
        char k = i < std::strlen(kinds) ? kinds[i] : 'f';
        if (k == 'e') s += E(static_cast<unsigned>(v));
        else if (k == 'i') s += std::to_string(static_cast<long long>(v));
        else if (k == 'p') s += "ptr";
        else s += num(v);
        ++i;
    }
    return s + ")";
}
}  // namespace glrec
