// bench_picture: the demonstration's picture measured from its own frames.
// Run it from a run folder (ini/, data.rar) under a display; it builds the
// demonstration as the program does, draws frames into the back buffer and
// reads them back.
//
// Figures (darkness is 1 - grey/255):
// - tone chart: patches of constant r drawn with the hatching texture as
//   the demonstration samples it (its filters and level-of-detail settings),
//   black strokes on white, at on-screen sizes 1, 1/2 ... 1/16 of the
//   texture; mean darkness against the intended tone 1 - r, and the
//   contrast: the standard deviation of a patch's darkness over that of the
//   same tone at full size (strokes kept crisp give about 1, strokes averaged
//   into grey less), the least over the tones r = 0.15 .. 0.85.
// - solid black: the share of 8x8 blocks wholly inside the aeroplane whose
//   mean darkness is above 0.95, at 8 light angles x 3 heights; the worst.
// - outline coverage: silhouette boundary pixels (from a flat render of the
//   same frame) with a pixel of darkness >= 0.5 within 1 px, over 8 angles.
// - changed pixels: share of the aeroplane's pixels whose grey moves by more
//   than 16 of 255 between two frames one update step (1/60 s) of light
//   motion apart, over 8 angles: what the eye sees jump. Smaller steps are
//   the tone following the light smoothly; the share of pixels changed at
//   all is printed beside it.
// - stroke share: among the aeroplane's pixels, the share darker than 60 of
//   255 (pencil strokes rather than grey), over the 24 lit views.
// - frames per second of the whole demonstration frame (render and swap).
//
// Usage: bench_picture [--size WxH] [--frames N] [--shots PREFIX]
//                      [--console LINE]... [--no-chart] [--chart-sheet FILE]
// --chart-sheet writes the tone chart's patches, exactly the pixels measured,
// as one PNG: a row per scale (1 at the top .. 1/16), a column per tone
// (r = 0.05 at the left .. 0.95), grey bars between them.
// Console lines run after start-up (for example "r_outlines 0" or
// "r_fov 100"); a line naming a variable or command the program does not
// have is reported and skipped.
#include "app/GlWindow.h"
#include "bench/BenchSupport.h"
#include "console/Console.h"
#include "core/GlExt.h"
#include "demo/DemoApp.h"
#include "engine/Engine.h"
#include "hatching/HatchTexture.h"
#include "platform/sdl/SdlPlatform.h"
#include "resources/Png.h"
#include "scene/Camera.h"
#include "scene/Mesh.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Image {
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;  // rows top to bottom
    float dark(int x, int y) const {
        const uint8_t* p = &rgb[(size_t(y) * w + x) * 3];
        return 1.0f - (float(p[0]) + float(p[1]) + float(p[2])) / (3.0f * 255.0f);
    }
};

Image readBack(int w, int h) {
    Image im;
    im.w = w;
    im.h = h;
    std::vector<uint8_t> raw(size_t(w) * h * 3);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, raw.data());
    im.rgb.resize(raw.size());
    for (int y = 0; y < h; ++y)
        std::memcpy(&im.rgb[size_t(y) * w * 3], &raw[size_t(h - 1 - y) * w * 3], size_t(w) * 3);
    return im;
}

bool writePpm(const std::string& path, const Image& im) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    std::fprintf(f, "P6\n%d %d\n255\n", im.w, im.h);
    const bool ok = std::fwrite(im.rgb.data(), 1, im.rgb.size(), f) == im.rgb.size();
    return std::fclose(f) == 0 && ok;
}

// One demonstration frame with the light exactly at (angle, height): one
// update step runs in the frame's prologue, and it places the light.
Image demoFrame(nv::DemoApp& demo, float angle, float height, int w, int h) {
    nv::g_lightAngle = angle;
    demo.lightHeight = height;
    demo.update_timer.tick();
    demo.updateAccumulator = 1.0f / 60.0f;
    demo.render();
    glFinish();
    return readBack(w, h);
}

// The aeroplane alone in flat black on white, from the same camera.
std::vector<uint8_t> silhouette(nv::DemoApp& demo, int w, int h) {
    nv::Mesh* mesh = demo.scene ? demo.scene->mesh(0) : nullptr;
    std::vector<uint8_t> inside(size_t(w) * h, 0);
    if (!mesh) return inside;
    demo.setShader(nullptr);
    demo.setVertexProgram(nullptr);
    nv::GlState& gl = demo.gl;
    gl.setActiveTextureUnit(GL_TEXTURE0_ARB);
    gl.setLighting(false);
    gl.setBlend(false);
    gl.setCullFace(false);
    gl.setDepthTest(true);
    gl.setDepthWrite(true);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glLoadIdentity();
    demo.camera->apply();
    glPushMatrix();
    nv::glMultTransposeMatrixfARB(mesh->transform.m);
    glColor3f(0.0f, 0.0f, 0.0f);
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(3, GL_FLOAT, 12, mesh->renderPositions);
    glDrawElements(GL_TRIANGLES, GLsizei(mesh->triangleCount * 3), GL_UNSIGNED_INT,
                   mesh->indices.data());
    glPopMatrix();
    demo.camera->restore();
    glColor3f(1.0f, 1.0f, 1.0f);
    glFinish();
    const Image im = readBack(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) inside[size_t(y) * w + x] = im.dark(x, y) > 0.5f;
    return inside;
}

const int kPatch = 256;  // the chart patch's side in pixels

struct PatchTone {
    float mean = 0.0f;  // darkness
    float spread = 0.0f;  // its standard deviation
};

// The darkness of a kPatch x kPatch patch of constant r, the texture's tile
// drawn `pixelsPerTile` pixels wide; the patch's pixels go to `patch` when
// given (RGB, rows top first).
PatchTone chartPatch(nv::DemoApp& demo, float r, float pixelsPerTile, int w, int h,
                     std::vector<uint8_t>* patch) {
    const int size = kPatch, x0 = 32, y0 = 32;
    nv::GlState& gl = demo.gl;
    demo.setShader(nullptr);
    demo.setVertexProgram(nullptr);
    gl.setActiveTextureUnit(GL_TEXTURE0_ARB);
    gl.setLighting(false);
    gl.setBlend(false);
    gl.setCullFace(false);
    gl.setTextureTarget(GL_TEXTURE_3D, true);
    demo.setTexture(demo.hatching.get());
    demo.hatching->bind();
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    demo.beginOverlay(w, h);
    glLoadIdentity();
    const float t = float(size) / pixelsPerTile;
    glBegin(GL_QUADS);
    glTexCoord3f(0, 0, r);
    glVertex2f(float(x0), float(y0));
    glTexCoord3f(t, 0, r);
    glVertex2f(float(x0 + size), float(y0));
    glTexCoord3f(t, t, r);
    glVertex2f(float(x0 + size), float(y0 + size));
    glTexCoord3f(0, t, r);
    glVertex2f(float(x0), float(y0 + size));
    glEnd();
    demo.endOverlay();
    glFinish();
    const Image im = readBack(w, h);
    gl.setTextureTarget(GL_TEXTURE_3D, false);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    double sum = 0.0, squares = 0.0;
    for (int y = y0; y < y0 + size; ++y)
        for (int x = x0; x < x0 + size; ++x) {
            const double d = im.dark(x, y);
            sum += d;
            squares += d * d;
        }
    if (patch) {
        patch->resize(size_t(size) * size * 3);
        for (int y = 0; y < size; ++y)
            std::memcpy(&(*patch)[size_t(y) * size * 3], &im.rgb[(size_t(y0 + y) * w + x0) * 3],
                        size_t(size) * 3);
    }
    const double n = double(size) * size, mean = sum / n;
    PatchTone tone;
    tone.mean = float(mean);
    tone.spread = float(std::sqrt(std::max(0.0, squares / n - mean * mean)));
    return tone;
}

// Pixels of the aeroplane darker than 60 of 255, and all of them.
void strokeCount(const Image& im, const std::vector<uint8_t>& inside, long& strokes, long& drawn) {
    for (int y = 0; y < im.h; ++y)
        for (int x = 0; x < im.w; ++x) {
            if (!inside[size_t(y) * im.w + x]) continue;
            ++drawn;
            const uint8_t* p = &im.rgb[(size_t(y) * im.w + x) * 3];
            if (int(p[0]) + p[1] + p[2] < 3 * 60) ++strokes;
        }
}

float solidBlackShare(const Image& im, const std::vector<uint8_t>& inside) {
    int blocks = 0, black = 0;
    for (int by = 0; by + 8 <= im.h; by += 8)
        for (int bx = 0; bx + 8 <= im.w; bx += 8) {
            bool all = true;
            float sum = 0.0f;
            for (int y = by; y < by + 8 && all; ++y)
                for (int x = bx; x < bx + 8; ++x) {
                    if (!inside[size_t(y) * im.w + x]) {
                        all = false;
                        break;
                    }
                    sum += im.dark(x, y);
                }
            if (!all) continue;
            ++blocks;
            if (sum / 64.0f > 0.95f) ++black;
        }
    return blocks ? float(black) / float(blocks) : 0.0f;
}

// Boundary pixels of the silhouette (inside, with a 4-neighbour outside),
// and how many of them have a dark pixel within 1 px in the frame.
void outlineCount(const Image& im, const std::vector<uint8_t>& inside, long& boundary, long& dark) {
    auto in = [&](int x, int y) {
        return x >= 0 && y >= 0 && x < im.w && y < im.h && inside[size_t(y) * im.w + x];
    };
    for (int y = 0; y < im.h; ++y)
        for (int x = 0; x < im.w; ++x) {
            if (!in(x, y) || (in(x - 1, y) && in(x + 1, y) && in(x, y - 1) && in(x, y + 1))) continue;
            ++boundary;
            bool found = false;
            for (int dy = -1; dy <= 1 && !found; ++dy)
                for (int dx = -1; dx <= 1 && !found; ++dx) {
                    const int u = x + dx, v = y + dy;
                    if (u >= 0 && v >= 0 && u < im.w && v < im.h && im.dark(u, v) >= 0.5f) found = true;
                }
            if (found) ++dark;
        }
}

bool hasVariableOrCommand(nv::Console& c, const char* name) {
    for (const auto& v : c.variables())
        if (std::strcmp(v->name, name) == 0) return true;
    for (const auto& v : c.commands())
        if (std::strcmp(v->name, name) == 0) return true;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    int width = 800, height = 600, frames = 240;
    bool chart = true;
    std::string shots, sheetPath;
    std::vector<std::string> lines;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--size" && i + 1 < argc && std::sscanf(argv[i + 1], "%dx%d", &width, &height) == 2) {
            ++i;
        } else if (a == "--frames" && i + 1 < argc) {
            frames = std::atoi(argv[++i]);
        } else if (a == "--shots" && i + 1 < argc) {
            shots = argv[++i];
        } else if (a == "--console" && i + 1 < argc) {
            lines.push_back(argv[++i]);
        } else if (a == "--no-chart") {
            chart = false;
        } else if (a == "--chart-sheet" && i + 1 < argc) {
            sheetPath = argv[++i];
        } else {
            std::fprintf(
                stderr,
                "usage: %s [--size WxH] [--frames N] [--shots PREFIX] [--console LINE]... [--no-chart]"
                " [--chart-sheet FILE]\n",
                argv[0]);
            return 2;
        }
    }
    if (width < 320 || height < 300 || frames < 1) {
        std::fprintf(stderr, "bench_picture: the window must be at least 320x300, frames at least 1\n");
        return 2;
    }

    nv::SdlPlatform sdl;
    nv::setPlatform(&sdl);
    nv::Platform& p = nv::platform();
    if (!nv::g_window->create("Nivora 2 Engine", width, height, 32, 8, 24, true)) {
        std::fprintf(stderr, "bench_picture: the window could not be created (is DISPLAY set?)\n");
        nv::g_window->destroy();
        return 1;
    }
    nv::setupProjection(nv::g_window->getWidth(), nv::g_window->getHeight(), 0.1f, 1000.0f);
    nv::setupGlState();
    width = nv::g_window->getWidth();
    height = nv::g_window->getHeight();

    int status = 0;
    {
        nv::DemoApp demo;
        if (!demo.init() || !demo.hatching || !demo.hatching->glName) {
            std::fprintf(
                stderr,
                "bench_picture: the demonstration did not start (data, shader or 3D textures)\n");
            status = 1;
        } else {
            std::printf("picture of the demonstration at %dx%d\n", width, height);
            for (const std::string& line : lines) {
                const std::string name = line.substr(0, line.find(' '));
                if (!hasVariableOrCommand(*demo.console, name.c_str())) {
                    std::printf("  console: no variable or command %s here, \"%s\" skipped\n",
                                name.c_str(),
                                line.c_str());
                    continue;
                }
                // Commands run inside the overlay, as typed on the console.
                demo.beginOverlay(width, height);
                demo.console->execute(line.c_str());
                demo.endOverlay();
                std::printf("  console: %s\n", line.c_str());
            }
            nv::bench::pumpEvents(p);

            if (!sheetPath.empty() && !(chart && width >= 288 && height >= 288)) {
                std::fprintf(stderr,
                             "bench_picture: no tone chart in this run (--no-chart or a window below "
                             "288x288), so no chart sheet\n");
                status = 1;
            }
            if (chart && width >= 288 && height >= 288) {
                const char* scaleNames[] = {"1", "1/2", "1/4", "1/8", "1/16"};
                float errors[5], contrast[5];
                float fullSpread[10] = {};
                // The contact sheet: 10 x 5 patches with bars of kGap pixels.
                const int kGap = 4, cols = 10, rows = 5;
                const int sheetW = cols * kPatch + (cols + 1) * kGap,
                          sheetH = rows * kPatch + (rows + 1) * kGap;
                std::vector<uint8_t> sheet;
                if (!sheetPath.empty()) sheet.assign(size_t(sheetW) * sheetH * 3, 128);
                std::vector<uint8_t> patch;
                for (int s = 0; s < 5; ++s) {
                    const float ppt = 256.0f / float(1 << s);
                    double err = 0.0;
                    float least = 1e9f;
                    std::vector<float> ratios;
                    std::printf("  tone chart at %-4s:", scaleNames[s]);
                    for (int k = 0; k < 10; ++k) {
                        const float r = 0.05f + 0.1f * float(k);
                        const PatchTone tone = chartPatch(demo, r, ppt, width, height,
                                                          sheetPath.empty() ? nullptr : &patch);
                        const float d = tone.mean;
                        if (s == 0) fullSpread[k] = tone.spread;
                        const float ratio = fullSpread[k] > 0.0f ? tone.spread / fullSpread[k] : 0.0f;
                        ratios.push_back(ratio);
                        if (k >= 1 && k <= 8) least = std::min(least, ratio);
                        if (!sheetPath.empty()) {
                            const int sx = kGap + k * (kPatch + kGap), sy = kGap + s * (kPatch + kGap);
                            for (int y = 0; y < kPatch; ++y)
                                std::memcpy(&sheet[(size_t(sy + y) * sheetW + sx) * 3],
                                            &patch[size_t(y) * kPatch * 3], size_t(kPatch) * 3);
                        }
                        err += std::fabs(d - (1.0f - r));
                        std::printf(" %.3f", d);
                    }
                    errors[s] = float(err / 10.0);
                    contrast[s] = least;
                    std::printf("  (intended 0.95 .. 0.05)\n");
                    std::printf("      contrast %-4s:", scaleNames[s]);
                    for (const float q : ratios) std::printf(" %.3f", q);
                    std::printf("  (spread over that at 1)\n");
                }
                if (!sheetPath.empty()) {
                    std::string problem;
                    if (nv::writePng(sheetPath.c_str(), uint32_t(sheetW), uint32_t(sheetH), 3,
                                     sheet.data(), nv::PngWriteOptions(), &problem))
                        std::printf("  tone chart sheet: %s (%dx%d)\n", sheetPath.c_str(), sheetW,
                                    sheetH);
                    else {
                        std::fprintf(stderr, "bench_picture: the chart sheet %s was not written: %s\n",
                                     sheetPath.c_str(), problem.c_str());
                        status = 1;
                    }
                }
                for (int s = 0; s < 5; ++s) {
                    std::printf("tone-error %s %.4f\n", scaleNames[s], errors[s]);
                    std::printf("contrast %s %.4f\n", scaleNames[s], contrast[s]);
                }
            }

            const float heights[3] = {40.0f, 0.0f, -40.0f};
            const float kPi = 3.14159265f;
            float worstBlack = 0.0f;
            long boundary = 0, darkBoundary = 0, strokePixels = 0, drawnPixels = 0;
            double changed = 0.0, changedAny = 0.0;
            int changedFrames = 0;
            for (int hi = 0; hi < 3; ++hi)
                for (int k = 0; k < 8; ++k) {
                    const float a = 2.0f * kPi * float(k) / 8.0f;
                    const Image im = demoFrame(demo, a, heights[hi], width, height);
                    const std::vector<uint8_t> inside = silhouette(demo, width, height);
                    const float share = solidBlackShare(im, inside);
                    worstBlack = std::max(worstBlack, share);
                    strokeCount(im, inside, strokePixels, drawnPixels);
                    std::printf("  light angle %3d deg height %4.0f: solid black %.4f", k * 45,
                                heights[hi], share);
                    if (!shots.empty() && k % 2 == 0) {
                        char name[512];
                        std::snprintf(name, sizeof name, "%s-%dx%d-a%03d-h%+03.0f.ppm", shots.c_str(),
                                      width, height, k * 45, heights[hi]);
                        writePpm(name, im);
                    }
                    if (hi == 0) {
                        long b = 0, d = 0;
                        outlineCount(im, inside, b, d);
                        boundary += b;
                        darkBoundary += d;
                        const Image next = demoFrame(demo, a + 0.01f, heights[hi], width, height);
                        const std::vector<uint8_t> inside2 = silhouette(demo, width, height);
                        long area = 0, diff = 0, any = 0;
                        for (size_t i = 0; i < inside.size(); ++i) {
                            if (!inside[i] && !inside2[i]) continue;
                            ++area;
                            const size_t x = i % size_t(width), y = i / size_t(width);
                            const float step =
                                std::fabs(im.dark(int(x), int(y)) - next.dark(int(x), int(y)));
                            if (step * 255.0f > 16.0f) ++diff;
                            if (std::memcmp(&im.rgb[i * 3], &next.rgb[i * 3], 3) != 0) ++any;
                        }
                        const double c = area ? double(diff) / double(area) : 0.0;
                        changed += c;
                        changedAny += area ? double(any) / double(area) : 0.0;
                        ++changedFrames;
                        std::printf(", outline %.3f, changed %.4f (at all %.4f)",
                                    b ? double(d) / double(b) : 0.0, c,
                                    area ? double(any) / double(area) : 0.0);
                    }
                    std::printf("\n");
                }

            // Frame rate: the whole frame, render and swap, light moving.
            demo.startRunning();
            for (int i = 0; i < 20; ++i) {
                nv::bench::pumpEvents(p);
                demo.render();
                nv::g_window->swapBuffers();
            }
            glFinish();
            const Clock::time_point start = Clock::now();
            int done = 0;
            for (; done < frames; ++done) {
                if (!nv::bench::pumpEvents(p)) break;
                demo.render();
                nv::g_window->swapBuffers();
            }
            glFinish();
            const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

            std::printf("solid-black %.4f\n", worstBlack);
            std::printf("stroke-share %.4f\n",
                        drawnPixels ? double(strokePixels) / double(drawnPixels) : 0.0);
            std::printf("outline-coverage %.4f\n",
                        boundary ? double(darkBoundary) / double(boundary) : 0.0);
            std::printf("  changed at all: %.4f\n", changedFrames ? changedAny / changedFrames : 0.0);
            std::printf("changed-pixels %.4f\n", changedFrames ? changed / changedFrames : 0.0);
            std::printf("fps %.1f\n", seconds > 0.0 ? double(done) / seconds : 0.0);
        }
    }  // the engine goes while the context still exists

    nv::g_window->destroy();
    sdl.shutdown();
    return status;
}
