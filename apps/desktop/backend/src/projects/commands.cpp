// Projects: the list, indexing, registration, remote repair, health, hydration plans and
// ready-project jobs.
#include <larkspan/desktop/bridge/command_support.hpp>
#include <larkspan/desktop/overview/overview.hpp>
#include <larkspan/desktop/projects/command_rows.hpp>
#include <larkspan/desktop/projects/projects.hpp>

namespace larkspan::desktop {

namespace projects_rows {
namespace {

namespace p = projects;

// The answer of an operation that gives one of the area's typed records or a JSON record.
struct RecordText {
    // The branch is chosen at compile time, so a record type other than `OrderedJson` needs a
    // `to_json` overload in `projects`, or the command does not compile.
    template <class T>
    std::string operator()(const T& record) const {
        if constexpr (std::is_same_v<T, zorvel::json::OrderedJson>)
            return compact(record);
        else
            return compact(p::to_json(record));
    }
};

// The decoder and the operation are template arguments, which makes each instance a plain function
// that fits a row of the table without a handler of its own.
template <auto Decode, auto Run>
void input_command(const CommandCall& call) {
    input_row<Decode, Run, RecordText>(call);
}

// When `unsigned_arg` yields no value the id becomes 0 and is still passed to the job function; no
// error is raised here.
std::uint64_t job_id_arg(const DecodedArgs& args) {
    return unsigned_arg(args, "jobId").value_or(0);
}

void get_project_hydrate_ready_job(const CommandCall& call) {
    with_root(call, [&](const auto& root) {
        return p::get_project_hydrate_ready_job_for_root(root, job_id_arg(call.args));
    });
}

// A missing `confirmed` counts as false, so the page must send true explicitly for the operation
// to see a confirmation.
void cancel_project_hydrate_ready_job(const CommandCall& call) {
    with_root(call, [&](const auto& root) {
        return p::cancel_project_hydrate_ready_job_for_root(
            root, job_id_arg(call.args), call.args.flag("confirmed").value_or(false));
    });
}

// The operation returns a record, which `RecordText` turns into the answer's text.
void index_desktop_projects(const CommandCall& call) {
    with_context(call, p::index_desktop_projects_for_root, RecordText{});
}

// Passed without a converter, unlike the indexing command above.
void list_desktop_projects(const CommandCall& call) {
    with_context(call, desktop_projects_for_root);
}

using namespace arg_lists;

// Each row ties the name of a command to its argument list, the place it runs and its handler. The
// list has to cover what the handler reads: cancelling reads `confirmed` as well as the job id, so
// its list differs from the one for getting a job.
constexpr CommandSpec k_rows[] = {
    {"cancel_project_hydrate_ready_job",
     k_root_job_confirmed,
     k_worker,
     cancel_project_hydrate_ready_job},
    {"get_project_hydrate_ready_job", k_root_job, k_worker, get_project_hydrate_ready_job},
    {"index_desktop_projects", k_root, k_worker, index_desktop_projects},
    {"list_desktop_projects", k_root, k_worker, list_desktop_projects},
    {"queue_project_hydrate_ready_job",
     k_root_input,
     k_worker,
     input_command<p::decode_project_hydrate_ready_job_input,
                   p::queue_project_hydrate_ready_job_for_root>},
    {"hydrate_desktop_project",
     k_root_input,
     k_worker,
     input_command<p::decode_project_hydrate_input, p::hydrate_desktop_project_for_root>},
    {"repair_desktop_project_remote",
     k_root_input,
     k_worker,
     input_command<p::decode_project_remote_repair_input,
                   p::repair_desktop_project_remote_for_root>},
    {"register_desktop_project",
     k_root_input,
     k_worker,
     input_command<p::decode_project_register_input, p::register_desktop_project_for_root>},
    {"get_desktop_project_hydration_plan",
     k_root_input,
     k_worker,
     input_command<p::decode_project_hydration_plan_input,
                   p::desktop_project_hydration_plan_for_root>},
    {"get_desktop_project_health",
     k_root_input,
     k_worker,
     input_command<p::decode_project_health_input, p::desktop_project_health_for_root>},
};

} // namespace
} // namespace projects_rows

// The span refers to a table with static storage, so it stays valid for the whole run.
std::span<const CommandSpec> projects_command_rows() {
    return projects_rows::k_rows;
}

} // namespace larkspan::desktop
