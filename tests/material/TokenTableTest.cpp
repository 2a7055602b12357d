/*
 * Checks the table that turns token names into numbers, first against a small file written here
 * and then against the shipped one. Values are read as hexadecimal from the OpenGL section, and -1
 * means that a name has no usable value. The last test scans the shipped material script, so a
 * token missing from the table is found here and not while loading a shader.
 */
#include "tests/material/MaterialFixture.h"

#include <cctype>

namespace nv {
namespace {

class TokenTableTest : public MaterialTest {};

TEST_F(TokenTableTest, LooksUpHexValuesAndGivesMinusOneOtherwise) {
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // table is created.
    std::ofstream(dir + "/Ini/tokens.ini") << "[FMOD]\nGL_WRONG_SECTION=5\n"
                                           << "[OpenGL]\nGL_ONE=1\nlower=ff\nupper=8578\n"
                                           << "negative=-10\nbad=zz\nempty=\n";
    TokenTable t(dir.c_str());
    // Values have no 0x prefix: "ff" is 255 and "-10" is -16. Names match in either case. An
    // unreadable or empty value, a null name and a name from another section all give -1.
    struct Case {
        const char* token;
        int32_t value;
    } cases[] = {
        {"GL_ONE", 1},
        {"gl_one", 1},
        {"lower", 0xff},
        {"upper", 0x8578},
        {"negative", -16},
        {"bad", -1},
        {"empty", -1},
        {"unlisted", -1},
        {"", -1},
        {nullptr, -1},
        {"GL_WRONG_SECTION", -1},
    };
    for (const Case& c : cases) EXPECT_EQ(t.lookup(c.token), c.value) << (c.token ? c.token : "null");
}

TEST_F(TokenTableTest, MissingFileListsNothing) {
    std::filesystem::remove(dir + "/Ini/tokens.ini");
    // Creating the table without a file is allowed; each lookup then finds nothing.
    TokenTable t(dir.c_str());
    EXPECT_EQ(t.lookup("GL_ONE"), -1);
}

// The shipped file, reached by the path the material scripts use.
TEST_F(TokenTableTest, ShippedFileHoldsTheRealEnumerants) {
    TokenTable t(NV_SOURCE_DIR "/data");
    // GL_ZERO is 0, a valid result that has to stay distinct from the -1 for unknown names. The
    // words false and true are not tokens.
    struct Case {
        const char* token;
        int32_t value;
    } cases[] = {
        {"GL_ONE", GL_ONE},
        {"GL_ZERO", GL_ZERO},
        {"GL_LESS", GL_LESS},
        {"GL_LINEAR", GL_LINEAR},
        {"GL_LINEAR_MIPMAP_NEAREST", GL_LINEAR_MIPMAP_NEAREST},
        {"GL_REPEAT", GL_REPEAT},
        {"GL_CLAMP_TO_EDGE", GL_CLAMP_TO_EDGE},
        {"GL_TEXTURE", GL_TEXTURE},
        {"GL_PREVIOUS", GL_PREVIOUS_ARB},
        {"GL_SRC_COLOR", GL_SRC_COLOR},
        {"GL_MODULATE", GL_MODULATE},
        {"GL_SRC_ALPHA", GL_SRC_ALPHA},
        {"GL_ONE_MINUS_SRC_ALPHA", GL_ONE_MINUS_SRC_ALPHA},
        {"GL_COMBINE_ARB", GL_COMBINE_ARB},
        {"GL_INTERPOLATE_ARB", GL_INTERPOLATE_ARB},
        {"GL_DOT3_RGB_ARB", GL_DOT3_RGB_ARB},
        {"GL_PRIMARY_COLOR_ARB", GL_PRIMARY_COLOR_ARB},
        {"GL_CONSTANT_ARB", GL_CONSTANT_ARB},
        {"GL_SPHERE_MAP", GL_SPHERE_MAP},
        {"GL_REPLACE", GL_REPLACE},
        {"GL_TEXTURE_3D", GL_TEXTURE_3D},
        {"GL_CW", GL_CW},
        {"false", -1},
        {"true", -1},
    };
    for (const Case& c : cases) EXPECT_EQ(t.lookup(c.token), c.value) << c.token;

    IniFile fmod;
    // The path mixes slashes and backslashes, so setFile has to accept both for the reads below to
    // succeed.
    fmod.setFile(NV_SOURCE_DIR "/data\\ini\\tokens.ini");
    fmod.setSection("FMOD");
    // The fallback of -1 is not among the expected values, so a missing key cannot pass, not even
    // for the entry that is 0.
    EXPECT_EQ(fmod.readHex("FSOUND_OUTPUT_ALSA", -1), 6);
    EXPECT_EQ(fmod.readHex("FSOUND_MIXER_QUALITY_MMXP6", -1), 7);
    EXPECT_EQ(fmod.readHex("FSOUND_OUTPUT_NOSOUND", -1), 0);
}

// Every token the shipped material scripts name must be listed.
TEST_F(TokenTableTest, ShippedScriptsNameOnlyListedTokens) {
    std::ifstream in(NV_SOURCE_DIR "/data/ini/Shaders.ini");
    if (!in) GTEST_SKIP() << "no shipped Shaders.ini";
    TokenTable t(NV_SOURCE_DIR "/data");
    std::string line;
    int seen = 0;
    while (std::getline(in, line)) {
        // For "blendsrc=GL_SRC_ALPHA" the token starts at 9 and ends at 21, and the next search
        // begins after it. Lines are not parsed, so names in comments are checked too.
        for (size_t at = line.find("GL_"); at != std::string::npos; at = line.find("GL_", at + 1)) {
            size_t end = at;
            while (end < line.size() &&
                   (std::isalnum(static_cast<unsigned char>(line[end])) || line[end] == '_'))
                ++end;
            std::string token = line.substr(at, end - at);
            EXPECT_NE(t.lookup(token.c_str()), -1) << token;
            ++seen;
            at = end;
        }
    }
    // Guards against a script without tokens, where the loop would pass without checking anything.
    EXPECT_GT(seen, 0);
}

}  // namespace
}  // namespace nv
