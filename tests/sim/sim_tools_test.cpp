// The command lines of the simulator's programs: varnel-make-hex writes the image asked for, and
// both refuse what they cannot do with a usage error before anything happens. Needs no device.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "firmware/hex_file.h"
#include "wspr/wsjtx_tools.h"

namespace {

// F_OK asks only whether the path is there, not whether it can be read or written.
bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// Each test gets a fresh folder of its own and a file name inside it. The file itself is not
// created here, so finding it later proves that the program wrote it.
class MakeHexCommand : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X's in place, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/make_hex_test.XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        path_ = dir_ + "/image.hex";
    }
    void TearDown() override {
        // The image goes first because rmdir removes only an empty folder. When a test left no
        // image, this call fails and its result is ignored.
        std::remove(path_.c_str());
        ::rmdir(dir_.c_str());
    }

    // Runs varnel-make-hex -o <the test's file> with the options; what it printed, both streams.
    std::string makeHex(const std::vector<std::string>& options, int& exitCode) {
        // The output file is put in for every run, so a case lists only the options it is about.
        // With an empty list the program gets just -o and the path.
        std::vector<std::string> args = {MAKE_HEX_PROGRAM, "-o", path_};
        args.insert(args.end(), options.begin(), options.end());
        return runProgram(args, exitCode, true);
    }

    std::string dir_;
    std::string path_;
};

TEST_F(MakeHexCommand, WritesTheVersionAskedForOrTheOldestReleaseForTheHardware) {
    const struct {
        std::vector<std::string> options;
        // Versions are asked for without the leading "v", but toString gives them with it.
        const char* version;
    } cases[] = {
        {{}, "v1.1.5-20180702"},
        {{"--version", "1.1.3-20171012"}, "v1.1.3-20171012"},
        // Only 1.1.0 and later know the second Alder revision and the Birch board.
        {{"--hardware", "1.2"}, "v1.1.0-20170605"},
        {{"--hardware", "2.1"}, "v1.1.0-20170605"},
        {{"--hardware", "1.1"}, "v1.0.4-20170109"},
        {{"--hardware", "1.2", "--version", "1.1.5-20180702"}, "v1.1.5-20180702"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.options));
        // -1 is neither 0 nor 2, so a status that was never filled in cannot pass for an expected
        // one.
        int exitCode = -1;
        const std::string output = makeHex(c.options, exitCode);
        // The program's output is shown on failure. The test ends here in that case, since there
        // would be no image worth loading.
        ASSERT_EQ(exitCode, 0) << output;
        HexFile image;
        image.load(path_);
        EXPECT_EQ(image.version().toString(), c.version);
        EXPECT_EQ(image.resetAddress(), 0x9D001000u);
        // All cases share one path. Without this, a run that wrote nothing could pass on the image
        // of the case before it.
        std::remove(path_.c_str());
    }
}

TEST_F(MakeHexCommand, RefusesWhatItCannotWriteAndTouchesNoFile) {
    const struct {
        std::vector<std::string> options;
        const char* message;
    } cases[] = {
        {{"--hardware", "1.2", "--version", "1.0.6-20170130"},
         "firmware v1.0.6-20170130 does not run on hardware 1.2"},
        {{"--hardware", "3.1"}, "no firmware release runs on hardware 3.1"},
        {{"--hardware", "12"}, "'12' is not a hardware VARIANT.REVISION like 1.2"},
        {{"--size", "65536k"}, "is too large"},  // past the end of program flash
        {{"--frobnicate"}, "varnel-make-hex"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.options));
        int exitCode = -1;
        const std::string output = makeHex(c.options, exitCode);
        // A refusal has to show three things: status 2, its own message, and no file left at the
        // path. These are EXPECTs, so one bad case does not hide the others.
        EXPECT_EQ(exitCode, 2) << output;
        EXPECT_NE(output.find(c.message), std::string::npos) << output;
        EXPECT_FALSE(exists(path_));
    }
    // This run bypasses makeHex, which would add the very -o option that has to be absent here.
    int exitCode = -1;
    const std::string output = runProgram({MAKE_HEX_PROGRAM}, exitCode, true);
    EXPECT_EQ(exitCode, 2);
    EXPECT_NE(output.find("no output file given (-o FILE)"), std::string::npos) << output;
}

// Options are read before the simulator needs root or touches the system, so a mistake is a
// usage error wherever it is run.
TEST(SimCommand, RefusesABadOptionWithAUsageError) {
    const struct {
        std::vector<std::string> options;
        // The first four cases ask only for the program's prefix on the message. The last two also
        // pin the option that it names.
        const char* message;
    } cases[] = {
        {{"--firmware", "1.1"}, "varnel-sim: "},
        {{"--mode", "3"}, "varnel-sim: "},
        {{"--drop", "1.5"}, "varnel-sim: "},
        {{"--late", "0:100"}, "varnel-sim: "},
        {{"--callsign", ""}, "bad value for --callsign"},
        {{"--frobnicate", "x"}, "--frobnicate"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {SIM_PROGRAM};
        args.insert(args.end(), c.options.begin(), c.options.end());
        // The "--" ends the simulator's own options, and a command follows so that the bad option
        // is the only mistake. /bin/false exits with 1, so its status could not be mistaken for
        // the expected 2.
        args.insert(args.end(), {"--", "/bin/false"});
        SCOPED_TRACE(testing::PrintToString(c.options));
        int exitCode = -1;
        const std::string output = runProgram(args, exitCode, true);
        EXPECT_EQ(exitCode, 2) << output;
        EXPECT_NE(output.find(c.message), std::string::npos) << output;
        EXPECT_NE(output.find("Try varnel-sim --help."), std::string::npos) << output;
    }
    int exitCode = -1;
    const std::string help = runProgram({SIM_PROGRAM, "--help"}, exitCode, true);
    EXPECT_EQ(exitCode, 0);
    // A sample of the options, not the whole list. Each is checked on its own so that a failure
    // names the one missing from the help.
    for (const char* option : {"--firmware", "--variant", "--callsign", "--locator", "--late"}) {
        EXPECT_NE(help.find(option), std::string::npos) << option;
    }
}

}  // namespace
