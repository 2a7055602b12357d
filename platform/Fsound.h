#pragma once
// The six calls of the FMOD 3 sound interface that the program makes. The
// product links an implementation over SDL2 audio (FsoundSdl.cpp); unit tests
// link a scripted one. Output values follow FMOD 3: 0 no sound, 1 wave-out,
// 2 DirectSound, 3 A3D, 4 OSS, 5 ESD, 6 ALSA.

float FSOUND_GetVersion();
signed char FSOUND_SetOutput(int outputType);
signed char FSOUND_SetDriver(int driver);
const char* FSOUND_GetDriverName(int id);
signed char FSOUND_Init(int mixRate, int maxSoftwareChannels, unsigned int flags);
void FSOUND_Close();
