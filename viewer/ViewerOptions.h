#pragma once
// nvview's command line: the model, and for a render to a file the output,
// its size, the camera (azimuth, elevation, distance), the light, outlines,
// the stroke scale and the turntable's frame count. Parsing only: nothing
// is opened here.
//
// A turntable's PNG frames are named by a pattern holding exactly one
// "%0Nd" (N from 1 to 9), which is expanded here digit by digit: the
// pattern never reaches a printf format.
#include <cstdint>
#include <string>
#include <vector>

namespace nv {

struct ViewerOptions {
    std::string model;
    std::string output;  // empty: the interactive window
    int width = 800, height = 600;
    float azimuth = 35.0f, elevation = 20.0f;  // degrees around the model
    float distance = 0.0f;                     // 0: framed like F
    float lightAzimuth = 60.0f, lightElevation = 45.0f;
    bool lightGiven = false;  // else the light circles (window) or stays at its default (render)
    bool outlines = true;
    float uvScale = 1.0f;
    int turntable = 0;  // frames around the model; 0: one picture
    bool gif = false;   // output ends in ".gif": one animated GIF
};

enum class ViewerCommand { Run, Help, Version, UsageError };

// Sets error (for a usage error) or fills options.
ViewerCommand parseViewerArgs(const std::vector<std::string>& args, ViewerOptions& options,
                              std::string& error);

// The usage text (--help).
const char* viewerUsage();

// True when pattern holds exactly one "%0Nd" (1 <= N <= 9) and no other '%'.
bool validFramePattern(const std::string& pattern);
// The pattern with its "%0Nd" replaced by index, zero-padded to N digits;
// false for a pattern validFramePattern refuses or a negative index.
bool expandFramePattern(const std::string& pattern, int index, std::string& out);

}  // namespace nv
