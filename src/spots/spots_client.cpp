/*
 * Sends one SQL query to a spots database over HTTP and returns the body of the answer, or throws
 * an error worded for the user. fetchQueryAnswer blocks while libcurl runs the transfer and calls
 * back into takeData for the data and checkStop for progress. The callbacks and the caller share
 * one Transfer, which holds the collected body and the reason for an early end. Another thread can
 * end the request through the atomic stop flag. Text from the server or from libcurl is escaped
 * before it goes into a message.
 */
#include "spots/spots_client.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "devicelink/outside_text.h"
#include "program_version.h"

namespace {

constexpr char kStoppedText[] = UI_TEXT("The request to the spots database was stopped.");
constexpr char kNotHttpFormat[] = UI_TEXT(
    "\"{1}\" is not the address of a spots database: it must start with http:// or https://.");
constexpr char kFailedFormat[] = UI_TEXT("The request to the spots database at {1} failed: {2}");
constexpr char kHttpErrorFormat[] =
    UI_TEXT("The spots database at {1} answered with an error (HTTP status {2}): {3}");
constexpr char kTooLargeFormat[] =
    UI_TEXT("The spots database at {1} sent more than {2} MiB; ask for fewer hours.");

// Far more than the spots of a busy beacon over the longest span; only a broken or hostile server
// sends more.
constexpr size_t kLargestAnswer = size_t{256} << 20;
// Of an error answer, what the user reads.
constexpr size_t kLongestErrorText = 1000;

// Lives on the stack of fetchQueryAnswer for the length of one request. A null stop means that the
// request cannot be stopped from outside.
struct Transfer {
    std::string body;
    bool tooLarge = false;
    const std::atomic<bool>* stop = nullptr;
};

// Called once for each piece that arrives, so the body grows over several calls.
size_t takeData(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    // Returning less than was given makes libcurl end the transfer.
    if (transfer.stop && transfer.stop->load()) return 0;
    // Tested before appending, so the body does not grow past the limit. libcurl reports only a
    // write error for a short return; the flag lets fetchQueryAnswer tell this case from others.
    // The pieces arrive already decompressed, so the limit counts the unpacked size.
    if (transfer.body.size() + bytes > kLargestAnswer) {
        transfer.tooLarge = true;
        return 0;
    }
    transfer.body.append(data, bytes);
    return bytes;
}

// A result other than 0 makes libcurl abort. It is also called while no data arrives, so a stop
// takes effect during connecting or waiting for the answer, when takeData is not called.
int checkStop(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto& transfer = *static_cast<Transfer*>(user);
    return transfer.stop && transfer.stop->load() ? 1 : 0;
}

// The server's error text, safe to show: blanks at both ends gone, control characters escaped,
// cut short when it goes on and on.
std::string errorText(const std::string& body) {
    const auto first = body.find_first_not_of(" \t\r\n");
    // Covers both an empty body and one of blanks only, and keeps npos out of the length computed
    // below.
    if (first == std::string::npos) return "(no text)";
    const auto last = body.find_last_not_of(" \t\r\n");
    std::string text = body.substr(first, last - first + 1);
    // Cut before escaping, so no escape sequence is split; the escaped text can therefore come out
    // longer than the limit.
    if (text.size() > kLongestErrorText) text = text.substr(0, kLongestErrorText) + "...";
    return printableText(text);
}

}  // namespace

void checkSpotsServer(const std::string& server) {
    const bool http = server.rfind("http://", 0) == 0 || server.rfind("https://", 0) == 0;
    if (!http || firstControlCharacter(server) || server.find(' ') != std::string::npos)
        throw UserError(UserText(kNotHttpFormat, {printableText(server)}));
}

SpotsStopped::SpotsStopped() : UserError(UserText(kStoppedText)) {}

std::string spotsUserAgent() { return std::string("varnel-config/") + kProgramVersion; }

std::string fetchQueryAnswer(const std::string& server, const std::string& sql,
                             const SpotsClientOptions& options, const std::atomic<bool>* stop) {
    // Comes before any libcurl work, so a bad address is reported in its own words and not as a
    // failed transfer.
    checkSpotsServer(server);
    static std::once_flag initialised;
    // The global set-up has to come before the first handle and should run once per process;
    // call_once also makes a second thread wait until it is finished.
    std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(),
                                                                   &curl_easy_cleanup);
    if (!curl) throw UserError(UserText(kFailedFormat, {server, "libcurl failed to start"}));
    // Spaces, quotes, "&" and the like in the SQL would otherwise break the URL or end the query
    // parameter. The result belongs to libcurl and goes back through curl_free.
    const std::unique_ptr<char, decltype(&curl_free)> escaped(
        curl_easy_escape(curl.get(), sql.data(), static_cast<int>(sql.size())), &curl_free);
    if (!escaped) throw UserError(UserText(kFailedFormat, {server, "out of memory"}));
    const std::string url = server + "?query=" + escaped.get();
    const std::string userAgent = spotsUserAgent();

    // libcurl keeps only the pointers to this struct and to the error buffer, so both have to stay
    // in place until the transfer is over.
    Transfer transfer;
    transfer.stop = stop;
    char curlError[CURL_ERROR_SIZE] = "";
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    // Holds libcurl itself to the two schemes that checkSpotsServer accepts, out of the many it
    // can speak.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_USERAGENT, userAgent.c_str());
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(options.connectTimeout.count()));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options.totalTimeout.count()));
    // Time-outs by signal would hit whichever thread the signal lands on.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, curlError);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &takeData);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &checkStop);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
    // Progress calls are off by default; without this line checkStop would not run.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);

    const CURLcode result = curl_easy_perform(c);
    // The order of the tests matters: a stop and an oversized answer both show up as libcurl
    // errors too, so testing result first would hide the real reason. A stop that arrives just as
    // the transfer completes still counts, and the answer is dropped.
    if (stop && stop->load()) throw SpotsStopped();
    if (transfer.tooLarge)
        throw UserError(UserText(kTooLargeFormat,
                                 {printableText(server), std::to_string(kLargestAnswer >> 20)}));
    if (result != CURLE_OK) {
        // The buffer holds the more detailed message but may stay empty, in which case the general
        // text for the code is used.
        const std::string reason = curlError[0] ? curlError : curl_easy_strerror(result);
        throw UserError(UserText(kFailedFormat, {printableText(server), printableText(reason)}));
    }
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    // A server that answers with an error still counts as a successful transfer for libcurl, so
    // the status needs its own test. Redirects are not followed, so a 302 ends here as well.
    if (status != 200)
        throw UserError(UserText(kHttpErrorFormat, {printableText(server), std::to_string(status),
                                                    errorText(transfer.body)}));
    // A member of a local is not moved implicitly on return; without std::move a body of up to 256
    // MiB would be copied.
    return std::move(transfer.body);
}
