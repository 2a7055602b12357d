#pragma once
// Shared by the hatching tests: a clean recording GL with the 3D-texture
// entry point present, a fake engine, and a capture of every glTexImage3D.
#include "core/GlExt.h"
#include "hatching/Canvas.h"
#include "tests/support/FakeEngine.h"
#include "tests/support/GlRecorder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace nvtest {

struct Upload3D {
    int level = 0, width = 0, height = 0, depth = 0;
    std::vector<uint8_t> bytes;
};

// A recorder hook that keeps a copy of each level handed to glTexImage3D.
inline std::function<void(const glrec::Call&)> uploadCapture(std::vector<Upload3D>* out) {
    return [out](const glrec::Call& c) {
        if (c.name != "glTexImage3D") return;
        Upload3D u;
        u.level = std::atoi(c.args[1].c_str());
        u.width = std::atoi(c.args[3].c_str());
        u.height = std::atoi(c.args[4].c_str());
        u.depth = std::atoi(c.args[5].c_str());
        const auto* p = static_cast<const uint8_t*>(c.ptrs.back());
        u.bytes.assign(p, p + size_t(u.width) * u.height * u.depth);  // one byte per texel
        out->push_back(std::move(u));
    };
}

class GlFixture : public ::testing::Test {
protected:
    void SetUp() override {
        glrec::reset();
        nv::glTexImage3D = reinterpret_cast<PFNGLTEXIMAGE3DPROC>(glrec::procAddress("glTexImage3D"));
        nv::setStrokeRandomState(1);
    }
    void TearDown() override {
        glrec::setHook(nullptr);
        nv::clearExtensionFunctions();
        glrec::reset();
    }

    void captureUploads() { glrec::setHook(uploadCapture(&uploads)); }

    nv::FakeEngine engine;
    std::vector<Upload3D> uploads;
};

}  // namespace nvtest
