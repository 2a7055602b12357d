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
    if (sameWord(text, "strokes")) {
        out = LevelRule::Strokes;
        return true;
    }
    return false;
}

const char* levelRuleName(LevelRule rule) {
    switch (rule) {
    case LevelRule::Thinned: return "thinned";
    case LevelRule::ToneMatched: return "tone";
    case LevelRule::Filtered: return "filtered";
    case LevelRule::Strokes: return "strokes";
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
        const bool grey = (size >> L) <= kGreyUpTo;
        // The strokes rule's plan is the filtered one; the build then
        // thresholds its averages (HatchLevels.cpp).
        const bool averaged = rule == LevelRule::Filtered || rule == LevelRule::Strokes;
        if (!grey && (rule == LevelRule::ToneMatched || L == 0)) {
            ToneMatcher matcher(d, depth);
            matcher.advance(coverage[L].data(), depth);
            slices = matcher.slices();
            continue;
        }
        for (uint32_t j = d; j-- > 0;) {
            SliceSource& s = slices[j];
            const float tone = 1.0f - (float(j) + 0.5f) / float(d);
            if (j == d - 1 && d > 1) {
                s.kind = SliceSource::Kind::Paper;
            } else if (averaged && L > 0) {
                s.kind = SliceSource::Kind::Filtered;
            } else {
                s.kind = SliceSource::Kind::Grey;
                s.grey = static_cast<uint8_t>(std::lround(255.0f * (1.0f - tone)));
            }
        }
    }
    return plan;
}

ToneMatcher::ToneMatcher(uint32_t slices, uint32_t depth)
    : slices_(slices), depth_(depth), next_(slices), lighter_(depth - 1) {
    if (slices > 1) slices_[--next_].kind = SliceSource::Kind::Paper;  // by choice, no lone stroke
}

uint32_t ToneMatcher::advance(const float* cov, uint32_t known) {
    const uint32_t d = static_cast<uint32_t>(slices_.size());
    const uint32_t lowest = depth_ - known;  // the darkest canvas known
    while (next_ > 0 && known > 0) {
        const uint32_t j = next_ - 1;
        const float tone = 1.0f - (float(j) + 0.5f) / float(d);
        if (!searching_) {
            searching_ = true;
            best_ = at_ = lighter_;
            bestGap_ = std::fabs(cov[lighter_] - tone);
        }
        // Nearest coverage among the canvases no lighter than the last pick;
        // the darkest of equals, so picks only move darker.
        bool ruledOut = false;
        while (at_ > 0 && !ruledOut) {
            if (at_ - 1 < lowest) return next_;  // the next canvas is not drawn yet
            const uint32_t c = --at_;
            const float gap = std::fabs(cov[c] - tone);
            if (gap <= bestGap_) {
                best_ = c;
                bestGap_ = gap;
            } else if (cov[c] > tone) {
                ruledOut = true;  // darker ones only move further off
            }
        }
        slices_[j].canvas = lighter_ = best_;
        searching_ = false;
        next_ = j;
    }
    return next_;
}

}  // namespace nv
