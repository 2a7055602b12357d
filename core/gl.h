#pragma once
// The one place the system's OpenGL and GLU headers come in. Extension entry
// points are not prototypes but pointers fetched at run time (core/GlExt.h).
#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glu.h>
