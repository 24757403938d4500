/*
 * Finds and runs external programs, and picks the channel symbols out of wsprcode's printed
 * report. wsprcodeSymbols passes the whole message to runProgram as one argument, so its spaces
 * need no quoting. Problems show as empty strings or an exit code of -1, not as exceptions.
 */
#include "wspr/wsjtx_tools.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

extern char** environ;

std::string findProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        // An empty PATH entry, as in "/bin::/usr/bin", means the current directory.
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::string();
}

std::string runProgram(const std::vector<std::string>& args, int& exitCode, bool withStderr) {
    exitCode = -1;
    int pipeEnds[2];
    // Close-on-exec keeps both pipe ends out of the child; the copies made by dup2 lose that flag
    // and stay open.
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) return std::string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    if (withStderr) {
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDERR_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    std::vector<std::string> argv = args;
    std::vector<char*> pointers;
    for (std::string& arg : argv) pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, pointers[0], &actions, nullptr, pointers.data(), environ);
    // The parent's own write end has to be closed before reading, or the loop below would never
    // see end of file.
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    std::string output;
    if (spawned == 0) {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0) output.append(buffer, n);
        int status = 0;
        // Waiting comes after reading to the end, so a child with much output cannot block on a
        // full pipe.
        if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) exitCode = WEXITSTATUS(status);
    }
    ::close(pipeEnds[0]);
    return output;
}

std::string wsprcodeSymbols(const std::string& wsprcodePath, const std::string& message) {
    int exitCode = -1;
    std::istringstream report(runProgram({wsprcodePath, message}, exitCode));
    std::string line;
    while (std::getline(report, line) && line.find("Channel symbols:") == std::string::npos) {
    }
    std::string symbols;
    // Without the heading the report is already used up, so this loop does not run and the result
    // stays empty.
    while (std::getline(report, line) && line.find_first_not_of(' ') != std::string::npos) {
        for (char c : line) {
            if (c != ' ') symbols += c;
        }
    }
    return symbols;
}
