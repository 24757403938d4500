// The closed loop: the program's own channel symbols, sent as a receiver's sound card would record
// them, decoded by WSJT-X's wsprd. What wsprd prints must be the preview's line for each message,
// the type 3 message decoded after the cycle's first one in the same data folder, so that wsprd
// knows the callsign behind its hash, as it would from hearing the beacon.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "wspr/wsjtx_tools.h"
#include "wspr/wspr_audio.h"
#include "wspr/wspr_plan.h"

namespace {

// A data folder for wsprd (its hash table and logs) and the recordings, removed afterwards.
class TempDir {
public:
    TempDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "wspr-loop-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

struct Decode {
    int snr = 0;    // dB in 2500 Hz
    double dt = 0;  // seconds from the expected start
    double hz = 0;  // audio frequency
    std::string text;
};

// wsprd's lines: "0000  27 -0.0   0.001500  0  K1ABC FN42 37", then "<DecodeFinished>".
std::vector<Decode> decodes(const std::string& report) {
    std::vector<Decode> found;
    std::istringstream lines(report);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string time, word;
        Decode decode;
        double mhz = 0;
        int drift = 0;
        if (!(fields >> time >> decode.snr >> decode.dt >> mhz >> drift)) continue;
        decode.hz = mhz * 1e6;
        while (fields >> word) decode.text += (decode.text.empty() ? "" : " ") + word;
        found.push_back(decode);
    }
    return found;
}

struct LoopCase {
    const char* name;
    wspr::BeaconRequest request;
};

// ctest lists the case by its name rather than by the bytes of its request.
void PrintTo(const LoopCase& c, std::ostream* os) { *os << c.name; }

class WsprClosedLoopTest : public testing::TestWithParam<LoopCase> {};

TEST_P(WsprClosedLoopTest, WsprdPrintsThePreviewLines) {
    const std::string wsprd = findProgram("wsprd");
    if (wsprd.empty()) GTEST_SKIP() << "wsprd (Debian package wsjtx) is not installed";
    const wspr::BeaconPlan plan = wspr::planBeacon(GetParam().request);
    ASSERT_FALSE(plan.messages.empty());
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());

    for (size_t i = 0; i < plan.messages.size(); ++i) {
        const wspr::PlannedMessage& message = plan.messages[i];
        SCOPED_TRACE(message.text);
        // One file per two-minute slot, named as WSJT-X names its recordings.
        const std::string wav = dir.path() + "/240611_000" + std::to_string(2 * i) + ".wav";
        WsprAudio audio;
        audio.noiseSeed = static_cast<uint32_t>(i + 1);
        ASSERT_TRUE(writeWsprWav(wav, message.symbols, audio)) << wav;
        int exitCode = -1;
        const std::string report = runProgram({wsprd, "-a", dir.path(), wav}, exitCode);
        ASSERT_EQ(exitCode, 0) << report;
        const std::vector<Decode> found = decodes(report);
        ASSERT_FALSE(found.empty()) << report;
        // wsprd may also decode a weaker image of the signal a few hertz off: the same message.
        const Decode* strongest = &found[0];
        for (const Decode& decode : found) {
            EXPECT_EQ(decode.text, message.text) << report;
            if (decode.snr > strongest->snr) strongest = &decode;
        }
        // The tones sit where they were put, and the transmission starts when WSPR's does.
        EXPECT_NEAR(strongest->hz, audio.centreHz, 1.0) << report;
        EXPECT_NEAR(strongest->dt, 0.0, 0.5) << report;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cycles, WsprClosedLoopTest,
    testing::Values(LoopCase{"Standard", {"K1ABC", "FN42", 37, false}},
                    LoopCase{"Type1Then3", {"K1ABC", "FN42AX", 37, true}},
                    LoopCase{"PrefixThen3", {"PJ4/K1ABC", "FN42AX", 20, false}},
                    LoopCase{"SuffixWithFourCharLocator", {"K1ABC/P", "JO01", 0, false}},
                    LoopCase{"TwoDigitSuffixThen3", {"Q12/99", "RR99XX", 60, false}},
                    // Receivers cut the callsign at the space and cannot name the type 3 sender.
                    LoopCase{"SpaceInCallsign", {"Q1A B", "AA00AA", 3, true}},
                    LoopCase{"SpaceInCallsignWithSuffix", {"Q1A B/P", "FN42", 37, false}}),
    [](const testing::TestParamInfo<LoopCase>& info) { return std::string(info.param.name); });

}  // namespace
