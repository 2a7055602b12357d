/* Preloaded into the program by run_frame_bench.py: on the first buffer
 * swap, once the real swap has returned, writes CLOCK_MONOTONIC in
 * nanoseconds to the file named by NV_FIRST_FRAME_FILE. Changes nothing
 * else; the script reads the file to time exec to first frame. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

typedef void (*SwapFn)(void*);

void SDL_GL_SwapWindow(void* window) {
    static SwapFn real = NULL;
    static int done = 0;
    if (!real) real = (SwapFn)dlsym(RTLD_NEXT, "SDL_GL_SwapWindow");
    if (real) real(window);
    if (done) return;
    done = 1;
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const char* path = getenv("NV_FIRST_FRAME_FILE");
    if (!path) return;
    FILE* f = fopen(path, "w");
    if (!f) return;
    fprintf(f, "%lld\n", (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec);
    fclose(f);
}
