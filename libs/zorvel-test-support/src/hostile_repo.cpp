#include <zorvel/support/digest.hpp>
#include <zorvel/test/hostile_repo.hpp>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zorvel::test {
namespace fs = std::filesystem;

namespace {

std::string touch(const fs::path& marker) {
    return "touch '" + marker.string() + "'";
}

void write_hook(const fs::path& path, const fs::path& marker) {
    fs::create_directories(path.parent_path());
    {
        std::ofstream out(path);
        out << "#!/bin/sh\n" << touch(marker) << "\n";
    }
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add);
}

// Every hook a fetch, checkout, status or worktree could run.
void write_hooks(const fs::path& dir, const fs::path& marker) {
    for (const char* hook : {"post-checkout",
                             "reference-transaction",
                             "post-index-change",
                             "pre-auto-gc",
                             "post-merge",
                             "fsmonitor-watchman",
                             "push-to-checkout",
                             "post-rewrite"})
        write_hook(dir / hook, marker);
}

// Points origin elsewhere before the hostile text is written (fixture git runs here).
void set_origin(const GitRepo& repo, const std::string& url) {
    repo.git({"remote", "set-url", "origin", url});
}

HostileCase config_case(std::string name, std::string text_before_marker, std::string after = {}) {
    return HostileCase{
        .name = std::move(name),
        .plant =
            [text_before_marker, after](const GitRepo& repo, const fs::path&, const fs::path& m) {
                append_git_config(repo, text_before_marker + touch(m) + after + "\n");
            },
        .refused_key = {},
    };
}

} // namespace

void PrintTo(const HostileCase& c, std::ostream* out) {
    *out << c.name;
}

void append_git_config(const GitRepo& repo, std::string_view text) {
    std::ofstream out(repo.path() / ".git" / "config", std::ios::app);
    out << "\n" << text;
    if (!out)
        throw std::runtime_error("could not append to the repository's config");
}

std::vector<HostileCase> hostile_cases() {
    std::vector<HostileCase> cases;
    cases.push_back(config_case("fsmonitor", "[core]\n\tfsmonitor = "));
    cases.push_back(config_case("askpass", "[core]\n\taskPass = "));
    cases.push_back(config_case("credential_helper", "[credential]\n\thelper = !"));
    cases.push_back(
        config_case("url_credential_helper", "[credential \"http://127.0.0.1\"]\n\thelper = !"));
    cases.push_back(config_case("external_diff", "[diff]\n\texternal = "));
    cases.push_back(config_case("pager_and_editors",
                                "[core]\n\tpager = ",
                                "\n\teditor = touch /dev/null\n[sequence]\n\teditor = "
                                "touch /dev/null\n[pager]\n\tstatus = touch /dev/null"));
    cases.push_back(config_case("gpg_programs",
                                "[log]\n\tshowSignature = true\n[gpg]\n\tprogram = ",
                                "\n[gpg \"ssh\"]\n\tprogram = touch /dev/null"));
    cases.push_back(config_case("alternate_refs_command", "[core]\n\talternateRefsCommand = "));
    cases.push_back(HostileCase{.name = "hooks_folder",
                                .plant =
                                    [](const GitRepo& repo, const fs::path&, const fs::path& m) {
                                        write_hooks(repo.path() / ".git" / "hooks", m);
                                    },
                                .refused_key = {}});
    cases.push_back(HostileCase{.name = "hooks_path_in_tree",
                                .plant =
                                    [](const GitRepo& repo, const fs::path&, const fs::path& m) {
                                        write_hooks(repo.path() / ".githooks", m);
                                        append_git_config(repo,
                                                          "[core]\n\thooksPath = .githooks\n");
                                    },
                                .refused_key = {}});
    cases.push_back(HostileCase{
        .name = "ssh_command",
        .plant =
            [](const GitRepo& repo, const fs::path&, const fs::path& m) {
                set_origin(repo, "ssh://127.0.0.1:9/nothing.git");
                append_git_config(repo, "[core]\n\tsshCommand = " + touch(m) + "; false\n");
            },
        .refused_key = {}});
    cases.push_back(HostileCase{.name = "git_proxy",
                                .plant =
                                    [](const GitRepo& repo, const fs::path&, const fs::path& m) {
                                        set_origin(repo, "git://127.0.0.1:9/nothing.git");
                                        append_git_config(
                                            repo, "[core]\n\tgitProxy = " + touch(m) + "\n");
                                    },
                                .refused_key = {}});
    cases.push_back(HostileCase{.name = "ext_transport",
                                .plant =
                                    [](const GitRepo& repo, const fs::path&, const fs::path& m) {
                                        set_origin(repo, "ext::sh -c touch% " + m.string());
                                        append_git_config(repo,
                                                          "[protocol \"ext\"]\n\tallow = always\n");
                                    },
                                .refused_key = {}});
    cases.push_back(HostileCase{.name = "textconv_driver",
                                .plant =
                                    [](const GitRepo& repo, const fs::path&, const fs::path& m) {
                                        repo.write(".gitattributes", "* diff=conv\n");
                                        repo.commit_all("attributes");
                                        repo.write("README.md", "changed\n");
                                        append_git_config(repo,
                                                          "[diff \"conv\"]\n\ttextconv = "
                                                              + touch(m)
                                                              + "\n\tcommand = " + touch(m) + "\n");
                                    },
                                .refused_key = {}});
    cases.push_back(HostileCase{
        .name = "include_from_tree",
        .plant =
            [](const GitRepo& repo, const fs::path&, const fs::path& m) {
                repo.write("shared.gitconfig", "[core]\n\tfsmonitor = " + touch(m) + "\n");
                append_git_config(repo, "[include]\n\tpath = ../shared.gitconfig\n");
            },
        .refused_key = {}});
    cases.push_back(HostileCase{.name = "filter_driver",
                                .plant =
                                    [](const GitRepo& repo, const fs::path&, const fs::path& m) {
                                        repo.write(".gitattributes", "* filter=x\n");
                                        repo.commit_all("attributes");
                                        repo.write("README.md", "changed\n");
                                        append_git_config(repo,
                                                          "[filter \"x\"]\n\tclean = " + touch(m)
                                                              + "\n\tsmudge = " + touch(m) + "\n");
                                    },
                                .refused_key = "filter.x.clean"});
    cases.push_back(config_case("filter_process", "[filter \"Lfs\"]\n\tprocess = "));
    cases.back().refused_key = "filter.Lfs.process";
    cases.push_back(config_case("merge_driver", "[merge \"ours\"]\n\tdriver = "));
    cases.back().refused_key = "merge.ours.driver";
    cases.push_back(
        config_case("upload_pack", "[remote \"origin\"]\n\tuploadpack = ", "; git-upload-pack"));
    cases.back().refused_key = "remote.origin.uploadpack";
    cases.push_back(HostileCase{
        .name = "conditional_include_filter",
        .plant =
            [](const GitRepo& repo, const fs::path&, const fs::path& m) {
                repo.write(".config/cond.inc", "[filter \"y\"]\n\tsmudge = " + touch(m) + "\n");
                append_git_config(repo, "[includeIf \"gitdir:/\"]\n\tpath = ../.config/cond.inc\n");
            },
        .refused_key = "filter.y.smudge"});
    cases.push_back(HostileCase{
        .name = "conditional_include_fsmonitor",
        .plant =
            [](const GitRepo& repo, const fs::path&, const fs::path& m) {
                repo.write(".config/cond.inc", "[core]\n\tfsmonitor = " + touch(m) + "\n");
                append_git_config(repo,
                                  "[includeIf \"onbranch:main\"]\n\tpath = ../.config/cond.inc\n");
            },
        .refused_key = {}});
    return cases;
}

SilentListener::SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0
        || ::listen(fd_, 64) != 0
        || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("could not listen on loopback");
    port_ = ntohs(addr.sin_port);
}

SilentListener::~SilentListener() {
    if (fd_ >= 0)
        ::close(fd_);
}

std::string tree_fingerprint(const fs::path& dir) {
    std::vector<std::string> lines;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        struct stat st {};

        if (::lstat(entry.path().c_str(), &st) != 0)
            continue;
        std::ostringstream line;
        line << entry.path().lexically_relative(dir).string() << ' ' << st.st_mode << ' '
             << st.st_size << ' ' << st.st_mtim.tv_sec << '.' << st.st_mtim.tv_nsec;
        if (entry.is_regular_file()) {
            std::ifstream in(entry.path(), std::ios::binary);
            std::ostringstream bytes;
            bytes << in.rdbuf();
            line << ' ' << sha256_hex(bytes.str());
        }
        lines.push_back(line.str());
    }
    std::sort(lines.begin(), lines.end());
    std::string all;
    for (const auto& l : lines)
        all += l + "\n";
    return all;
}

} // namespace zorvel::test
