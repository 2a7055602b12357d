#include "viewer/ViewerOptions.h"

#include "tools/ToolMain.h"

#include <cmath>
#include <cstdlib>

namespace nv {

namespace {

const char kUsage[] =
    "usage: nvview MODEL                     look at a model in a window\n"
    "       nvview MODEL --output FILE.png   render it to a file and exit\n"
    "  --size WxH            picture size (default: 800x600)\n"
    "  --azimuth DEG         camera angle around the model (default: 35)\n"
    "  --elevation DEG       camera angle above the model, -89 to 89 (default: 20)\n"
    "  --distance D          camera distance from the model's centre (default: framed)\n"
    "  --light AZ,EL         light direction in degrees (default: circling, 60,45 in a render)\n"
    "  --outlines on|off     pencil outlines (default: on)\n"
    "  --uv-scale S          stroke density: texture repeats per unit of the framed model (default: 1)\n"
    "  --turntable N         N pictures around the model: FILE is a pattern with one %03d\n"
    "                        (frames/%03d.png), or a .gif for one animated GIF\n"
    "  --help, --version\n"
    "Window: left drag orbits, wheel zooms, right or middle drag pans, F frames the model,\n"
    "R resets the view, O toggles outlines, H hides the overlay, keypad 4/6/8/2 hold and move\n"
    "the light (5 lets it circle again), a dropped file or 'r_loadmodel FILE' loads another\n"
    "model, the console and F12 as in the demonstration.\n";

bool number(const std::string& text, float& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    const float v = std::strtof(text.c_str(), &end);
    if (end != text.c_str() + text.size() || !std::isfinite(v)) return false;
    out = v;
    return true;
}

bool integer(const std::string& text, long lo, long hi, int& out) {
    if (text.empty() || text.size() > 9) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    const long v = std::strtol(text.c_str(), nullptr, 10);
    if (v < lo || v > hi) return false;
    out = static_cast<int>(v);
    return true;
}

bool endsWith(const std::string& s, const char* tail) {
    const std::string t(tail);
    if (s.size() < t.size()) return false;
    for (size_t i = 0; i < t.size(); ++i) {
        char c = s[s.size() - t.size() + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != t[i]) return false;
    }
    return true;
}

// Where the pattern's one "%0Nd" starts, and N; false when not exactly one.
bool findFrameField(const std::string& p, size_t& at, int& digits) {
    bool found = false;
    for (size_t i = 0; i < p.size(); ++i) {
        if (p[i] != '%') continue;
        if (found || i + 3 >= p.size() || p[i + 1] != '0' || p[i + 2] < '1' || p[i + 2] > '9' ||
            p[i + 3] != 'd')
            return false;
        found = true;
        at = i;
        digits = p[i + 2] - '0';
        i += 3;
    }
    return found;
}

}  // namespace

const char* viewerUsage() { return kUsage; }

bool validFramePattern(const std::string& pattern) {
    size_t at = 0;
    int digits = 0;
    return findFrameField(pattern, at, digits);
}

bool expandFramePattern(const std::string& pattern, int index, std::string& out) {
    size_t at = 0;
    int digits = 0;
    if (index < 0 || !findFrameField(pattern, at, digits)) return false;
    std::string n = std::to_string(index);
    if (n.size() < static_cast<size_t>(digits)) n.insert(0, static_cast<size_t>(digits) - n.size(), '0');
    out = pattern.substr(0, at) + n + pattern.substr(at + 4);
    return true;
}

ViewerCommand parseViewerArgs(const std::vector<std::string>& args, ViewerOptions& o, std::string& error) {
    CliArgs a(args);
    bool sizeGiven = false;
    auto fail = [&](const std::string& why) {
        error = why;
        return ViewerCommand::UsageError;
    };
    while (a.next()) {
        const std::string name = a.name();
        if (!a.isOption()) {
            if (!o.model.empty()) return fail("one model at a time ('" + name + "' is a second)");
            o.model = name;
            continue;
        }
        if (name == "--help" || name == "-h") return ViewerCommand::Help;
        if (name == "--version") return ViewerCommand::Version;
        const bool valued = name == "--output" || name == "--size" || name == "--azimuth" ||
                            name == "--elevation" || name == "--distance" || name == "--light" ||
                            name == "--outlines" || name == "--uv-scale" || name == "--turntable";
        if (!valued) return fail("unknown option '" + name + "'");
        std::string v;
        if (!a.value(v)) return fail(name + " needs a value");
        if (name == "--output") {
            if (v.empty()) return fail("--output needs a file name");
            o.output = v;
        } else if (name == "--size") {
            const size_t x = v.find('x');
            if (x == std::string::npos || !integer(v.substr(0, x), 1, 16384, o.width) ||
                !integer(v.substr(x + 1), 1, 16384, o.height))
                return fail("--size takes WIDTHxHEIGHT, each from 1 to 16384");
            sizeGiven = true;
        } else if (name == "--azimuth") {
            if (!number(v, o.azimuth)) return fail("--azimuth takes an angle in degrees");
        } else if (name == "--elevation") {
            if (!number(v, o.elevation) || o.elevation < -89.0f || o.elevation > 89.0f)
                return fail("--elevation takes an angle from -89 to 89 degrees");
        } else if (name == "--distance") {
            if (!number(v, o.distance) || !(o.distance > 0.0f)) return fail("--distance takes a positive number");
        } else if (name == "--light") {
            const size_t c = v.find(',');
            if (c == std::string::npos || !number(v.substr(0, c), o.lightAzimuth) ||
                !number(v.substr(c + 1), o.lightElevation) || o.lightElevation < -90.0f ||
                o.lightElevation > 90.0f)
                return fail("--light takes AZIMUTH,ELEVATION in degrees (elevation -90 to 90)");
            o.lightGiven = true;
        } else if (name == "--outlines") {
            if (v == "on") o.outlines = true;
            else if (v == "off") o.outlines = false;
            else return fail("--outlines takes on or off");
        } else if (name == "--uv-scale") {
            if (!number(v, o.uvScale) || !(o.uvScale > 0.0f) || o.uvScale > 1000.0f)
                return fail("--uv-scale takes a positive number (at most 1000)");
        } else if (name == "--turntable") {
            if (!integer(v, 1, 3600, o.turntable)) return fail("--turntable takes a frame count from 1 to 3600");
        }
    }
    if (o.model.empty()) return fail("no model given");
    if (o.output.empty()) {
        if (o.turntable || sizeGiven) return fail("--turntable and --size need --output");
        return ViewerCommand::Run;
    }
    o.gif = endsWith(o.output, ".gif");
    if (o.gif) {
        if (!o.turntable) o.turntable = 36;
    } else if (o.turntable) {
        if (!validFramePattern(o.output))
            return fail("--turntable needs an output pattern with exactly one %0Nd (frames/%03d.png) or a .gif");
    }
    return ViewerCommand::Run;
}

}  // namespace nv
