#include "platform/Path.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

namespace nv {
namespace {

TEST(DataDirectory, InstalledShareFolderOrTheProgramsOwn) {
    TempDir dir;
    dir.write("prefix/bin/nvview", "");
    dir.write("prefix/share/nivora2/ini/nivora2.ini", "");
    dir.write("bare/bin/nvview", "");  // a bin folder with no share beside it
    dir.write("build/run/nivora2", "");
    const std::string p = dir.path();
    EXPECT_EQ(dataDirectoryBeside(p + "/prefix/bin/nvview"), p + "/prefix/share/nivora2");
    EXPECT_EQ(dataDirectoryBeside(p + "/bare/bin/nvview"), p + "/bare/bin");
    EXPECT_EQ(dataDirectoryBeside(p + "/build/run/nivora2"), p + "/build/run");
    EXPECT_EQ(dataDirectoryBeside("/nivora2"), "/");
    EXPECT_EQ(dataDirectoryBeside("nivora2"), ".");
}

}  // namespace
}  // namespace nv
