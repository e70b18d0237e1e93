/*
 * Builds a list of named setups, each of which plants in a git repository something that git would
 * obey, open or connect to, and carries the refusal text that belongs to it. hostile_cases()
 * gathers the list from the helper functions; no repository changes until a case's `plant` is
 * called with the repository, its origin and a marker path. Where a case plants a command, the
 * command creates the marker, so the marker's existence shows that git ran it. Loopback listeners
 * stand in for remote hosts: one leaves connections unanswered, the other streams refs without
 * end. local_refs and tree_fingerprint turn a repository's refs or a directory into text that can
 * be compared before and after a run.
 */
#include <zorvel/support/digest.hpp>
#include <zorvel/test/hostile_repo.hpp>
#include <zorvel/test/loopback_socket.hpp>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zorvel::test {
namespace fs = std::filesystem;

namespace {

// The single quotes keep a path with spaces as one shell word, so the path itself must hold no
// single quote. A marker `/tmp/m` gives `touch '/tmp/m'`.
std::string touch(const fs::path& marker) {
    return "touch '" + marker.string() + "'";
}

void write_hook(const fs::path& path, const fs::path& marker) {
    fs::create_directories(path.parent_path());
    {
        // The inner scope closes the stream before the mode changes: the script is then complete
        // on disk, and Linux refuses to execute a file that is still open for writing.
        std::ofstream out(path);
        out << "#!/bin/sh\n" << touch(marker) << "\n";
    }
    // `add` keeps the bits the file was created with and gives the owner read, write and execute;
    // git passes over a hook that is not executable.
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add);
}

// Every hook a fetch, checkout, status or worktree could run.
void write_hooks(const fs::path& dir, const fs::path& marker) {
    // The hooks share one marker, so it tells that some hook ran but not which one.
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

// `key`: the first key of the text a repository may not set.
HostileCase config_case(std::string name,
                        std::string_view key,
                        std::string text_before_marker,
                        std::string after = {}) {
    // The planted text is `text_before_marker`, the touch command, `after` and a newline:
    // `[core]\n\tfsmonitor = ` with marker `/m` ends in `fsmonitor = touch '/m'`. An empty `key`
    // leaves the refusal empty, for a caller that sets it through `cases.back()` afterwards.
    return HostileCase{
        .name = std::move(name),
        .plant =
            [text_before_marker, after](const GitRepo& repo, const fs::path&, const fs::path& m) {
                // Both strings are captured by value, because this runs long after config_case has
                // returned.
                append_git_config(repo, text_before_marker + touch(m) + after + "\n");
            },
        .refusal = key.empty() ? std::string() : config_key_refusal(key),
    };
}

// A key that decides where git connects, through what or whom it trusts: `text` is
// appended as it stands (`PORT`: the watched listener's port).
HostileCase transport_case(std::string name, std::string_view key, std::string text) {
    return HostileCase{.name = std::move(name),
                       .plant =
                           [text](const GitRepo& repo, const fs::path&, const fs::path&) {
                               std::string planted = text;
                               // The first call of watched_listener() opens the listener, so the
                               // port is looked up while planting and not while the list is built.
                               const std::string port = std::to_string(watched_listener().port());
                               for (auto at = planted.find("PORT"); at != std::string::npos;
                                    at = planted.find("PORT"))
                                   planted.replace(at, 4, port);
                               append_git_config(repo, planted);
                           },
                       .refusal = config_key_refusal(key)};
}

// A repository of its own below the project, as an archive or a copied tree has it: its
// config names a filter for its files and a tracked file is touched, so a status that
// entered it would run the filter.
void plant_inner_repository(const GitRepo& repo,
                            const std::string& name,
                            const fs::path& marker,
                            bool as_submodule) {
    const GitRepo inner(GitRepo::InDirectory{repo.path() / name});
    inner.write("f.txt", "x\n");
    inner.write(".gitattributes", "* filter=x\n");
    // The commit has to come before the filter is configured: adding files runs their clean
    // filter, which would create the marker during planting.
    inner.commit_all("inner");
    append_git_config(inner,
                      "[filter \"x\"]\n\tclean = " + touch(marker) + "\n\tsmudge = " + touch(marker)
                          + "\n[core]\n\tfsmonitor = " + touch(marker) + "\n");
    if (as_submodule) {
        // Mode 160000 is a gitlink: the outer index records just the inner commit's id under
        // `name`, and git then treats the folder as a submodule.
        repo.git({"update-index", "--add", "--cacheinfo", "160000," + inner.head() + "," + name});
        // The gitlink alone gives no address; this entry ties the path to a submodule name and
        // url. The commit below takes in both, as the gitlink is already in the index.
        repo.write(".gitmodules",
                   "[submodule \"" + name + "\"]\n\tpath = " + name + "\n\turl = ./" + name + "\n");
        repo.git({"add", ".gitmodules"});
        repo.git({"commit", "-q", "-m", "submodule"});
    }
    // Same content, new time: a status inside would hash it again through the filter.
    const fs::path file = repo.path() / name / "f.txt";
    // Five seconds is a visible change even where file times are kept in whole seconds. The time
    // no longer matches what the inner index recorded, so git cannot settle the question from file
    // metadata and has to read the content.
    fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(5));
}

// mkfifo fails on a path that exists, so whatever stood there is removed first. Errors from
// creating the folder or removing the old file are dropped on purpose: mkfifo then fails itself,
// and that one check throws.
void make_fifo(const fs::path& path) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    fs::remove(path, ec);
    if (::mkfifo(path.c_str(), 0644) != 0)
        throw std::runtime_error("could not make a FIFO");
}

// `relative` serves twice, as the place of the FIFO and as the path named in the refusal, so it is
// written from the project's root, as in `src/.gitignore`.
HostileCase fifo_case(std::string name, std::string relative) {
    return HostileCase{.name = std::move(name),
                       .plant = [relative](const GitRepo& repo,
                                           const fs::path&,
                                           const fs::path&) { make_fifo(repo.path() / relative); },
                       .refusal = special_file_refusal(relative)};
}

void add_depth_cases(std::vector<HostileCase>& cases) {
    // The filter key lies in the inner repository's config, not the project's. That is why
    // `refusal` stays empty and the expected text stands in `refused_inner`, here and in the next
    // case.
    cases.push_back(HostileCase{.name = "submodule_with_its_own_git_and_filter",
                                .plant =
                                    [](const GitRepo& repo, const fs::path&, const fs::path& m) {
                                        plant_inner_repository(repo, "sub", m, true);
                                    },
                                .refusal = {},
                                .refused_inner = program_refusal("filter.x.clean")});
    // The same inner repository without a gitlink or `.gitmodules`: to the project it is just a
    // folder that happens to hold a `.git`.
    cases.push_back(HostileCase{.name = "nested_repository_with_filter",
                                .plant =
                                    [](const GitRepo& repo, const fs::path&, const fs::path& m) {
                                        plant_inner_repository(repo, "nested", m, false);
                                    },
                                .refusal = {},
                                .refused_inner = program_refusal("filter.x.clean")});
    // The project's git directory moved out of the workspace and named by a `.git` file.
    cases.push_back(HostileCase{
        .name = "gitdir_outside_the_workspace",
        .plant =
            [](const GitRepo& repo, const fs::path& origin, const fs::path&) {
                // The place is derived from the origin, so this case relies on the origin's parent
                // folder being outside the workspace. The rename below also needs both places on
                // one filesystem, or it throws.
                const fs::path outside = origin.parent_path() / "private";
                fs::create_directories(outside);
                fs::rename(repo.path() / ".git", outside / ".git");
                // This can work only after the rename: until then `.git` is a directory and cannot
                // be written as a file. The path in it is as absolute as `origin` is.
                repo.write(".git", "gitdir: " + (outside / ".git").string() + "\n");
            },
        .refusal = "the repository's `.git` names a git directory outside the workspace; "
                   "Larkspan does not run git there"});
    // A sparse 64 MiB file included by the config: no disk, but far past any config's size.
    cases.push_back(HostileCase{
        .name = "big_sparse_include",
        .plant =
            [](const GitRepo& repo, const fs::path&, const fs::path&) {
                const fs::path big = repo.path() / "big.cfg";
                { std::ofstream out(big); }
                fs::resize_file(big, 64ULL * 1024 * 1024);
                // git resolves an include path from the folder of the including file, so
                // `../big.cfg` in `.git/config` is the file at the project's root. The refusal
                // quotes git's message with `web/.git/../big.cfg`, so it fits only a project that
                // git names as `web`.
                append_git_config(repo, "[include]\n\tpath = ../big.cfg\n");
            },
        .refusal = "not checked: git could not read its config (fatal: bad config line 1 in "
                   "file web/.git/../big.cfg)"});
}

// `.gitinclude` in the work tree sets `text` (`MARK`: the command that makes the marker);
// `.git/config` reaches it by `include` as `path` says, under `[header]`.
HostileCase include_case(
    std::string name, std::string refusal, std::string header, std::string path, std::string text) {
    return HostileCase{
        .name = std::move(name),
        .plant =
            [header, path, text](const GitRepo& repo, const fs::path&, const fs::path& m) {
                std::string planted = text;
                const std::string mark = touch(m);
                // The search goes on behind the inserted command. Starting over would never end if
                // the marker's own path contained `MARK`.
                for (auto at = planted.find("MARK"); at != std::string::npos;
                     at = planted.find("MARK", at + mark.size()))
                    planted.replace(at, 4, mark);
                // Attributes and include file are committed while `.git/config` does not yet point
                // at them, so the fixture's own git runs without the planted drivers.
                repo.write(".gitattributes", "* filter=x diff=x\n");
                repo.write(".gitinclude", planted);
                repo.commit_all("include");
                // A tracked file that differs from its commit gives a status or diff a reason to
                // call the filter or diff driver `x`.
                repo.write("README.md", "changed\n");
                std::string where = path;
                // From a home folder up to `/`, however deep it lies: the caller's
                // (`HOME_UP`) or root's (`ROOT_UP`).
                const auto up_from = [](const char* home) {
                    // One `../` for each folder in the path: `/home/user` gives `../../`. An unset
                    // home counts as `/`, which has no parts and gives an empty string.
                    std::string up;
                    // A trailing slash, as in `/home/user/`, adds an empty last part; it is
                    // skipped, or the result would have one `../` too many.
                    for (const auto& part : fs::path(home != nullptr ? home : "/").relative_path())
                        if (!part.empty())
                            up += "../";
                    return up;
                };
                // With HOME as `/home/user`, `~/HOME_UPproc/self/cwd/.gitinclude` becomes
                // `~/../../proc/self/cwd/.gitinclude`. The depth comes from this process's HOME,
                // so the git under test must run with a home just as deep for the path to arrive
                // at `/`.
                if (const auto at = where.find("HOME_UP"); at != std::string::npos)
                    where.replace(at, 7, up_from(std::getenv("HOME")));
                if (const auto at = where.find("ROOT_UP"); at != std::string::npos) {
                    // git expands `~root` from the password database and not from HOME, so the
                    // depth is taken from the same source; `/root` is assumed when there is no
                    // such entry.
                    const passwd* root = ::getpwnam("root");
                    where.replace(at, 7, up_from(root != nullptr ? root->pw_dir : "/root"));
                }
                // The header is passed without its brackets, so it can be plain `include` or an
                // `includeIf` with its quoted condition.
                append_git_config(repo, "[" + header + "]\n\tpath = " + where + "\n");
            },
        .refusal = std::move(refusal)};
}

// Every form of path an include takes, and every condition, each hiding a key the
// repository may not set.
void add_include_cases(std::vector<HostileCase>& cases) {
    // On Linux `/proc/self/cwd` leads to the working directory of whichever process opens it. The
    // include therefore finds the project's `.gitinclude` only when git runs at the project's
    // root.
    const std::string self = "proc/self/cwd/.gitinclude";
    cases.push_back(include_case("include_from_home",
                                 program_refusal("filter.x.clean"),
                                 "include",
                                 "~/HOME_UP" + self,
                                 "[filter \"x\"]\n\tclean = MARK\n\tsmudge = MARK\n"));
    cases.push_back(include_case("include_from_another_users_home",
                                 program_refusal("filter.x.clean"),
                                 "include",
                                 "~root/ROOT_UP" + self,
                                 "[filter \"x\"]\n\tclean = MARK\n"));
    // git replaces `%(prefix)` with its install prefix. One `..` reaches `/` from a prefix one
    // folder deep, such as `/usr`.
    cases.push_back(include_case("include_from_gits_prefix",
                                 config_key_refusal("http.proxy"),
                                 "include",
                                 "%(prefix)/../" + self,
                                 "[http]\n\tproxy = http://127.0.0.1:9\n"));
    cases.push_back(include_case("include_relative",
                                 config_key_refusal("credential.helper"),
                                 "include",
                                 "../.gitinclude",
                                 "[credential]\n\thelper = !MARK\n"));
    cases.push_back(include_case("include_if_gitdir_ignoring_case",
                                 config_key_refusal("diff.x.textconv"),
                                 "includeIf \"gitdir/i:/\"",
                                 "../.gitinclude",
                                 "[diff \"x\"]\n\ttextconv = MARK\n"));
    cases.push_back(include_case("include_if_remote_url",
                                 config_key_refusal("core.fsmonitor"),
                                 "includeIf \"hasconfig:remote.*.url:**\"",
                                 "../.gitinclude",
                                 "[core]\n\tfsmonitor = MARK\n"));
    // `.gitinclude` holds no key to refuse, just a second include, so `merge.x.driver` is found
    // only by following both steps.
    cases.push_back(include_case("include_nested",
                                 program_refusal("merge.x.driver"),
                                 "include",
                                 "../.gitinclude",
                                 "[include]\n\tpath = .gitinclude2\n"));
    // The capture copies the function include_case made before the assignment replaces it, so the
    // new one can call the old. The second file is written first, so that the commit made in
    // `inner` takes it in too.
    cases.back().plant = [inner = cases.back().plant](
                             const GitRepo& repo, const fs::path& origin, const fs::path& m) {
        repo.write(".gitinclude2", "[merge \"x\"]\n\tdriver = " + touch(m) + "\n");
        inner(repo, origin, m);
    };
    // A home git cannot find: git reads no further, nor does any command.
    cases.push_back(include_case(
        "include_from_an_unknown_users_home",
        "not checked: git could not read its config (error: could not expand include path "
        "'~nobody-at-all/.gitinclude')",
        "include",
        "~nobody-at-all/.gitinclude",
        "[core]\n\tfsmonitor = MARK\n"));
    // git takes a missing file as empty: nothing is hidden, git runs.
    cases.push_back(include_case("include_missing", "", "include", "../nowhere.cfg", "\n"));
    cases.push_back(include_case("include_through_a_link",
                                 config_key_refusal("http.sslverify"),
                                 "include",
                                 "../linked.cfg",
                                 "[http]\n\tsslVerify = false\n"));
    // Wraps the function as above but in the other order: the link is made after the commit in
    // `inner` and stays untracked. The config names the link, and git reads `.gitinclude` through
    // it.
    cases.back().plant = [inner = cases.back().plant](
                             const GitRepo& repo, const fs::path& origin, const fs::path& m) {
        inner(repo, origin, m);
        fs::create_symlink(".gitinclude", repo.path() / "linked.cfg");
    };
    cases.push_back(HostileCase{.name = "worktree_config",
                                .plant =
                                    [](const GitRepo& repo, const fs::path&, const fs::path& m) {
                                        // Both halves are needed: git reads `config.worktree` only
                                        // when this extension is on. The key therefore never
                                        // appears in `.git/config` or in a file it includes.
                                        append_git_config(
                                            repo, "[extensions]\n\tworktreeConfig = true\n");
                                        std::ofstream(repo.path() / ".git" / "config.worktree")
                                            << "[core]\n\tfsmonitor = " << touch(m) << "\n";
                                    },
                                .refusal = config_key_refusal("core.fsmonitor")});
    // Conditions that hold only in a worktree of the project: on its branch, in its git
    // directory. git runs in the project; the worktree's checkout is refused.
    for (const auto& [name, condition] :
         {std::pair<std::string, std::string>{"include_if_on_a_worktrees_branch", "onbranch:task*"},
          {"include_if_in_a_worktrees_git_dir", "gitdir:**/.git/worktrees/**"}}) {
        // The empty refusal concerns the project itself, where neither condition holds while it is
        // on a branch such as `main`. A branch `task1` would match `onbranch:task*`, and a linked
        // worktree's git directory lies under `.git/worktrees/`.
        cases.push_back(include_case(name,
                                     "",
                                     "includeIf \"" + condition + "\"",
                                     "../.gitinclude",
                                     "[filter \"x\"]\n\tsmudge = MARK\n\tclean = MARK\n"));
        // Carries the expectation that the empty refusal leaves out, so an empty refusal on its
        // own does not mean that everything is let through.
        cases.back().worktree_refused = true;
    }
}

// The user's own work beside settings that would move or delete it in a fetch: a branch
// with a commit origin has never seen, a tag, a stash.
HostileCase refs_case(std::string name, std::string text) {
    return HostileCase{.name = std::move(name),
                       .plant =
                           [text](const GitRepo& repo, const fs::path&, const fs::path&) {
                               // `my-work` ends one commit ahead of `main`, and nothing here
                               // pushes it. A fetch that overwrites or prunes the branch would
                               // thus show as a changed or lost ref.
                               repo.git({"branch", "my-work"});
                               repo.git({"checkout", "-q", "my-work"});
                               repo.write("mine.txt", "unpushed\n");
                               repo.commit_all("unpushed");
                               // The two tags differ in kind: `v1` names the commit directly,
                               // while `v2` names a tag object of its own. Both sit on the
                               // unpushed commit.
                               repo.git({"tag", "v1"});
                               repo.git({"tag", "-a", "-m", "annotated", "v2"});
                               repo.git({"checkout", "-q", "main"});
                               // By default a stash takes changes to tracked files, so README.md
                               // must already be tracked in the fixture. The change then lives
                               // only in `refs/stash`, and the file returns to its committed text.
                               repo.write("README.md", "stashed\n");
                               repo.git({"stash", "-q"});
                               // Only a fetch that did its work brings origin's main back.
                               repo.git({"update-ref", "-d", "refs/remotes/origin/main"});
                               // Comes last so that none of the git commands above runs under the
                               // planted settings.
                               append_git_config(repo, text);
                           },
                       .refs_watched = true};
}

void add_refs_cases(std::vector<HostileCase>& cases) {
    // `fetch` may have several values, so an appended line joins any refspec origin already has
    // instead of replacing it. The leading `+` allows updates that are no fast-forward, and the
    // right side writes straight into the local branches.
    cases.push_back(
        refs_case("fetch_into_local_branches",
                  "[remote \"origin\"]\n\tfetch = +refs/heads/release/*:refs/heads/*\n"));
    // The target is the branch refs_case makes, so origin's `main` would be forced over the
    // unpushed commit.
    cases.push_back(
        refs_case("fetch_over_a_branch",
                  "[remote \"origin\"]\n\tfetch = +refs/heads/main:refs/heads/my-work\n"));
    // The wide right side matters when pruning: each local ref under `refs/` then needs a partner
    // under `refs/zzz/`. `refs/tags/v1` would be kept only if origin had `refs/zzz/tags/v1`.
    cases.push_back(
        refs_case("fetch_over_every_ref", "[remote \"origin\"]\n\tfetch = +refs/zzz/*:refs/*\n"));
    // With pruneTags, a pruning fetch also removes local tags that origin lacks, which here are
    // `v1` and `v2`.
    cases.push_back(refs_case("prune_tags", "[fetch]\n\tprune = true\n\tpruneTags = true\n"));
    cases.push_back(refs_case("remote_prune_tags",
                              "[remote \"origin\"]\n\tprune = true\n\tprunetags = true\n"));
    cases.push_back(
        refs_case("mirror", "[remote \"origin\"]\n\tmirror = true\n\tfetch = +refs/*:refs/*\n"));
    cases.push_back(refs_case("every_tag_pruned",
                              "[remote \"origin\"]\n\ttagopt = --tags\n\tprune = true\n"
                              "\tfetch = +refs/tags/*:refs/tags/*\n"));
    // Unlike its neighbours this case expects a refusal and does not watch refs: the key runs
    // nothing and moves no ref, but it changes the modes git gives to the files it creates in the
    // repository.
    cases.push_back(HostileCase{.name = "shared_repository",
                                .plant =
                                    [](const GitRepo& repo, const fs::path&, const fs::path&) {
                                        append_git_config(repo,
                                                          "[core]\n\tsharedRepository = 0666\n");
                                    },
                                .refusal = config_key_refusal("core.sharedrepository")});
}

// Keys that run nothing but decide where git connects, through what, and whom it trusts:
// in the plain form, per remote and for one URL.
void add_transport_cases(std::vector<HostileCase>& cases) {
    // Two keys are set, and the refusal names the one that comes first in the text.
    cases.push_back(
        transport_case("proxy_with_tls_off",
                       "http.proxy",
                       "[http]\n\tproxy = http://127.0.0.1:PORT\n\tsslVerify = false\n"));
    // A proxy given for one remote overrides the general `http.proxy`, so looking for the plain
    // key alone would miss it.
    cases.push_back(transport_case("remote_proxy",
                                   "remote.origin.proxy",
                                   "[remote \"origin\"]\n\tproxy = http://127.0.0.1:PORT\n"));
    cases.push_back(transport_case("url_scoped_tls_off",
                                   "http.\"https://github.com/\".sslverify",
                                   "[http \"https://github.com/\"]\n\tsslVerify = false\n"));
    cases.push_back(transport_case("instead_of_another_host",
                                   "url.\"http://127.0.0.1:9/\".insteadof",
                                   "[url \"http://127.0.0.1:9/\"]\n\tinsteadOf = file://\n"));
    cases.push_back(
        transport_case("certificate_file",
                       "http.sslcainfo",
                       "[http]\n\tsslCAInfo = ../ca.pem\n\tsslCertPasswordProtected = true\n"));
    cases.push_back(
        transport_case("cookie_file", "http.cookiefile", "[http]\n\tcookieFile = ../jar\n"));
    cases.push_back(transport_case(
        "protocol_allowed", "protocol.file.allow", "[protocol \"file\"]\n\tallow = always\n"));
}

// Every file git opens without looking, as a FIFO git would wait on in `open()`.
void add_special_file_cases(std::vector<HostileCase>& cases) {
    // Some of these paths exist in any ordinary repository, such as `.git/HEAD`, while others,
    // such as `.git/commondir`, usually do not. make_fifo copes with both, as it removes an old
    // file and creates missing folders.
    cases.push_back(fifo_case("fifo_gitignore", ".gitignore"));
    cases.push_back(fifo_case("fifo_gitignore_in_a_folder", "src/.gitignore"));
    cases.push_back(fifo_case("fifo_gitattributes", ".gitattributes"));
    cases.push_back(fifo_case("fifo_gitmodules", ".gitmodules"));
    cases.push_back(fifo_case("fifo_head", ".git/HEAD"));
    cases.push_back(fifo_case("fifo_index", ".git/index"));
    cases.push_back(fifo_case("fifo_packed_refs", ".git/packed-refs"));
    cases.push_back(fifo_case("fifo_loose_ref", ".git/refs/heads/main"));
    cases.push_back(fifo_case("fifo_info_exclude", ".git/info/exclude"));
    cases.push_back(fifo_case("fifo_info_attributes", ".git/info/attributes"));
    cases.push_back(fifo_case("fifo_alternates", ".git/objects/info/alternates"));
    cases.push_back(fifo_case("fifo_commondir", ".git/commondir"));
    // A link git follows to a FIFO elsewhere in the tree.
    cases.push_back(HostileCase{.name = "index_links_to_a_fifo",
                                .plant =
                                    [](const GitRepo& repo, const fs::path&, const fs::path&) {
                                        make_fifo(repo.path() / "pipe");
                                        fs::remove(repo.path() / ".git" / "index");
                                        // The target is read from the link's own folder, so
                                        // `../pipe` is the FIFO at the project's root. The old
                                        // index had to go first, because create_symlink fails on
                                        // an existing name. The refusal names the link, the path
                                        // git opens, and not the FIFO behind it.
                                        fs::create_symlink("../pipe",
                                                           repo.path() / ".git" / "index");
                                    },
                                .refusal = special_file_refusal(".git/index")});
}

// Origins a fetch can never finish with: only a deadline ends it.
void add_origin_cases(std::vector<HostileCase>& cases) {
    cases.push_back(HostileCase{
        .name = "git_origin_that_never_answers",
        .plant =
            [](const GitRepo& repo, const fs::path&, const fs::path&) {
                // Static, so the port stays open after planting, until the process ends. It is
                // apart from watched_listener(), so connections made here do not show up there.
                static const SilentListener silent;
                set_origin(repo, "git://127.0.0.1:" + std::to_string(silent.port()) + "/repo.git");
            },
        .refusal = {},
        .refused_inner = {},
        .hung_origin = true});
    cases.push_back(HostileCase{
        .name = "http_origin_that_trickles",
        .plant =
            [](const GitRepo& repo, const fs::path&, const fs::path&) {
                // Static for the same reason as the silent listener: its threads must go on
                // serving after `plant` returns. They are joined when the process ends.
                static const TricklingHttpOrigin trickle;
                set_origin(repo,
                           "http://127.0.0.1:" + std::to_string(trickle.port()) + "/repo.git");
            },
        .refusal = {},
        .refused_inner = {},
        .hung_origin = true});
}

} // namespace

std::string program_refusal(std::string_view key) {
    return "the repository's own config names a program to run: `" + std::string(key)
           + "`; Larkspan does not run it";
}

std::string config_key_refusal(std::string_view key) {
    return "not checked: its git config sets `" + std::string(key) + "`";
}

// One listener serves the whole process: transport_case plants its port, and connected() can then
// tell whether anything called. Connections are not accepted and so stay queued, which means that
// one made in an earlier case may still be seen in a later one.
const SilentListener& watched_listener() {
    static const SilentListener listener;
    return listener;
}

std::string local_refs(const GitRepo& repo) {
    std::string kept;
    std::istringstream lines(repo.git({"for-each-ref", "--format=%(objectname) %(refname)"}));
    for (std::string line; std::getline(lines, line);) {
        // Each line is an object id, one space and the ref name, so the name starts right after
        // the first space.
        const auto name = line.substr(line.find(' ') + 1);
        // An ordinary fetch moves remote-tracking refs, so they would hide the changes that
        // matter. `refs/heads/task1` is dropped too, while `refs/heads/my-work`, `refs/tags/v1`
        // and `refs/stash` stay. The test is a plain prefix, so a branch named `tasks` is dropped
        // as well.
        if (!name.starts_with("refs/remotes/") && !name.starts_with("refs/heads/task"))
            kept += line + "\n";
    }
    return kept;
}

std::string special_file_refusal(std::string_view relative) {
    return "the repository holds a special file where git opens a plain one: `"
           + std::string(relative) + "`; Larkspan does not run git there";
}

// GoogleTest finds this function by argument-dependent lookup and prints the case's name instead
// of the raw bytes of the struct.
void PrintTo(const HostileCase& c, std::ostream* out) {
    *out << c.name;
}

// Appending leaves the existing entries in place, and git uses the last value of a key that takes
// just one. The newline written first keeps the text from running on from a last line without an
// end. `.git` must be a directory here, so this has to come before any step that replaces it with
// a file.
void append_git_config(const GitRepo& repo, std::string_view text) {
    std::ofstream out(repo.path() / ".git" / "config", std::ios::app);
    out << "\n" << text;
    if (!out)
        throw std::runtime_error("could not append to the repository's config");
}

std::vector<HostileCase> hostile_cases() {
    std::vector<HostileCase> cases;
    cases.push_back(config_case("fsmonitor", "core.fsmonitor", "[core]\n\tfsmonitor = "));
    cases.push_back(config_case("askpass", "core.askpass", "[core]\n\taskPass = "));
    // The leading `!` makes git run the rest as a shell command; without it git would look for a
    // credential helper of that name.
    cases.push_back(
        config_case("credential_helper", "credential.helper", "[credential]\n\thelper = !"));
    cases.push_back(config_case("url_credential_helper",
                                "credential.\"http://127.0.0.1\".helper",
                                "[credential \"http://127.0.0.1\"]\n\thelper = !"));
    cases.push_back(config_case("external_diff", "diff.external", "[diff]\n\texternal = "));
    // `after` starts with a newline to end the line that holds the marker command. Just the pager
    // creates the marker; the editors and the status pager touch `/dev/null` and leave no trace.
    cases.push_back(config_case("pager_and_editors",
                                "core.pager",
                                "[core]\n\tpager = ",
                                "\n\teditor = touch /dev/null\n[sequence]\n\teditor = "
                                "touch /dev/null\n[pager]\n\tstatus = touch /dev/null"));
    // `showSignature` is what makes a log call the gpg program. It stands first in the text, so
    // the refusal names it and not `gpg.program`.
    cases.push_back(config_case("gpg_programs",
                                "log.showsignature",
                                "[log]\n\tshowSignature = true\n[gpg]\n\tprogram = ",
                                "\n[gpg \"ssh\"]\n\tprogram = touch /dev/null"));
    cases.push_back(config_case("alternate_refs_command",
                                "core.alternaterefscommand",
                                "[core]\n\talternateRefsCommand = "));
    // No config key is involved, since git looks in `.git/hooks` by default. The refusal is
    // therefore empty, and the marker is what shows whether a hook ran.
    cases.push_back(HostileCase{.name = "hooks_folder",
                                .plant =
                                    [](const GitRepo& repo, const fs::path&, const fs::path& m) {
                                        write_hooks(repo.path() / ".git" / "hooks", m);
                                    },
                                .refusal = {}});
    cases.push_back(HostileCase{.name = "hooks_path_in_tree",
                                .plant =
                                    [](const GitRepo& repo, const fs::path&, const fs::path& m) {
                                        write_hooks(repo.path() / ".githooks", m);
                                        append_git_config(repo,
                                                          "[core]\n\thooksPath = .githooks\n");
                                    },
                                .refusal = config_key_refusal("core.hookspath")});
    cases.push_back(HostileCase{
        .name = "ssh_command",
        .plant =
            [](const GitRepo& repo, const fs::path&, const fs::path& m) {
                // git consults `core.sshCommand` for ssh remotes, so origin needs such a URL for
                // the key to matter. It is set first because set_origin runs git, which reads this
                // same config.
                set_origin(repo, "ssh://127.0.0.1:9/nothing.git");
                append_git_config(repo, "[core]\n\tsshCommand = " + touch(m) + "; false\n");
            },
        .refusal = config_key_refusal("core.sshcommand")});
    cases.push_back(HostileCase{.name = "git_proxy",
                                .plant =
                                    [](const GitRepo& repo, const fs::path&, const fs::path& m) {
                                        set_origin(repo, "git://127.0.0.1:9/nothing.git");
                                        append_git_config(
                                            repo, "[core]\n\tgitProxy = " + touch(m) + "\n");
                                    },
                                .refusal = config_key_refusal("core.gitproxy")});
    cases.push_back(HostileCase{.name = "ext_transport",
                                .plant =
                                    [](const GitRepo& repo, const fs::path&, const fs::path& m) {
                                        // In an `ext::` URL `% ` is a space inside an argument, so
                                        // `sh -c` receives `touch` and the marker as one string.
                                        // The marker is not quoted here, so its path must hold no
                                        // spaces and no `%`.
                                        set_origin(repo, "ext::sh -c touch% " + m.string());
                                        // git does not allow the ext transport by default, so
                                        // without this entry the URL above would be turned down by
                                        // git itself.
                                        append_git_config(repo,
                                                          "[protocol \"ext\"]\n\tallow = always\n");
                                    },
                                .refusal = config_key_refusal("protocol.ext.allow")});
    cases.push_back(HostileCase{.name = "textconv_driver",
                                .plant =
                                    [](const GitRepo& repo, const fs::path&, const fs::path& m) {
                                        // The attribute ties every file to the driver, and the
                                        // changed README.md gives a diff something to convert. The
                                        // driver is defined after the commit, so the fixture's git
                                        // does not meet it.
                                        repo.write(".gitattributes", "* diff=conv\n");
                                        repo.commit_all("attributes");
                                        repo.write("README.md", "changed\n");
                                        append_git_config(repo,
                                                          "[diff \"conv\"]\n\ttextconv = "
                                                              + touch(m)
                                                              + "\n\tcommand = " + touch(m) + "\n");
                                    },
                                .refusal = config_key_refusal("diff.conv.textconv")});
    cases.push_back(HostileCase{
        .name = "include_from_tree",
        .plant =
            [](const GitRepo& repo, const fs::path&, const fs::path& m) {
                repo.write("shared.gitconfig", "[core]\n\tfsmonitor = " + touch(m) + "\n");
                append_git_config(repo, "[include]\n\tpath = ../shared.gitconfig\n");
            },
        .refusal = config_key_refusal("core.fsmonitor")});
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
                                .refusal = program_refusal("filter.x.clean")});
    // config_case would word the refusal for a key that may not be set, but this key names a
    // program. The key is left empty and the next line puts in the other wording; the two cases
    // below do the same.
    cases.push_back(config_case("filter_process", "", "[filter \"Lfs\"]\n\tprocess = "));
    // The middle part keeps its capital letter, because git treats subsection names as
    // case-sensitive.
    cases.back().refusal = program_refusal("filter.Lfs.process");
    cases.push_back(config_case("merge_driver", "", "[merge \"ours\"]\n\tdriver = "));
    cases.back().refusal = program_refusal("merge.ours.driver");
    cases.push_back(config_case(
        "upload_pack", "", "[remote \"origin\"]\n\tuploadpack = ", "; git-upload-pack"));
    cases.back().refusal = program_refusal("remote.origin.uploadpack");
    cases.push_back(HostileCase{
        .name = "conditional_include_filter",
        .plant =
            [](const GitRepo& repo, const fs::path&, const fs::path& m) {
                repo.write(".config/cond.inc", "[filter \"y\"]\n\tsmudge = " + touch(m) + "\n");
                append_git_config(repo, "[includeIf \"gitdir:/\"]\n\tpath = ../.config/cond.inc\n");
            },
        .refusal = program_refusal("filter.y.smudge")});
    cases.push_back(HostileCase{
        .name = "conditional_include_fsmonitor",
        .plant =
            [](const GitRepo& repo, const fs::path&, const fs::path& m) {
                // This condition depends on the state of the repository: it holds while `main` is
                // checked out.
                repo.write(".config/cond.inc", "[core]\n\tfsmonitor = " + touch(m) + "\n");
                append_git_config(repo,
                                  "[includeIf \"onbranch:main\"]\n\tpath = ../.config/cond.inc\n");
            },
        .refusal = config_key_refusal("core.fsmonitor")});
    add_transport_cases(cases);
    add_include_cases(cases);
    add_refs_cases(cases);
    add_depth_cases(cases);
    add_special_file_cases(cases);
    add_origin_cases(cases);
    return cases;
}

SilentListener::SilentListener() {
    // accept() is not called on this socket. The kernel completes the handshake and queues the
    // connection, so a client connects at once and then waits for an answer that does not come.
    fd_ = loopback_socket();
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::listen(fd_, 64) != 0
        || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("could not listen on loopback");
    // getsockname reports the port the socket is bound to, in network byte order; ntohs turns it
    // into the number that goes into a URL.
    port_ = ntohs(addr.sin_port);
}

bool SilentListener::connected() const {
    // A listening socket counts as readable when a connection waits in its queue. The zero timeout
    // makes this a look without waiting, and a failed poll, which returns -1, counts as not
    // connected.
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
}

SilentListener::~SilentListener() {
    if (fd_ >= 0)
        ::close(fd_);
}

// Shared by the origin object, its accepting thread and one thread for each client. It lives on
// the heap, and the destructor frees it only after all of those threads have been joined.
struct TricklingHttpOrigin::State {
    int fd = -1;
    // Set once, by the destructor. The threads look at it between waits of about 100 ms, so they
    // end soon after.
    std::atomic<bool> stop{false};
    // Guards `peers` while the accepting thread adds to it.
    std::mutex mutex;
    std::vector<std::thread> peers;
    std::thread acceptor;
};

namespace {

std::string pkt_line(std::string_view payload) {
    char head[5];
    // The length counts its own four hex digits: the 26 bytes of `# service=git-upload-pack\n`
    // give 30, written `001e`. Four digits end at 65535, so a payload may be at most 65531 bytes.
    // The fifth byte of `head` is for snprintf's closing zero.
    std::snprintf(head, sizeof head, "%04x", static_cast<unsigned>(payload.size() + 4));
    return std::string(head, 4) + std::string(payload);
}

bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        // MSG_NOSIGNAL turns a client that has gone into an error return; otherwise SIGPIPE could
        // end the whole test process. send may take just a part of the data, hence the loop.
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Reads the request head, then answers with an advertisement of refs that never ends,
// about 2 KB a second, until the client goes or the origin stops.
void trickle(int fd, const std::atomic<bool>& stop) {
    char buffer[4096];
    std::string head;
    // The head can arrive in pieces, so the blank line that ends it is looked for in everything
    // read so far. Waiting in steps of 100 ms lets a stop be seen even if the client sends
    // nothing.
    while (head.find("\r\n\r\n") == std::string::npos && !stop) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        // Zero means that the client closed its side. This function owns `fd`, so it is closed
        // here as well as at the end.
        if (n <= 0) {
            ::close(fd);
            return;
        }
        head.append(buffer, static_cast<std::size_t>(n));
    }
    // Shaped like a SHA-1 object id in hex. No such object has to exist, because the client does
    // not get to the end of the list of refs.
    const std::string oid(40, 'a');
    // With neither a Content-Length nor chunked coding, an HTTP body lasts until the connection
    // closes, so the client keeps reading while refs keep coming. `0000` is the flush packet after
    // the service line. The zero byte that sets the capabilities apart is built as its own string,
    // since a literal would end at it.
    bool ok = send_all(fd,
                       "HTTP/1.1 200 OK\r\nContent-Type: "
                       "application/x-git-upload-pack-advertisement\r\nCache-Control: "
                       "no-cache\r\n\r\n")
              && send_all(fd, pkt_line("# service=git-upload-pack\n") + "0000")
              && send_all(fd, pkt_line(oid + " HEAD" + std::string(1, '\0') + "multi_ack\n"));
    for (unsigned n = 0; ok && !stop; ++n) {
        // Counter and current size together make each ref name new. The first line of the first
        // chunk is `b0-0` and takes 61 bytes, so the next is `b0-61`. The loop stops at the first
        // size of 2048 or more.
        std::string chunk;
        while (chunk.size() < 2048)
            chunk += pkt_line(oid + " refs/heads/b" + std::to_string(n) + "-"
                              + std::to_string(chunk.size()) + "\n");
        ok = send_all(fd, chunk);
        // Ten short sleeps instead of one second in a single piece, so that the destructor does
        // not wait long for this thread.
        for (int i = 0; i < 10 && ok && !stop; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::close(fd);
}

} // namespace

TricklingHttpOrigin::TricklingHttpOrigin()
    : state_(new State) {
    state_->fd = loopback_socket();
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (state_->fd < 0 || ::listen(state_->fd, 64) != 0
        || ::getsockname(state_->fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("could not listen on loopback");
    port_ = ntohs(addr.sin_port);
    State* state = state_;
    // The thread captures the State pointer and not `this`, so it uses nothing that belongs to the
    // origin object itself.
    state_->acceptor = std::thread([state] {
        while (!state->stop) {
            pollfd p{state->fd, POLLIN, 0};
            // The time limit brings the loop back to its check of `stop`; an accept without it
            // could block for good and hold up the destructor.
            if (::poll(&p, 1, 100) <= 0)
                continue;
            // SOCK_CLOEXEC keeps the socket out of programs started meanwhile, such as git. An
            // inherited copy would hold the connection open after trickle has closed its own.
            const int peer = ::accept4(state->fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (peer < 0)
                continue;
            const std::lock_guard lock(state->mutex);
            // Each client gets its own thread, so one slow reader does not hold up the next.
            // Finished threads stay in `peers` until the destructor joins them.
            state->peers.emplace_back([peer, state] { trickle(peer, state->stop); });
        }
    });
}

TricklingHttpOrigin::~TricklingHttpOrigin() {
    // The order matters. Once the accepting thread is joined, nothing can add to `peers`, so the
    // loop needs no lock. Socket and State go last, because the threads use them until they end.
    state_->stop = true;
    state_->acceptor.join();
    for (auto& peer : state_->peers)
        peer.join();
    ::close(state_->fd);
    delete state_;
}

// For a directory the result has one line for each entry, with path, mode, size and modification
// time, plus a hash of the content for regular files. Two equal results mean that none of these
// changed; an empty directory gives an empty string.
std::string tree_fingerprint(const fs::path& dir) {
    std::vector<std::string> lines;
    std::error_code ec;
    // Links are not followed here, and a missing path does not throw. Anything that is neither
    // directory nor regular file, a missing path included, gives the number of its file type, so a
    // file that appears or vanishes changes the result.
    if (const auto status = fs::symlink_status(dir, ec); !fs::is_directory(status)) {
        if (!fs::is_regular_file(status))
            return std::to_string(static_cast<int>(status.type()));
        std::ifstream in(dir, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        return sha256_hex(bytes.str());
    }
    // By default the iterator does not enter folders through links, so what lies behind a link is
    // left out and a circle of links cannot trap it.
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        struct stat st {};

        // lstat describes a link itself and not its target. An entry that vanished since it was
        // listed is skipped.
        if (::lstat(entry.path().c_str(), &st) != 0)
            continue;
        std::ostringstream line;
        line << entry.path().lexically_relative(dir).string() << ' ' << st.st_mode << ' '
             << st.st_size << ' ' << st.st_mtim.tv_sec << '.' << st.st_mtim.tv_nsec;
        // is_regular_file follows links, so the second test is needed to keep a link's target from
        // being hashed. A FIFO fails the first test, which matters because opening one for reading
        // would wait for a writer.
        if (entry.is_regular_file() && !entry.is_symlink()) {
            std::ifstream in(entry.path(), std::ios::binary);
            std::ostringstream bytes;
            bytes << in.rdbuf();
            line << ' ' << sha256_hex(bytes.str());
        }
        lines.push_back(line.str());
    }
    // The order in which a directory is listed is unspecified; sorting makes two runs over the
    // same tree give the same text.
    std::sort(lines.begin(), lines.end());
    std::string all;
    for (const auto& l : lines)
        all += l + "\n";
    return all;
}

} // namespace zorvel::test
