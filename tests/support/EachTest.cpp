#include "tests/support/EachTest.h"

#include <vector>

namespace nvtest {
namespace {
std::vector<Reset>& resets() {
    static std::vector<Reset> r;
    return r;
}
}  // namespace

EachTestReset::EachTestReset(Reset reset) { resets().push_back(reset); }

void runEachTestResets() {
    for (Reset r : resets()) r();
}

}  // namespace nvtest
