#pragma once
// A stand-in for the engine hub in unit tests of the lower layers: it
// records console lines and answers the registry calls through hooks (null
// by default). Constructing one installs it as the process-wide engine.
#include "core/EngineContext.h"

#include <functional>
#include <string>
#include <vector>

namespace nv {

class FakeEngine : public EngineContext {
public:
    FakeEngine() { setEngineContext(this); }
    ~FakeEngine() override {
        if (engineContext() == this) setEngineContext(nullptr);
    }

    std::vector<std::string> lines;
    std::function<Texture*(const char*, int32_t, int32_t, int32_t, int32_t)> onGetTexture;
    std::function<VertexProgram*(const char*)> onGetVertexProgram;
    std::function<Shader*(const char*)> onGetShader;
    std::vector<Texture*> setTextures;
    std::vector<VertexProgram*> setPrograms;
    std::vector<Shader*> setShaders;
    Texture* currentTexture = nullptr;
    VertexProgram* currentProgram = nullptr;
    Shader* currentShader = nullptr;
    VertexArrayMemory* vam = nullptr;
    Console* con = nullptr;
    Font* fnt = nullptr;

    void printLine(const char* text) override { lines.emplace_back(text ? text : ""); }
    Texture* getTexture(const char* n, int32_t s, int32_t t, int32_t mag, int32_t min) override {
        return onGetTexture ? onGetTexture(n, s, t, mag, min) : nullptr;
    }
    Texture* findTexture(const char*) override { return nullptr; }
    void setTexture(Texture* t) override {
        setTextures.push_back(t);
        currentTexture = t;
    }
    VertexProgram* getVertexProgram(const char* n) override {
        return onGetVertexProgram ? onGetVertexProgram(n) : nullptr;
    }
    void setVertexProgram(VertexProgram* v) override {
        setPrograms.push_back(v);
        currentProgram = v;
    }
    Shader* getShader(const char* n) override { return onGetShader ? onGetShader(n) : nullptr; }
    Shader* findShader(const char*) override { return nullptr; }
    void setShader(Shader* s) override {
        setShaders.push_back(s);
        currentShader = s;
    }
    VertexArrayMemory* vertexMemory() override { return vam; }
    Console* consoleObject() override { return con; }
    Font* fontObject() override { return fnt; }
};

}  // namespace nv
