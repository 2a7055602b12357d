/*
 * Starts the sound library against a scripted double and checks the log text, the order of library
 * calls and the request to quit. The steps run as version, output, driver and init, and the first
 * one that fails ends the sequence, so the log stops at that step. A failure does not end the
 * program directly but queues one event with code 1.
 */
#include "app/Sound.h"

#include "tests/support/FsoundDouble.h"
#include "tests/support/PlatformDouble.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <string>

namespace nv {
namespace {

struct SoundCase {
    const char* name;
    float version;
    bool outputOk, driverOk, initOk;
    int output;
    const char* log;
    bool quits;
};

TEST(SoundStartup, LogsEachStepAndQuitsOnFailure) {
    // The version is a float, and 3.3f is about 3.29999995, slightly below the double 3.3. The row
    // "exactly 3.3" must be accepted, which a comparison with the double would not do.
    const SoundCase cases[] = {
        {"success", 3.61f, true, true, true, 2,
         "- initializing fmod\n    + init output Direct Sound ok!\n    + init driver Test Driver ok!\n"
         "    + init mixer ok!\n    + init fsound with 32 channels at 44100 hz  ok!\n",
         false},
        {"exactly 3.3", 3.3f, true, true, true, 1,
         "- initializing fmod\n    + init output Windows Multimedia Waveout ok!\n    + init driver Test Driver ok!\n"
         "    + init mixer ok!\n    + init fsound with 32 channels at 44100 hz  ok!\n",
         false},
        {"old library", 3.2f, true, true, true, 2, "- initializing fmod : wrong DLL version!\n", true},
        {"unknown output", 3.61f, false, true, true, -1,
         "- initializing fmod\n    + init output failed!\n", true},
        {"driver refused", 3.61f, true, false, true, 3,
         "- initializing fmod\n    + init output A3D ok!\n    + init driver Test Driver failed!\n",
         true},
        {"init refused", 3.61f, true, true, false, 0,
         "- initializing fmod\n    + init output ok!\n    + init driver Test Driver ok!\n    + init mixer ok!\n"
         "    + init fsound with 32 channels at 44100 hz failed\n",
         true},
    };
    for (const SoundCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        PlatformDouble platform;
        platform.install();
        FsoundScript& s = fsoundScript();
        // The script is shared by the whole test program, so it is reset to drop flags and calls
        // left by the previous row.
        s = FsoundScript();
        s.version = c.version;
        s.outputOk = c.outputOk;
        s.driverOk = c.driverOk;
        s.initOk = c.initOk;
        startSound(c.output, 0, 0, 44100, 32);
        EXPECT_EQ(dir.read("nivora2.log"), c.log);
        EXPECT_EQ(platform.events.size(), c.quits ? 1u : 0u);
        if (c.quits) {
            EXPECT_EQ(platform.events[0].code, 1);
        }
    }
}

TEST(SoundStartup, AsksTheDriverNameBeforeSettingItAndClosesAfterFailedInit) {
    TempDir dir;
    PlatformDouble platform;
    platform.install();
    FsoundScript& s = fsoundScript();
    s = FsoundScript();
    s.initOk = false;
    startSound(6, 2, 0, 22050, 8);
    // Init has failed here, and Close still follows it, as the last call.
    EXPECT_EQ(s.calls, (std::vector<std::string>{"GetVersion", "SetOutput(6)", "GetDriverName(2)",
                                                 "SetDriver(2)", "Init(22050, 8, 0)", "Close"}));
}

}  // namespace
}  // namespace nv
