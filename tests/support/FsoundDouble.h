#pragma once
// Scripted sound library for unit tests (the FSOUND_* calls are defined in
// FsoundDouble.cpp and answer from here).
#include <string>
#include <vector>

namespace nv {

struct FsoundScript {
    float version = 3.61f;
    bool outputOk = true, driverOk = true, initOk = true;
    std::string driverName = "Test Driver";
    std::vector<std::string> calls;  // "SetOutput(2)", "GetDriverName(0)", ...
};

FsoundScript& fsoundScript();

}  // namespace nv
