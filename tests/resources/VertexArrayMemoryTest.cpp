/*
 * Checks VertexArrayMemory, which gets one block and hands out aligned chunks by moving a cursor
 * from base towards end. The block comes from main memory or, through the NV extension, from AGP
 * or video memory. nvAllocate and nvFree play that extension and note in globals what they were
 * asked. Log lines are read from the fake engine, message boxes from the platform double, and GL
 * calls from the recorder.
 */
#include "resources/VertexArrayMemory.h"

#include "core/GlExt.h"
#include "tests/support/FakeEngine.h"
#include "tests/support/GlRecorder.h"
#include "tests/support/PlatformDouble.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace nv {
namespace {

// The NV allocator: hands out one static block, or refuses.
alignas(64) uint8_t g_nvBlock[4096];
// When true, nvAllocate returns null, as if no such memory were left.
bool g_nvRefuses = false;
// Keeps each freed pointer in order, so freeing a block twice would show as a second entry.
std::vector<const void*> g_nvFreed;
// SetUp does not reset this, so it means something only after an allocate that reached nvAllocate.
float g_nvPriority = 0.0f;
// The size is ignored and each call returns the same block, so a test must not ask for more than
// its 4096 bytes.
void* nvAllocate(GLsizei, GLfloat, GLfloat, GLfloat priority) {
    g_nvPriority = priority;
    return g_nvRefuses ? nullptr : g_nvBlock;
}
void nvFree(void* p) { g_nvFreed.push_back(p); }

class VertexArrayMemoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        platformDouble.install();
        glrec::reset();
        g_nvRefuses = false;
        g_nvFreed.clear();
    }
    // The extension pointers are globals and must not leak into the next test. The fixture's
    // members are destroyed after this call, so the test that gets the NV block releases it in its
    // own body.
    void TearDown() override { clearExtensionFunctions(); }
    // Has to run before allocate, which otherwise finds no extension and uses main memory.
    void offerRange() {
        engine.gl.caps.supports_vertex_array_range = true;
        wglAllocateMemoryNV = &nvAllocate;
        wglFreeMemoryNV = &nvFree;
        glVertexArrayRangeNV =
            reinterpret_cast<PFNGLVERTEXARRAYRANGENVPROC>(glrec::procAddress("glVertexArrayRangeNV"));
    }
    PlatformDouble platformDouble;
    FakeEngine engine;
    // Declared last, so it is destroyed first, while the engine and the platform double still
    // exist.
    VertexArrayMemory memory;
};

uintptr_t address(const void* p) { return reinterpret_cast<uintptr_t>(p); }

TEST_F(VertexArrayMemoryTest, DemonstrationCallGivesOneMebibyteOfMainMemory) {
    int announced = 0;
    memory.announceFreeBytes = [&](VertexArrayMemory& m) {
        EXPECT_EQ(&m, &memory);
        ++announced;
    };
    // The second argument asks for a place: 0 is main memory, 1 AGP and 2 video memory. The third
    // is the alignment.
    memory.allocate(1048576, 0, 32, 0, 0);
    EXPECT_EQ(announced, 1);
    EXPECT_EQ(engine.lines,
              std::vector<std::string>{"> 1024 kbytes allocated in RAM for vertices array"});
    EXPECT_EQ(memory.freeBytes, 1048576);
    EXPECT_EQ(memory.location, 0u);
    EXPECT_EQ(memory.end - memory.base, 1048576);
    EXPECT_TRUE(platformDouble.boxes.empty());
}

TEST_F(VertexArrayMemoryTest, AlignmentIsRaisedToAPowerOfTwo) {
    // Powers of two stay as they are, others go up to the next one, and 0 becomes 1.
    const std::pair<uint32_t, uint32_t> cases[] = {{32, 32}, {24, 32}, {1, 1},
                                                   {0, 1},   {3, 4},   {4097, 8192}};
    for (auto [requested, expected] : cases) {
        VertexArrayMemory m;
        m.allocate(256, 0, requested, 0, 0);
        EXPECT_EQ(m.alignment, expected) << requested;
    }
}

TEST_F(VertexArrayMemoryTest, TakesAreAlignedAndCounted) {
    memory.allocate(1024, 0, 32, 0, 0);
    uint8_t* a = memory.take(12);
    uint8_t* b = memory.take(12);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(address(a) % 32, 0u);
    // The first chunk ends at 12, and the next multiple of 32 is where the second begins.
    EXPECT_EQ(b - a, 32);
    EXPECT_GE(a, memory.base);
    // Padding counts as used. If base is already aligned, the second chunk ends at 32 + 12 = 44
    // and 1024 - 44 = 980 bytes are free.
    EXPECT_EQ(memory.freeBytes, memory.end - (b + 12));
}

TEST_F(VertexArrayMemoryTest, AlignmentOfOneHandsOutChunksBackToBack) {
    memory.allocate(100, 0, 1, 0, 0);
    uint8_t* a = memory.take(7);
    uint8_t* b = memory.take(5);
    EXPECT_EQ(a, memory.base);
    EXPECT_EQ(b, a + 7);
    EXPECT_EQ(memory.freeBytes, 88);
}

TEST_F(VertexArrayMemoryTest, ResetStartsAgainAtTheFirstAlignedAddress) {
    memory.allocate(1024, 0, 16, 0, 0);
    uint8_t* first = memory.take(10);
    memory.take(100);
    // reset returns base itself, which need not be aligned; the next take does the aligning again.
    EXPECT_EQ(memory.reset(), memory.base);
    EXPECT_EQ(memory.freeBytes, 1024);
    EXPECT_EQ(memory.take(10), first);
}

TEST_F(VertexArrayMemoryTest, ATakeThatDoesNotFitIsRefused) {
    EXPECT_EQ(memory.take(1), nullptr);  // nothing allocated yet
    memory.allocate(64, 0, 1, 0, 0);
    EXPECT_EQ(memory.take(65), nullptr);
    // A refused take leaves the count as it was, so a smaller request can still succeed.
    EXPECT_EQ(memory.freeBytes, 64);
    EXPECT_EQ(memory.take(64), memory.base);  // an exact fit is fine
    EXPECT_EQ(memory.freeBytes, 0);
    EXPECT_EQ(memory.take(1), nullptr);
    // Zero bytes fit even in a full block, and the cursor stays at the end.
    EXPECT_NE(memory.take(0), nullptr);
    EXPECT_EQ(memory.cursor, memory.end);
}

TEST_F(VertexArrayMemoryTest, AlignmentGapCountsAgainstTheEnd) {
    memory.allocate(64, 0, 32, 0, 0);
    ASSERT_NE(memory.take(1), nullptr);
    // Adding 31 and clearing the low five bits rounds up to a multiple of 32, the address the next
    // take should give.
    uintptr_t next = (address(memory.cursor) + 31) & ~uintptr_t(31);
    // The room depends on where the block happens to start. An aligned base leaves 64 - 32 = 32
    // bytes; a base 16 past a multiple of 32 puts the next chunk at offset 48 and leaves 16.
    uintptr_t room = address(memory.end) > next ? address(memory.end) - next : 0;
    EXPECT_EQ(memory.take(static_cast<uint32_t>(room) + 1), nullptr);
    if (room > 0) {
        EXPECT_NE(memory.take(static_cast<uint32_t>(room)), nullptr);
    }
    EXPECT_LE(memory.cursor, memory.end);
}

TEST_F(VertexArrayMemoryTest, AgpWithoutTheExtensionGivesMainMemorySilently) {
    memory.allocate(2048, 1, 32, 0, 0);
    EXPECT_EQ(memory.location, 0u);
    EXPECT_EQ(engine.lines, std::vector<std::string>{"> 2 kbytes allocated in RAM for vertices array"});
    // A missing extension shows no box, unlike an allocation that the extension refuses.
    EXPECT_TRUE(platformDouble.boxes.empty());
}

TEST_F(VertexArrayMemoryTest, RefusedVideoMemoryFallsBackWithABox) {
    offerRange();
    g_nvRefuses = true;
    memory.allocate(4096, 2, 32, 0, 0);
    ASSERT_EQ(platformDouble.boxes.size(), 1u);
    EXPECT_EQ(platformDouble.boxes[0].caption, "Not enough memory");
    EXPECT_EQ(platformDouble.boxes[0].text,
              "## AGP or video memory allocation error ##\n\nAllocate in main memory :-((");
    // The recorded priority shows that video memory was really asked for before the fallback; AGP
    // uses 0.5.
    EXPECT_FLOAT_EQ(g_nvPriority, 1.0f);
    EXPECT_EQ(memory.location, 0u);
    EXPECT_NE(memory.base, g_nvBlock);
    EXPECT_EQ(engine.lines, std::vector<std::string>{"> 4 kbytes allocated in RAM for vertices array"});
}

TEST_F(VertexArrayMemoryTest, AgpMemoryIsDeclaredAndFreedThroughTheExtension) {
    offerRange();
    // The recorder gives this value to glGetIntegerv, which leads to the "range valid" line in the
    // log.
    glrec::script().integers[GL_VERTEX_ARRAY_RANGE_VALID_NV] = 1;
    memory.allocate(4096, 1, 32, 0, 0);
    EXPECT_EQ(memory.base, g_nvBlock);
    EXPECT_FLOAT_EQ(g_nvPriority, 0.5f);
    memory.enableRange();
    memory.disableRange();
    memory.release();
    EXPECT_EQ(memory.base, nullptr);
    EXPECT_EQ(memory.freeBytes, 0);
    EXPECT_EQ(g_nvFreed, std::vector<const void*>{g_nvBlock});
    const std::vector<std::string> lines = {"> 4 kbytes allocated in AGP for vertices array",
                                            "> vertex array range valid"};
    EXPECT_EQ(engine.lines, lines);
    std::vector<std::string> names;
    for (const auto& c : glrec::calls()) names.push_back(c.name);
    // The range is declared before it is enabled, and its valid flag is queried only after that.
    const std::vector<std::string> expectedNames = {"glVertexArrayRangeNV", "glEnableClientState",
                                                    "glGetIntegerv", "glDisableClientState",
                                                    "glDisableClientState"};
    EXPECT_EQ(names, expectedNames);
    EXPECT_EQ(glrec::calls()[0].str(), "glVertexArrayRangeNV(4096, ptr)");
    // The string form prints just "ptr", so the address needs its own check.
    EXPECT_EQ(glrec::calls()[0].ptrs.at(0), g_nvBlock);
    EXPECT_EQ(glrec::calls()[1].str(),
              glrec::fmt("glEnableClientState", {GL_VERTEX_ARRAY_RANGE_WITHOUT_FLUSH_NV}));
    EXPECT_EQ(glrec::calls()[3].str(), glrec::fmt("glDisableClientState", {GL_VERTEX_ARRAY_RANGE_NV}));
    EXPECT_EQ(glrec::calls()[4].str(),
              glrec::fmt("glDisableClientState", {GL_VERTEX_ARRAY_RANGE_WITHOUT_FLUSH_NV}));
    memory.release();  // nothing left: no second free
    EXPECT_EQ(g_nvFreed.size(), 1u);
}

TEST_F(VertexArrayMemoryTest, RangeCallsAreSkippedInMainMemory) {
    offerRange();
    memory.allocate(4096, 0, 32, 0, 0);
    memory.enableRange();
    memory.disableRange();
    EXPECT_TRUE(glrec::calls().empty());
    // Only the allocation is logged; the valid flag is not queried for main memory.
    EXPECT_EQ(engine.lines.size(), 1u);
}

TEST_F(VertexArrayMemoryTest, ASecondAllocateKeepsTheFirstBlockReadable) {
    memory.allocate(64, 0, 1, 0, 0);
    uint8_t* old = memory.take(64);
    memory.allocate(128, 0, 1, 0, 0);
    old[63] = 1;  // still owned, freed with the memory
    // Only the new block is counted; the 64 bytes of the old one no longer matter here.
    EXPECT_EQ(memory.freeBytes, 128);
    EXPECT_NE(memory.base, old);
}

}  // namespace
}  // namespace nv
