#include "pencil/HatchingSetup.h"

#include "app/IniFile.h"
#include "engine/Engine.h"
#include "material/Shader.h"

#include <cstdio>

namespace nv {

LevelRule hatchingLevelRule(const char* directory) {
    IniFile ini;
    char path[600];
    std::snprintf(path, sizeof path, "%s\\ini\\nivora2.ini", directory ? directory : ".");
    ini.setFile(path);
    ini.setSection("Hatching");
    LevelRule rule = kShippedLevelRule;
    parseLevelRule(ini.readString("levels", levelRuleName(kShippedLevelRule)), rule);
    return rule;
}

bool makeHatchingTexture(std::unique_ptr<HatchTexture>& texture, LevelRule rule, const HatchLevels* early,
                         bool* earlyUsed) {
    if (earlyUsed) *earlyUsed = false;
    texture = std::make_unique<HatchTexture>();
    texture->levelRule = rule;
    // Trilinear: the levels hold their tone, so blending two of them keeps it
    // and the strokes do not jump where the level changes.
    texture->minFilter = GL_LINEAR_MIPMAP_LINEAR;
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
