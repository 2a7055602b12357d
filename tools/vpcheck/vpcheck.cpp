// vpcheck: compiles an ARB vertex program on the real GL (run it under Xvfb
// on machines without a display) and prints the driver's verdict. With
// --hatching it also draws with the program and checks what the hatching
// program must compute: r from the diffuse light of GL light 0 in the
// object's frame, s and t through texture matrix 0.
#include <GL/gl.h>
#include <GL/glext.h>
#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "platform/RegularFile.h"
#include "tools/ToolMain.h"

namespace {

// These pointers are null until run has a GL context and looks them up. checkHatching tests
// texImage3D before using it, as 3D textures are a separate requirement from vertex programs.
PFNGLGENPROGRAMSARBPROC genPrograms;
PFNGLBINDPROGRAMARBPROC bindProgram;
PFNGLPROGRAMSTRINGARBPROC programString;
PFNGLTEXIMAGE3DPROC texImage3D;

// Matches whole names only: a search for GL_EXT_texture must not succeed inside GL_EXT_texture3D.
// A hit counts when it begins the list or follows a space, and ends at a space or the terminator;
// otherwise the search goes on behind it. A null list gives false.
bool hasExtension(const char* name) {
    const char* all = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    const size_t n = std::strlen(name);
    for (const char* p = all; p && (p = std::strstr(p, name)) != nullptr; p += n) {
        const bool starts = p == all || p[-1] == ' ';
        if (starts && (p[n] == ' ' || p[n] == '\0')) return true;
    }
    return false;
}

// 3 x 3 rotations, row-major, applied as m * v.
struct Mat3 {
    double m[9];
};
Mat3 mul(const Mat3& a, const Mat3& b) {
    // The sums below add into r, so it has to start at zero. Applied to a vector, the product
    // performs b first and then a.
    Mat3 r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) r.m[3 * i + j] += a.m[3 * i + k] * b.m[3 * k + j];
    return r;
}
// For a rotation the transpose is also the inverse, and drawCase uses it that way. A matrix with
// scale would break this.
Mat3 transposed(const Mat3& a) {
    Mat3 r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r.m[3 * i + j] = a.m[3 * j + i];
    return r;
}
// out must not be the same array as v, because v is read again after out[0] has been written.
void apply(const Mat3& a, const double v[3], double out[3]) {
    for (int i = 0; i < 3; ++i)
        out[i] = a.m[3 * i] * v[0] + a.m[3 * i + 1] * v[1] + a.m[3 * i + 2] * v[2];
}
Mat3 rotX(double a) { return {{1, 0, 0, 0, std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a)}}; }
Mat3 rotY(double a) { return {{std::cos(a), 0, std::sin(a), 0, 1, 0, -std::sin(a), 0, std::cos(a)}}; }
void loadGl(const Mat3& a, GLfloat out[16]) {  // column-major 4 x 4
    // Every fifth element is on the diagonal, so this starts from the identity; the rotation then
    // replaces the upper 3 x 3 and the translation stays zero. Row 0, column 2 lands in out[8].
    for (int i = 0; i < 16; ++i) out[i] = (i % 5 == 0) ? 1.0f : 0.0f;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) out[4 * j + i] = GLfloat(a.m[3 * i + j]);
}

// Draws one full-viewport quad whose world normal makes `cosine` with the
// light (or, `behind`, the opposite normal) and returns the texel the program
// picked: red = slice, green = s half. `seen` is the cosine the program must
// light with: the normal's, or its opposite's when it faces away from the eye.
bool drawCase(double cosine, double s, bool behind, unsigned char rgb[3], double& seen) {
    const Mat3 camera = mul(rotX(0.45), rotY(-0.7));
    const Mat3 object = mul(rotY(3.1415930), rotX(0.2));
    const double lightWorld[3] = {0.35, -0.87, 0.35};
    const double ll = std::sqrt(lightWorld[0] * lightWorld[0] + lightWorld[1] * lightWorld[1] +
                                lightWorld[2] * lightWorld[2]);
    const double l[3] = {lightWorld[0] / ll, lightWorld[1] / ll, lightWorld[2] / ll};
    // A unit vector making `cosine` with l: l cos + p sin, p perpendicular.
    double p[3] = {-l[1], l[0], 0.0};
    const double pl = std::sqrt(p[0] * p[0] + p[1] * p[1]);
    const double sine = std::sqrt(std::max(0.0, 1.0 - cosine * cosine));
    const double side = behind ? -1.0 : 1.0;
    const double nWorld[3] = {side * (l[0] * cosine + p[0] / pl * sine),
                              side * (l[1] * cosine + p[1] / pl * sine), side * l[2] * cosine};
    double nObject[3], nEye[3];
    apply(transposed(object), nWorld, nObject);
    apply(camera, nWorld, nEye);
    // The quad lies 50 in front of the eye, so the eye is along +z from it.
    seen = side * cosine * (nEye[2] >= 0.0 ? 1.0 : -1.0);
    if (std::fabs(nEye[2]) * 50.0 < std::fabs(nEye[0]) + std::fabs(nEye[1])) return false;

    GLfloat m[16];
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(-1, 1, -1, 1, 40, 60);
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    glScalef(0.5f, 0.5f, 1.0f);
    glMatrixMode(GL_MODELVIEW);
    loadGl(camera, m);
    glLoadMatrixf(m);
    const GLfloat lightPos[4] = {GLfloat(lightWorld[0]), GLfloat(lightWorld[1]), GLfloat(lightWorld[2]),
                                 0.0f};
    glLightfv(GL_LIGHT0, GL_POSITION, lightPos);
    loadGl(object, m);
    glMultMatrixf(m);

    const Mat3 back = transposed(mul(camera, object));
    const double corners[4][3] = {{-1, -1, -50}, {1, -1, -50}, {1, 1, -50}, {-1, 1, -50}};
    glClear(GL_COLOR_BUFFER_BIT);
    glBegin(GL_QUADS);
    for (const auto& c : corners) {
        double o[3];
        apply(back, c, o);
        glNormal3d(nObject[0], nObject[1], nObject[2]);
        glTexCoord2d(s, 0.25);
        glVertex3d(o[0], o[1], o[2]);
    }
    glEnd();
    glReadPixels(4, 4, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, rgb);
    return glGetError() == GL_NO_ERROR;
}

int checkHatching() {
    if (!texImage3D) {
        std::fputs("vpcheck: no 3D textures\n", stderr);
        return 1;
    }
    // 2 x 1 x 16: red tells the slice, green the half of s.
    unsigned char texels[16][2][3];
    for (int k = 0; k < 16; ++k)
        for (int i = 0; i < 2; ++i) {
            texels[k][i][0] = static_cast<unsigned char>(k * 16 + 8);
            texels[k][i][1] = static_cast<unsigned char>(i ? 200 : 50);
            texels[k][i][2] = 0;
        }
    GLuint tex = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_3D, tex);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    texImage3D(GL_TEXTURE_3D, 0, GL_RGB8, 2, 1, 16, 0, GL_RGB, GL_UNSIGNED_BYTE, texels);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glEnable(GL_TEXTURE_3D);
    // White paper, graphite 0 (the alpha): the program's colour is white.
    const GLfloat white[4] = {1, 1, 1, 0};
    glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, white);
    glEnable(GL_VERTEX_PROGRAM_ARB);

    struct Case {
        double cosine, s;
        int green;
    };
    // 16 r, truncated, for tone = clamp(0.6 cos + 0.45, 0.16, 1).
    auto sliceFor = [](double cosine) {
        return std::min(15, int(16.0 * std::clamp(0.6 * cosine + 0.45, 0.16, 1.0)));
    };
    // s = 0.6 lands in the left half only through the stage's scale of 0.5.
    // Unlit faces stop at the floor's tone instead of the darkest slice.
    // Each normal is drawn as given and reversed: a face seen from behind is
    // lit as the side the eye sees.
    const Case cases[] = {{1.0, 0.6, 50},  {0.45, 0.6, 50}, {0.0, 0.6, 50},
                          {-0.2, 1.6, 200}, {-0.6, 1.6, 200}, {-1.0, 1.2, 200}};
    int failures = 0;
    for (const Case& c : cases)
        for (bool behind : {false, true}) {
            unsigned char rgb[3] = {0, 0, 0};
            double seen = 0.0;
            const bool ok = drawCase(c.cosine, c.s, behind, rgb, seen);
            const int want = sliceFor(seen);
            const bool match = ok && rgb[0] / 16 == want && std::abs(int(rgb[1]) - c.green) < 8;
            std::printf("vpcheck: N.L %5.2f%s s %.1f -> slice %d, s half %s (want slice %d)%s\n",
                        behind ? -c.cosine : c.cosine, behind ? " behind" : "", c.s, rgb[0] / 16,
                        rgb[1] > 125 ? "right" : "left", want, match ? "" : "  WRONG");
            failures += match ? 0 : 1;
        }
    glDeleteTextures(1, &tex);
    return failures == 0 ? 0 : 1;
}

// 16 shifted by 20 bits is 16 MiB, the limit passed to the file read.
constexpr uint64_t kMaxProgramSize = 16u << 20;

const char kUsage[] = "usage: vpcheck [--hatching] PROGRAM.vp\n";

int run(int argc, char** argv) {
    bool hatching = false, ended = false;
    const char* file = nullptr;
    for (int i = 1; i < argc; ++i) {
        const bool option = !ended && argv[i][0] == '-' && argv[i][1] != '\0';
        if (!ended && std::strcmp(argv[i], "--") == 0) ended = true;
        else if (option && std::strcmp(argv[i], "--hatching") == 0) hatching = true;
        else if (option)
            return nv::usageError("vpcheck", std::string("unknown option '") + argv[i] + "'", kUsage);
        else if (!file) file = argv[i];
        else return nv::usageError("vpcheck", "one program at a time", kUsage);
    }
    if (!file) return nv::usageError("vpcheck", "", kUsage);
    // Only a regular file of sane size; std::string keeps it terminated for the driver.
    std::string text;
    nv::FileProblem why = nv::FileProblem::None;
    if (!nv::readRegularFile(file, kMaxProgramSize, text, &why)) {
        std::fprintf(stderr, "vpcheck: cannot read %s: %s\n", file, nv::describe(why));
        return 1;
    }

    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "vpcheck: no display: %s\n", SDL_GetError());
        return 1;
    }
    SDL_Window* window = SDL_CreateWindow("vpcheck", 0, 0, 8, 8, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    SDL_GLContext context = window ? SDL_GL_CreateContext(window) : nullptr;
    int rc = 1;
    if (!context) {
        std::fprintf(stderr, "vpcheck: no GL context: %s\n", SDL_GetError());
    } else if (!hasExtension("GL_ARB_vertex_program")) {
        std::fputs("vpcheck: GL_ARB_vertex_program is missing\n", stderr);
    } else {
        genPrograms =
            reinterpret_cast<PFNGLGENPROGRAMSARBPROC>(SDL_GL_GetProcAddress("glGenProgramsARB"));
        bindProgram =
            reinterpret_cast<PFNGLBINDPROGRAMARBPROC>(SDL_GL_GetProcAddress("glBindProgramARB"));
        programString =
            reinterpret_cast<PFNGLPROGRAMSTRINGARBPROC>(SDL_GL_GetProcAddress("glProgramStringARB"));
        texImage3D = reinterpret_cast<PFNGLTEXIMAGE3DPROC>(SDL_GL_GetProcAddress("glTexImage3D"));
        GLuint program = 0;
        genPrograms(1, &program);
        bindProgram(GL_VERTEX_PROGRAM_ARB, program);
        programString(GL_VERTEX_PROGRAM_ARB, GL_PROGRAM_FORMAT_ASCII_ARB, GLsizei(text.size()),
                      text.data());
        GLint position = 0;
        glGetIntegerv(GL_PROGRAM_ERROR_POSITION_ARB, &position);
        const char* message = reinterpret_cast<const char*>(glGetString(GL_PROGRAM_ERROR_STRING_ARB));
        if (position == -1) {
            std::printf("vpcheck: %s: compiled on %s\n", file,
                        reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
            if (message && *message) std::printf("vpcheck: driver says: %s\n", message);
            rc = hatching ? checkHatching() : 0;
        } else {
            std::printf("vpcheck: %s: error at character %d: %s\n", file, position,
                        message ? message : "");
        }
    }
    if (context) SDL_GL_DeleteContext(context);
    if (window) SDL_DestroyWindow(window);
    SDL_Quit();
    return rc;
}

}  // namespace

int main(int argc, char** argv) {
    return nv::runCli("vpcheck", kUsage, argc, argv, run);
}
