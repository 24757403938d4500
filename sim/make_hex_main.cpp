// varnel-make-hex: writes a generated HEX firmware image (see hex_image_gen.h), for the demo and
// for trying the firmware update by hand against the simulated device.

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "devicelink/firmware_version.h"
#include "sim/hex_image_gen.h"

namespace {

// Exit status for a bad command line; a failure while the image is written gives 1 instead, so a
// script can tell the two apart.
constexpr int kUsageError = 2;

// Where the loader stops storing bytes; a larger image would only carry bytes nobody reads.
constexpr uint64_t kImageAddressLimit = 0x9FC00000;

// The defaults quoted here repeat those of HexImageOptions by hand, so a change there has to be
// made in this text too.
const char kUsage[] =
    "Usage: varnel-make-hex [options] -o FILE\n"
    "Writes an Intel HEX firmware image: a version record at 0x9D008000, the reset-address\n"
    "word at 0x9D007000 and filler program bytes from 0x9D000000, 16 data bytes a line.\n"
    "\n"
    "Options:\n"
    "  -o, --output FILE         the file to write (required)\n"
    "  --version V               firmware version, e.g. 1.1.5-20180702 (default 1.1.5-20180702,\n"
    "                            or with --hardware the oldest release for that hardware)\n"
    "  --reset-address ADDR      reset address stored in the image (default 0x9D001000)\n"
    "  --size BYTES|NNk          program bytes, e.g. 65536 or 256k (default 16k)\n"
    "  --hardware VARIANT.REVISION\n"
    "                            the hardware the image is for, e.g. 1.2; a --version that does\n"
    "                            not run on it is refused\n"
    "  --crlf                    end lines with CR LF instead of LF\n"
    "  -h, --help                show this text\n";

int usageError(const std::string& message) {
    std::fprintf(stderr, "varnel-make-hex: %s\nTry 'varnel-make-hex --help'.\n", message.c_str());
    return kUsageError;
}

// A whole unsigned decimal number within 32 bits, or hexadecimal after "0x".
bool parseUnsigned32(const std::string& text, uint32_t& out) {
    // The length test keeps a bare "0x" out of the hexadecimal case: it is then read as decimal,
    // where strtoull stops at the "x" and the number is refused.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr(2) : text;
    // strtoull would also take blanks and a sign in front.
    if (digits.empty() || !(hex ? std::isxdigit(static_cast<unsigned char>(digits[0]))
                                : std::isdigit(static_cast<unsigned char>(digits[0]))))
        return false;
    // strtoull reports overflow through errno and does not clear it on success, so a value left by
    // an earlier call would make a good number fail.
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(digits.c_str(), &end, hex ? 16 : 10);
    // The end pointer must have reached the terminator, which refuses trailing text such as
    // "12ab". out is written only after this check, so a refused text leaves the caller's value
    // alone.
    if (errno != 0 || *end != '\0' || value > 0xFFFFFFFFull) return false;
    out = static_cast<uint32_t>(value);
    return true;
}

// "65536", "256k" or "256K" (k = 1024 bytes).
bool parseSize(std::string text, uint32_t& out) {
    uint64_t unit = 1;
    if (!text.empty() && (text.back() == 'k' || text.back() == 'K')) {
        unit = 1024;
        text.pop_back();
    }
    uint32_t count = 0;
    if (!parseUnsigned32(text, count)) return false;
    // unit is 64 bits wide, so the product cannot wrap before the check below: "256k" gives 256 *
    // 1024 = 262144, while "4194304k" gives exactly 2^32 and is refused.
    const uint64_t bytes = count * unit;
    if (bytes > 0xFFFFFFFFull) return false;
    out = static_cast<uint32_t>(bytes);
    return true;
}

// Splits at the first dot, so "1.2.3" leaves "2.3" for the revision and fails there. variant may
// already be written when the revision fails; main quits in that case.
bool parseHardware(const std::string& text, uint32_t& variant, uint32_t& revision) {
    const size_t dot = text.find('.');
    if (dot == std::string::npos) return false;
    return parseUnsigned32(text.substr(0, dot), variant) &&
           parseUnsigned32(text.substr(dot + 1), revision);
}

}  // namespace

int main(int argc, char** argv) {
    vsim::HexImageOptions options;
    std::string output;
    bool haveVersion = false;
    bool haveHardware = false;
    uint32_t variant = 0;
    uint32_t revision = 0;

    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "--crlf") {
            options.lineEndCrLf = true;
            continue;
        }
        // Every option named here needs a branch below, or it and its value would be dropped
        // without a message.
        const bool takesValue = arg == "-o" || arg == "--output" || arg == "--version" ||
                                arg == "--reset-address" || arg == "--size" || arg == "--hardware";
        if (!takesValue) return usageError("unknown option '" + arg + "'");
        if (i + 1 >= argc) return usageError(arg + " needs a value");
        const std::string value = argv[++i];
        if (arg == "-o" || arg == "--output") {
            if (value.empty()) return usageError("the output file name is empty");
            output = value;
        } else if (arg == "--version") {
            if (!FirmwareVersion::parse(value, options.version))
                return usageError("'" + value + "' is not a firmware version like 1.1.5-20180702");
            haveVersion = true;
        } else if (arg == "--reset-address") {
            if (!parseUnsigned32(value, options.resetAddress))
                return usageError("'" + value + "' is not a 32-bit address like 0x9D001000");
        } else if (arg == "--size") {
            // A program of more than 28 KiB reaches the reset word at 0x9D007000, and one of more
            // than 32 KiB the version record; the generator merges the ranges and keeps those
            // bytes over the filler.
            if (!parseSize(value, options.programBytes))
                return usageError("'" + value + "' is not a size in bytes like 65536 or 256k");
        } else if (arg == "--hardware") {
            if (!parseHardware(value, variant, revision))
                return usageError("'" + value + "' is not a hardware VARIANT.REVISION like 1.2");
            haveHardware = true;
        }
    }

    if (output.empty()) return usageError("no output file given (-o FILE)");
    // Summed in 64 bits because a size near 4 GiB would wrap a 32-bit sum and pass the check. From
    // 0x9D000000 the limit leaves 0x2C00000 bytes, so "45056k" (46137344) is still accepted and
    // "45057k" is not.
    const uint64_t programEnd = uint64_t{options.programStart} + options.programBytes;
    if (programEnd > kImageAddressLimit) {
        return usageError("--size " + std::to_string(options.programBytes) +
                          " is too large: the program may hold at most " +
                          std::to_string(kImageAddressLimit - options.programStart) + " bytes");
    }
    // Checked after the loop so that --version and --hardware may come in either order.
    if (haveHardware) {
        const std::string hardware = std::to_string(variant) + "." + std::to_string(revision);
        if (haveVersion) {
            if (!options.version.supportsHardware(variant, revision))
                return usageError("firmware " + options.version.toString() +
                                  " does not run on hardware " + hardware);
        } else {
            // The search takes the first entry that fits, and the help promises the oldest one, so
            // the order of this list decides the result.
            const FirmwareVersion releases[] = {FirmwareVersion::V104, FirmwareVersion::V106,
                                                FirmwareVersion::V110, FirmwareVersion::V111,
                                                FirmwareVersion::V112, FirmwareVersion::V113,
                                                FirmwareVersion::V115};
            bool found = false;
            for (const FirmwareVersion& release : releases) {
                if (release.supportsHardware(variant, revision)) {
                    options.version = release;
                    found = true;
                    break;
                }
            }
            if (!found) return usageError("no firmware release runs on hardware " + hardware);
        }
    }

    // A file that cannot be created or written arrives as an exception; uncaught, it would abort
    // the program.
    try {
        vsim::writeHexImageFile(options, output);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "varnel-make-hex: %s\n", e.what());
        return 1;
    }
    return 0;
}
