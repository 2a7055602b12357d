#pragma once
// The files a model may read, as the importer's file system: the model
// itself and, for its external buffers, images and material libraries,
// regular files inside the model's folder only. A path that resolves
// (through "..", absolute names or symbolic links) outside the folder, a
// folder, a FIFO, a device or a socket, and a file larger than the limit
// are refused when opened, before a byte is read and without waiting on a
// FIFO. The first refusal is kept as a message naming the file as the model
// refers to it, so the caller can report it instead of the importer's
// vaguer failure. A model read from memory has no folder: it may open no
// file at all.
#include <assimp/IOSystem.hpp>

#include <cstdint>
#include <string>

namespace nv {

class ModelFiles : public Assimp::IOSystem {
public:
    // `model`: the model's path as given; empty for a model in memory.
    ModelFiles(const std::string& model, uint64_t fileLimit);

    bool Exists(const char* file) const override;
    char getOsSeparator() const override { return '/'; }
    Assimp::IOStream* Open(const char* file, const char* mode = "rb") override;
    void Close(Assimp::IOStream* stream) override;

    // The first refusal ("refused 'x': outside the model's folder"), or empty.
    const std::string& refusal() const { return refusal_; }

private:
    bool refuse(const std::string& reference, const std::string& why);

    std::string model_;      // as given
    std::string given_;      // the model's folder as given, with a trailing '/'
    std::string folder_;     // the folder resolved, with a trailing '/'
    std::string modelReal_;  // the model resolved
    uint64_t fileLimit_;
    std::string refusal_;
};

}  // namespace nv
