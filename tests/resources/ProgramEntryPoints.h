/*
 * Points the global vertex program functions at the GL recorder and marks the feature as
 * supported, so that code under test finds both.
 */
#pragma once
// Makes the recording GL's vertex program entry points present for a test.
#include "core/GlExt.h"
#include "tests/support/FakeEngine.h"
#include "tests/support/GlRecorder.h"

namespace nv {

// The function pointers are globals and outlast the engine passed in; the capability flag belongs
// to that engine.
inline void installVertexProgramEntryPoints(FakeEngine& engine) {
    nv::glGenProgramsARB =
        reinterpret_cast<PFNGLGENPROGRAMSARBPROC>(glrec::procAddress("glGenProgramsARB"));
    nv::glBindProgramARB =
        reinterpret_cast<PFNGLBINDPROGRAMARBPROC>(glrec::procAddress("glBindProgramARB"));
    nv::glProgramStringARB =
        reinterpret_cast<PFNGLPROGRAMSTRINGARBPROC>(glrec::procAddress("glProgramStringARB"));
    nv::glDeleteProgramsARB =
        reinterpret_cast<PFNGLDELETEPROGRAMSARBPROC>(glrec::procAddress("glDeleteProgramsARB"));
    engine.gl.caps.supports_vertex_program = true;
}

}  // namespace nv
