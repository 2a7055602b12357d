// nvpack's command line as a function, so the tool and its fuzz target run
// the same code. Messages go to the given streams; the result is the exit
// status (0 done, 1 failed, 2 usage). No exception leaves it.
//
// Extraction writes only below its target folder: names that climb out are
// refused, and no link met on the way (a folder or the file itself) is
// followed.
#pragma once

#include <cstdio>

namespace nv::nvpack {

int run(int argc, char** argv, std::FILE* out, std::FILE* err);

}  // namespace nv::nvpack
