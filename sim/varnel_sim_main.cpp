// varnel-sim: one simulated Varnel behind a virtual serial port, for the demo and for trying the
// program by hand. See usage() for what it does and why it needs root.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "sim/sim_device.h"
#include "sim/vserial.h"
#include "sim/wire_codes.h"

// The whole environment of this process as a null-terminated list of "NAME=value" strings;
// commandEnvironment copies it for the command.
extern char** environ;

namespace {

const char* const kPreloadName = "libvserial_preload.so";

// The defaults named in this text are plain words: the real ones are the initial values in
// Options, SimConfig and Faults, so a change there, such as to eraseMs (300) or seed (1), has to
// be repeated here.
void usage(FILE* out) {
    std::fputs(
        "Usage: varnel-sim [options] [-- command [arguments...]]\n"
        "\n"
        "Runs a simulated Varnel beacon transmitter on the virtual serial port /dev/ttyVSIM0,\n"
        "which libserialport lists as a USB port named \"Varnel\".\n"
        "\n"
        "The port lives in a private mount namespace: only processes in that namespace see it.\n"
        "With a command, varnel-sim runs it inside the namespace with the modem-line shim\n"
        "preloaded (LD_PRELOAD), and exits with its exit status when it ends. Without one it\n"
        "serves until interrupted and prints how to enter the namespace (nsenter).\n"
        "Needs root: it mounts over /sys/class/tty and /dev/ttyVSIM0 inside the namespace.\n"
        "\n"
        "Options:\n"
        "  --firmware VERSION   application firmware, e.g. 1.1.5-20180702 (the default)\n"
        "  --variant N          hardware variant: 1 Alder (default), 2 Birch\n"
        "  --revision N         hardware revision (default 1)\n"
        "  --mode N             start in mode 0 application (default), 1 bootloader,\n"
        "                       2 bootloader without valid firmware\n"
        "  --stay-in-bootloader Reset does not leave the bootloader\n"
        "  --device-id N        device identifier (variable 4)\n"
        "  --callsign TEXT      start configured with this callsign\n"
        "  --locator TEXT       and this locator\n"
        "  --erase-ms N         time the flash erase takes (default 300)\n"
        "  --delay-ms N         delay every reply by N ms\n"
        "  --late N:MS          delay the reply to the Nth request by MS ms more, once\n"
        "  --drop P             lose each reply with probability P (0 to 1)\n"
        "  --corrupt P          send each reply with a bad checksum with probability P\n"
        "  --seed N             seed for --drop and --corrupt (default 1)\n"
        "  --name NAME          port name under /dev (default ttyVSIM0)\n"
        "  --log                print every request received to standard error\n"
        "  --shell              run $SHELL (or /bin/sh) as the command\n"
        "  -h, --help           show this text\n",
        out);
}

// Accepts decimal digits that fill the whole text. from_chars skips no spaces, takes no plus sign
// and reports overflow, so 4294967296 fails for a uint32_t. "12x" fails because parsing stops
// before the x, although out then already holds 12; callers must go by the result, not by out.
template <typename T>
bool parseNumber(const std::string& text, T& out) {
    const char* end = text.data() + text.size();
    const auto [next, ec] = std::from_chars(text.data(), end, out);
    return !text.empty() && ec == std::errc() && next == end;
}

bool parseProbability(const std::string& text, double& out) {
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    // The range test is written as a negated "inside" test so that NaN, for which both comparisons
    // are false, is refused too. errno catches values strtod cannot represent, and *end catches
    // trailing text as in "0.5x". On failure out keeps its value.
    if (text.empty() || errno != 0 || *end != '\0' || !(value >= 0.0 && value <= 1.0)) return false;
    out = value;
    return true;
}

// Returns string literals, so the result needs no freeing. A type without a case still shows up
// usefully in the log, because logRequest prints the number next to the name.
const char* typeName(uint32_t type) {
    switch (type) {
        case vsim::msg::GetInfo:
            return "GetInfo";
        case vsim::msg::ReadVar:
            return "ReadVar";
        case vsim::msg::WriteVar:
            return "WriteVar";
        case vsim::msg::Reset:
            return "Reset";
        case vsim::msg::GetMode:
            return "GetMode";
        case vsim::msg::EnterBootloader:
            return "EnterBootloader";
        case vsim::msg::EraseFlash:
            return "EraseFlash";
        case vsim::msg::WriteHexRecord:
            return "WriteHexRecord";
        case vsim::msg::FlashCrc:
            return "FlashCrc";
        case vsim::msg::WriteResetAddress:
            return "WriteResetAddress";
        case vsim::msg::GetStatus:
            return "GetStatus";
        case vsim::msg::TestRF:
            return "TestRF";
        default:
            return "unknown";
    }
}

// Installed as SimConfig::onRequest, so it runs on the device thread before the request is
// answered. It must not call into the device, and the time it takes delays the reply. The line is
// built completely and printed with one call, which keeps it from mixing with output of the main
// thread.
void logRequest(const vsim::Request& request) {
    std::string line = "varnel-sim: " + std::string(typeName(request.type)) + " (" +
                       std::to_string(request.type) + ")";
    // Room for a space, two hex digits and the terminating null: the byte 0x04 becomes " 04".
    char hex[4];
    for (uint8_t byte : request.payload) {
        std::snprintf(hex, sizeof hex, " %02x", byte);
        line += hex;
    }
    std::fprintf(stderr, "%s\n", line.c_str());
}

std::string directoryOfExecutable() {
    std::vector<char> path(4096);
    // readlink adds no terminating null, so the string below is built from the returned length n.
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (n <= 0) return ".";
    std::string exe(path.data(), static_cast<size_t>(n));
    // For "/opt/x/varnel-sim" the last slash is at index 6, which gives "/opt/x".
    const size_t slash = exe.rfind('/');
    return slash == std::string::npos ? "." : exe.substr(0, slash);
}

// Looks beside the executable first, so an installed copy wins over the build-tree path, which is
// a candidate only when the build defines the macro. An empty result is fatal in main only when
// there is a command to run; otherwise the printed hint falls back to the bare library name.
std::string findPreload() {
    std::vector<std::string> candidates = {directoryOfExecutable() + "/" + kPreloadName};
#ifdef VSIM_PRELOAD_BUILD_PATH
    candidates.push_back(VSIM_PRELOAD_BUILD_PATH);
#endif
    for (const std::string& candidate : candidates) {
        if (::access(candidate.c_str(), R_OK) == 0) return candidate;
    }
    return {};
}

// The command's environment: the shim first in LD_PRELOAD. A sanitizer runtime insists on being
// first in the library list and aborts otherwise; the shim is sanitizer-free and harmless to it,
// so switch that check off for AddressSanitizer-built commands.
std::vector<std::string> commandEnvironment(const std::string& preload, const std::string& port) {
    std::vector<std::string> env;
    // The shim's path comes first here and an inherited preload list is appended after a colon:
    // with LD_PRELOAD=/a.so the command gets "<shim>:/a.so".
    std::string ldPreload = preload, asanOptions = "verify_asan_link_order=0";
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string item = *entry;
        // rfind with position 0 can match only at the start, so this is a prefix test. The 11 and
        // 13 passed to substr are the lengths of "LD_PRELOAD=" and "ASAN_OPTIONS=".
        if (item.rfind("LD_PRELOAD=", 0) == 0) {
            ldPreload += ":" + item.substr(11);
        } else if (item.rfind("ASAN_OPTIONS=", 0) == 0) {
            // Inherited options stay, but go in front, since a later flag overrides an earlier
            // one: "detect_leaks=0" becomes "detect_leaks=0:verify_asan_link_order=0".
            asanOptions = item.substr(13) + ":" + asanOptions;
        } else if (item.rfind("VARNEL_SIM_PORT=", 0) != 0) {
            // All other entries pass unchanged. An inherited VARNEL_SIM_PORT is left out, so that
            // the one added below is the only entry of that name.
            env.push_back(item);
        }
    }
    env.push_back("LD_PRELOAD=" + ldPreload);
    env.push_back("ASAN_OPTIONS=" + asanOptions);
    env.push_back("VARNEL_SIM_PORT=" + port);
    return env;
}

// What the command line asks for. config has to be complete before the SimDevice is constructed,
// while faults are applied to the running device with setFaults. An empty command means serving
// until a signal comes.
struct Options {
    vsim::SimConfig config;
    vsim::Faults faults;
    std::string name = "ttyVSIM0";
    bool log = false;
    std::vector<std::string> command;
};

// Returns an error text, or empty when the options are good.
std::string parseOptions(int argc, char** argv, Options& options, bool& help) {
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--") {
            // Everything after "--" belongs to the command, even words that look like options. The
            // words are appended, so "--shell -- -c ls" runs the shell with the arguments -c and
            // ls.
            for (++i; i < argc; ++i) options.command.push_back(argv[i]);
            break;
        }
        if (option == "-h" || option == "--help") {
            help = true;
            return {};
        }
        if (option == "--log") {
            options.log = true;
            continue;
        }
        if (option == "--stay-in-bootloader") {
            options.faults.stayInBootloader = true;
            continue;
        }
        if (option == "--shell") {
            const char* shell = std::getenv("SHELL");
            // This replaces the command instead of adding to it; an unset or empty SHELL falls
            // back to /bin/sh.
            options.command = {shell != nullptr && *shell != '\0' ? shell : "/bin/sh"};
            continue;
        }
        // Options without a value were dealt with above. An unknown option in last place also ends
        // here before its name is checked, hence the double wording; one followed by another word
        // reaches the final else below.
        if (i + 1 >= argc) return option + " needs a value (or is unknown)";
        const std::string value = argv[++i];
        bool ok = true;
        vsim::SimConfig& config = options.config;
        uint32_t number = 0;
        if (option == "--firmware") {
            ok = vsim::Version::parse(value, config.firmware);
        } else if (option == "--variant") {
            ok = parseNumber(value, config.hardwareVariant);
        } else if (option == "--revision") {
            ok = parseNumber(value, config.hardwareRevision);
        } else if (option == "--mode") {
            // The number is parsed into 32 bits and checked before it counts as a mode, so 256 is
            // refused rather than being narrowed to 0. The assignment below happens even for a bad
            // value, but then parsing ends with an error.
            ok = parseNumber(value, number) && number <= 2;
            config.startMode = static_cast<uint8_t>(number);
        } else if (option == "--device-id") {
            ok = parseNumber(value, config.deviceId);
        } else if (option == "--callsign") {
            ok = !value.empty() && value.size() <= 32;
            // The bytes go in as typed, without a terminating null. The entry overrides the
            // factory value when the device is constructed.
            config.variables[vsim::var::Callsign] = DeviceComm::Bytes(value.begin(), value.end());
        } else if (option == "--locator") {
            ok = !value.empty() && value.size() <= 32;
            config.variables[vsim::var::Locator] = DeviceComm::Bytes(value.begin(), value.end());
        } else if (option == "--erase-ms") {
            ok = parseNumber(value, config.eraseMs);
        } else if (option == "--delay-ms") {
            ok = parseNumber(value, options.faults.delayMs);
        } else if (option == "--late") {
            // "3:500" makes the third request's reply 500 ms late, on top of any --delay-ms: with
            // a delay of 10 it waits 510 ms. Request 0 is refused because requests count from 1
            // and 0 means no late request.
            const size_t colon = value.find(':');
            ok = colon != std::string::npos &&
                 parseNumber(value.substr(0, colon), options.faults.lateRequest) &&
                 options.faults.lateRequest != 0 &&
                 parseNumber(value.substr(colon + 1), options.faults.lateMs);
        } else if (option == "--drop") {
            ok = parseProbability(value, options.faults.dropProbability);
        } else if (option == "--corrupt") {
            ok = parseProbability(value, options.faults.corruptProbability);
        } else if (option == "--seed") {
            ok = parseNumber(value, options.faults.seed);
        } else if (option == "--name") {
            options.name = value;
        } else {
            return "unknown option " + option;
        }
        if (!ok) return "bad value for " + option + ": \"" + value + "\"";
    }
    return {};
}

// Starts the command, passes signals on to it and returns its exit status for main to exit with.
// The caller must already have blocked the signals waited for below, and original is the mask from
// before that.
int runCommand(const std::vector<std::string>& command, const std::string& preload,
               const std::string& port, const sigset_t& original) {
    // Everything the child needs is built before fork: the device thread may hold the allocator.
    const std::vector<std::string> envStrings = commandEnvironment(preload, port);
    std::vector<char*> env, args;
    // exec takes pointers to non-const char but does not write through them. They point into
    // envStrings and command, so both must stay alive and unchanged until the child has called
    // exec.
    for (const std::string& item : envStrings) env.push_back(const_cast<char*>(item.c_str()));
    env.push_back(nullptr);
    for (const std::string& item : command) args.push_back(const_cast<char*>(item.c_str()));
    args.push_back(nullptr);

    const pid_t child = ::fork();
    if (child < 0) {
        std::fprintf(stderr, "varnel-sim: cannot start %s: %s\n", args[0], std::strerror(errno));
        return 1;
    }
    // The blocked-signal mask survives both fork and exec, so the child puts the original one back
    // first; otherwise the command would start with Ctrl-C and SIGTERM blocked. Code after execvpe
    // runs only if it failed. It uses write and _exit, so stdio buffers copied from the parent are
    // not flushed twice, and 127 is the status shells use for a command that cannot be run.
    if (child == 0) {
        ::sigprocmask(SIG_SETMASK, &original, nullptr);
        ::execvpe(args[0], args.data(), env.data());
        const char* why = std::strerror(errno);
        (void)!::write(STDERR_FILENO, "varnel-sim: cannot run the command: ", 36);
        (void)!::write(STDERR_FILENO, why, std::strlen(why));
        (void)!::write(STDERR_FILENO, "\n", 1);
        ::_exit(127);
    }

    // The same four signals that main blocked. A child that ends before sigwait is reached is not
    // missed, since its SIGCHLD stays pending.
    sigset_t waitFor;
    sigemptyset(&waitFor);
    for (int sig : {SIGCHLD, SIGINT, SIGTERM, SIGHUP}) sigaddset(&waitFor, sig);
    for (;;) {
        int sig = 0;
        ::sigwait(&waitFor, &sig);
        // Interrupts and termination requests go to the child, and the loop goes on waiting:
        // varnel-sim ends only when the command does, so the port stays up while the command shuts
        // down.
        if (sig != SIGCHLD) {
            ::kill(child, sig);
            continue;
        }
        int status = 0;
        const pid_t done = ::waitpid(child, &status, WNOHANG);
        // SIGCHLD also comes when the child is merely stopped or continued. waitpid then returns
        // 0, and the wait goes on.
        if (done != child) continue;
        if (WIFEXITED(status)) return WEXITSTATUS(status);
        // The shell convention for death by a signal: SIGTERM, number 15, gives 143.
        if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    }
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    bool help = false;
    const std::string problem = parseOptions(argc, argv, options, help);
    // Help is tested before the error text. Parsing stops at whichever comes first, so a bad
    // option ahead of --help is still reported as an error.
    if (help) {
        usage(stdout);
        return 0;
    }
    if (!problem.empty()) {
        std::fprintf(stderr, "varnel-sim: %s\nTry varnel-sim --help.\n", problem.c_str());
        return 2;
    }
    // The root check follows option parsing, so help and messages about bad options work for
    // ordinary users.
    if (::geteuid() != 0) {
        std::fprintf(stderr,
                     "varnel-sim: must run as root: it mounts the virtual serial port in a private "
                     "mount namespace (try sudo).\n");
        return 1;
    }
    const std::string preload = findPreload();
    // Checked before anything is mounted or started.
    if (!options.command.empty() && preload.empty()) {
        std::fprintf(stderr, "varnel-sim: %s not found next to varnel-sim.\n", kPreloadName);
        return 1;
    }
    // This has to be set before the device is constructed, since the device keeps its
    // configuration as a const member.
    if (options.log) options.config.onRequest = logRequest;

    // Signals are taken with sigwait on this thread only, so block them before the device thread
    // starts (it inherits the mask).
    sigset_t handled, original;
    sigemptyset(&handled);
    for (int sig : {SIGCHLD, SIGINT, SIGTERM, SIGHUP}) sigaddset(&handled, sig);
    ::pthread_sigmask(SIG_BLOCK, &handled, &original);

    try {
        // The order of these steps matters. The namespace comes first so that the device thread
        // and the command, both started later, inherit it. The device must exist before the port,
        // which binds its pty slave. Destruction runs the other way round: the port is taken down
        // while the pty still exists.
        vsim::enterPrivateMountNamespace();
        vsim::SimDevice device(options.config);
        // Faults are set before the port appears, so they are in force for the first request that
        // comes through it.
        device.setFaults(options.faults);
        vsim::VirtualPort port(device.slavePath(), vsim::UsbIdentity(), options.name);
        if (!options.command.empty()) {
            return runCommand(options.command, preload, port.devicePath(), original);
        }
        std::printf(
            "varnel-sim: simulated Varnel (firmware %s, mode %u) on %s.\n"
            "Only processes in this mount namespace see the port; enter it with\n"
            "  nsenter -t %d -m env LD_PRELOAD=%s <program>\n"
            "Stop with Ctrl-C.\n",
            options.config.firmware.text().c_str(), unsigned(options.config.startMode),
            port.devicePath().c_str(), int(::getpid()),
            preload.empty() ? kPreloadName : preload.c_str());
        // With standard output going to a pipe or file the text would otherwise stay in the buffer
        // until the program ends.
        std::fflush(stdout);
        for (;;) {
            int sig = 0;
            ::sigwait(&handled, &sig);
            // SIGCHLD is in the blocked set for the sake of runCommand and means nothing here; the
            // other three end the loop, and returning takes down the port and then the device.
            if (sig != SIGCHLD) break;
        }
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "varnel-sim: %s\n", error.what());
        return 1;
    }
}
