#include <zorvel/support/process_life.hpp>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fstream>
#include <string>
#include <string_view>

#include <unistd.h>

namespace zorvel::process_life {

std::optional<std::uint64_t> start_ticks(pid_t pid) {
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
    constexpr int k_start_field = 22 - 3; // fields counted from the state (field 3)
    for (int field = 0;; ++field) {
        const auto begin = rest.find_first_not_of(' ');
        if (begin == std::string_view::npos)
            return std::nullopt;
        rest.remove_prefix(begin);
        const auto end = std::min(rest.find(' '), rest.size());
        if (field == k_start_field) {
            const auto digits = rest.substr(0, end);
            if (digits.empty() || digits.size() > 19
                || digits.find_first_not_of("0123456789") != std::string_view::npos)
                return std::nullopt;
            return std::stoull(std::string(digits));
        }
        rest.remove_prefix(end);
    }
}

bool gone(pid_t pid, std::optional<std::uint64_t> started) {
    if (pid <= 0)
        return false;
    if (pid != ::getpid() && ::kill(pid, 0) == -1 && errno == ESRCH)
        return true;
    // The pid runs: it is the same process unless it started at another time. Read afresh
    // each time: a forked child has its parent's memory but its own start.
    if (started) {
        const auto now = start_ticks(pid);
        return now && *now != *started;
    }
    return false;
}

} // namespace zorvel::process_life
