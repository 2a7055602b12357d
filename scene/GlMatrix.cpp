#include "scene/GlMatrix.h"

#include "core/EngineContext.h"
#include "core/GlExt.h"

namespace nv {
namespace {
bool haveTranspose() {
    EngineContext* e = engineContext();
    return e && e->gl.caps.supports_transpose_matrix;
}
}  // namespace

void multTransposeMatrix(const Matrix4& m) {
    if (haveTranspose() && glMultTransposeMatrixfARB) {
        glMultTransposeMatrixfARB(m.m);
        return;
    }
    const Matrix4 t = m.transposed();
    glMultMatrixf(t.m);
}

void loadTransposeMatrix(const Matrix4& m) {
    if (haveTranspose() && glLoadTransposeMatrixfARB) {
        glLoadTransposeMatrixfARB(m.m);
        return;
    }
    const Matrix4 t = m.transposed();
    glLoadMatrixf(t.m);
}

}  // namespace nv
