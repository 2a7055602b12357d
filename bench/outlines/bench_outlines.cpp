// bench_outlines: the demonstration's frame rate with "r_outlines" 1 and 0,
// side by side in one run, and what finding the outline costs the CPU.
// Run a copy of it placed in a run folder (it reads ini/ and data.rar beside
// itself) under a display; it writes nivora2.log and console.log there as
// the program does.
//
// Rounds alternate the order of the two settings so that a machine that
// slows down or speeds up during the run weighs on both alike. Each round
// gives its own cost (1 - its frame rate with outlines over its rate
// without, the two runs side by side); the figures are the medians of the
// rounds' costs, printed with their quartiles, so that the spread of one
// run can be read beside its figure. Rounds are short (20 frames a setting,
// about a tenth of a second) and many: a load that comes and goes on the
// machine within a second then falls on both settings of a round, where
// rounds of a second each gave costs from 0.01 to 0.13 for one build.
//
// The figures: "outline-cost aeroplane" (the share of the frame rate the
// outlines take, wall clock) and "outline-cpu-cost aeroplane" (the same by
// the process's CPU time).
//
// Usage: bench_outlines [frames per setting and round] [rounds]   (default 20 151)
#include "app/GlWindow.h"
#include "app/IniFile.h"
#include "app/Startup.h"
#include "console/Console.h"
#include "demo/DemoApp.h"
#include "engine/Engine.h"
#include "platform/sdl/SdlPlatform.h"
#include "scene/Camera.h"
#include "scene/Mesh.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The value at fraction f (0 .. 1) of the sorted values, between neighbours.
double quantile(std::vector<double> v, double f) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const double x = f * double(v.size() - 1);
    const size_t i = static_cast<size_t>(x);
    return i + 1 >= v.size() ? v[i] : v[i] + (v[i + 1] - v[i]) * (x - double(i));
}

double median(const std::vector<double>& v) { return quantile(v, 0.5); }

// 1 - with / without per round: the share of the frame rate the outlines take.
std::vector<double> costs(const std::vector<double>& with, const std::vector<double>& without) {
    std::vector<double> c;
    for (size_t i = 0; i < with.size() && i < without.size(); ++i)
        if (without[i] > 0.0) c.push_back(1.0 - with[i] / without[i]);
    return c;
}

void printCost(const char* name, const std::vector<double>& c) {
    std::printf("  %-44s %10.3f .. %.3f\n", (std::string(name) + ", quartiles").c_str(), quantile(c, 0.25),
                quantile(c, 0.75));
    std::printf("%s aeroplane %.3f\n", name, median(c));
}

double processCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

struct Rate {
    double wall;  // frames per second of the clock on the wall
    double cpu;   // frames per second of the process's CPU time (all its threads, Mesa's too)
};

// Frames per second over `frames` frames, events drained as the main loop does.
Rate framesPerSecond(nv::DemoApp& demo, nv::Platform& p, int frames) {
    const Clock::time_point start = Clock::now();
    const double cpuStart = processCpuSeconds();
    for (int i = 0; i < frames; ++i) {
        nv::PlatformEvent event;
        while (p.pollEvent(event)) nv::g_window->handleEvent(event);
        demo.render();
        nv::g_window->swapBuffers();
    }
    glFinish();
    return {frames / secondsSince(start), frames / (processCpuSeconds() - cpuStart)};
}

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 20;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 151;
    if (frames < 1 || rounds < 1) {
        std::fprintf(stderr, "usage: %s [frames >= 1] [rounds >= 1]\n", argv[0]);
        return 2;
    }
    nv::SdlPlatform sdl;
    nv::setPlatform(&sdl);
    nv::Platform& p = nv::platform();

    nv::IniFile ini;
    if (!nv::createWindowFromIni(ini, p.currentDirectory().c_str())) {
        std::fprintf(stderr, "bench_outlines: the window could not be created (is DISPLAY set?)\n");
        return 1;
    }
    nv::setupProjection(nv::g_window->getWidth(), nv::g_window->getHeight(), 0.1f, 1000.0f);
    nv::setupGlState();

    bool ok = true;
    {
        nv::DemoApp demo;
        nv::Mesh* mesh = nullptr;
        if (!demo.init() || !(mesh = demo.scene->mesh(0))) {
            std::fprintf(stderr, "bench_outlines: the demonstration could not start\n");
            ok = false;
        } else {
            framesPerSecond(demo, p, 30);  // warm up: first uploads, caches
            std::vector<double> on, off, cpuOn, cpuOff;
            for (int r = 0; r < rounds; ++r) {
                for (int k = 0; k < 2; ++k) {
                    const bool outlines = (r + k) % 2 == 0;
                    demo.console->execute(outlines ? "r_outlines 1" : "r_outlines 0");
                    const Rate rate = framesPerSecond(demo, p, frames);
                    (outlines ? on : off).push_back(rate.wall);
                    (outlines ? cpuOn : cpuOff).push_back(rate.cpu);
                }
            }
            // The CPU side alone: the eye into object space and one pass over
            // the triangles and the edges.
            nv::OutlineEdges found;
            const int passes = 2000;
            const Clock::time_point start = Clock::now();
            for (int i = 0; i < passes; ++i)
                mesh->edges.find(nv::eyeInObjectSpace(demo.camera->transform, mesh->transform), found);
            const double findUs = secondsSince(start) * 1e6 / passes;

            const double fpsOn = median(on), fpsOff = median(off);
            const double cpuFpsOn = median(cpuOn), cpuFpsOff = median(cpuOff);
            std::printf("outlines of the demonstration, %d rounds of %d frames per setting\n", rounds,
                        frames);
            std::printf("  %-44s %10u\n", "triangles", mesh->triangleCount);
            std::printf("  %-44s %10zu\n", "edges", mesh->edges.edges.size());
            std::printf("  %-44s %10zu\n", "contour lines in this view", found.contours.size());
            std::printf("  %-44s %10zu\n", "crease lines in this view", found.creases.size());
            std::printf("  %-44s %10.1f\n", "finding the outline, microseconds per frame", findUs);
            std::printf("  %-44s %10.1f\n", "frames per second, r_outlines 0 (median)", fpsOff);
            std::printf("  %-44s %10.1f\n", "frames per second, r_outlines 1 (median)", fpsOn);
            std::printf("  %-44s %10.1f\n", "frames per CPU second, r_outlines 0 (median)", cpuFpsOff);
            std::printf("  %-44s %10.1f\n", "frames per CPU second, r_outlines 1 (median)", cpuFpsOn);
            // The share of the frame rate the outlines take on the aeroplane;
            // by CPU time too, which other programs on a busy machine sway less.
            printCost("outline-cost", costs(on, off));
            printCost("outline-cpu-cost", costs(cpuOn, cpuOff));
        }
    }  // the engine goes while the context still exists
    nv::g_window->destroy();
    sdl.shutdown();
    return ok ? 0 : 1;
}
