// What a work tree is doing, read from the git directory's own files: a command left in
// progress (rebase, merge, cherry-pick, revert, bisect, am), and why its status is unknown
// when git was not run or did not finish.
#include "git/facts_detail.hpp"
#include "git/hardening_detail.hpp"
#include "git/repo_files_detail.hpp"
#include "git/unmerged_detail.hpp"

#include <zorvel/git/repo_info.hpp>
#include <zorvel/support/fields.hpp>
#include <zorvel/support/secret_text.hpp>
#include <zorvel/support/text.hpp>

#include <system_error>

namespace zorvel::git {
namespace fs = std::filesystem;

// The switch has no default, and each gap but `failed` returns its own advice from inside it.
// `failed` breaks out to the last return, which also catches a value outside the enum, so the
// caller is always given some text. The views point at string literals and stay valid for the
// whole run.
std::string_view status_gap_action(StatusGap gap) {
    switch (gap) {
    case StatusGap::config_program:
        return "review the program the repository's own config names; Larkspan runs no git "
               "there while it stays";
    case StatusGap::unreadable_config:
        return "check that the repository's config and the files it includes are plain, small "
               "files";
    case StatusGap::foreign_git_dir:
        return "check where the project's `.git` points: it must name a git directory of the "
               "workspace";
    case StatusGap::special_file:
        return "replace the special file with a plain one or remove it; git would wait on it";
    case StatusGap::config_key:
        return "remove the key from the repository's own config (put what you need in your "
               "global config); Larkspan runs no git there while it stays";
    case StatusGap::submodule_not_initialised:
        return "check out the project's submodules with `git submodule update --init`";
    case StatusGap::timed_out:
        return "run `git status` in the project to see why it does not finish";
    case StatusGap::failed:
        break;
    }
    return "run `git status` in the project to see why it fails";
}

// Turns the reason git was not run into the gap a reader is shown, one to one. `special_file`
// leaves the switch and shares the final return, so a kind added without a case of its own would
// be reported as a special file.
StatusGap status_gap_of(RefusalKind kind) {
    switch (kind) {
    case RefusalKind::config_program:
        return StatusGap::config_program;
    case RefusalKind::unreadable_config:
        return StatusGap::unreadable_config;
    case RefusalKind::foreign_git_dir:
        return StatusGap::foreign_git_dir;
    case RefusalKind::config_key:
        return StatusGap::config_key;
    case RefusalKind::special_file:
        break;
    }
    return StatusGap::special_file;
}

namespace {

// The names and members `to_json` hands to `fields::write`. A member added to `GitOperation` is
// not passed on until it has an entry here.
constexpr auto k_git_operation_fields =
    std::tuple{fields::field("state", &GitOperation::state),
               fields::field("branch", &GitOperation::branch),
               fields::field("next_step", &GitOperation::next_step),
               fields::field("unmerged_count", &GitOperation::unmerged_count),
               fields::field("unmerged_paths", &GitOperation::unmerged_paths)};

} // namespace

json::OrderedJson to_json(const GitOperation& op) {
    return fields::write(op, k_git_operation_fields);
}

namespace {

// The fixed wording for one state. The views refer to literals in the table below, so a row owns
// nothing and can be handed out by reference.
struct OperationWords {
    std::string_view state;
    std::string_view noun;
    std::string_view next_step;
};

// Each `state` must match, letter for letter, a string `operation_in_progress` passes to
// `operation`. The rebase row stays first because `words_of` falls back to it.
constexpr OperationWords k_operations[] = {
    {"rebase",
     "a rebase",
     "finish it with `git rebase --continue` or abort it with `git rebase --abort`"},
    {"interactive_rebase",
     "an interactive rebase",
     "finish it with `git rebase --continue` or abort it with `git rebase --abort`"},
    {"merge",
     "a merge",
     "finish it with `git merge --continue` or abort it with `git merge --abort`"},
    {"cherry_pick",
     "a cherry-pick",
     "finish it with `git cherry-pick --continue` or abort it with `git cherry-pick --abort`"},
    {"revert",
     "a revert",
     "finish it with `git revert --continue` or abort it with `git revert --abort`"},
    {"bisect", "a bisect", "end it with `git bisect reset`"},
    {"am",
     "an `am` (patches being applied)",
     "finish it with `git am --continue` or abort it with `git am --abort`"},
};

// A state with no row gets the rebase wording instead of an error, so a new state needs its row
// added along with its detection.
const OperationWords& words_of(std::string_view state) {
    for (const auto& w : k_operations)
        if (w.state == state)
            return w;
    return k_operations[0];
}

bool present(const fs::path& path) {
    return detail::exists_any(path);
}

// A one-line file of the git directory, without its line end.
std::optional<std::string> line_of(const fs::path& path) {
    auto text = detail::read_small(path, detail::k_pointer_file_limit);
    if (!text)
        return std::nullopt;
    // Cutting at the first CR or LF handles both line-end styles. A file that begins with a line
    // end gives an empty string, not an absent one, so callers test for both.
    const auto nl = text->find_first_of("\r\n");
    if (nl != std::string::npos)
        text->resize(nl);
    return text;
}

// The branch a `head-name` file names; none for a detached start.
std::optional<std::string> branch_named(const fs::path& head_name) {
    auto line = line_of(head_name);
    if (!line || !line->starts_with("refs/heads/"))
        return std::nullopt;
    // 11 is the length of `refs/heads/`: `refs/heads/fix/a` gives `fix/a`. A name that is empty or
    // not valid UTF-8 counts as no branch.
    std::string name = line->substr(11);
    if (name.empty() || !text::is_valid_utf8(name))
        return std::nullopt;
    return name;
}

// HEAD's branch as its file names it.
std::optional<std::string> head_branch(const fs::path& git_dir) {
    auto line = line_of(git_dir / "HEAD");
    if (!line || !line->starts_with("ref: refs/heads/"))
        return std::nullopt;
    // 16 is the length of `ref: refs/heads/`. A detached HEAD holds a commit name instead of that
    // prefix and has already returned none above.
    std::string name = line->substr(16);
    if (name.empty() || !text::is_valid_utf8(name))
        return std::nullopt;
    return name;
}

// Leaves the unmerged count and paths at their defaults; `operation_of` has them filled in
// afterwards from the index.
GitOperation operation(std::string_view state, std::optional<std::string> branch) {
    return GitOperation{.state = std::string(state),
                        .branch = std::move(branch),
                        .next_step = std::string(words_of(state).next_step)};
}

} // namespace

// The noun comes from the table but the next step from `op` itself, so advice that
// `name_unmerged_paths` has put in front is kept. A merge on `topic` starts "a merge is in
// progress on branch", then the quoted name, a colon and the step.
std::string operation_warning(const GitOperation& op) {
    std::string out(words_of(op.state).noun);
    out += " is in progress";
    if (op.branch)
        out += " on branch `"
               + text::quote_command_arg(text::replace_control_characters(*op.branch, "?")) + "`";
    out += ": ";
    out += op.next_step;
    return out;
}

namespace detail {

// The first match wins, so the order matters: a rebase stopped at a conflict can also leave
// `CHERRY_PICK_HEAD`, and testing that first would call it a cherry-pick.
std::optional<GitOperation> operation_in_progress(const fs::path& git_dir) {
    // In the order git itself reports them.
    if (present(git_dir / "rebase-apply")) {
        // `am` stays on its branch; a rebase names the one it rewrites.
        if (present(git_dir / "rebase-apply" / "applying"))
            return operation("am", head_branch(git_dir));
        // HEAD is detached while a rebase runs, so `head_branch` would find nothing here;
        // `head-name` holds the branch.
        return operation("rebase", branch_named(git_dir / "rebase-apply" / "head-name"));
    }
    if (present(git_dir / "rebase-merge")) {
        const bool interactive = present(git_dir / "rebase-merge" / "interactive");
        return operation(interactive ? "interactive_rebase" : "rebase",
                         branch_named(git_dir / "rebase-merge" / "head-name"));
    }
    if (present(git_dir / "MERGE_HEAD"))
        return operation("merge", head_branch(git_dir));
    if (present(git_dir / "CHERRY_PICK_HEAD"))
        return operation("cherry_pick", head_branch(git_dir));
    if (present(git_dir / "REVERT_HEAD"))
        return operation("revert", head_branch(git_dir));
    // A sequence stopped between its picks keeps only its todo list.
    if (const auto todo = line_of(git_dir / "sequencer" / "todo")) {
        // Only the first line decides: `revert 1a2b` is a revert, while `pick 1a2b` falls to the
        // cherry-pick below. An empty first line proves neither, and the search goes on to bisect.
        if (todo->starts_with("revert") || todo->starts_with("r "))
            return operation("revert", head_branch(git_dir));
        if (!todo->empty())
            return operation("cherry_pick", head_branch(git_dir));
    }
    if (present(git_dir / "BISECT_LOG")) {
        // `BISECT_START` names what bisect returns to: a branch, or a commit.
        std::optional<std::string> branch = line_of(git_dir / "BISECT_START");
        // A full object name is 40 hex digits in SHA-1 and 64 in SHA-256. The length test keeps a
        // short branch name such as `cafe` from being taken for a commit.
        const bool commit = branch && (branch->size() == 40 || branch->size() == 64)
                            && branch->find_first_not_of("0123456789abcdef") == std::string::npos;
        // Only the branch is dropped; the bisect is still reported without one.
        if (branch && (branch->empty() || commit || !text::is_valid_utf8(*branch)))
            branch.reset();
        return operation("bisect", std::move(branch));
    }
    return std::nullopt;
}

// The unmerged paths come second because their advice is put in front of the `next_step` that
// detection has already set. An operation is found only when there is a git directory, so
// `*git_dir` holds a value there.
std::optional<GitOperation> operation_of(const fs::path& repo) {
    const auto git_dir = work_tree_git_dir(repo);
    auto operation = git_dir ? operation_in_progress(*git_dir) : std::nullopt;
    if (operation)
        name_unmerged_paths(*operation, *git_dir);
    return operation;
}

StatusUnknown refused_status(const GitRefusal& refusal) {
    return StatusUnknown{.gap = status_gap_of(refusal.kind), .reason = refusal.reason};
}

// The seconds are computed from the deadline constant, so the message follows it when it changes.
// The cast drops any fraction: 2500 ms would read as 2 seconds.
StatusUnknown timed_out_status() {
    return StatusUnknown{
        .gap = StatusGap::timed_out,
        .reason =
            "git status did not finish within "
            + std::to_string(
                std::chrono::duration_cast<std::chrono::seconds>(k_local_git_deadline).count())
            + " seconds"};
}

// The time-out is tested first because it has its own gap and advice; any other failure becomes an
// error for the overload below.
StatusUnknown failed_status(const process::RunResult& run, const fs::path& root) {
    if (run.timed_out)
        return timed_out_status();
    return failed_status(git_failure(run, root));
}

// Keeps only the first line of the error and passes it through `shown_text` before it is shown:
// `fatal: x` followed by a hint line yields `git status failed: fatal: x`.
StatusUnknown failed_status(const ZorvelError& error) {
    const std::string& said = error.text();
    const auto nl = said.find('\n');
    return StatusUnknown{
        .gap = StatusGap::failed,
        .reason = "git status failed: "
                  + secrets::shown_text(nl == std::string::npos ? said : said.substr(0, nl))};
}

} // namespace detail
} // namespace zorvel::git
