#include "platform/sdl/SdlPlatform.h"

#include "platform/Path.h"
#include "platform/RegularFile.h"
#include "platform/VirtualKeys.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>

namespace nv {
namespace {
constexpr uint64_t kMaxBmpFileSize = 256u << 20;
}  // namespace

int translateKey(SDL_Scancode sc, SDL_Keycode kc) {
    // Letters follow the layout, so a user gets the letter printed on the key.
    if (kc >= SDLK_a && kc <= SDLK_z) return 'A' + static_cast<int>(kc - SDLK_a);
    // The digit row goes by position: the console decodes the French row itself.
    if (sc >= SDL_SCANCODE_1 && sc <= SDL_SCANCODE_9) return '1' + static_cast<int>(sc - SDL_SCANCODE_1);
    if (sc >= SDL_SCANCODE_F1 && sc <= SDL_SCANCODE_F12)
        return vk::F1 + static_cast<int>(sc - SDL_SCANCODE_F1);
    if (sc >= SDL_SCANCODE_KP_1 && sc <= SDL_SCANCODE_KP_9)
        return vk::Numpad1 + static_cast<int>(sc - SDL_SCANCODE_KP_1);
    switch (sc) {
    case SDL_SCANCODE_0: return '0';
    case SDL_SCANCODE_KP_0: return vk::Numpad0;
    case SDL_SCANCODE_GRAVE: return vk::Oem7;
    case SDL_SCANCODE_MINUS: return vk::Oem4;
    case SDL_SCANCODE_EQUALS: return vk::OemPlus;
    case SDL_SCANCODE_KP_PLUS: return vk::Add;
    case SDL_SCANCODE_KP_MINUS: return vk::Subtract;
    case SDL_SCANCODE_KP_MULTIPLY: return vk::Multiply;
    case SDL_SCANCODE_KP_DIVIDE: return vk::Divide;
    case SDL_SCANCODE_KP_PERIOD: return vk::Decimal;
    case SDL_SCANCODE_LSHIFT:
    case SDL_SCANCODE_RSHIFT: return vk::Shift;
    case SDL_SCANCODE_LCTRL:
    case SDL_SCANCODE_RCTRL: return vk::Control;
    case SDL_SCANCODE_LALT:
    case SDL_SCANCODE_RALT: return vk::Menu;
    case SDL_SCANCODE_RETURN:
    case SDL_SCANCODE_KP_ENTER: return vk::Return;
    case SDL_SCANCODE_BACKSPACE: return vk::Back;
    case SDL_SCANCODE_TAB: return vk::Tab;
    case SDL_SCANCODE_SPACE: return vk::Space;
    case SDL_SCANCODE_ESCAPE: return vk::Escape;
    case SDL_SCANCODE_LEFT: return vk::Left;
    case SDL_SCANCODE_UP: return vk::Up;
    case SDL_SCANCODE_RIGHT: return vk::Right;
    case SDL_SCANCODE_DOWN: return vk::Down;
    case SDL_SCANCODE_PAGEUP: return vk::Prior;
    case SDL_SCANCODE_PAGEDOWN: return vk::Next;
    case SDL_SCANCODE_HOME: return vk::Home;
    case SDL_SCANCODE_END: return vk::End;
    case SDL_SCANCODE_INSERT: return vk::Insert;
    case SDL_SCANCODE_DELETE: return vk::Delete;
    default: return 0;
    }
}

bool isSystemKey(int code, Uint16 mod) {
    const bool alt = (mod & KMOD_ALT) != 0 || code == vk::Menu;
    const bool control = (mod & KMOD_CTRL) != 0 || code == vk::Control;
    return code == vk::F10 || (alt && !control);
}

SdlPlatform::SdlPlatform(bool loadGlAhead) {
    SDL_SetMainReady();
    // The signals are ours (EndWatch): SDL's handlers would only queue a quit
    // that nothing takes while a box is shown. Blocked here, read from the
    // display's connection on (openDisplay, registerWindowClass, a box).
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    endWatch_.start();
    // After the signals are blocked, so that its thread keeps them blocked too.
    if (loadGlAhead) glWarmup_.start();
    SDL_Init(0);
    quitEvent_ = SDL_RegisterEvents(1);
}

SdlPlatform::~SdlPlatform() { shutdown(); }

void SdlPlatform::shutdown() {
    // Before SDL closes the display: its socket is no longer watched.
    endWatch_.stop();
    glWarmup_.finish();
    loader_.forget();
    if (parked_) SDL_GL_DeleteContext(parked_);
    parked_ = nullptr;
    if (context_) SDL_GL_DeleteContext(context_);
    context_ = nullptr;
    if (window_) SDL_DestroyWindow(window_);
    window_ = nullptr;
    if (parkedWindow_) SDL_DestroyWindow(parkedWindow_);
    parkedWindow_ = nullptr;
    SDL_Quit();
}

void SdlPlatform::setHeadless(bool headless) { headless_ = headless; }

bool SdlPlatform::openDisplay() {
    if (!headless_ && !videoUp_) glWarmup_.start();
    const bool up = connectVideo();
    endWatch_.startReading();
    return up;
}

bool SdlPlatform::registerWindowClass() {
    const bool up = connectVideo();
    endWatch_.startReading();
    if (!up) return false;
    SDL_DisableScreenSaver();
    return true;
}

bool SdlPlatform::connectVideo() {
    if (!videoUp_) {
        // Offscreen first; where SDL lacks it, its usual choice, still hidden.
        bool up = false;
        if (headless_) {
            SDL_SetHint(SDL_HINT_VIDEODRIVER, "offscreen");
            up = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
            SDL_SetHint(SDL_HINT_VIDEODRIVER, nullptr);
        }
        // A display connection refused once on a busy X server is taken at
        // the next try: a few tries, a tenth of a second apart, before giving
        // up; one more when they have all been made already (openDisplay).
        const int tries = videoRefused_ ? 1 : 5;
        for (int t = 0; !up && t < tries; ++t) {
            if (t > 0) SDL_Delay(100);
            up = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
        }
        if (!up) {
            // The box and the log say only that it failed: SDL's reason goes to stderr, once.
            if (!videoRefused_) std::fprintf(stderr, "SDL video could not start: %s\n", SDL_GetError());
            videoRefused_ = true;
            return false;
        }
        videoUp_ = true;
    }
    return true;
}

bool SdlPlatform::unregisterWindowClass() { return true; }

bool SdlPlatform::setFullscreenMode(int width, int height, int bits) {
    SDL_DisplayMode want{};
    want.w = width;
    want.h = height;
    want.format = bits <= 16 ? SDL_PIXELFORMAT_RGB565 : SDL_PIXELFORMAT_RGB888;
    if (!SDL_GetClosestDisplayMode(0, &want, &mode_)) return false;
    // The closest mode may be another size; that is a refusal, so the user
    // is asked whether to go on in a window of the size asked.
    if (mode_.w != width || mode_.h != height) return false;
    fullscreen_ = true;
    return true;
}

void SdlPlatform::restoreDisplayMode() {
    if (window_ && fullscreen_) SDL_SetWindowFullscreen(window_, 0);
    fullscreen_ = false;
}

bool SdlPlatform::createWindow(const char* title, int width, int height, bool borderless,
                               const PixelFormat& f) {
    attributesOk_ = SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1) == 0 &&
                    SDL_GL_SetAttribute(SDL_GL_BUFFER_SIZE, f.colourBits) == 0 &&
                    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, f.depthBits) == 0 &&
                    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, f.stencilBits) == 0 &&
                    SDL_GL_SetAttribute(SDL_GL_ACCELERATED_VISUAL, 1) == 0;
    if (parkedWindow_) {
        // A mode switch: the same window, so the parked context stays valid on it.
        window_ = parkedWindow_;
        parkedWindow_ = nullptr;
        SDL_SetWindowTitle(window_, title ? title : "");
        SDL_SetWindowFullscreen(window_, 0);
        SDL_SetWindowBordered(window_, borderless ? SDL_FALSE : SDL_TRUE);
        SDL_SetWindowSize(window_, width, height);
        SDL_SetWindowPosition(window_, 0, 0);
        if (borderless && fullscreen_) {
            SDL_SetWindowDisplayMode(window_, &mode_);
            SDL_SetWindowFullscreen(window_, SDL_WINDOW_FULLSCREEN);
        }
        return true;
    }
    Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN;
    if (borderless && fullscreen_) flags |= SDL_WINDOW_FULLSCREEN;
    else if (borderless) flags |= SDL_WINDOW_BORDERLESS;
    else flags |= SDL_WINDOW_RESIZABLE;
    window_ = SDL_CreateWindow(title ? title : "", 0, 0, width, height, flags);
    if (!window_) return false;
    endWatch_.watchWindowDisplay(window_);
    if (flags & SDL_WINDOW_FULLSCREEN) SDL_SetWindowDisplayMode(window_, &mode_);
    return true;
}

bool SdlPlatform::choosePixelFormat(const PixelFormat&) { return attributesOk_; }

bool SdlPlatform::createContext() {
    if (parked_) {
        context_ = parked_;
        parked_ = nullptr;
        return true;
    }
    context_ = window_ ? SDL_GL_CreateContext(window_) : nullptr;
    // SDL's context holds the driver now; the program may fork from here on.
    glWarmup_.join();
    if (context_ && !headless_) loader_.capture(window_, context_);
    return context_ != nullptr;
}

bool SdlPlatform::makeCurrent() {
    return window_ && context_ && SDL_GL_MakeCurrent(window_, context_) == 0;
}

void SdlPlatform::showWindow() {
    if (!window_ || headless_) return;
    SDL_ShowWindow(window_);
    SDL_RaiseWindow(window_);
}

bool SdlPlatform::releaseCurrent() { return SDL_GL_MakeCurrent(window_, nullptr) == 0; }

bool SdlPlatform::deleteContext() {
    loader_.forget();
    // Parked, not deleted: a rebuilt window takes it back with all GL objects.
    if (parked_) SDL_GL_DeleteContext(parked_);
    parked_ = context_;
    context_ = nullptr;
    return true;
}

bool SdlPlatform::beginLoaderContext() { return loader_.begin(); }

void SdlPlatform::endLoaderContext() { loader_.end(); }

bool SdlPlatform::destroyWindow() {
    loader_.forget();
    // Hidden and kept with the parked context; shutdown() destroys it.
    if (window_) {
        SDL_HideWindow(window_);
        if (parkedWindow_) SDL_DestroyWindow(parkedWindow_);
        parkedWindow_ = window_;
    }
    window_ = nullptr;
    return true;
}

void SdlPlatform::swapBuffers() {
    if (window_) SDL_GL_SwapWindow(window_);
    // The frame has seen the keys: their held releases come before any new event.
    dueReleases_.insert(dueReleases_.end(), heldReleases_.begin(), heldReleases_.end());
    heldReleases_.clear();
    std::fill(std::begin(downSinceSwap_), std::end(downSinceSwap_), false);
}

void SdlPlatform::showCursor(bool visible) { SDL_ShowCursor(visible ? SDL_ENABLE : SDL_DISABLE); }
void SdlPlatform::setCursorPos(int x, int y) { SDL_WarpMouseGlobal(x, y); }
void SdlPlatform::getCursorPos(int& x, int& y) { SDL_GetGlobalMouseState(&x, &y); }

MessageAnswer SdlPlatform::messageBox(const char* text, const char* caption, MessageIcon icon,
                                      MessageButtons buttons) {
    glWarmup_.join();
    SDL_MessageBoxButtonData ok[] = {
        {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT | SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 0, "OK"}};
    SDL_MessageBoxButtonData yesNo[] = {{SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, 1, "Yes"},
                                        {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 2, "No"}};
    SDL_MessageBoxData data{};
    switch (icon) {
    case MessageIcon::Exclamation: data.flags = SDL_MESSAGEBOX_WARNING; break;
    case MessageIcon::Stop: data.flags = SDL_MESSAGEBOX_ERROR; break;
    case MessageIcon::Information: data.flags = SDL_MESSAGEBOX_INFORMATION; break;
    case MessageIcon::None: data.flags = 0; break;
    }
    data.title = caption ? caption : "";
    data.message = text ? text : "";
    if (buttons == MessageButtons::YesNo) {
        data.numbuttons = 2;
        data.buttons = yesNo;
    } else {
        data.numbuttons = 1;
        data.buttons = ok;
    }
    int pressed = -1;
    endWatch_.startReading();  // a signal meanwhile must reach the box
    // Asked to quit: no box any more, the answer that goes on the shortest way.
    if (endWatch_.quitSignal() != 0) return buttons == MessageButtons::YesNo ? MessageAnswer::No : MessageAnswer::Ok;
    endWatch_.boxShown(true);
    const int shown = SDL_ShowMessageBox(&data, &pressed);
    endWatch_.boxShown(false);
    if (shown != 0) {
        std::fprintf(stderr, "%s: %s\n", data.title, data.message);
        return buttons == MessageButtons::YesNo ? MessageAnswer::No : MessageAnswer::Ok;
    }
    if (buttons == MessageButtons::YesNo) return pressed == 1 ? MessageAnswer::Yes : MessageAnswer::No;
    return MessageAnswer::Ok;
}

bool SdlPlatform::pollEvent(PlatformEvent& out) {
    if (endWatch_.takeQuitRequest()) {
        out = PlatformEvent();
        out.type = PlatformEvent::Type::Quit;
        return true;
    }
    if (!dueReleases_.empty()) {
        out = dueReleases_.front();
        dueReleases_.erase(dueReleases_.begin());
        return true;
    }
    for (;;) {
        if (!nextEvent(out)) return false;
        if (out.type != PlatformEvent::Type::KeyDown && out.type != PlatformEvent::Type::KeyUp) return true;
        const int key = out.code & 255;
        if (out.type == PlatformEvent::Type::KeyDown) {
            // Down again: a release held for it is void.
            downSinceSwap_[key] = true;
            heldReleases_.erase(std::remove_if(heldReleases_.begin(), heldReleases_.end(),
                                               [key](const PlatformEvent& r) { return (r.code & 255) == key; }),
                                heldReleases_.end());
            return true;
        }
        if (!downSinceSwap_[key]) return true;
        heldReleases_.push_back(out);
    }
}

bool SdlPlatform::nextEvent(PlatformEvent& out) {
    SDL_Event e;
    if (!SDL_PollEvent(&e)) return false;
    out = PlatformEvent();
    if (e.type == quitEvent_) {
        out.type = PlatformEvent::Type::Quit;
        out.code = e.user.code;
        return true;
    }
    switch (e.type) {
    case SDL_QUIT: out.type = PlatformEvent::Type::Close; break;
    case SDL_WINDOWEVENT:
        switch (e.window.event) {
        case SDL_WINDOWEVENT_CLOSE: out.type = PlatformEvent::Type::Close; break;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
        case SDL_WINDOWEVENT_RESTORED:
            out.type = PlatformEvent::Type::Activate;
            out.active = true;
            break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
            out.type = PlatformEvent::Type::Activate;
            out.active = false;
            break;
        case SDL_WINDOWEVENT_MINIMIZED:
            out.type = PlatformEvent::Type::Activate;
            out.minimised = true;
            break;
        case SDL_WINDOWEVENT_SIZE_CHANGED:
        case SDL_WINDOWEVENT_RESIZED:
            out.type = PlatformEvent::Type::Resize;
            if (window_) SDL_GL_GetDrawableSize(window_, &out.width, &out.height);
            break;
        default: break;
        }
        break;
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
        const int code = translateKey(e.key.keysym.scancode, e.key.keysym.sym);
        if (code == 0) break;
        out.type = e.type == SDL_KEYDOWN ? PlatformEvent::Type::KeyDown : PlatformEvent::Type::KeyUp;
        out.code = code;
        out.systemKey = isSystemKey(code, e.key.keysym.mod);
        break;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        out.type = e.type == SDL_MOUSEBUTTONDOWN ? PlatformEvent::Type::MouseDown : PlatformEvent::Type::MouseUp;
        out.code = e.button.button == SDL_BUTTON_LEFT     ? PlatformEvent::Left
                   : e.button.button == SDL_BUTTON_MIDDLE ? PlatformEvent::Middle
                   : e.button.button == SDL_BUTTON_RIGHT  ? PlatformEvent::Right
                                                          : 0;
        out.x = e.button.x;
        out.y = e.button.y;
        break;
    case SDL_MOUSEMOTION:
        out.type = PlatformEvent::Type::MouseMove;
        out.x = e.motion.x;
        out.y = e.motion.y;
        break;
    case SDL_MOUSEWHEEL:
        out.type = PlatformEvent::Type::Wheel;
        out.x = e.wheel.x;
        out.y = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y;
        break;
    case SDL_DROPFILE:
        if (e.drop.file) {
            out.type = PlatformEvent::Type::Drop;
            out.path = e.drop.file;
            SDL_free(e.drop.file);
        }
        break;
    default: break;
    }
    return true;
}

void SdlPlatform::postQuit(int exitCode) {
    SDL_Event e{};
    e.type = quitEvent_;
    e.user.code = exitCode;
    SDL_PushEvent(&e);
}

UtcTime SdlPlatform::utcNow() {
    std::time_t now = std::time(nullptr);
    std::tm t{};
    gmtime_r(&now, &t);
    return UtcTime{t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec};
}

int64_t SdlPlatform::secondsSinceEpoch() { return static_cast<int64_t>(std::time(nullptr)); }
int64_t SdlPlatform::counter() { return static_cast<int64_t>(SDL_GetPerformanceCounter()); }
int64_t SdlPlatform::counterFrequency() { return static_cast<int64_t>(SDL_GetPerformanceFrequency()); }

// Like a debugger channel: the text as given, line ends included by the caller.
void SdlPlatform::debugOutput(const char* text) {
    if (!headless_) std::fputs(text ? text : "", stderr);
}

std::string SdlPlatform::currentDirectory() {
    char buf[4096];
    return ::getcwd(buf, sizeof buf) ? std::string(buf) : std::string(".");
}

std::string SdlPlatform::dataDirectory() {
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return currentDirectory();
    buf[n] = '\0';
    return dataDirectoryBeside(buf);
}

void* SdlPlatform::getProcAddress(const char* name) {
    return name ? SDL_GL_GetProcAddress(name) : nullptr;
}

bool SdlPlatform::loadBmp(const char* path, int& width, int& height, std::vector<uint8_t>& rgb) {
    // Read by us, not by SDL: only a regular file, never blocking, bounded.
    std::string bytes;
    if (!readRegularFile(resolvePath(path), kMaxBmpFileSize, bytes, nullptr) || bytes.empty())
        return false;
    SDL_RWops* rw = SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size()));
    SDL_Surface* raw = rw ? SDL_LoadBMP_RW(rw, 1) : nullptr;
    if (!raw) return false;
    SDL_Surface* s = SDL_ConvertSurfaceFormat(raw, SDL_PIXELFORMAT_RGB24, 0);
    SDL_FreeSurface(raw);
    if (!s) return false;
    width = s->w;
    height = s->h;
    size_t row = static_cast<size_t>(s->w) * 3;
    rgb.resize(row * static_cast<size_t>(s->h));
    SDL_LockSurface(s);
    // SDL hands rows top-down; the loader's users expect the BMP's bottom-up order.
    for (int y = 0; y < s->h; ++y)
        std::memcpy(&rgb[row * static_cast<size_t>(s->h - 1 - y)],
                    static_cast<const uint8_t*>(s->pixels) +
                        static_cast<size_t>(y) * static_cast<size_t>(s->pitch),
                    row);
    SDL_UnlockSurface(s);
    SDL_FreeSurface(s);
    return true;
}

}  // namespace nv
