#pragma once
// Handing a row-major Matrix4 to OpenGL (internal to the scene).
//
// The transpose-matrix entry points take our rows as they are; when the
// extension is missing, the transposed copy goes through the core calls, so
// a missing entry point is never called.
#include "scene/Math.h"

namespace nv {

// Current matrix = current x m.
void multTransposeMatrix(const Matrix4& m);
// Current matrix = m.
void loadTransposeMatrix(const Matrix4& m);

}  // namespace nv
