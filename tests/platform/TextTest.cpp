/*
 * Checks that copyCut fits a string into a field of a given capacity, and that formatLine does the
 * same for formatted text in a kLineSize buffer. Since formatLine takes a va_list, the tests reach
 * it through a small variadic wrapper.
 */
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <string>

namespace nv {
namespace {

TEST(CopyCut, CutsToTheFieldAndAlwaysTerminates) {
    struct Case {
        const char* src;
        size_t capacity;
        const char* expected;
    } cases[] = {
        {"hello", 8, "hello"}, {"hello", 6, "hello"}, {"hello", 5, "hell"},
        {"hello", 1, ""},      {"", 4, ""},           {nullptr, 4, ""},
    };
    for (const Case& c : cases) {
        char field[8];
        // No zero byte is left in the field, so the terminator EXPECT_STREQ needs must come from
        // copyCut: "hello" into 5 gives four letters and a zero.
        std::memset(field, 'x', sizeof field);
        copyCut(field, c.capacity, c.src);
        EXPECT_STREQ(field, c.expected) << (c.src ? c.src : "(null)") << " into " << c.capacity;
    }
}

TEST(CopyCut, SourceMayBeTheFieldItselfOrPartOfIt) {
    char field[16] = "abcdef";
    copyCut(field, sizeof field, field);
    EXPECT_STREQ(field, "abcdef");
    copyCut(field, sizeof field, field + 2);
    EXPECT_STREQ(field, "cdef");
    copyCut(field, 3, field);
    EXPECT_STREQ(field, "cd");
}

TEST(CopyCut, ZeroCapacityWritesNothing) {
    char field[2] = {'a', 'b'};
    copyCut(field, 0, "zz");
    EXPECT_EQ(field[0], 'a');
    EXPECT_EQ(field[1], 'b');
}

// Taking the array by reference keeps its size in the type, so a buffer of another length does not
// compile.
int format(char (&line)[kLineSize], const char* f, ...) {
    va_list ap;
    va_start(ap, f);
    const int n = formatLine(line, f, ap);
    va_end(ap);
    return n;
}

TEST(FormatLine, FormatsAndCutsAtTheLineSize) {
    char line[kLineSize];
    EXPECT_EQ(format(line, "%s %d", "mesh", 3), 6);
    EXPECT_STREQ(line, "mesh 3");

    const std::string longText(400, 'a');
    EXPECT_EQ(format(line, "%s!", longText.c_str()), 401);  // what it would have been
    EXPECT_EQ(std::strlen(line), kLineSize - 1);
    EXPECT_EQ(std::string(line), longText.substr(0, kLineSize - 1));
}

}  // namespace
}  // namespace nv
