#include <zorvel/git/clone.hpp>
#include <zorvel/git/repo_info.hpp>
#include <zorvel/git/runner.hpp>

namespace zorvel::git {
namespace fs = std::filesystem;

void to_json(json::OrderedJson& out, const HydrateReport& r) {
    out = json::OrderedJson::object();
    out["path"] = r.path;
    out["remote"] = r.remote;
    out["target"] = r.target;
    out["branch"] = r.branch ? json::OrderedJson(*r.branch) : json::OrderedJson();
    out["clone_mode"] = r.clone_mode;
    out["already_present"] = r.already_present;
}

Result<HydrateReport> clone_project(const fs::path& root,
                                    std::string_view path,
                                    std::string_view remote,
                                    const std::optional<std::string>& branch,
                                    workspace::CloneMode mode) {
    const fs::path target = root / fs::path(path);
    HydrateReport report;
    report.path = std::string(path);
    report.remote = redact_remote_userinfo(remote);
    report.target = target.string();
    report.branch = branch;
    report.clone_mode = mode;

    std::error_code ec;
    if (fs::exists(target / ".git", ec)) {
        report.already_present = true;
        return report;
    }
    ec.clear();
    if (fs::exists(target, ec)) {
        fs::directory_iterator it(target, ec);
        if (ec)
            return fail(ZorvelError::io(ec));
        if (it != fs::directory_iterator())
            return fail(ZorvelError::invalid_command("cannot hydrate `" + std::string(path)
                                                     + "` because target exists and is not empty"));
    }
    if (target.has_parent_path()) {
        fs::create_directories(target.parent_path(), ec);
        if (ec)
            return fail(ZorvelError::io(ec));
    }
    std::vector<std::string> args{"clone"};
    if (mode == workspace::CloneMode::blobless)
        args.emplace_back("--filter=blob:none");
    if (branch) {
        args.emplace_back("--branch");
        args.push_back(*branch);
    }
    args.emplace_back("--");
    args.emplace_back(remote);
    args.push_back(report.target);
    ZORVEL_TRY_ASSIGN(const auto result, run_git_raw(std::nullopt, args));
    if (!(result.exit_code && *result.exit_code == 0))
        return fail(git_failure(result));
    return report;
}

} // namespace zorvel::git
