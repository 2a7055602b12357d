#include "tests/support/FsoundDouble.h"

#include "platform/Fsound.h"

#include <string>

namespace nv {
FsoundScript& fsoundScript() {
    static FsoundScript s;
    return s;
}
}  // namespace nv

using nv::fsoundScript;

float FSOUND_GetVersion() {
    fsoundScript().calls.push_back("GetVersion");
    return fsoundScript().version;
}
signed char FSOUND_SetOutput(int o) {
    fsoundScript().calls.push_back("SetOutput(" + std::to_string(o) + ")");
    return fsoundScript().outputOk;
}
signed char FSOUND_SetDriver(int d) {
    fsoundScript().calls.push_back("SetDriver(" + std::to_string(d) + ")");
    return fsoundScript().driverOk;
}
const char* FSOUND_GetDriverName(int d) {
    fsoundScript().calls.push_back("GetDriverName(" + std::to_string(d) + ")");
    return fsoundScript().driverName.c_str();
}
signed char FSOUND_Init(int rate, int channels, unsigned int flags) {
    fsoundScript().calls.push_back("Init(" + std::to_string(rate) + ", " + std::to_string(channels) +
                                   ", " + std::to_string(flags) + ")");
    return fsoundScript().initOk;
}
void FSOUND_Close() { fsoundScript().calls.push_back("Close"); }
