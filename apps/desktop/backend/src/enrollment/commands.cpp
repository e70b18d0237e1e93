// Device enrolment: with an invite, enrolment requests and their status.
#include "../bridge/command_areas.hpp"
#include "../bridge/command_support.hpp"

#include <larkspan/desktop/enrollment/enrollment.hpp>

namespace larkspan::desktop {

namespace {

template <class Decode, class Run>
void run_with_input(
    std::string_view name, const DecodedArgs& args, Responder& responder, Decode decode, Run run) {
    const auto input =
        decode_input(name, args, responder, [decode](const zorvel::json::Json& value) {
            auto decoded = decode(value);
            using T = typename decltype(decoded)::value_type;
            return decoded ? std::expected<T, std::string>(std::move(*decoded))
                           : std::expected<T, std::string>(std::unexpect, decoded.error().text());
        });
    if (!input)
        return;
    const auto root = command_root(args, responder);
    if (!root)
        return;
    answer(responder, run(*root, *input), [](const zorvel::json::OrderedJson& r) {
        return compact(r);
    });
}

} // namespace

bool run_enrollment_command(std::string_view name,
                            const DecodedArgs& args,
                            DesktopHost& /*host*/,
                            Responder& responder) {
    namespace cloud = larkspan::desktop::cloud;
    if (name == "submit_device_enrollment")
        run_with_input(name,
                       args,
                       responder,
                       cloud::decode_desktop_device_enrollment_input,
                       cloud::submit_device_enrollment_for_root);
    else if (name == "request_device_enrollment")
        run_with_input(name,
                       args,
                       responder,
                       cloud::decode_desktop_device_enrollment_request_input,
                       cloud::request_device_enrollment_for_root);
    else if (name == "get_device_enrollment_request_status")
        run_with_input(name,
                       args,
                       responder,
                       cloud::decode_desktop_device_enrollment_request_status_input,
                       cloud::get_device_enrollment_request_status_for_root);
    else
        return false;
    return true;
}

} // namespace larkspan::desktop
