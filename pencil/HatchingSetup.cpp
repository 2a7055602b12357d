#include "pencil/HatchingSetup.h"

#include "app/IniFile.h"
#include "core/Detection.h"
#include "engine/Engine.h"
#include "material/Shader.h"
#include "platform/Platform.h"
#include "resources/VertexArrayMemory.h"

#include <algorithm>
#include <cstdio>
#include <string>

#ifndef NV_DATA_PASSWORD
#error "NV_DATA_PASSWORD must name the data archive's password (a build setting)"
#endif

namespace nv {

void startPencilEngine(Engine& e, const char* archive) {
    const std::string name = platform().currentDirectory() == e.working_directory
                                 ? std::string(archive)
                                 : std::string(e.working_directory) + "/" + archive;
    std::snprintf(e.archive_name, sizeof e.archive_name, "%s", name.c_str());
    std::snprintf(e.archive_password, sizeof e.archive_password, "%s", NV_DATA_PASSWORD);
    e.Engine::init();
    e.setClearColour(1.0f, 1.0f, 1.0f, 1.0f);
    e.clear_mask = GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT;
    e.vertex_memory->allocate(1048576, 0, 32, 0.0f, 0.0f);
}

namespace {
// Section Hatching of <directory>\ini\nivora2.ini.
void openHatchingSection(IniFile& ini, const char* directory) {
    char path[600];
    std::snprintf(path, sizeof path, "%s\\ini\\nivora2.ini", directory ? directory : ".");
    ini.setFile(path);
    ini.setSection("Hatching");
}
}  // namespace

float hatchingAnisotropy(const char* directory) {
    IniFile ini;
    openHatchingSection(ini, directory);
    const float a = ini.readFloat("anisotropy", 1.0f);
    return a >= 1.0f && a <= 1024.0f ? a : 1.0f;  // NaN and nonsense: off
}

LevelRule hatchingLevelRule(const char* directory) {
    IniFile ini;
    openHatchingSection(ini, directory);
    LevelRule rule = kShippedLevelRule;
    parseLevelRule(ini.readString("levels", levelRuleName(kShippedLevelRule)), rule);
    return rule;
}

bool makeHatchingTexture(std::unique_ptr<HatchTexture>& texture, LevelRule rule, const HatchLevels* early,
                         bool* earlyUsed, float anisotropy, GLuint uploaded) {
    if (earlyUsed) *earlyUsed = false;
    texture = std::make_unique<HatchTexture>();
    texture->levelRule = rule;
    // Trilinear: the levels hold their tone, so blending two of them keeps it
    // and the strokes do not jump where the level changes.
    texture->minFilter = GL_LINEAR_MIPMAP_LINEAR;
    // Anisotropic sampling, where asked for and the driver has it: a surface
    // seen at a slant then takes the level its strokes fit across it, not
    // the coarser one they fit along it, whose strokes it would stretch.
    if (anisotropy > 1.0f && isExtensionSupported("GL_EXT_texture_filter_anisotropic")) {
        GLint most = 0;
        glGetIntegerv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &most);
        if (most > 1) texture->anisotropy = std::min(anisotropy, static_cast<float>(most));
    }
    if (uploaded && !early) glDeleteTextures(1, &uploaded);  // nothing says what it holds
    if (early && uploaded && texture->adopt(uploaded, early->size, early->depth)) {
        if (earlyUsed) *earlyUsed = true;
        return true;
    }
    if (early) {
        const bool made = texture->upload(*early);
        if (earlyUsed) *earlyUsed = made;
        return made;
    }
    return texture->generate(kHatchSize, kHatchSlices, kHatchCandidates, HatchTexture::kPencilCanvases);
}

void attachHatchingTexture(Engine& engine, HatchTexture* texture) {
    Shader* shader = engine.findShader("Hatching");
    if (shader && texture) shader->stages[0].texture = texture;
}

void detachHatching(Engine& engine, std::unique_ptr<HatchTexture>& texture) {
    if (texture) engine.shaders.forgetTexture(texture.get());
    texture.reset();
}

}  // namespace nv
