#pragma once
// Shared set-up for the scene tests: a fake engine on a clean recording GL
// with chosen extensions present.
#include "core/GlExt.h"
#include "tests/support/FakeEngine.h"
#include "tests/support/GlRecorder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace scenetest {

class GlFixture : public ::testing::Test {
protected:
    void SetUp() override {
        glrec::reset();
        nv::clearExtensionFunctions();
    }
    void TearDown() override {
        nv::clearExtensionFunctions();
        glrec::reset();
    }

    template <class T>
    static void present(T& entry, const char* name) {
        entry = reinterpret_cast<T>(glrec::procAddress(name));
    }
    // Multitexture, compiled arrays, transpose matrices and vertex programs.
    void presentAll(int units = 4) {
        present(nv::glActiveTextureARB, "glActiveTextureARB");
        present(nv::glClientActiveTextureARB, "glClientActiveTextureARB");
        present(nv::glLockArraysEXT, "glLockArraysEXT");
        present(nv::glUnlockArraysEXT, "glUnlockArraysEXT");
        present(nv::glMultTransposeMatrixfARB, "glMultTransposeMatrixfARB");
        present(nv::glLoadTransposeMatrixfARB, "glLoadTransposeMatrixfARB");
        nv::Capabilities& c = engine.gl.caps;
        c.supports_multitexture = c.supports_compiled_arrays = c.supports_transpose_matrix = true;
        c.supports_vertex_program = true;
        c.max_texture_units = units;
    }
    static std::vector<std::string> names() {
        std::vector<std::string> out;
        for (const glrec::Call& c : glrec::calls()) out.push_back(c.name);
        return out;
    }

    nv::FakeEngine engine;
};

}  // namespace scenetest
