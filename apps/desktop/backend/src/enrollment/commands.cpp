// Device enrolment: with an invite, enrolment requests and their status.
#include "../bridge/command_areas.hpp"
#include "../bridge/command_support.hpp"

#include <larkspan/desktop/enrollment/enrollment.hpp>

namespace larkspan::desktop {

using namespace area;

bool run_enrollment_command(std::string_view name,
                            const DecodedArgs& args,
                            DesktopHost& /*host*/,
                            Responder& responder) {
    namespace cloud = larkspan::desktop::cloud;
    if (name == "submit_device_enrollment")
        with_input(name,
                   args,
                   responder,
                   cloud::decode_desktop_device_enrollment_input,
                   cloud::submit_device_enrollment_for_root);
    else if (name == "request_device_enrollment")
        with_input(name,
                   args,
                   responder,
                   cloud::decode_desktop_device_enrollment_request_input,
                   cloud::request_device_enrollment_for_root);
    else if (name == "get_device_enrollment_request_status")
        with_input(name,
                   args,
                   responder,
                   cloud::decode_desktop_device_enrollment_request_status_input,
                   cloud::get_device_enrollment_request_status_for_root);
    else
        return false;
    return true;
}

} // namespace larkspan::desktop
