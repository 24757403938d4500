/*
 * Runs a private clickhouse-server as a child process and talks to it over HTTP with libcurl. The
 * constructor makes the folder, launches the server on a port picked for that attempt, and creates
 * the table once the server answers. The process id and the folder are the state that needs care:
 * stop ends the process before it deletes the folder, and error paths read the logs before they
 * call stop.
 */
#include "clickhouse_server.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace {

// libcurl calls this for each piece of the answer. Returning any other number than the bytes given
// would make it abort the transfer.
size_t keep(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// POSTs `sql` (empty: GETs the root, which answers "Ok.") and returns the status and body.
long post(const std::string& url, const std::string& sql, std::string& body) {
    const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(),
                                                                   &curl_easy_cleanup);
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    // Setting the post fields is what turns the request into a POST; without them libcurl sends a
    // GET. It keeps only the pointer, so `sql` has to live until the transfer is over, as it does
    // here.
    if (!sql.empty()) {
        curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, sql.c_str());
        curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(sql.size()));
    }
    // Keeps libcurl from using signals for its time-outs, which does not suit a program with
    // several threads.
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &keep);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);
    // 0 means that no complete HTTP answer came. launch takes it as "not ready yet", while execute
    // reports it as "HTTP 0".
    if (curl_easy_perform(curl.get()) != CURLE_OK) return 0;
    long status = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
    return status;
}

// A file that cannot be opened gives an empty string, so the error messages can quote logs that
// were never written.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

unsigned short freeLoopbackPort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd >= 0) close(fd);
        throw std::runtime_error("no free port on 127.0.0.1");
    }
    // The socket is closed before the number is returned, so that the caller can bind the port
    // itself. Nothing reserves it from here on.
    close(fd);
    return ntohs(address.sin_port);
}

ClickHouseServer::ClickHouseServer() {
    if (access(kProgram, X_OK) != 0)
        throw std::runtime_error(std::string(kProgram) +
                                 " is not installed (scripts/install-deps)");
    // A writable array, since mkdtemp fills in the X's in place.
    char pattern[] = "/tmp/varnel-clickhouse-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("cannot make a folder for the server");
    folder_ = pattern;
    // A port is free when picked, but another program may take it before the server binds it;
    // the server then ends at once, and another port is tried.
    for (int attempt = 1; !launch(); ++attempt) {
        // launch runs in the loop's condition, so `attempt` is the number of the launch that has
        // just failed. The third failure gives up.
        if (attempt == 3) {
            // Read before stop, which deletes the folder with the logs in it.
            const std::string log =
                readFile(folder_ / "output.log") + readFile(folder_ / "log" / "error.log");
            stop();
            // Only the last 2000 characters are quoted: a log of 5000 is cut from position 3000,
            // and one of 300 is taken whole from 0.
            throw std::runtime_error("clickhouse-server did not start: " +
                                     log.substr(log.size() > 2000 ? log.size() - 2000 : 0));
        }
    }
    // A constructor that throws never gets its destructor run, so the running server and its
    // folder must be cleaned up here before the error goes on.
    try {
        execute("CREATE DATABASE wspr");
        execute(
            "CREATE TABLE wspr.rx (id UInt64, time DateTime, band Int16, rx_sign String, "
            "rx_loc String, tx_sign String, tx_loc String, rx_lat Float32, rx_lon Float32, "
            "tx_lat Float32, tx_lon Float32, distance UInt16, azimuth UInt16, rx_azimuth UInt16, "
            "frequency UInt32, power Int8, snr Int8, drift Int8, version String, code Int8) "
            "ENGINE = MergeTree() ORDER BY (time, id)");
    } catch (...) {
        stop();
        throw;
    }
}

bool ClickHouseServer::launch() {
    // A new port for each attempt; the configuration below is written again with it.
    port_ = freeLoopbackPort();
    const std::string dir = folder_.string();
    // Only what 18.16 needs to serve HTTP on one loopback port; no TCP port, no other listener.
    std::ofstream(folder_ / "config.xml")
        << "<?xml version=\"1.0\"?>\n<yandex>\n"
        << "  <logger><level>warning</level><log>" << dir << "/log/server.log</log><errorlog>"
        << dir << "/log/error.log</errorlog><console>0</console></logger>\n"
        << "  <http_port>" << port_ << "</http_port>\n"
        << "  <listen_host>127.0.0.1</listen_host>\n"
        << "  <path>" << dir << "/data/</path>\n"
        << "  <tmp_path>" << dir << "/tmp/</tmp_path>\n"
        << "  <user_files_path>" << dir << "/user_files/</user_files_path>\n"
        << "  <format_schema_path>" << dir << "/format_schemas/</format_schema_path>\n"
        << "  <users_config>users.xml</users_config>\n"
        << "  <default_profile>default</default_profile>\n"
        << "  <default_database>default</default_database>\n"
        << "  <timezone>UTC</timezone>\n"
        << "  <mark_cache_size>67108864</mark_cache_size>\n"
        << "  <uncompressed_cache_size>67108864</uncompressed_cache_size>\n"
        << "  <mlock_executable>false</mlock_executable>\n"
        << "</yandex>\n";
    // Both configuration files are written through temporary streams, which flush and close at the
    // end of their statements. They are therefore complete before the server is started.
    std::ofstream(folder_ / "users.xml")
        << "<?xml version=\"1.0\"?>\n<yandex>\n  <profiles><default></default></profiles>\n"
        << "  <users><default><password></password><networks><ip>127.0.0.1</ip></networks>"
        << "<profile>default</profile><quota>default</quota></default></users>\n"
        << "  <quotas><default></default></quotas>\n</yandex>\n";

    // These strings are built before the fork, so the child need not allocate memory. In a copy of
    // a process with several threads, another thread may have held the allocator's lock.
    const std::string config = "--config-file=" + dir + "/config.xml";
    const std::string output = dir + "/output.log";
    // Kept for the child to compare with. If the parent dies between fork and prctl, no death
    // signal will come, but getppid then differs and the child ends itself.
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        // A test program that crashes or is killed takes its server with it.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(127);
        // O_TRUNC makes the log cover the latest attempt only. Both output streams go to it, so
        // early complaints can be quoted when the start fails.
        const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out >= 0) {
            dup2(out, 1);
            dup2(out, 2);
        }
        const int null = open("/dev/null", O_RDONLY);
        if (null >= 0) dup2(null, 0);
        execl(kProgram, kProgram, config.c_str(), static_cast<char*>(nullptr));
        // Reached only when execl fails. _exit skips the exit handlers and stream buffers copied
        // from the test program, and the parent sees a server that ended at once.
        _exit(127);
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        std::string body;
        // An empty statement makes this a GET of the root, which gives 200 once the server is up.
        if (post(url(), "", body) == 200) return true;
        int status = 0;
        // With WNOHANG the call returns 0 while the child still runs. Once it has been reaped its
        // number may be reused, so pid_ is cleared to keep stop from signalling a stranger.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            const std::string log = readFile(output) + readFile(folder_ / "log" / "error.log");
            stop();
            throw std::runtime_error("clickhouse-server did not answer within a minute: " +
                                     log.substr(log.size() > 2000 ? log.size() - 2000 : 0));
        }
        // A refused connection returns at once, so without this pause the loop would spin until
        // the server is up.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

ClickHouseServer::~ClickHouseServer() { stop(); }

// Also copes with a server that never started or has already been reaped: pid_ is then -1 and only
// the folder is removed.
void ClickHouseServer::stop() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        // SIGTERM lets the server shut down in its own way. After 20 seconds SIGKILL ends it, and
        // the blocking waitpid that follows collects it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        int status = 0;
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        pid_ = -1;
    }
    // The overload with an error code reports failures without throwing, which matters because the
    // destructor calls this.
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
}

std::string ClickHouseServer::url() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/";
}

void ClickHouseServer::execute(const std::string& sql) const {
    std::string body;
    const long status = post(url(), sql, body);
    if (status != 200)
        throw std::runtime_error("HTTP " + std::to_string(status) + " for " + sql + ": " + body);
}
