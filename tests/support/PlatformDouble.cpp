#include "tests/support/PlatformDouble.h"

#include "tests/support/GlRecorder.h"

#include <chrono>

namespace nv {

PlatformDouble::PlatformDouble() {
    procLookup = [](const char* name) { return glrec::procAddress(name); };
}

PlatformDouble::~PlatformDouble() {
    if (installed_ && platformPointer() == this) setPlatform(nullptr);
}

void PlatformDouble::install() {
    setPlatform(this);
    installed_ = true;
}

bool PlatformDouble::step(const char* name) {
    steps.emplace_back(name);
    return failing.count(name) == 0;
}

bool PlatformDouble::createWindow(const char*, int w, int h, bool noBorder, const PixelFormat&) {
    windowWidth = w;
    windowHeight = h;
    borderless = noBorder;
    return step("createWindow");
}

MessageAnswer PlatformDouble::messageBox(const char* text, const char* caption, MessageIcon icon,
                                         MessageButtons buttons) {
    boxes.push_back({text ? text : "", caption ? caption : "", icon, buttons});
    if (!answers.empty()) {
        MessageAnswer a = answers.front();
        answers.pop_front();
        return a;
    }
    return buttons == MessageButtons::YesNo ? MessageAnswer::Yes : MessageAnswer::Ok;
}

bool PlatformDouble::pollEvent(PlatformEvent& event) {
    if (events.empty()) return false;
    event = events.front();
    events.pop_front();
    return true;
}

void PlatformDouble::postQuit(int exitCode) {
    PlatformEvent e;
    e.type = PlatformEvent::Type::Quit;
    e.code = exitCode;
    events.push_back(e);
}

bool PlatformDouble::beginLoaderContext() { return offerLoaderContext; }

void PlatformDouble::endLoaderContext() {
    std::lock_guard<std::mutex> lock(loaderMutex_);
    ++loadersEnded_;
    loaderEnded_.notify_all();
}

bool PlatformDouble::waitLoaderEnded(double seconds) {
    std::unique_lock<std::mutex> lock(loaderMutex_);
    return loaderEnded_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return loadersEnded_ > 0; });
}

int PlatformDouble::loaderContextsEnded() const {
    std::lock_guard<std::mutex> lock(loaderMutex_);
    return loadersEnded_;
}

void* PlatformDouble::getProcAddress(const char* name) {
    procRequests.emplace_back(name ? name : "");
    return procLookup ? procLookup(name) : nullptr;
}

bool PlatformDouble::loadBmp(const char* path, int& width, int& height, std::vector<uint8_t>& rgb) {
    auto it = bmps.find(path ? path : "");
    if (it == bmps.end()) return false;
    width = bmpWidth[it->first];
    height = bmpHeight[it->first];
    rgb = it->second.second;
    return true;
}

}  // namespace nv
