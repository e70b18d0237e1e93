// Device enrolment: with an invite, enrolment requests and their status.
#include <larkspan/desktop/bridge/command_support.hpp>
#include <larkspan/desktop/enrollment/command_rows.hpp>
#include <larkspan/desktop/enrollment/enrollment.hpp>

namespace larkspan::desktop {

namespace enrollment_rows {
namespace {

// Pairs a decoder with the operation that takes its output. The decoded type has to fit the
// operation's input parameter, so the two are changed together.
void submit_device_enrollment(const CommandCall& call) {
    with_input_context(call,
                       cloud::decode_desktop_device_enrollment_input,
                       cloud::submit_device_enrollment_for_root);
}

void request_device_enrollment(const CommandCall& call) {
    with_input_context(call,
                       cloud::decode_desktop_device_enrollment_request_input,
                       cloud::request_device_enrollment_for_root);
}

// Although it asks for a status, the operation behind it can register a local device when none is
// there yet.
void get_device_enrollment_request_status(const CommandCall& call) {
    with_input_context(call,
                       cloud::decode_desktop_device_enrollment_request_status_input,
                       cloud::get_device_enrollment_request_status_for_root);
}

using namespace arg_lists;

// Rows stand in alphabetical order of command name. A new handler needs a row here, or
// enrollment_command_rows will not list it.
constexpr CommandSpec k_rows[] = {
    {"get_device_enrollment_request_status",
     k_root_input,
     k_worker,
     get_device_enrollment_request_status},
    {"request_device_enrollment", k_root_input, k_worker, request_device_enrollment},
    {"submit_device_enrollment", k_root_input, k_worker, submit_device_enrollment},
};

} // namespace
} // namespace enrollment_rows

// The span refers to a static table, so it stays valid for the whole run.
std::span<const CommandSpec> enrollment_command_rows() {
    return enrollment_rows::k_rows;
}

} // namespace larkspan::desktop
