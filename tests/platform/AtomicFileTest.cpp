#include "platform/AtomicFile.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>

namespace nv {
namespace {

std::set<std::string> names(const std::string& folder) {
    std::set<std::string> out;
    DIR* d = ::opendir(folder.c_str());
    while (dirent* e = d ? ::readdir(d) : nullptr)
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) out.insert(e->d_name);
    if (d) ::closedir(d);
    return out;
}

// A disk that takes 10 bytes and then is full.
size_t g_taken = 0;
ssize_t fullAfterTen(int fd, const void* data, size_t size) {
    if (g_taken >= 10) {
        errno = ENOSPC;
        return -1;
    }
    const size_t n = std::min(size, 10 - g_taken);
    g_taken += n;
    return ::write(fd, data, n);
}

TEST(AtomicFile, ReplacesWholeAndKeepsThePermissions) {
    TempDir dir;
    dir.write("out.bin", "old");
    ASSERT_EQ(::chmod("out.bin", 0600), 0);
    std::string why;
    ASSERT_TRUE(writeFileAtomically("out.bin", "new contents", 12, &why)) << why;
    EXPECT_EQ(dir.read("out.bin"), "new contents");
    struct stat st;
    ASSERT_EQ(::stat("out.bin", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(names("."), std::set<std::string>{"out.bin"});
}

// A full disk part-way through: the earlier file survives untouched, the
// temporary file is gone, and the reason is the system's own words.
TEST(AtomicFile, AFullDiskLeavesTheEarlierFile) {
    for (bool existed : {true, false}) {
        SCOPED_TRACE(existed ? "replacing" : "new file");
        TempDir dir;
        if (existed) dir.write("scene.vxm", "earlier good file");
        g_taken = 0;
        AtomicFile f(fullAfterTen);
        ASSERT_TRUE(f.begin("scene.vxm"));
        EXPECT_TRUE(f.write("0123456", 7));
        EXPECT_FALSE(f.write("789abcdef", 9));
        EXPECT_FALSE(f.commit());
        EXPECT_EQ(f.problem(), std::strerror(ENOSPC));
        EXPECT_FALSE(f.inTheWay());
        if (existed) {
            EXPECT_EQ(dir.read("scene.vxm"), "earlier good file");
            EXPECT_EQ(names("."), std::set<std::string>{"scene.vxm"});
        } else {
            EXPECT_TRUE(names(".").empty());
        }
    }
}

TEST(AtomicFile, UncommittedWorkIsRemoved) {
    TempDir dir;
    {
        AtomicFile f;
        ASSERT_TRUE(f.begin("a.txt"));
        ASSERT_TRUE(f.write("x", 1));
    }
    EXPECT_TRUE(names(".").empty());
}

// What stands in the way is never replaced: a folder, a FIFO, a device
// behind a link; the folder form does not even follow a link to a file.
TEST(AtomicFile, RefusesWhatIsNotARegularFile) {
    TempDir dir;
    ASSERT_EQ(::mkdir("folder", 0700), 0);
    ASSERT_EQ(::mkfifo("fifo", 0600), 0);
    ASSERT_EQ(::symlink("/dev/null", "device"), 0);
    for (const char* name : {"folder", "fifo", "device"}) {
        AtomicFile f;
        EXPECT_FALSE(f.begin(name)) << name;
        EXPECT_TRUE(f.inTheWay()) << name;
        EXPECT_EQ(f.problem(), "not a regular file") << name;
    }
    dir.write("real.txt", "old");
    ASSERT_EQ(::symlink("real.txt", "link"), 0);
    EXPECT_TRUE(writeFileAtomically("link", "new", 3, nullptr));
    EXPECT_EQ(dir.read("real.txt"), "new");  // through the link, which stays a link

    const int folder = ::open(".", O_RDONLY | O_DIRECTORY);
    AtomicFile at;
    EXPECT_FALSE(at.beginAt(folder, "link"));
    EXPECT_EQ(at.problem(), "a link is in the way");
    EXPECT_FALSE(at.beginAt(folder, "../escape"));
    ::close(folder);
    EXPECT_EQ(names("."), (std::set<std::string>{"device", "fifo", "folder", "link", "real.txt"}));
}

TEST(AtomicFile, NoReplaceKeepsAnExistingFile) {
    TempDir dir;
    dir.write("shot.png", "first");
    std::string why;
    EXPECT_FALSE(writeFileAtomically("shot.png", "second", 6, &why, true));
    EXPECT_EQ(why, std::strerror(EEXIST));
    EXPECT_EQ(dir.read("shot.png"), "first");
    EXPECT_TRUE(writeFileAtomically("other.png", "second", 6, &why, true));
    EXPECT_EQ(names("."), (std::set<std::string>{"other.png", "shot.png"}));
}

TEST(AtomicFile, AMissingFolderIsNamedAsSuch) {
    TempDir dir;
    std::string why;
    EXPECT_FALSE(writeFileAtomically("no/such/out.bin", "x", 1, &why));
    EXPECT_EQ(why, std::strerror(ENOENT));
}

}  // namespace
}  // namespace nv
