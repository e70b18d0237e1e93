// Process start to first paint of larkspan-desktop beside a minimal WebKitGTK window with a
// static page (static_page_window), both on the same X display in the same run, with the ratio.
// "First paint" is the moment the page's root element holds content and two animation frames
// have passed since, reported through the window's test probe; the desktop needs a build with
// its test hooks (the default when tests are built).
//
//   xvfb-run -a -s "-screen 0 1280x900x24" dbus-run-session -- build/bench/desktop_paint_bench
//
// LARKSPAN_BENCH_PAINT_REPOS sets how many git repositories the workspace holds (default 20);
// LARKSPAN_BENCH_ROUNDS how many starts of each are timed (default 5, the best is kept).
#include "compare.hpp"

#include <zorvel/test/git_repo.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr const char* k_probe = R"JS((() => {
  const report = (line) => window.webkit.messageHandlers.larkspanTestReport.postMessage(line);
  const painted = () => {
    const root = document.getElementById('root');
    if (!root || root.childElementCount === 0) {
      requestAnimationFrame(painted);
      return;
    }
    requestAnimationFrame(() => requestAnimationFrame(() => report('painted')));
  };
  painted();
})();
)JS";

int env_number(const char* name, int fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && std::atoi(value) > 0 ? std::atoi(value) : fallback;
}

// Starts `program` in a process group of its own with `env` added, waits for the probe's
// "painted" line on its stdout, then ends the group. False when it never paints.
bool start_until_painted(const std::string& program, const std::vector<std::string>& env) {
    int out[2];
    if (::pipe(out) != 0)
        return false;
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0) {
        ::setpgid(0, 0);
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        for (const auto& pair : env)
            ::putenv(const_cast<char*>(pair.c_str()));
        ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::setpgid(child, child);
    ::close(out[1]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::string seen;
    bool painted = false;
    while (!painted && std::chrono::steady_clock::now() < deadline) {
        pollfd waiting{.fd = out[0], .events = POLLIN, .revents = 0};
        if (::poll(&waiting, 1, 200) <= 0)
            continue;
        char buffer[4096];
        const ssize_t got = ::read(out[0], buffer, sizeof buffer);
        if (got <= 0)
            break;
        seen.append(buffer, static_cast<std::size_t>(got));
        painted = seen.find("larkspan-test: painted\n") != std::string::npos;
    }
    ::kill(-child, SIGTERM);
    for (int i = 0; i < 30 && ::waitpid(child, nullptr, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ::kill(-child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(out[0]);
    // Let the web processes of the group go before the next start.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return painted;
}

} // namespace

int main() {
    if (std::getenv("DISPLAY") == nullptr) {
        std::fprintf(stderr,
                     "desktop_paint_bench needs an X display and a session bus: run it as\n"
                     "  xvfb-run -a -s \"-screen 0 1280x900x24\" dbus-run-session -- %s\n",
                     "desktop_paint_bench");
        return 2;
    }
    const int repos = env_number("LARKSPAN_BENCH_PAINT_REPOS", 20);
    const int rounds = env_number("LARKSPAN_BENCH_ROUNDS", 5);
    zorvel::test::TempDir dir;
    const fs::path home = dir.path() / "home";
    const fs::path workspace = dir.path() / "workspace";
    fs::create_directories(home);
    fs::create_directories(workspace);
    std::vector<std::unique_ptr<zorvel::test::GitRepo>> projects;
    for (int i = 0; i < repos; ++i) {
        auto repo = std::make_unique<zorvel::test::GitRepo>(
            zorvel::test::GitRepo::InDirectory{workspace / ("project-" + std::to_string(i))});
        repo->write("README.md", "project\n");
        repo->commit_all("init");
        projects.push_back(std::move(repo));
    }
    const fs::path probe = dir.write("probe.js", k_probe);
    const std::vector<std::string> env = {
        "HOME=" + home.string(),
        "XDG_DATA_HOME=" + (home / ".local/share").string(),
        "XDG_CONFIG_HOME=" + (home / ".config").string(),
        "XDG_CACHE_HOME=" + (home / ".cache").string(),
        "LARKSPAN_WORKSPACE=" + workspace.string(),
        "LARKSPAN_UPDATER_ENDPOINT=http://127.0.0.1:9/downloads/latest.json",
        "LARKSPAN_DESKTOP_TEST_PROBE=" + probe.string(),
        "GDK_BACKEND=x11",
        "NO_AT_BRIDGE=1",
    };
    // Starts of the two take turns, so a load that drifts during the run weighs on both alike.
    const auto [ours, peer] = larkspan::bench::best_seconds_in_turns(
        rounds,
        [&] { return start_until_painted(LARKSPAN_DESKTOP_BINARY, env); },
        [&] { return start_until_painted(LARKSPAN_STATIC_PAGE_WINDOW, env); });
    std::printf("workspace of %d git repositories, best of %d starts each\n", repos, rounds);
    larkspan::bench::report("larkspan-desktop, process start to first paint",
                            ours,
                            "minimal WebKitGTK window, static page",
                            peer,
                            "<= 1.5");
    return 0;
}
