/*
 * Runs the library's start-up steps nested, each tried only if the one before succeeded, so a
 * failure at any depth leaves ok false and reaches the single quit request at the end.
 */
#include "app/Sound.h"

#include "app/Log.h"
#include "platform/Fsound.h"
#include "platform/Platform.h"

namespace nv {
namespace {
// The trailing space separates the name from the result logged after it. Codes other than 1 to 3,
// such as the -1 of a missing token, give an empty name.
const char* outputName(int output) {
    switch (output) {
    case 1: return "Windows Multimedia Waveout ";
    case 2: return "Direct Sound ";
    case 3: return "A3D ";
    default: return "";
    }
}
}  // namespace

void startSound(int output, int driver, int /*mixer: no setting reaches the library*/, int mixRate,
                int channels) {
    LogWriter log;
    log.text("- initializing fmod");
    bool ok = false;
    if (FSOUND_GetVersion() < 3.3f) {
        log.text(" : wrong DLL version!\n");
    } else {
        log.text("\n    + init output ");
        log.text(outputName(output));
        if (!FSOUND_SetOutput(output)) {
            log.text("failed!\n");
        } else {
            // The name may be null, which %s must not receive.
            const char* name = FSOUND_GetDriverName(driver);
            log.write("ok!\n    + init driver %s ", name ? name : "");
            if (!FSOUND_SetDriver(driver)) {
                log.text("failed!\n");
            } else {
                log.text("ok!\n    + init mixer ");
                log.write("ok!\n    + init fsound with %d channels at %d hz ", channels, mixRate);
                if (!FSOUND_Init(mixRate, channels, 0)) {
                    FSOUND_Close();
                    log.text("failed\n");
                } else {
                    log.text(" ok!\n");
                    ok = true;
                }
            }
        }
    }
    if (!ok) {
        // The log is closed before the quit request is posted.
        log.flush();
        log.close();
        platform().postQuit(1);
    }
}

}  // namespace nv
