#pragma once
// What the entry point drives: the application object (the engine, really
// the demonstration) with its two per-run operations.

namespace nv {

class Application {
public:
    virtual ~Application() = default;
    // false: the data failed to load.
    virtual bool init() = 0;
    // One frame; false asks the main loop to stop.
    virtual bool render() = 0;
};

}  // namespace nv
