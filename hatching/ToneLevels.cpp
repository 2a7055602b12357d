#include "hatching/ToneLevels.h"

#include "hatching/Canvas.h"

#include <cctype>
#include <cmath>
#include <cstring>

namespace nv {

namespace {

// Levels at most this wide are flat greys under the tone-matched rule.
constexpr uint32_t kGreyUpTo = 2;

bool sameWord(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b)
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b)))
            return false;
    return *a == *b;
}

}  // namespace

bool parseLevelRule(const char* text, LevelRule& out) {
    if (!text) return false;
    if (sameWord(text, "thinned")) {
        out = LevelRule::Thinned;
        return true;
    }
    if (sameWord(text, "tone")) {
        out = LevelRule::ToneMatched;
        return true;
    }
    if (sameWord(text, "filtered")) {
        out = LevelRule::Filtered;
        return true;
    }
    return false;
}

const char* levelRuleName(LevelRule rule) {
    switch (rule) {
    case LevelRule::Thinned: return "thinned";
    case LevelRule::ToneMatched: return "tone";
    case LevelRule::Filtered: return "filtered";
    }
    return "tone";
}

LevelPlan planLevels(LevelRule rule, uint32_t size, uint32_t depth,
                     const std::vector<std::vector<float>>& coverage) {
    const uint32_t levels = fullMipChain(size);
    if (depth == 0 || coverage.size() != levels) return {};
    for (const auto& row : coverage)
        if (row.size() != depth) return {};

    LevelPlan plan(levels);
    for (uint32_t L = 0; L < levels; ++L) {
        const uint32_t d = (depth >> L) ? (depth >> L) : 1;
        std::vector<SliceSource>& slices = plan[L];
        slices.resize(d);
        if (rule == LevelRule::Thinned) {
            for (uint32_t j = 0; j < d; ++j) slices[j].canvas = j == d - 1 ? depth - 1 : j << L;
            continue;
        }
        const std::vector<float>& cov = coverage[L];
        const bool grey = (size >> L) <= kGreyUpTo;
        uint32_t lighter = depth - 1;  // the canvas of the next lighter slice
        for (uint32_t j = d; j-- > 0;) {
            SliceSource& s = slices[j];
            const float tone = 1.0f - (float(j) + 0.5f) / float(d);
            if (j == d - 1 && d > 1) {
                s.kind = SliceSource::Kind::Paper;
            } else if (rule == LevelRule::Filtered && L > 0) {
                s.kind = SliceSource::Kind::Filtered;
            } else if (grey) {
                s.kind = SliceSource::Kind::Grey;
                s.grey = static_cast<uint8_t>(std::lround(255.0f * (1.0f - tone)));
            } else {
                // Nearest coverage among the canvases no lighter than the
                // last pick; the darkest of equals, so picks only move darker.
                uint32_t best = lighter;
                float bestGap = std::fabs(cov[lighter] - tone);
                for (uint32_t c = lighter; c-- > 0;) {
                    const float gap = std::fabs(cov[c] - tone);
                    if (gap <= bestGap) {
                        best = c;
                        bestGap = gap;
                    } else if (cov[c] > tone) {
                        break;  // darker ones only move further off
                    }
                }
                s.canvas = lighter = best;
            }
        }
    }
    return plan;
}

}  // namespace nv
