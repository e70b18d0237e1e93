/*
 * Turns the command's JSON record into a call of the zorvel release check on a bundle folder. It
 * trims the folder and refuses it when blank or secret-looking, then settles the platform key,
 * falling back to the one this build was compiled for.
 */
#include <zorvel/support/text.hpp>

#include <array>

#include <larkspan/desktop/support/platform_text.hpp>
#include <larkspan/desktop/support/record_reader.hpp>
#include <larkspan/desktop/support/root.hpp>
#include <larkspan/desktop/updates/package_smoke.hpp>

namespace larkspan::desktop::updates {

std::expected<DesktopReleasePackageSmokeInput, std::string>
decode_desktop_release_package_smoke_input(const zorvel::json::Json& value) {
    using In = DesktopReleasePackageSmokeInput;
    static constexpr std::array<detail::RecordField<In>, 3> k_fields = {{
        {"bundle_dir", &In::bundle_dir},
        {"platform", &In::platform},
        {"skip_updater_signatures", &In::skip_updater_signatures},
    }};
    auto input = detail::read_record_fields(value, "DesktopReleasePackageSmokeInput", k_fields, 1);
    if (!input)
        return std::unexpected(input.error().text());
    return std::move(*input);
}

// Chosen at compile time, not from the running machine; an architecture outside the three tested
// gets the x86_64 key.
std::string desktop_build_platform_key() {
#if defined(__aarch64__)
    return "linux-aarch64";
#elif defined(__arm__)
    return "linux-armv7";
#elif defined(__i386__)
    return "linux-i686";
#else
    return "linux-x86_64";
#endif
}

zorvel::Result<zorvel::release::AppPackageSmokeCheckReport>
desktop_release_package_smoke_report(const DesktopReleasePackageSmokeInput& input) {
    const std::string_view dir = zorvel::text::trim(input.bundle_dir);
    if (dir.empty() || desktop_text_contains_secret_value(dir))
        return std::unexpected(zorvel::ZorvelError::invalid_command("invalid bundle directory"));
    std::string platform;
    // A blank platform counts as absent, so an empty form field falls back to the build's key.
    if (input.platform && !zorvel::text::is_blank(*input.platform))
        platform = std::string(zorvel::text::trim(*input.platform));
    else
        platform = desktop_build_platform_key();
    // The input says "skip" while the callee takes the opposite sense, hence the negation: an
    // absent option becomes false and passes true.
    return zorvel::release::check_app_package_smoke_dir(
        std::filesystem::path(expand_typed_path(dir)),
        platform,
        !input.skip_updater_signatures.value_or(false));
}

} // namespace larkspan::desktop::updates
