// The FMOD 3 start-up calls over SDL2 audio. The program plays nothing: an
// opened device is fed silence until it is closed.
#include "platform/Fsound.h"

#include <SDL.h>

#include <cstring>

namespace {
bool g_audioUp = false;
SDL_AudioDeviceID g_device = 0;
int g_driver = 0;
char g_driverName[256];

void silence(void*, Uint8* stream, int len) { std::memset(stream, 0, static_cast<size_t>(len)); }

// SDL's audio driver for an FMOD output value; false when there is none.
bool driverFor(int output, const char*& name) {
    switch (output) {
    case 0: name = "dummy"; return true;
    case 1:
    case 2:
    case 3: name = nullptr; return true;
    case 4: name = "dsp"; return true;
    case 6: name = "alsa"; return true;
    default: return false;
    }
}

void closeAudio() {
    if (g_device) SDL_CloseAudioDevice(g_device);
    g_device = 0;
    if (g_audioUp) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    g_audioUp = false;
}
}  // namespace

float FSOUND_GetVersion() { return 3.75f; }

signed char FSOUND_SetOutput(int outputType) {
    const char* name = nullptr;
    if (!driverFor(outputType, name)) return 0;
    closeAudio();
    SDL_SetHint(SDL_HINT_AUDIODRIVER, name ? name : "");
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return 0;
    g_audioUp = true;
    return 1;
}

const char* FSOUND_GetDriverName(int id) {
    g_driverName[0] = '\0';
    if (!g_audioUp || id < 0) return g_driverName;
    const char* name = id < SDL_GetNumAudioDevices(0) ? SDL_GetAudioDeviceName(id, 0) : nullptr;
    if (!name && id == 0) name = SDL_GetCurrentAudioDriver();
    if (name) {
        std::strncpy(g_driverName, name, sizeof g_driverName - 1);
        g_driverName[sizeof g_driverName - 1] = '\0';
    }
    return g_driverName;
}

signed char FSOUND_SetDriver(int driver) {
    if (!g_audioUp || driver < 0) return 0;
    // 0 is the output's default device; any other index must name a device.
    if (driver > 0 && driver >= SDL_GetNumAudioDevices(0)) return 0;
    g_driver = driver;
    return 1;
}

signed char FSOUND_Init(int mixRate, int /*maxSoftwareChannels*/, unsigned int /*flags*/) {
    if (!g_audioUp || g_device) return 0;
    SDL_AudioSpec want{}, have{};
    want.freq = mixRate;
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = 1024;
    want.callback = silence;
    const char* device = g_driver > 0 ? SDL_GetAudioDeviceName(g_driver, 0) : nullptr;
    g_device = SDL_OpenAudioDevice(device, 0, &want, &have, 0);
    if (!g_device) return 0;
    SDL_PauseAudioDevice(g_device, 0);
    return 1;
}

void FSOUND_Close() { closeAudio(); }
