// The load a bench runs under: busy loops started for its life, and the load average to
// print beside its figures.
#pragma once

#include <cstddef>
#include <fstream>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace larkspan::bench {

// N processes spinning for the life of the bench, ended with it however it ends.
class BusyLoops {
public:
    explicit BusyLoops(int count) {
        for (int i = 0; i < count; ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::execl("/bin/sh", "sh", "-c", "while :; do :; done", nullptr);
                ::_exit(127);
            }
            if (pid > 0)
                pids_.push_back(pid);
        }
    }

    BusyLoops(const BusyLoops&) = delete;
    BusyLoops& operator=(const BusyLoops&) = delete;

    ~BusyLoops() { end(); }

    void end() {
        for (const pid_t pid : pids_) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        pids_.clear();
    }

    [[nodiscard]] std::size_t size() const { return pids_.size(); }

private:
    std::vector<pid_t> pids_;
};

// "load 1.23 0.98": the one- and five-minute load averages.
inline std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string one;
    std::string five;
    in >> one >> five;
    return "load " + one + " " + five;
}

} // namespace larkspan::bench
