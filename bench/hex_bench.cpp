// Loading a firmware image, against objcopy reading the same file, for a generated image of
// 256 KiB of program bytes (about 16,400 lines):
//   hex_load_vs_objcopy  median wall time of a process that loads the file with HexFile::load
//                        and computes its checksum, divided by the median wall time of
//                        `objcopy -I ihex -O binary` on the same file (same run, sample by
//                        sample alternately). Both are started the same way, fork and exec, so
//                        both pay for process start-up and dynamic loading; ours execs this
//                        benchmark itself in a child mode.
//   hex_load_limit       the most hex_load_vs_objcopy may be
//   hex_load_peak_mib    the peak resident memory (VmHWM) of a loading process, less that of the
//                        same process doing nothing
//   hex_load_inprocess_ms  one load and checksum inside this process, for reference
// A child reports its own VmHWM: ru_maxrss from wait4 would also count the memory of the
// process it was forked from, which exec keeps in the child's high-water mark.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench_output.h"
#include "firmware/hex_file.h"
#include "sim/hex_image_gen.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kLimit = 1.0;
constexpr int kSamples = 21;
constexpr int kMemorySamples = 5;
constexpr uint32_t kProgramBytes = 256 * 1024;

// This process's peak resident set in KiB, or -1.
long peakResidentKib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, 6, "VmHWM:") == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

// What a child started by this benchmark does; returns the exit status.
int runChild(const std::string& mode, const char* path) {
    if (mode == "--child-idle") {
        std::printf("%ld\n", peakResidentKib());
        return 0;
    }
    HexFile file;
    file.load(path);
    const ImageChecksum sum = file.checksum();
    if (mode == "--child-load-report") std::printf("%ld\n", peakResidentKib());
    // A load that found nothing would make a fast and meaningless figure.
    return sum.length > 0 ? 0 : 1;
}

// Runs argv as a child process; returns its wall time in ms, or a negative value when it did not
// exit with status 0. With `output`, the child's standard output is collected there.
double runTimed(const std::vector<std::string>& args, std::string* output = nullptr) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int pipeFds[2] = {-1, -1};
    if (output && pipe(pipeFds) != 0) return -1;

    const auto t0 = Clock::now();
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        if (output) {
            dup2(pipeFds[1], STDOUT_FILENO);
            close(pipeFds[0]);
            close(pipeFds[1]);
        }
        execvp(argv[0], argv.data());
        _exit(127);
    }
    if (output) {
        close(pipeFds[1]);
        char buffer[256];
        ssize_t n;
        while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) output->append(buffer, n);
        close(pipeFds[0]);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ms : -1;
}

std::string selfPath() {
    char buffer[4096];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, n) : std::string();
}

std::vector<char> readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// objcopy writes the image from its lowest address with gaps filled with zeros; the generated
// image has no gaps, so the two must agree byte for byte.
bool sameAsObjcopy(const HexFile& file, const std::vector<char>& binary) {
    if (binary.size() != file.image.end - file.image.start) return false;
    for (size_t i = 0; i < binary.size(); ++i) {
        if (static_cast<uint8_t>(binary[i]) !=
            file.image.getByte(file.image.start + static_cast<uint32_t>(i)))
            return false;
    }
    return true;
}

// The benchmark's temporary directory holds only the image and objcopy's output.
void removeWorkDir(const std::string& dir) {
    if (dir.empty()) return;
    unlink((dir + "/image.hex").c_str());
    unlink((dir + "/image.bin").c_str());
    rmdir(dir.c_str());
}

int fail(const char* message, const std::string& dir) {
    std::fprintf(stderr, "hex_bench: %s\n", message);
    removeWorkDir(dir);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strncmp(argv[1], "--child-", 8) == 0)
        return runChild(argv[1], argc >= 3 ? argv[2] : "");

    char dirTemplate[] = "/tmp/hex_bench.XXXXXX";
    if (!mkdtemp(dirTemplate)) return fail("cannot create a temporary directory", "");
    const std::string dir = dirTemplate;
    const std::string hexPath = dir + "/image.hex";
    const std::string binPath = dir + "/image.bin";
    const std::string self = selfPath();
    if (self.empty()) return fail("cannot find this program's path", dir);

    vsim::HexImageOptions options;
    options.programBytes = kProgramBytes;
    try {
        vsim::writeHexImageFile(options, hexPath);
    } catch (const std::exception& e) {
        return fail(e.what(), dir);
    }

    const std::vector<std::string> objcopy = {"objcopy", "-I",    "ihex", "-O",
                                              "binary",  hexPath, binPath};
    const std::vector<std::string> ours = {self, "--child-load", hexPath};

    // Both sides must have done the same work before their times mean anything.
    HexFile reference;
    const auto t0 = Clock::now();
    reference.load(hexPath);
    const ImageChecksum sum = reference.checksum();
    const double inProcessMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    if (runTimed(objcopy) < 0) return fail("objcopy -I ihex -O binary failed or is missing", dir);
    if (sum.length == 0 || !sameAsObjcopy(reference, readWholeFile(binPath)))
        return fail("the loaded image differs from objcopy's", dir);
    if (runTimed(ours) < 0) return fail("the loading child failed", dir);

    std::vector<double> oursMs, objcopyMs;
    for (int i = 0; i < 3; ++i) runTimed(ours), runTimed(objcopy);
    // Alternate sample by sample, so both see the same machine at the same moments.
    for (int i = 0; i < kSamples; ++i) {
        const double a = runTimed(ours);
        const double b = runTimed(objcopy);
        if (a < 0 || b < 0) return fail("a timed child failed", dir);
        oursMs.push_back(a);
        objcopyMs.push_back(b);
    }

    std::vector<double> loadKib, idleKib;
    for (int i = 0; i < kMemorySamples; ++i) {
        std::string loadOut, idleOut;
        if (runTimed({self, "--child-load-report", hexPath}, &loadOut) < 0 ||
            runTimed({self, "--child-idle"}, &idleOut) < 0)
            return fail("a memory child failed", dir);
        loadKib.push_back(std::strtod(loadOut.c_str(), nullptr));
        idleKib.push_back(std::strtod(idleOut.c_str(), nullptr));
    }
    removeWorkDir(dir);

    report("hex_load_ms", median(oursMs), "ms");
    report("hex_objcopy_ms", median(objcopyMs), "ms");
    report("hex_load_vs_objcopy", median(oursMs) / median(objcopyMs), "x");
    report("hex_load_limit", kLimit, "x");
    report("hex_load_peak_mib", (median(loadKib) - median(idleKib)) / 1024.0, "MiB");
    report("hex_load_inprocess_ms", inProcessMs, "ms");
    return 0;
}
