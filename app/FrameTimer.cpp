/*
 * Turns counter readings into seconds: the constructor takes the first reading, so the first tick
 * measures from construction, and total sums the deltas.
 */
#include "app/FrameTimer.h"

#include "platform/Platform.h"

namespace nv {

FrameTimer::FrameTimer() {
    frequency_ = platform().counterFrequency();
    now_ = platform().counter();
    last_ = now_;
}

void FrameTimer::tick() {
    last_ = now_;
    now_ = platform().counter();
    delta_ = static_cast<double>(now_ - last_) / static_cast<double>(frequency_);
    total_ += delta_;
}

void FrameTimer::reset() {
    last_ = 0;
    now_ = 0;
    delta_ = 0.0;
    total_ = 0.0;
}

}  // namespace nv
