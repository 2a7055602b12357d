/* The least an SDL2 + OpenGL program does to show its first frame: the
 * window the demonstration opens (its title, 800 x 600, resizable, opened
 * hidden and then shown, the same pixel format: double buffered, 32 colour,
 * 24 depth and 8 stencil bits), a context made current, one clear and one
 * buffer swap. run_frame_bench.py times it from exec to the end of that
 * swap, with the probe it preloads into the program, as the yardstick of
 * the program's first frame. Then it waits to be closed, as the program
 * does. With --textured the frame also holds one triangle textured from a
 * 4 x 4 one-channel texture: the least a frame that draws anything costs
 * (the GL driver's first shader compile included).
 * Usage: first_frame_minimal [--textured] [WIDTH HEIGHT] */
#include <SDL2/SDL.h>
#include <SDL2/SDL_opengl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* One triangle over most of the window, its texels grey and white. */
static void drawTexturedTriangle(void) {
    static const unsigned char texels[16] = {255, 96, 255, 96, 96, 255, 96, 255,
                                             255, 96, 255, 96, 96, 255, 96, 255};
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE8, 4, 4, 0, GL_LUMINANCE, GL_UNSIGNED_BYTE, texels);
    glEnable(GL_TEXTURE_2D);
    glBegin(GL_TRIANGLES);
    glTexCoord2f(0.0f, 0.0f);
    glVertex2f(-0.9f, -0.9f);
    glTexCoord2f(1.0f, 0.0f);
    glVertex2f(0.9f, -0.9f);
    glTexCoord2f(0.5f, 1.0f);
    glVertex2f(0.0f, 0.9f);
    glEnd();
}

int main(int argc, char** argv) {
    int width = 800, height = 600, textured = 0;
    if (argc > 1 && strcmp(argv[1], "--textured") == 0) {
        textured = 1;
        --argc;
        ++argv;
    }
    if (argc == 3) {
        width = atoi(argv[1]);
        height = atoi(argv[2]);
    }
    if (width < 1 || height < 1 || (argc != 1 && argc != 3)) {
        fprintf(stderr, "usage: first_frame_minimal [--textured] [WIDTH HEIGHT]\n");
        return 2;
    }
    SDL_SetMainReady();
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        fprintf(stderr, "first_frame_minimal: %s\n", SDL_GetError());
        return 1;
    }
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_BUFFER_SIZE, 32);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_ACCELERATED_VISUAL, 1);
    SDL_Window* window = SDL_CreateWindow("Nivora 2 Engine", 0, 0, width, height,
                                          SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE);
    SDL_GLContext context = window ? SDL_GL_CreateContext(window) : NULL;
    if (!context || SDL_GL_MakeCurrent(window, context) != 0) {
        fprintf(stderr, "first_frame_minimal: %s\n", SDL_GetError());
        SDL_Quit();
        return 1;
    }
    SDL_ShowWindow(window);
    SDL_RaiseWindow(window);
    glClearColor(1.0f, 1.0f, 1.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    if (textured) drawTexturedTriangle();
    SDL_GL_SwapWindow(window);
    for (int going = 1; going;) {
        SDL_Event e;
        if (!SDL_WaitEvent(&e)) break;
        if (e.type == SDL_QUIT ||
            (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE))
            going = 0;
    }
    SDL_GL_DeleteContext(context);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}
