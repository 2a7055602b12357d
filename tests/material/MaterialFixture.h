#pragma once
// Shared set-up of the material tests: a temporary working directory with
// Ini/Shaders.ini (written by the test) and a copy of the real tokens.ini,
// the fake engine with texture and program hooks, the recording GL and the
// scripted platform.
#include "app/IniFile.h"
#include "core/GlExt.h"
#include "texture/Texture.h"
#include "material/Shader.h"
#include "resources/VertexProgram.h"
#include "tests/support/FakeEngine.h"
#include "tests/support/GlRecorder.h"
#include "tests/support/PlatformDouble.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace nv {

struct TextureRequest {
    std::string name;
    int32_t wrapS, wrapT, mag, min;
};

class MaterialTest : public ::testing::Test {
protected:
    void SetUp() override {
        temp = std::make_unique<TempDir>();
        dir = temp->path();
        std::filesystem::create_directories(dir + "/Ini");
        std::ifstream in(std::string(NV_SOURCE_DIR) + "/data/ini/tokens.ini");
        std::stringstream tokens;
        tokens << in.rdbuf();
        ASSERT_FALSE(tokens.str().empty());
        std::ofstream(dir + "/Ini/tokens.ini") << tokens.str();

        std::snprintf(engine.working_directory, sizeof engine.working_directory, "%s", dir.c_str());
        ini.setFile((dir + "\\Ini\\Shaders.ini").c_str());
        glrec::reset();
        platformDouble.install();
        engine.onGetTexture = [this](const char* n, int32_t s, int32_t t, int32_t mag, int32_t min) {
            requests.push_back({n, s, t, mag, min});
            if (missing.count(n)) return static_cast<Texture*>(nullptr);
            auto& tex = textures[n];
            if (!tex) {
                tex = std::make_unique<Texture>();
                tex->setName(n);
                tex->glName = static_cast<uint32_t>(textures.size() + 10);
            }
            return tex.get();
        };
        engine.onGetVertexProgram = [this](const char* n) {
            programRequests.emplace_back(n);
            auto& vp = programs[n];
            if (!vp) vp = std::make_unique<VertexProgram>();
            return vp.get();
        };
        nv::glActiveTextureARB =
            reinterpret_cast<PFNGLACTIVETEXTUREARBPROC>(glrec::procAddress("glActiveTextureARB"));
        nv::glClientActiveTextureARB = reinterpret_cast<PFNGLCLIENTACTIVETEXTUREARBPROC>(
            glrec::procAddress("glClientActiveTextureARB"));
        engine.gl.caps.supports_multitexture = true;
        engine.gl.caps.supports_env_combine = true;
    }

    void TearDown() override {
        nv::clearExtensionFunctions();
        textures.clear();
        programs.clear();
        temp.reset();
    }

    void writeShaders(const std::string& text) { std::ofstream(dir + "/Ini/Shaders.ini") << text; }

    // A shader loaded from the given script text.
    std::unique_ptr<Shader> loaded(const char* name, const std::string& script) {
        writeShaders(script);
        auto s = std::make_unique<Shader>(name);
        s->load(ini);
        return s;
    }

    Texture* texture(const std::string& name) {
        auto it = textures.find(name);
        return it == textures.end() ? nullptr : it->second.get();
    }

    std::unique_ptr<TempDir> temp;  // the working directory while the test runs
    std::string dir;
    FakeEngine engine;
    PlatformDouble platformDouble;
    IniFile ini;
    std::vector<TextureRequest> requests;
    std::set<std::string> missing;  // texture files that fail to load
    std::map<std::string, std::unique_ptr<Texture>> textures;
    std::vector<std::string> programRequests;
    std::map<std::string, std::unique_ptr<VertexProgram>> programs;
};

}  // namespace nv
