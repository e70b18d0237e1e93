#include <utility>
#include <vector>

#include <larkspan/desktop/support/failure_reason.hpp>

namespace larkspan::desktop {

namespace {

struct Note {
    std::string text;
    FailureReason reason;
};

// Per thread: a command's body runs on one thread from start to answer, whether on the loop
// or on its worker.
thread_local std::vector<Note> t_notes;

} // namespace

std::optional<std::string_view> daemon_absent_name(FailureReason reason) {
    switch (reason) {
    case FailureReason::daemon_no_endpoint:
        return "no_endpoint";
    case FailureReason::daemon_refused:
        return "refused";
    case FailureReason::daemon_timed_out:
        return "timed_out";
    case FailureReason::daemon_stale_endpoint:
        return "stale_endpoint";
    default:
        return std::nullopt;
    }
}

std::optional<std::string_view> failure_field_name(FailureReason reason) {
    if (reason == FailureReason::root_missing)
        return "root";
    return std::nullopt;
}

zorvel::ZorvelError noted_failure(zorvel::ZorvelError error, FailureReason reason) {
    // A command meets few failures; the bound keeps a long-lived worker thread small anyway.
    if (t_notes.size() >= 16)
        t_notes.erase(t_notes.begin());
    t_notes.push_back({error.text(), reason});
    return error;
}

FailureReason noted_failure_reason(std::string_view text) {
    for (auto it = t_notes.rbegin(); it != t_notes.rend(); ++it) {
        if (!it->text.empty() && text.find(it->text) != std::string_view::npos)
            return it->reason;
    }
    return FailureReason::none;
}

void clear_noted_failures() {
    t_notes.clear();
}

} // namespace larkspan::desktop
