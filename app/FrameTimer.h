#pragma once
// Wall-clock timer on the platform's high-resolution counter.
#include <cstdint>

namespace nv {

class FrameTimer {
public:
    FrameTimer();
    // last = now; now = counter; delta = (now - last) / frequency; total += delta.
    void tick();
    // The next tick measures from counter value 0 (a delta far above one second).
    void reset();

    double delta() const { return delta_; }
    double total() const { return total_; }

private:
    int64_t last_ = 0;
    int64_t now_ = 0;
    int64_t frequency_ = 0;
    double delta_ = 0.0;
    double total_ = 0.0;
};

}  // namespace nv
