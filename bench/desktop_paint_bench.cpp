// Process start to first paint of larkspan-desktop beside a minimal WebKitGTK window with a
// static page (static_page_window), both on the same X display in the same run, with the ratio.
// "First paint" is the moment the page's root element holds content and two animation frames
// have passed since, reported through the window's test probe; the desktop needs a build with
// its test hooks (the default when tests are built).
//
//   xvfb-run -a -s "-screen 0 1280x900x24" dbus-run-session -- build/bench/desktop_paint_bench
//
// Two figures: starts on a HOME both programs have started in before (first paint), and each
// program's first start on a HOME of its own that nothing has started in (first start), both
// against the minimal window's start on a used HOME.
//
// A page may paint a static frame before its script runs; the time the app's own first render
// is on screen (no element marked data-static-shell left, two frames since) is printed too.
//
// LARKSPAN_BENCH_PAINT_REPOS sets how many git repositories the workspace holds (default 20);
// LARKSPAN_BENCH_ROUNDS how many starts of each are timed (default 5, the median is kept);
// LARKSPAN_BENCH_BASELINE names another larkspan-desktop (an older build) timed in the same
// turns, so a change is judged under the same load.
#include "compare.hpp"

#include <zorvel/test/git_repo.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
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
  const twoFrames = (then) => requestAnimationFrame(() => requestAnimationFrame(then));
  const rendered = () => {
    if (document.querySelector('[data-static-shell]')) {
      requestAnimationFrame(rendered);
      return;
    }
    twoFrames(() => report('rendered'));
  };
  const painted = () => {
    const root = document.getElementById('root');
    if (!root || root.childElementCount === 0) {
      requestAnimationFrame(painted);
      return;
    }
    twoFrames(() => {
      report('painted');
      rendered();
    });
  };
  painted();
})();
)JS";

int env_number(const char* name, int fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && std::atoi(value) > 0 ? std::atoi(value) : fallback;
}

// The processes below `root` (children, their children, ...), read from /proc, with the
// start time of each so a reused id is not mistaken for the one seen.
std::vector<std::pair<pid_t, std::string>> descendants(pid_t root) {
    std::vector<std::pair<pid_t, pid_t>> parents;
    std::vector<std::pair<pid_t, std::string>> starts;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line))
            continue;
        const auto close = line.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream fields(line.substr(close + 2));
        std::vector<std::string> f;
        for (std::string word; fields >> word;)
            f.push_back(word);
        if (f.size() < 20)
            continue;
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        parents.emplace_back(pid, static_cast<pid_t>(std::stol(f[1])));
        starts.emplace_back(pid, f[19]);
    }
    std::vector<std::pair<pid_t, std::string>> found;
    std::vector<pid_t> queue{root};
    while (!queue.empty()) {
        const pid_t parent = queue.back();
        queue.pop_back();
        for (const auto& [pid, ppid] : parents) {
            if (ppid != parent)
                continue;
            queue.push_back(pid);
            for (const auto& [p, start] : starts)
                if (p == pid)
                    found.emplace_back(pid, start);
        }
    }
    return found;
}

bool still_running(const std::pair<pid_t, std::string>& process) {
    std::ifstream stat("/proc/" + std::to_string(process.first) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return false;
    const auto close = line.rfind(')');
    std::istringstream fields(line.substr(close + 2));
    std::vector<std::string> f;
    for (std::string word; fields >> word;)
        f.push_back(word);
    // A zombie has exited; a different start time is another process under a reused id.
    return f.size() >= 20 && f[0] != "Z" && f[19] == process.second;
}

struct Paint {
    double painted = 0;  // the page's root holds content, two frames since
    double rendered = 0; // the app's own first render, two frames since
};

// Starts `program` in a process group of its own with `env` added and returns the seconds
// from the start to the probe's "painted" and "rendered" lines on its stdout (none when it
// never renders).
// Then it ends the program and waits until every process it started, web and network
// processes included (they may leave the group), has exited, so no start is timed while the
// previous one's processes still take the machine.
std::optional<Paint> start_until_rendered(const std::string& program,
                                          const std::vector<std::string>& env) {
    int out[2];
    if (::pipe(out) != 0)
        return std::nullopt;
    const auto started = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child < 0)
        return std::nullopt;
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
    const auto deadline = started + std::chrono::seconds(60);
    std::string seen;
    std::optional<double> painted;
    std::optional<double> rendered;
    while (!rendered && std::chrono::steady_clock::now() < deadline) {
        pollfd waiting{.fd = out[0], .events = POLLIN, .revents = 0};
        if (::poll(&waiting, 1, 200) <= 0)
            continue;
        char buffer[4096];
        const ssize_t got = ::read(out[0], buffer, sizeof buffer);
        if (got <= 0)
            break;
        seen.append(buffer, static_cast<std::size_t>(got));
        const double now =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (!painted && seen.find("larkspan-test: painted\n") != std::string::npos)
            painted = now;
        if (painted && seen.find("larkspan-test: rendered\n") != std::string::npos)
            rendered = now;
    }
    const auto started_processes = descendants(child);
    ::kill(-child, SIGTERM);
    for (const auto& [pid, start] : started_processes)
        ::kill(pid, SIGTERM);
    for (int i = 0; i < 30 && ::waitpid(child, nullptr, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ::kill(-child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(out[0]);
    const auto gone_by = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        bool any = false;
        for (const auto& process : started_processes)
            any = any || still_running(process);
        if (!any)
            break;
        if (std::chrono::steady_clock::now() > gone_by) {
            for (const auto& process : started_processes)
                if (still_running(process))
                    ::kill(process.first, SIGKILL);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!rendered)
        return std::nullopt;
    return Paint{.painted = *painted, .rendered = *rendered};
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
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
    // The environment of a start with `home` as its HOME and XDG folders.
    const auto env_for = [&](const fs::path& home_dir) {
        return std::vector<std::string>{
            "HOME=" + home_dir.string(),
            "XDG_DATA_HOME=" + (home_dir / ".local/share").string(),
            "XDG_CONFIG_HOME=" + (home_dir / ".config").string(),
            "XDG_CACHE_HOME=" + (home_dir / ".cache").string(),
            "LARKSPAN_WORKSPACE=" + workspace.string(),
            "LARKSPAN_UPDATER_ENDPOINT=http://127.0.0.1:9/downloads/latest.json",
            "LARKSPAN_DESKTOP_TEST_PROBE=" + probe.string(),
            "GDK_BACKEND=x11",
            "NO_AT_BRIDGE=1",
        };
    };
    const std::vector<std::string> env = env_for(home);
    const auto timed = [](const std::string& program, const std::vector<std::string>& with) {
        const auto time = start_until_rendered(program, with);
        if (!time) {
            std::fprintf(stderr, "a start of %s never painted\n", program.c_str());
            std::exit(1);
        }
        return *time;
    };

    struct Desktop {
        std::string name;
        std::string program;
        std::vector<double> painted{};
        std::vector<double> rendered{};
        std::vector<double> fresh_painted{};
        std::vector<double> fresh_rendered{};
    };

    std::vector<Desktop> desktops{{.name = "larkspan-desktop", .program = LARKSPAN_DESKTOP_BINARY}};
    if (const char* baseline = std::getenv("LARKSPAN_BENCH_BASELINE"); baseline && *baseline)
        desktops.push_back({.name = "baseline larkspan-desktop", .program = baseline});
    const std::string peer_program = LARKSPAN_STATIC_PAGE_WINDOW;
    // One untimed start of each makes `home` a used HOME before the timed rounds.
    for (const auto& desktop : desktops)
        (void)timed(desktop.program, env);
    (void)timed(peer_program, env);
    // Starts take turns, so a load that drifts during the run weighs on all alike; each time
    // is start to paint only, never the previous start's shutdown.
    std::vector<double> peer_times;
    std::vector<double> peer_fresh_times;
    int fresh = 0;
    const auto fresh_home = [&] {
        const fs::path path = dir.path() / ("fresh-" + std::to_string(fresh++));
        fs::create_directories(path);
        return env_for(path);
    };
    for (int i = 0; i < rounds; ++i) {
        for (auto& desktop : desktops) {
            const Paint used = timed(desktop.program, env);
            desktop.painted.push_back(used.painted);
            desktop.rendered.push_back(used.rendered);
        }
        peer_times.push_back(timed(peer_program, env).painted);
        for (auto& desktop : desktops) {
            const Paint first = timed(desktop.program, fresh_home());
            desktop.fresh_painted.push_back(first.painted);
            desktop.fresh_rendered.push_back(first.rendered);
        }
        peer_fresh_times.push_back(timed(peer_program, fresh_home()).painted);
    }
    const double peer = median(peer_times);
    std::printf(
        "workspace of %d git repositories, median of %d starts each, each started once the\n"
        "previous start's processes had all exited\n",
        repos,
        rounds);
    for (const auto& desktop : desktops) {
        larkspan::bench::report(desktop.name + ", process start to first paint",
                                median(desktop.painted),
                                "minimal WebKitGTK window, static page",
                                peer,
                                "<= 1.2");
        larkspan::bench::report(desktop.name + ", first start on a fresh HOME",
                                median(desktop.fresh_painted),
                                "minimal WebKitGTK window, used HOME",
                                peer,
                                "<= 1.5");
        std::printf("%-58s %10.2f ms\n%-58s %10.2f ms\n\n",
                    (desktop.name + ", the app's own first render").c_str(),
                    median(desktop.rendered) * 1e3,
                    (desktop.name + ", the same on a fresh HOME").c_str(),
                    median(desktop.fresh_rendered) * 1e3);
    }
    std::printf("minimal WebKitGTK window, first start on a fresh HOME %10.2f ms\n",
                median(peer_fresh_times) * 1e3);
    return 0;
}
