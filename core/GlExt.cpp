/*
 * Defines a pointer for each listed extension function and for the two wgl memory functions, null
 * at first, and nulls them again on request.
 */
#include "core/GlExt.h"

namespace nv {

#define NV_DEFINE_EXT(name, type) type name = nullptr;
NV_GL_EXTENSION_FUNCTIONS(NV_DEFINE_EXT)
#undef NV_DEFINE_EXT
PFNNVALLOCATEMEMORYPROC wglAllocateMemoryNV = nullptr;
PFNNVFREEMEMORYPROC wglFreeMemoryNV = nullptr;

void clearExtensionFunctions() {
#define NV_CLEAR_EXT(name, type) name = nullptr;
    NV_GL_EXTENSION_FUNCTIONS(NV_CLEAR_EXT)
#undef NV_CLEAR_EXT
    wglAllocateMemoryNV = nullptr;
    wglFreeMemoryNV = nullptr;
}

}  // namespace nv
