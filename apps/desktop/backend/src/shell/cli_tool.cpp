/*
 * Links the bundled command-line tools into a bin directory and reports where they went. The
 * environment is gathered first into a plain struct, so the installer reads its resource
 * directory, home and PATH text from that argument and not from the process. It prefers the system
 * directory when a probe file can be created there, falls back to the one under home, then
 * replaces or creates one symbolic link per tool. An existing entry that isn't a link to a bundled
 * tool stops the install, and failures come back as display text.
 */
#include <zorvel/error.hpp>
#include <zorvel/support/fields.hpp>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <larkspan/desktop/shell/cli_tool.hpp>

namespace larkspan::desktop::cli_tool {

namespace fs = std::filesystem;

zorvel::json::OrderedJson to_json(const CliInstallReport& report) {
    static constexpr auto k_fields = std::tuple{
        zorvel::fields::field("installed_path", &CliInstallReport::installed_path),
        zorvel::fields::field("installed_tools", &CliInstallReport::installed_tools),
        zorvel::fields::field("install_dir", &CliInstallReport::install_dir),
        zorvel::fields::field("on_path", &CliInstallReport::on_path),
        zorvel::fields::field("path_hint", &CliInstallReport::path_hint),
        zorvel::fields::field("replaced_existing", &CliInstallReport::replaced_existing)};
    return zorvel::fields::write(report, k_fields);
}

// An empty HOME counts as unset and falls through to the account database. If that has no
// directory either, home stays empty and install_cli_tool refuses to run.
CliInstallEnvironment current_environment(std::optional<fs::path> resource_dir) {
    CliInstallEnvironment environment;
    environment.resource_dir = std::move(resource_dir);
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        environment.home = fs::path(home);
    } else if (const passwd* account = ::getpwuid(::getuid());
               account != nullptr && account->pw_dir != nullptr && *account->pw_dir != '\0') {
        environment.home = fs::path(account->pw_dir);
    }
    // getenv may return null, so a missing PATH becomes empty text, which on_path then reports as
    // not containing the directory.
    const char* path = std::getenv("PATH");
    environment.path_value = path != nullptr ? path : "";
    return environment;
}

namespace {

// Each name serves both as the file name in the resource directory and as the link name. The
// report's installed_path relies on "zorvel" being among them.
constexpr std::array<const char*, 2> k_tools = {"zorvel", "larkspan-mcp"};

// Takes the number by value so that callers can pass errno straight after the failing call. EACCES
// on Linux reads "Permission denied (os error 13)".
std::string os_error(int number) {
    return std::string(std::strerror(number)) + " (os error " + std::to_string(number) + ")";
}

// Creating a real file tests what permission bits alone can't show, such as a read-only mount. A
// missing directory is reported as not writable and isn't created here.
bool probe_writable(const fs::path& dir) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec))
        return false;
    const fs::path probe = dir / ".larkspan-write-probe";
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    ::close(fd);
    ::unlink(probe.c_str());
    return true;
}

// A trailing slash yields an empty last part, dropped here so that "/usr/local/bin/" and
// "/usr/local/bin" compare equal. The comparison is textual: symbolic links aren't resolved.
std::vector<std::string> components(const fs::path& path) {
    std::vector<std::string> parts;
    for (const auto& part : path) {
        if (!part.empty())
            parts.push_back(part.string());
    }
    return parts;
}

bool on_path(const std::string& path_value, const fs::path& dir) {
    const auto wanted = components(dir);
    std::size_t start = 0;
    // Using <= lets a trailing colon give one last empty entry, which is skipped; substr accepts a
    // start equal to the size.
    while (start <= path_value.size()) {
        const auto end = path_value.find(':', start);
        const std::string entry =
            path_value.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!entry.empty() && components(fs::path(entry)) == wanted)
            return true;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return false;
}

// True when `link` is a symbolic link to one of the bundled tools of this program.
bool links_to_bundled_tool(const fs::path& link, const fs::path& resource_dir) {
    std::error_code ec;
    const fs::path target = fs::read_symlink(link, ec);
    if (ec)
        return false;
    // A relative target counts from the link's own directory: "../share/zorvel" in
    // /home/u/.local/bin becomes /home/u/.local/share/zorvel.
    const fs::path resolved =
        (target.is_absolute() ? target : link.parent_path() / target).lexically_normal();
    for (const char* tool : k_tools) {
        const fs::path bundled = (resource_dir / tool).lexically_normal();
        // The textual match still works when the target no longer exists; equivalent also accepts
        // another path to the same file and yields false on error.
        if (resolved == bundled || fs::equivalent(resolved, bundled, ec))
            return true;
    }
    return false;
}

} // namespace

std::expected<CliInstallReport, std::string>
install_cli_tool(const CliInstallEnvironment& environment) {
    if (!environment.resource_dir || !environment.home)
        return std::unexpected(std::string("unknown path"));

    fs::path install_dir;
    const fs::path home_bin = *environment.home / ".local" / "bin";
    if (probe_writable(environment.system_bin)) {
        install_dir = environment.system_bin;
    } else if (probe_writable(home_bin)) {
        install_dir = home_bin;
    } else {
        std::error_code ec;
        // An existing but unwritable directory raises no error here; the refusal then surfaces
        // from unlink or symlink below.
        fs::create_directories(home_bin, ec);
        if (ec)
            return std::unexpected(os_error(ec.value()));
        install_dir = home_bin;
    }

    CliInstallReport report;
    for (const char* tool : k_tools) {
        const fs::path source = *environment.resource_dir / tool;

        struct stat info {};

        // stat follows links, so a bundled entry whose target is gone counts as missing.
        if (::stat(source.c_str(), &info) != 0)
            return std::unexpected(std::string("the bundled `") + tool
                                   + "` is missing from this build");
        const fs::path link = install_dir / tool;
        // lstat looks at the link itself, so a dangling link is still noticed. With stat it would
        // seem absent and symlink would then fail on the existing name.
        if (::lstat(link.c_str(), &info) == 0) {
            // Only an earlier link to this program's tools is ours to replace.
            if (!S_ISLNK(info.st_mode) || !links_to_bundled_tool(link, *environment.resource_dir))
                return std::unexpected("`" + zorvel::display_path(link)
                                       + "` already exists and is not a link to Larkspan's "
                                         "command-line tools; it was left in place");
            // symlink never overwrites, so the old link has to go first.
            if (::unlink(link.c_str()) != 0)
                return std::unexpected(os_error(errno));
            report.replaced_existing = true;
        }
        if (::symlink(source.c_str(), link.c_str()) != 0)
            return std::unexpected(os_error(errno));
        report.installed_tools.emplace_back(tool);
    }
    report.install_dir = zorvel::display_path(install_dir);
    report.installed_path = zorvel::display_path(install_dir / "zorvel");
    report.on_path = on_path(environment.path_value, install_dir);
    if (!report.on_path)
        report.path_hint = "export PATH=\"" + report.install_dir + ":$PATH\"";
    return report;
}

} // namespace larkspan::desktop::cli_tool
