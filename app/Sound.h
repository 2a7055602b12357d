#pragma once
// Starting the sound library: output, driver and mixer from the configuration,
// each step recorded in the log. It plays nothing. A failure posts the quit
// request with code 1; start-up goes on regardless.

namespace nv {

void startSound(int output, int driver, int mixer, int mixRate, int channels);

}  // namespace nv
