#pragma once
// The port doctor as an ordinary user sees it: a copy of the device test executable, started
// with kDoctorAsFlag, gives up root for the user nobody (uid and gid 65534) with only the
// supplementary groups it is given, tries to open the port as the program does, and prints what
// came of it and what the doctor finds (reading the group file it is given). It lives in this
// process's mount namespace, so it sees the same virtual port.

#include <fcntl.h>
#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "devicelink/port_doctor.h"

namespace doctortest {

constexpr const char* kDoctorAsFlag = "--doctor-as";
constexpr uid_t kNobody = 65534;

struct DoctorReport {
    std::string outcome;  // "opened", or the failure's key ("permission", "busy", ...)
    std::string text;     // the diagnosis in English
};

// In the child: argv is {self, kDoctorAsFlag, port, group file, groups ("-" for none, else
// "20,46")}.
inline int doctorAsNobody(char** argv) {
    std::vector<gid_t> groups;
    std::istringstream list(argv[4]);
    for (std::string id; std::getline(list, id, ',');) {
        if (id != "-") groups.push_back(static_cast<gid_t>(std::strtoul(id.c_str(), nullptr, 10)));
    }
    if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(kNobody) != 0 ||
        ::setuid(kNobody) != 0) {
        std::printf("cannot drop root: %d\n", errno);
        return 1;
    }
    const DeviceComm::OpenAttempt attempt = DeviceComm::tryOpenPort(argv[2]);
    if (attempt.opened) {
        std::printf("opened\n");
        return 0;
    }
    DeviceComm::SystemPaths paths;
    paths.groupFile = argv[3];
    const DeviceComm::Diagnosis diagnosis =
        DeviceComm::diagnosePort(DeviceComm::HostSystemView(paths), argv[2], attempt.failure);
    const std::string text =
        DeviceComm::diagnosisText(diagnosis, [](const UserText& line) { return english(line); });
    std::printf("%s\n%s", DeviceComm::failureKey(diagnosis.failure), text.c_str());
    return 0;
}

// Runs the child and collects its report; the outcome says what went wrong when it could not run.
inline DoctorReport doctorAsNobody(const std::string& port, const std::string& groupFile,
                                   const std::string& groups) {
    char self[4096];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return {"(no executable)", ""};
    self[length] = '\0';
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return {"(no pipe)", ""};
    // Everything the child needs is ready before fork: between fork and exec a copy of a
    // threaded process may only make system calls.
    const char* argv[] = {self,           kDoctorAsFlag, port.c_str(), groupFile.c_str(),
                          groups.c_str(), nullptr};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::execv(argv[0], const_cast<char* const*>(argv));
        ::_exit(127);
    }
    ::close(out[1]);
    std::string printed;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) printed.append(buffer, n);
    ::close(out[0]);
    int status = 0;
    while (pid > 0 && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (pid < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {"(failed)", printed};
    const auto lineEnd = printed.find('\n');
    if (lineEnd == std::string::npos) return {printed, ""};
    return {printed.substr(0, lineEnd), printed.substr(lineEnd + 1)};
}

}  // namespace doctortest
