// bench_startup: the demonstration's start-up taken apart step by step, then
// its steady frame rate. Run a copy of it placed in a run folder (it reads
// ini/ and data.rar beside itself) under a display; it writes nivora2.log
// and console.log there as the program does.
//
// It runs the entry point's and DemoApp::init's own steps one at a time:
// the display connected first, then DemoApp::prepare, whose worker makes the
// hatching levels while the window is made, then the rest on this thread. The hatching upload is timed
// by putting a timing stand-in in place of the glTexImage3D entry point. A
// timeline shows which step ran when, the worker's beside the main thread's.
// With --serial there is no worker: the levels are made inside buildHatching,
// as without the early start. With --split-first-frame the first frame's
// steps (clear, meshes, outlines, overlay text, swap) are timed one by one,
// each run twice, so that what the driver does on the first use of each
// GL state stands apart from the step's own cost.
//
// Usage: bench_startup [frames] [--serial] [--split-first-frame]   (default 300 frames)
#include "app/GlWindow.h"
#include "app/IniFile.h"
#include "app/Startup.h"
#include "bench/BenchSupport.h"
#include "core/GlExt.h"
#include "demo/DemoApp.h"
#include "engine/Engine.h"
#include "hatching/HatchTexture.h"
#include "material/Shader.h"
#include "platform/sdl/SdlPlatform.h"
#include "resources/MemFile.h"
#include "resources/VertexArrayMemory.h"
#include "resources/Font.h"
#include "scene/Camera.h"
#include "scene/Mesh.h"
#include "scene/SceneObject.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifndef NV_DATA_PASSWORD
#error "NV_DATA_PASSWORD must name the data archive's password (a build setting)"
#endif

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void figure(const char* step, double ms) { std::printf("  %-48s %10.2f ms\n", step, ms); }

// One step of the start-up, from and to in ms since the start-up began.
struct Span {
    const char* thread;
    std::string step;
    double from, to;
};
std::vector<Span> g_spans;
Clock::time_point g_origin;

double msAt(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(t - g_origin).count();
}

void span(const char* thread, const std::string& step, Clock::time_point a, Clock::time_point b) {
    g_spans.push_back(Span{thread, step, msAt(a), msAt(b)});
}

// The members data/CMakeLists.txt packs into data.rar.
const char* const kMembers[] = {"vxm\\avion.vxm", "tga\\Default.tga", "tga\\Font.tga",
                                "vp\\hatching.vp"};

// Upload timing: every glTexImage3D of the generation goes through here. The
// glFinish makes the driver's copy part of the figure, whatever it defers.
PFNGLTEXIMAGE3DPROC g_realTexImage3D = nullptr;
double g_uploadMs = 0.0;
Clock::time_point g_uploadFirst, g_uploadLast;
int g_uploadCalls = 0;
size_t g_uploadBytes = 0;

void APIENTRY timedTexImage3D(GLenum target, GLint level, GLint internalFormat, GLsizei width,
                              GLsizei height, GLsizei depth, GLint border, GLenum format, GLenum type,
                              const void* pixels) {
    const Clock::time_point start = Clock::now();
    if (g_uploadCalls == 0) g_uploadFirst = start;
    g_realTexImage3D(target, level, internalFormat, width, height, depth, border, format, type, pixels);
    glFinish();
    g_uploadLast = Clock::now();
    g_uploadMs += msSince(start);
    ++g_uploadCalls;
    const size_t texel = format == GL_LUMINANCE ? 1 : format == GL_RGBA ? 4 : 3;
    g_uploadBytes += size_t(width) * size_t(height) * size_t(depth) * texel;
}

bool frame(nv::DemoApp& demo) {
    const bool going = demo.render();
    nv::g_window->swapBuffers();
    return going;
}

}  // namespace

int main(int argc, char** argv) {
    int frames = 300;
    bool serial = false, split = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--serial") == 0) {
            serial = true;
            continue;
        }
        if (std::strcmp(argv[i], "--split-first-frame") == 0) {
            split = true;
            continue;
        }
        frames = std::atoi(argv[i]);
        if (frames < 1) {
            std::fprintf(stderr, "usage: %s [frames >= 1] [--serial] [--split-first-frame]\n", argv[0]);
            return 2;
        }
    }

    nv::SdlPlatform sdl(true);  // as the entry point makes it
    nv::setPlatform(&sdl);
    nv::Platform& p = nv::platform();

    std::printf("start-up of the demonstration%s\n", serial ? " (serial: no early worker)" : "");
    const Clock::time_point all = Clock::now();
    g_origin = all;
    // Display, then the worker, then window and context, as the entry point does.
    Clock::time_point t = Clock::now();
    sdl.openDisplay();
    figure("display connection", msSince(t));
    span("main", "display connection", t, Clock::now());
    if (!serial) nv::DemoApp::prepare();

    t = Clock::now();
    nv::IniFile ini;
    if (!nv::createWindowFromIni(ini, p.currentDirectory().c_str())) {
        std::fprintf(stderr, "bench_startup: the window could not be created (is DISPLAY set?)\n");
        return 1;
    }
    nv::setupProjection(nv::g_window->getWidth(), nv::g_window->getHeight(), 0.1f, 1000.0f);
    nv::setupGlState();
    glFinish();
    figure("window, context and GL state", msSince(t));
    span("main", "window, context and GL state", t, Clock::now());

    bool ok = true;
    {
        t = Clock::now();
        nv::DemoApp demo;
        figure("application construction", msSince(t));
        span("main", "application construction", t, Clock::now());

        // DemoApp::init, step by step.
        t = Clock::now();
        demo.prepareEngine();
        figure("engine init (font, console, detection, vertex memory)", msSince(t));
        span("main", "engine init", t, Clock::now());

        t = Clock::now();
        const bool loaded = demo.loadScene();
        glFinish();
        figure("mesh loading (with shader, textures, program)", msSince(t));
        span("main", "mesh loading", t, Clock::now());
        if (loaded) {
            const nv::Mesh* first = demo.scene->mesh(0);
            std::printf("  (%u meshes, first: %u vertices, %u triangles)\n", demo.scene->meshCount,
                        first->vertexCount, first->triangleCount);
        } else {
            std::fprintf(stderr, "bench_startup: the scene has no mesh\n");
            ok = false;
        }

        g_realTexImage3D = nv::glTexImage3D;
        if (g_realTexImage3D) nv::glTexImage3D = timedTexImage3D;
        t = Clock::now();
        const bool built = loaded && demo.buildHatching();
        glFinish();
        const double hatchMs = msSince(t);
        nv::glTexImage3D = g_realTexImage3D;
        if (!built) {
            std::fprintf(stderr, "bench_startup: no shader \"Hatching\"\n");
            ok = false;
        } else if (g_uploadCalls > 0) {
            Clock::time_point ws, we;
            figure("hatching: buildHatching() whole", hatchMs);
            if (nv::DemoApp::preparedSpan(ws, we)) {
                figure("hatching: levels on the worker (CPU)",
                       std::chrono::duration<double, std::milli>(we - ws).count());
                figure("hatching: waiting for the worker, and the rest", hatchMs - g_uploadMs);
                span("worker", "hatching levels (CPU)", ws, we);
                span("main", "hatching: wait for the worker", t, g_uploadFirst);
            } else {
                figure("hatching: CPU generation (the rest)", hatchMs - g_uploadMs);
                span("main", "hatching levels (CPU)", t, g_uploadFirst);
            }
            span("main", "hatching upload", g_uploadFirst, g_uploadLast);
            char label[96];
            std::snprintf(label, sizeof label, "hatching: upload (%d glTexImage3D, %.1f MiB)",
                          g_uploadCalls, static_cast<double>(g_uploadBytes) / (1024.0 * 1024.0));
            figure(label, g_uploadMs);
        } else {
            // The program goes on with the texture the script names; so do the frames here.
            std::printf("  hatching: not generated (no 3D textures), frames use the script's texture\n");
        }
        demo.startRunning();

        if (ok && split) {
            // The first frame's steps one by one, each done twice: the first
            // time pays for what the driver does on first use (for llvmpipe,
            // the shader variants of each new GL state), the second is the
            // step itself.
            const int w = nv::g_window->getWidth(), h = nv::g_window->getHeight();
            auto twice = [&](const char* what, auto step) {
                for (int k = 0; k < 2; ++k) {
                    const Clock::time_point s0 = Clock::now();
                    step();
                    glFinish();
                    char label[96];
                    std::snprintf(label, sizeof label, "first frame: %s%s", what, k ? " (again)" : "");
                    figure(label, msSince(s0));
                }
            };
            std::printf("first frame, step by step\n");
            twice("clear", [&] { demo.beginFrame(); });
            demo.camera->apply();
            demo.frustum->extract();
            demo.light->apply();
            twice("meshes", [&] { demo.scene->drawAll(); });
            twice("outlines", [&] { demo.scene->drawOutlines(demo.camera->transform); });
            glColor3f(1.0f, 1.0f, 1.0f);
            demo.camera->restore();
            twice("overlay text", [&] {
                demo.beginOverlay(w, h);
                nv::Font::begin();
                if (demo.font) demo.font->print(10, 10, "FPS : %d", 0);
                nv::Font::end();
                demo.endOverlay();
            });
            demo.endFrame();
            twice("swap", [&] { nv::g_window->swapBuffers(); });
        }
        if (ok) {
            t = Clock::now();
            nv::bench::pumpEvents(p);
            frame(demo);
            glFinish();
            figure("first frame (render, swap, finish)", msSince(t));
            span("main", "first frame", t, Clock::now());
            figure("start-up total", msSince(all));
            std::printf("timeline (ms since the start-up began)\n");
            for (const Span& sp : g_spans)
                std::printf("  %-6s %-40s %8.1f -> %8.1f\n", sp.thread, sp.step.c_str(), sp.from, sp.to);

            // Archive reading on its own, after the start-up so as not to slow it:
            // the loaders above read these members.
            double archiveMs = 0.0;
            for (const char* member : kMembers) {
                nv::MemFile file;
                t = Clock::now();
                const bool read = file.open(member, "data.rar", NV_DATA_PASSWORD);
                const double ms = msSince(t);
                archiveMs += ms;
                char label[96];
                std::snprintf(label, sizeof label, "archive: %s (%u bytes)", member,
                              read ? file.size : 0u);
                figure(label, ms);
                if (!read) {
                    std::fprintf(stderr, "bench_startup: %s could not be read from data.rar\n", member);
                    ok = false;
                }
            }
            figure("archive: all members", archiveMs);

            std::vector<double> times;
            times.reserve(static_cast<size_t>(frames));
            const Clock::time_point run = Clock::now();
            for (int i = 0; i < frames; ++i) {
                const Clock::time_point f = Clock::now();
                if (!nv::bench::pumpEvents(p) || !frame(demo)) break;
                times.push_back(msSince(f));
            }
            glFinish();
            const double runMs = msSince(run);
            if (!times.empty()) {
                std::vector<double> sorted = times;
                std::sort(sorted.begin(), sorted.end());
                const double n = static_cast<double>(times.size());
                std::printf("frames\n");
                std::printf("  %-48s %10zu\n", "frames rendered", times.size());
                figure("frame time, median", sorted[sorted.size() / 2]);
                figure("frame time, 95th percentile",
                       sorted[std::min(sorted.size() - 1, sorted.size() * 95 / 100)]);
                figure("frame time, worst", sorted.back());
                std::printf("  %-48s %10.1f\n", "frames per second", n * 1000.0 / runMs);
                std::printf("  %-48s %10d\n", "polygons per frame", demo.frame_polygons);
            }
        }
    }  // the engine goes while the context still exists

    nv::g_window->destroy();
    sdl.shutdown();
    return ok ? 0 : 1;
}
