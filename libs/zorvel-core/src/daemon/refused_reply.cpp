// What a refused reply says: the status's phrase and reason, and the daemon's own words.
#include "failure.hpp"

#include <zorvel/daemon/client.hpp>
#include <zorvel/daemon/reply_screen.hpp>
#include <zorvel/support/secret_text.hpp>

#include <string>

namespace zorvel::daemon {

namespace {

using detail::failure;

} // namespace

// Each view points at a string literal, so it stays valid after the call and needs no copy. A
// status outside the table, such as 299 or 0, gives an empty view, and a caller has to test for
// that before it puts a blank in front of the phrase.
std::string_view http_reason_phrase(long status) {
    switch (status) {
    case 100:
        return "Continue";
    case 101:
        return "Switching Protocols";
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 202:
        return "Accepted";
    case 204:
        return "No Content";
    case 300:
        return "Multiple Choices";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 304:
        return "Not Modified";
    case 305:
        return "Use Proxy";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 402:
        return "Payment Required";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 406:
        return "Not Acceptable";
    case 407:
        return "Proxy Authentication Required";
    case 408:
        return "Request Timeout";
    case 409:
        return "Conflict";
    case 410:
        return "Gone";
    case 411:
        return "Length Required";
    case 412:
        return "Precondition Failed";
    case 413:
        return "Payload Too Large";
    case 414:
        return "URI Too Long";
    case 415:
        return "Unsupported Media Type";
    case 416:
        return "Range Not Satisfiable";
    case 417:
        return "Expectation Failed";
    case 418:
        return "I'm a teapot";
    case 421:
        return "Misdirected Request";
    case 422:
        return "Unprocessable Entity";
    case 423:
        return "Locked";
    case 424:
        return "Failed Dependency";
    case 426:
        return "Upgrade Required";
    case 428:
        return "Precondition Required";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 451:
        return "Unavailable For Legal Reasons";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    case 505:
        return "HTTP Version Not Supported";
    case 506:
        return "Variant Also Negotiates";
    case 507:
        return "Insufficient Storage";
    case 508:
        return "Loop Detected";
    case 510:
        return "Not Extended";
    case 511:
        return "Network Authentication Required";
    default:
        return "";
    }
}

// Builds the line in layers: the status, its phrase, then the words refusal_words found in the
// body. With status 404, no record and the body {"error":"no such run"}, it reads "request failed
// with status 404 Not Found: no such run" with the reason daemon_route_missing; a named record
// changes the reason alone, not the text.
ZorvelError refused_reply_failure(long status, std::string_view body, std::string_view record) {
    const std::string_view phrase = http_reason_phrase(status);
    std::string text = "request failed with status " + std::to_string(status);
    // An unlisted status would otherwise leave a trailing blank: 599 gives just "request failed
    // with status 599".
    if (!phrase.empty())
        text += " " + std::string(phrase);
    // The raw body does not enter the text. What comes back is either nothing, words made visible,
    // or the redaction marker in their place.
    const auto words = refusal_words(body);
    if (!words)
        return failure(status_reason(status, record), std::move(text));
    // A phrase the secret test reads as a key ("Unauthorized: token expired") would make the
    // words its value, and the whole line would be withheld: the words are then said apart.
    std::string joined = text + ": " + *words;
    // Words that look secret by themselves keep the plain joined form, since quoting them apart
    // would not change that. Both forms are built from copies of text, so it is still whole here.
    if (secrets::looks_like_secret(joined) && !secrets::looks_like_secret(*words))
        joined = text + ": the daemon said \"" + *words + "\"";
    return failure(status_reason(status, record), std::move(joined));
}

// The exact statuses have to come before the range test: after it, 401 and 404 would both come out
// as daemon_request_rejected.
FailureReason status_reason(long status, std::string_view record) {
    // A 403 is most often a policy's refusal of the request, and its words say which; only a
    // 401 is the token's.
    if (status == 401)
        return FailureReason::daemon_token_refused;
    // A route that names a record is one the daemon knows: its 404 is about the id.
    if (status == 404)
        return record.empty() ? FailureReason::daemon_route_missing
                              : FailureReason::daemon_record_missing;
    if (status == 503)
        return FailureReason::daemon_starting;
    // Takes the 4xx statuses not picked out above, such as 403, 409 and 429.
    if (status >= 400 && status <= 499)
        return FailureReason::daemon_request_rejected;
    // Everything left ends here: 500 and 502, but also a status outside the error ranges, such as
    // 302 or 0.
    return FailureReason::daemon_failed;
}

// status_reason returns none of these three reasons, so a failure built from a reply's status does
// not count as an absent daemon. A reason added to the enum later counts as present until it is
// listed here.
bool daemon_absent(FailureReason reason) {
    switch (reason) {
    case FailureReason::daemon_no_endpoint:
    case FailureReason::daemon_refused:
    case FailureReason::daemon_stale_endpoint:
        return true;
    default:
        return false;
    }
}

} // namespace zorvel::daemon
