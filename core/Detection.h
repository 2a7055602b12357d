#pragma once
// Which OpenGL extensions the driver offers, found once the GL context is
// current: the capability flags and limits in GlState::caps, the extension
// entry points of core/GlExt.h (each fetched only after its extension was
// found), one console line per extension found, and a log line plus a
// message box for each missing extension the engine counts on.
//
// Detection never stops the program and disables nothing by itself; the
// code that uses an extension tests its flag.
#include "core/GlState.h"

namespace nv {

// True when name is a whole entry of the GL_EXTENSIONS string (not a prefix
// of a longer one). A missing string or an empty name gives false.
bool isExtensionSupported(const char* name);

// The twelve detections, in order. Console lines need an engine context;
// without one they are skipped.
void detectCapabilities(GlState& gl);

}  // namespace nv
