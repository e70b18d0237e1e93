#include <zorvel/support/process_life.hpp>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fstream>
#include <string>
#include <string_view>

#include <unistd.h>

namespace zorvel::process_life {

namespace {

// What `/proc/<pid>/stat` says of a process: its state letter and when it started.
struct StatFacts {
    char state = '?';
    std::optional<std::uint64_t> started;
};

std::optional<StatFacts> read_stat(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return std::nullopt;
    // The command name may hold spaces and parentheses: the fields start after the last ')'.
    const auto close = line.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::string_view rest(line);
    rest.remove_prefix(close + 1);
    StatFacts facts;
    constexpr int k_start_field = 22 - 3; // fields counted from the state (field 3)
    for (int field = 0;; ++field) {
        const auto begin = rest.find_first_not_of(' ');
        if (begin == std::string_view::npos)
            return facts;
        rest.remove_prefix(begin);
        const auto end = std::min(rest.find(' '), rest.size());
        const auto value = rest.substr(0, end);
        if (field == 0 && value.size() == 1)
            facts.state = value.front();
        if (field == k_start_field) {
            if (!value.empty() && value.size() <= 19
                && value.find_first_not_of("0123456789") == std::string_view::npos)
                facts.started = std::stoull(std::string(value));
            return facts;
        }
        rest.remove_prefix(end);
    }
}

} // namespace

std::optional<std::uint64_t> start_ticks(pid_t pid) {
    const auto facts = read_stat(pid);
    return facts ? facts->started : std::nullopt;
}

bool gone(pid_t pid, std::optional<std::uint64_t> started) {
    if (pid <= 0)
        return false;
    if (pid != ::getpid() && ::kill(pid, 0) == -1 && errno == ESRCH)
        return true;
    // The pid answers a signal, but a killed process its parent has not reaped yet (a zombie)
    // runs no more and holds nothing. Read afresh each time: a forked child has its parent's
    // memory but its own start. A stat that cannot be read (another user's, a hidden /proc)
    // proves nothing either way: the pid is taken to run.
    const auto facts = read_stat(pid);
    if (!facts)
        return false;
    if (facts->state == 'Z' || facts->state == 'X' || facts->state == 'x')
        return true;
    // The pid runs: it is the same process unless it started at another time.
    return started && facts->started && *facts->started != *started;
}

} // namespace zorvel::process_life
