// nvpack: builds and reads the engine's RAR 2.x data archives.
#include "tools/nvpack/NvpackCli.h"

int main(int argc, char** argv) { return nv::nvpack::run(argc, argv, stdout, stderr); }
