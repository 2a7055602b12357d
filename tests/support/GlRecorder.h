#pragma once
// Recording OpenGL for unit tests. Linked in place of libGL and libGLU: every
// call is appended to a list as "name(arg, arg, ...)" (enums in hex as 0x%04X,
// floats with %g, known vectors as {a, b, c}, other pointers as "ptr"), and the
// few queries the engine makes answer from a script the test sets.
#include "core/gl.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace glrec {

struct Call {
    std::string name;
    std::vector<std::string> args;
    std::vector<const void*> ptrs;  // raw pointer arguments, in order
    // glDrawArrays only: what the draw read from the vertex array and from
    // unit 0's texture-coordinate array (the last pointers given, GL_FLOAT,
    // GL_INT or GL_SHORT), arraySize values per vertex; empty when unknown.
    std::vector<double> drawnVertices, drawnTexCoords;
    int vertexSize = 0, texCoordSize = 0;
    std::string str() const;
};

struct Script {
    std::string vendor = "Recorder", renderer = "glrec", version = "1.5";
    std::string extensions;
    std::map<unsigned, int> integers;  // glGetIntegerv answers; unset reads 0
    std::string programErrorString;
    int programErrorPosition = -1;
    unsigned nextName = 1;  // names handed out by glGen*
    unsigned error = 0;     // glGetError answer
    int mipmapResult = 0;   // gluBuild2DMipmaps result
};

Script& script();
void reset();  // clears calls and script
const std::vector<Call>& calls();
std::vector<std::string> callStrings();                               // calls()[i].str()
std::vector<std::string> callStrings(const std::string& nameFilter);  // only names starting with it
void clearCalls();
void setRecording(bool on);  // off: calls are not stored
void setHook(std::function<void(const Call&)> hook);
bool listening();  // recording on or a hook set
int count(const std::string& name);

std::string E(unsigned e);  // "0x%04X", as recorded
// Formats an expected call from numbers, each formatted by the function's own
// parameter kinds, e.g. fmt("glBindTexture", {GL_TEXTURE_2D, 3}).
std::string fmt(const char* name, std::initializer_list<double> args);

// Extension entry points by name (what the platform double's get-proc-address returns).
void* procAddress(const char* name);
void* procAddressRaw(const char* name);

// used by the generated code
void record(Call&& c);
void addEnum(Call& c, unsigned v);
void addInt(Call& c, long long v);
void addFloat(Call& c, double v);
void addPtr(Call& c, const void* p);
template <class T>
void addVec(Call& c, const T* v, int n);
int paramCount(GLenum pname);

const GLubyte* special_glGetString(GLenum name);
void special_glGetIntegerv(GLenum pname, GLint* params);
void special_glGetFloatv(GLenum pname, GLfloat* params);
void special_glGenTextures(GLsizei n, GLuint* out);
void special_glGenProgramsARB(GLsizei n, GLuint* out);
GLuint special_glGenLists(GLsizei n);
GLenum special_glGetError();
const GLubyte* special_gluErrorString(GLenum e);
GLboolean special_glIsEnabled(GLenum cap);
GLint special_gluBuild2DMipmaps(GLenum, GLint, GLsizei, GLsizei, GLenum, GLenum, const void*);

}  // namespace glrec
