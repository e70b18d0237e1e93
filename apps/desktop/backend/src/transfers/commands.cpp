// Direct transfers: inbox, requests, decisions, provider runs and their jobs.
#include "../bridge/command_areas.hpp"
#include "../bridge/command_support.hpp"

#include <larkspan/desktop/transfers/transfers.hpp>

namespace larkspan::desktop {

namespace {

std::optional<std::uint64_t> unsigned_arg(const DecodedArgs& args, std::string_view key) {
    const ArgValue* value = args.find(key);
    const auto* number = value != nullptr ? std::get_if<std::uint64_t>(value) : nullptr;
    return number != nullptr ? std::optional<std::uint64_t>(*number) : std::nullopt;
}

void answer_json(Responder& responder, const zorvel::Result<zorvel::json::OrderedJson>& result) {
    answer(
        responder, result, [](const zorvel::json::OrderedJson& record) { return compact(record); });
}

// Decodes `input` with `read` and runs `run` on the root; the reader's error is the bridge's
// argument error.
template <class Read, class Run>
void with_input(
    std::string_view name, const DecodedArgs& args, Responder& responder, Read read, Run run) {
    auto input = decode_input(name, args, responder, [&](const zorvel::json::Json& value) {
        auto decoded = read(value);
        using Input = typename decltype(decoded)::value_type;
        return decoded ? std::expected<Input, std::string>(std::move(*decoded))
                       : std::unexpected(decoded.error().text());
    });
    if (!input)
        return;
    const auto root = command_root(args, responder);
    if (!root)
        return;
    answer_json(responder, run(*root, *input));
}

} // namespace

bool run_transfers_command(std::string_view name,
                           const DecodedArgs& args,
                           DesktopHost& /*host*/,
                           Responder& responder) {
    using namespace transfers;
    if (name == "list_direct_transfer_inbox") {
        with_input(name,
                   args,
                   responder,
                   read_direct_transfer_inbox_input,
                   list_direct_transfer_inbox_for_root);
    } else if (name == "create_direct_transfer_request") {
        with_input(name,
                   args,
                   responder,
                   read_direct_transfer_create_input,
                   create_direct_transfer_request_for_root);
    } else if (name == "decide_direct_transfer_request") {
        with_input(name,
                   args,
                   responder,
                   read_direct_transfer_decision_input,
                   decide_direct_transfer_request_for_root);
    } else if (name == "run_direct_transfer_provider_request") {
        with_input(name,
                   args,
                   responder,
                   read_direct_transfer_provider_run_input,
                   run_direct_transfer_provider_request_for_root);
    } else if (name == "queue_direct_transfer_provider_request") {
        with_input(name,
                   args,
                   responder,
                   read_direct_transfer_provider_run_input,
                   queue_direct_transfer_provider_request_for_root);
    } else if (name == "get_direct_transfer_provider_run_job"
               || name == "list_direct_transfer_provider_run_jobs"
               || name == "cancel_direct_transfer_provider_run_job"
               || name == "retry_direct_transfer_provider_run_job"
               || name == "replay_direct_transfer_provider_run_jobs") {
        const auto root = command_root(args, responder);
        if (!root)
            return true;
        const std::uint64_t job_id = unsigned_arg(args, "jobId").value_or(0);
        const bool confirmed = args.flag("confirmed").value_or(false);
        if (name == "get_direct_transfer_provider_run_job")
            answer_json(responder, get_direct_transfer_provider_run_job_for_root(*root, job_id));
        else if (name == "list_direct_transfer_provider_run_jobs")
            answer_json(responder,
                        list_direct_transfer_provider_run_jobs_for_root(
                            *root, unsigned_arg(args, "limit")));
        else if (name == "cancel_direct_transfer_provider_run_job")
            answer_json(responder,
                        cancel_direct_transfer_provider_run_job_for_root(*root, job_id, confirmed));
        else if (name == "retry_direct_transfer_provider_run_job")
            answer_json(responder,
                        retry_direct_transfer_provider_run_job_for_root(*root, job_id, confirmed));
        else
            answer_json(responder,
                        replay_direct_transfer_provider_run_jobs_for_root(
                            *root,
                            args.flag("apply").value_or(false),
                            confirmed,
                            unsigned_arg(args, "limit")));
    } else {
        return false;
    }
    return true;
}

} // namespace larkspan::desktop
