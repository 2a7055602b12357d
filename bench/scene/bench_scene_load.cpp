// bench_scene_load: a scene of one million triangles (a torus of 1000 x 500
// quads whose seams keep their own vertex copies, as exported models do),
// stored encrypted in an archive as the data is. Timed in turns:
//   extraction  urarlib_get of the member alone (what any load must pay)
//   load        MeshLoader::load of the same member: the extraction, the
//               arrays read, the vertices reordered, the outline adjacency,
//               with a helper thread for each processor of the run beyond
//               the first, as the programs give it. What the helpers do
//               (the mesh's memory made while the member is extracted, the
//               weld and the edge list in parts) ends inside the timing:
//               the scene is ready to draw when load returns.
//   adjacency   MeshEdges::build alone on the loaded mesh, with the same helpers
// The figures are medians over the rounds. The last line is the figure:
//   load-ratio 1M R   load over extraction
// Usage: bench_scene_load [rounds]   (default 7)
#include "archive/RarWriter.h"
#include "archive/urarlib.h"
#include "scene/Mesh.h"
#include "scene/SceneWriter.h"

#include <malloc.h>
#include <sched.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

nv::SceneFileMesh torus(uint32_t segments, uint32_t sides) {
    nv::SceneFileMesh m;
    m.name = "torus";
    m.shader = "Hatching";
    for (uint32_t i = 0; i <= segments; ++i)
        for (uint32_t j = 0; j <= sides; ++j) {
            // The last row and column repeat the first positions exactly.
            const float u = float(i % segments) / float(segments) * 6.2831853f;
            const float v = float(j % sides) / float(sides) * 6.2831853f;
            const float r = 1.0f + 0.3f * std::cos(v);
            m.positions.insert(m.positions.end(), {r * std::cos(u), 0.3f * std::sin(v), r * std::sin(u)});
            m.normals.insert(m.normals.end(),
                             {std::cos(v) * std::cos(u), std::sin(v), std::cos(v) * std::sin(u)});
            m.texCoords.insert(m.texCoords.end(), {float(i) / float(segments), float(j) / float(sides)});
        }
    for (uint32_t i = 0; i < segments; ++i)
        for (uint32_t j = 0; j < sides; ++j) {
            const uint32_t a = i * (sides + 1) + j, b = a + sides + 1;
            m.indices.insert(m.indices.end(), {a, b, a + 1, a + 1, b, b + 1});
        }
    return m;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    // As the programs do: a helper for each processor this run may use beyond its own.
    cpu_set_t set;
    const int processors = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    const uint32_t helpers = processors > 1 ? uint32_t(processors - 1) : 0u;
    // Every big block comes fresh from the system, as in a run's one load:
    // otherwise the heap would keep a freed block's pages for the next turn.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 20);
    const char* password = "bench password";
    std::vector<uint8_t> scene;
    std::string problem;
    if (!nv::encodeSceneFile({torus(1000, 500)}, scene, &problem)) {
        std::fprintf(stderr, "bench_scene_load: %s\n", problem.c_str());
        return 1;
    }
    std::vector<nv::rar::WriterEntry> entries(1);
    entries[0].name = "torus.vxm";
    entries[0].data = scene;
    std::vector<uint8_t> archive;
    nv::rar::writeArchive(entries, password, archive);
    char path[] = "/tmp/bench_scene_load_XXXXXX.rar";
    const int fd = ::mkstemps(path, 4);
    const bool written = fd >= 0 && ::write(fd, archive.data(), archive.size()) == ssize_t(archive.size());
    if (fd >= 0) ::close(fd);
    if (!written) {
        std::fprintf(stderr, "bench_scene_load: cannot write %s\n", path);
        return 1;
    }

    std::vector<double> extractMs, loadMs, edgesMs;
    uint32_t triangles = 0, edges = 0;
    bool ok = true;
    for (int r = 0; r < rounds && ok; ++r) {
        Clock::time_point start = Clock::now();
        void* block = nullptr;
        unsigned long size = 0;
        ok = urarlib_get(&block, &size, "torus.vxm", path, password) && size == scene.size();
        std::free(block);
        extractMs.push_back(msSince(start));

        nv::MeshLoader loader;
        loader.helpers = helpers;
        start = Clock::now();
        loader.load("torus.vxm", path, password);
        loadMs.push_back(msSince(start));
        nv::Mesh* mesh = loader.mesh(0);
        ok = ok && loader.meshCount == 1 && mesh;
        if (!ok) break;
        triangles = mesh->triangleCount;
        start = Clock::now();
        ok = mesh->buildEdges(nv::kOutlineCreaseDegrees, helpers);
        edgesMs.push_back(msSince(start));
        edges = uint32_t(mesh->edges.edges.size());
    }
    ::unlink(path);
    if (!ok) {
        std::fprintf(stderr, "bench_scene_load: the scene did not extract or load\n");
        return 1;
    }
    const double extract = median(extractMs), load = median(loadMs);
    std::printf("scene load, %u triangles, %u edges, %.1f MB member, median of %d rounds\n", triangles,
                edges, scene.size() / 1e6, rounds);
    std::printf("  %-44s %10.1f ms\n", "extraction (urarlib_get)", extract);
    std::printf("  %-44s %10.1f ms\n", "load (MeshLoader::load, extraction included)", load);
    std::printf("  %-44s %10.1f ms\n", "outline adjacency alone (MeshEdges::build)", median(edgesMs));
    std::printf("load-ratio 1M %.2f\n", load / extract);
    return 0;
}
