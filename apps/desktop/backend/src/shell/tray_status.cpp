/*
 * Turns one snapshot of daemon, approval, job, lease, readiness and sync state into six tray rows,
 * a tooltip and a badge on the icon. Input is decoded from JSON, refused if it carries a
 * disclosure flag, and turned into text before any shared state is touched. The update then goes
 * to the platform tray under the state's lock, and the icon is redrawn when the attention level
 * differs from the one last shown. An error returned by the platform leaves the state usable, but
 * an exception marks it poisoned and later updates are refused.
 */
#include <zorvel/support/fields.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

#include <larkspan/desktop/shell/tray_status.hpp>
#include <larkspan/desktop/support/false_flags.hpp>
#include <larkspan/desktop/support/record_reader.hpp>
#include <larkspan/desktop/support/redaction.hpp>
#include <larkspan/desktop/support/text_format.hpp>
#include <larkspan/desktop/support/transport_text.hpp>

namespace larkspan::desktop {

using zorvel::ZorvelError;
using zorvel::json::Json;
using zorvel::json::OrderedJson;

namespace {

// Larger numbers are shown as plain 999, with no sign that they were cut. The attention count in
// the result is capped too, so it is not an exact total.
constexpr std::uint64_t k_tray_shown_cap = 999;

// The array form depends on the order of these names, so a new field needs care about its place as
// well as a matching read in read_input.
constexpr std::array<std::string_view, 14> k_input_fields = {"daemon_endpoint_configured",
                                                             "daemon_healthy",
                                                             "indexed_project_count",
                                                             "pending_approval_count",
                                                             "active_job_count",
                                                             "failed_job_count",
                                                             "active_local_lease_count",
                                                             "expiring_local_lease_count",
                                                             "readiness_available",
                                                             "readiness_attention_count",
                                                             "cloud_sync_configured",
                                                             "cloud_sync_last_status",
                                                             "file_contents_returned",
                                                             "secret_values_returned"};

std::uint64_t capped(std::uint64_t n) {
    return std::min(n, k_tray_shown_cap);
}

// Compares against the room left before adding, so the test itself cannot overflow: with b = 1, an
// a at the maximum exceeds maximum - 1 and the maximum is returned. A wrapped sum could reach 0
// and read as "clear".
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b
               ? std::numeric_limits<std::uint64_t>::max()
               : a + b;
}

zorvel::Result<DesktopTrayStatusInput> read_input(const Json& value) {
    // Every field but the health and the sync status is required, in the array form too.
    ZORVEL_TRY_ASSIGN(const auto record,
                      detail::InputRecord::open(
                          value, "DesktopTrayStatusInput", k_input_fields, k_input_fields.size()));
    DesktopTrayStatusInput input;
    ZORVEL_TRY_ASSIGN(input.daemon_endpoint_configured,
                      record.required_bool("daemon_endpoint_configured"));
    // Left without a value when health was not checked, which is a different state from false.
    ZORVEL_TRY_ASSIGN(input.daemon_healthy, record.optional_bool("daemon_healthy"));
    ZORVEL_TRY_ASSIGN(input.indexed_project_count, record.required_u64("indexed_project_count"));
    ZORVEL_TRY_ASSIGN(input.pending_approval_count, record.required_u64("pending_approval_count"));
    ZORVEL_TRY_ASSIGN(input.active_job_count, record.required_u64("active_job_count"));
    ZORVEL_TRY_ASSIGN(input.failed_job_count, record.required_u64("failed_job_count"));
    ZORVEL_TRY_ASSIGN(input.active_local_lease_count,
                      record.required_u64("active_local_lease_count"));
    ZORVEL_TRY_ASSIGN(input.expiring_local_lease_count,
                      record.required_u64("expiring_local_lease_count"));
    ZORVEL_TRY_ASSIGN(input.readiness_available, record.required_bool("readiness_available"));
    ZORVEL_TRY_ASSIGN(input.readiness_attention_count,
                      record.required_u64("readiness_attention_count"));
    ZORVEL_TRY_ASSIGN(input.cloud_sync_configured, record.required_bool("cloud_sync_configured"));
    ZORVEL_TRY_ASSIGN(input.cloud_sync_last_status,
                      record.optional_string("cloud_sync_last_status"));
    ZORVEL_TRY_ASSIGN(input.file_contents_returned, record.required_bool("file_contents_returned"));
    ZORVEL_TRY_ASSIGN(input.secret_values_returned, record.required_bool("secret_values_returned"));
    return input;
}

std::string daemon_row(const DesktopTrayStatusInput& input) {
    if (!input.daemon_endpoint_configured)
        return "Daemon: not configured";
    // Tests whether a value is present, not whether it is true; the dereference below depends on
    // it.
    if (!input.daemon_healthy)
        return "Daemon: not checked";
    return *input.daemon_healthy ? "Daemon: healthy" : "Daemon: offline";
}

// A failure brings up both numbers, even with nothing running: 0 active and 2 failed gives "Jobs:
// 0 active, 2 failed".
std::string jobs_row(const DesktopTrayStatusInput& input) {
    if (input.active_job_count == 0 && input.failed_job_count == 0)
        return "Jobs: idle";
    if (input.failed_job_count > 0)
        return detail::format_text("Jobs: {} active, {} failed",
                                   capped(input.active_job_count),
                                   capped(input.failed_job_count));
    return detail::format_text("Jobs: {} active", capped(input.active_job_count));
}

std::string secrets_row(const DesktopTrayStatusInput& input) {
    if (input.expiring_local_lease_count > 0)
        return detail::format_text("Secrets: {} leases, {} expiring",
                                   capped(input.active_local_lease_count),
                                   capped(input.expiring_local_lease_count));
    return detail::format_text("Secrets: {} leases", capped(input.active_local_lease_count));
}

// This row changes subject: without readiness data it shows the number of indexed projects, and
// the attention count is ignored, as it is in the attention summary.
std::string readiness_row(const DesktopTrayStatusInput& input) {
    if (!input.readiness_available)
        return detail::format_text("Projects: {} indexed", capped(input.indexed_project_count));
    if (input.readiness_attention_count > 0)
        return detail::format_text("Readiness: {} need attention",
                                   capped(input.readiness_attention_count));
    return "Readiness: clear";
}

// Being unconfigured wins over any remembered status. A configured sync with no status, or one not
// matched here, is shown as idle.
std::string cloud_row(const DesktopTrayStatusInput& input) {
    if (!input.cloud_sync_configured)
        return "Cloud sync: off";
    const std::string status = input.cloud_sync_last_status.value_or("");
    if (status == "failed")
        return "Cloud sync: failed";
    if (status == "running")
        return "Cloud sync: syncing";
    if (status == k_sync_daemon_stopped)
        return "Cloud sync: unknown, the daemon stopped";
    if (status == k_sync_run_stale)
        return "Cloud sync: stale";
    if (status == "completed")
        return "Cloud sync: synced";
    if (status == "conflicted")
        return "Cloud sync: conflicts";
    return "Cloud sync: idle";
}

// Channels on the 0 to 255 scale, held as floats so that blending keeps fractions until channel()
// rounds them.
struct Rgb {
    float r, g, b;
};

// Clamps before the cast because converting an out-of-range float to an 8-bit integer is
// undefined.
std::uint8_t channel(float value) {
    return static_cast<std::uint8_t>(std::clamp(std::round(value), 0.0f, 255.0f));
}

} // namespace

std::expected<DesktopTrayStatusInput, std::string>
decode_desktop_tray_status_input(const Json& value) {
    auto input = read_input(value);
    if (!input)
        return std::unexpected(input.error().text());
    return *input;
}

// The position in this array is the row number passed to set_row_text, so reordering the entries
// moves text between tray rows.
std::array<std::string, 6> desktop_tray_row_texts(const DesktopTrayStatusInput& input) {
    return {daemon_row(input),
            detail::format_text("Approvals: {} pending", capped(input.pending_approval_count)),
            jobs_row(input),
            secrets_row(input),
            readiness_row(input),
            cloud_row(input)};
}

// Checks run from most to least pressing. A missing setup or an offline daemon returns at once
// with a count of 1 and hides the other numbers: five pending approvals with an offline daemon
// still give "bad" and 1.
DesktopTrayAttentionSummary desktop_tray_attention_summary(const DesktopTrayStatusInput& input) {
    if (!input.daemon_endpoint_configured)
        return {"Larkspan: setup needed", "warn", 1};
    // True when health was checked and found false. With no value the comparison fails, so an
    // unchecked daemon goes on to the ordinary count.
    if (input.daemon_healthy == false)
        return {"Larkspan: daemon offline", "bad", 1};
    // Adds what waits for the user, leaving out running jobs and leases that are not expiring. Two
    // approvals, one failed job, one expiring lease and a conflicted sync make 5.
    std::uint64_t total = saturating_add(input.pending_approval_count, input.failed_job_count);
    total = saturating_add(total, input.expiring_local_lease_count);
    if (input.readiness_available)
        total = saturating_add(total, input.readiness_attention_count);
    const std::string status = input.cloud_sync_last_status.value_or("");
    if (input.cloud_sync_configured && (status == "failed" || status == "conflicted"))
        total = saturating_add(total, 1);
    if (total == 0)
        return {"Larkspan: clear", "clear", 0};
    return {
        detail::format_text("Larkspan: {} need attention", capped(total)), "warn", capped(total)};
}

// Draws a filled disc with a light ring in the lower right corner of a copy of the icon. The copy
// comes back unchanged for other levels, "clear" included, and when the buffer is too small for
// the given size.
std::vector<std::uint8_t> badge_tray_rgba(const std::vector<std::uint8_t>& base,
                                          std::uint32_t width,
                                          std::uint32_t height,
                                          std::string_view level) {
    std::vector<std::uint8_t> out = base;
    Rgb fill{};
    if (level == "warn")
        fill = {240.0f, 165.0f, 32.0f};
    else if (level == "bad")
        fill = {226.0f, 74.0f, 62.0f};
    else
        return out;
    // Four bytes per pixel. The sides are widened before multiplying so that the product is not
    // cut to 32 bits.
    if (width == 0 || height == 0
        || out.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4)
        return out;
    constexpr Rgb ring{244.0f, 250.0f, 247.0f};
    const float m = static_cast<float>(std::min(width, height));
    // Sizes follow the shorter side. For a 32 by 32 icon the disc radius is 6.08, the ring reaches
    // 7.68 and the centre lies at 23.32, which leaves one pixel free at the right and bottom
    // edges.
    const float r = 0.19f * m;
    const float outer = r + 0.05f * m;
    const float cx = static_cast<float>(width) - outer - 1.0f;
    const float cy = static_cast<float>(height) - outer - 1.0f;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            // Distances are measured from the pixel's centre, hence the half.
            const float dx = static_cast<float>(x) + 0.5f - cx;
            const float dy = static_cast<float>(y) + 0.5f - cy;
            const float d = std::sqrt(dx * dx + dy * dy);
            if (d > outer + 1.0f)
                continue;
            // Coverage falls from 1 to 0 across one pixel at each edge. With a radius of 6.08, a
            // distance of 5.58 gives 1, 6.08 gives 0.5 and 6.58 gives 0.
            const float ci = std::clamp(r + 0.5f - d, 0.0f, 1.0f);
            const float co = std::clamp(outer + 0.5f - d, 0.0f, 1.0f);
            // The inner coverage picks the colour and does not blend, so disc and ring meet at a
            // hard edge; the outer coverage alone mixes the badge into the icon.
            const Rgb colour = ci > 0.0f ? fill : ring;
            const std::size_t at = (static_cast<std::size_t>(y) * width + x) * 4;
            // At half coverage a ring red of 244 over an icon red of 100 gives 172.
            out[at] = channel(colour.r * co + static_cast<float>(out[at]) * (1.0f - co));
            out[at + 1] = channel(colour.g * co + static_cast<float>(out[at + 1]) * (1.0f - co));
            out[at + 2] = channel(colour.b * co + static_cast<float>(out[at + 2]) * (1.0f - co));
            const auto alpha = static_cast<std::uint8_t>(std::clamp(255.0f * co, 0.0f, 255.0f));
            // Opacity is raised but not lowered: an opaque pixel stays at 255, and a transparent
            // one at half coverage becomes 127.
            out[at + 3] = std::max(out[at + 3], alpha);
        }
    }
    return out;
}

// Platform error text passes through redaction before it reaches the caller.
ZorvelError desktop_tray_error(const ZorvelError& platform_error) {
    return ZorvelError::invalid_command(detail::format_text(
        "desktop tray status could not update: {}", redact_error_text(platform_error.text())));
}

zorvel::Result<DesktopTrayStatusResult>
update_desktop_tray_status_for_state(DesktopTrayStatusState& state,
                                     const DesktopTrayStatusInput& input) {
    // Refuses the snapshot before any text is built from it or the tray is touched.
    if (input.file_contents_returned || input.secret_values_returned)
        return zorvel::fail(ZorvelError::invalid_command(
            "tray status response included sensitive disclosure flags"));
    DesktopTrayStatusResult result;
    result.labels = desktop_tray_row_texts(input);
    result.attention = desktop_tray_attention_summary(input);

    // The texts above depend on the input alone, so they are built before locking. The flag, the
    // tray items and the badge level are read and changed under this lock.
    std::unique_lock guard(state.lock);
    if (state.poisoned)
        return zorvel::fail(
            ZorvelError::invalid_command("desktop tray status state is unavailable"));
    // Having no tray is not an error: the caller still gets the texts, without `updated` being set
    // to true.
    if (!state.items || !state.items->tray)
        return result;
    DesktopTrayStatusItems& items = *state.items;
    // An exception thrown by the platform while the lock is held leaves the state unknown.
    try {
        // Calls stop at the first error, and what was already set stays on screen. The next update
        // sends the tooltip and all rows again, so a partial one is made good then.
        if (auto done = items.tray->set_tooltip(result.attention.label); !done)
            return zorvel::fail(desktop_tray_error(done.error()));
        for (std::size_t row = 0; row < result.labels.size(); ++row) {
            if (auto done = items.tray->set_row_text(row, result.labels[row]); !done)
                return zorvel::fail(desktop_tray_error(done.error()));
        }
        if (result.attention.level != items.badge_level) {
            // Starts from the plain base pixels; drawing on the last icon would blend badge over
            // badge. For "clear" this hands back the base and so removes the badge.
            const auto pixels = badge_tray_rgba(
                items.base_pixels, items.icon_width, items.icon_height, result.attention.level);
            if (auto done = items.tray->set_icon(pixels, items.icon_width, items.icon_height);
                !done)
                return zorvel::fail(desktop_tray_error(done.error()));
            // Stored after the icon was accepted, so a failed set_icon is tried again on the next
            // update.
            items.badge_level = result.attention.level;
        }
    } catch (...) {
        // Set while the lock is still held, so the next thread to get it sees the flag; the
        // rethrow then releases the lock.
        state.poisoned = true;
        throw;
    }
    result.updated = true;
    return result;
}

OrderedJson to_json(const DesktopTrayStatusResult& result) {
    using R = DesktopTrayStatusResult;
    // The nested attention summary is flattened into three top-level keys. The constants are fixed
    // statements about the reply and must be looked at again when a field is added.
    static constexpr auto k_fields =
        std::tuple{zorvel::fields::field("updated", &R::updated),
                   zorvel::fields::field("labels", &R::labels),
                   zorvel::fields::field(
                       "attention_label", &R::attention, &DesktopTrayAttentionSummary::label),
                   zorvel::fields::field(
                       "attention_count", &R::attention, &DesktopTrayAttentionSummary::count),
                   zorvel::fields::field(
                       "attention_level", &R::attention, &DesktopTrayAttentionSummary::level),
                   detail::k_token_flags,
                   zorvel::fields::constant("raw_event_returned", false),
                   zorvel::fields::constant("detail_json_returned", false),
                   zorvel::fields::nothing_returned()};
    return zorvel::fields::write(result, k_fields);
}

} // namespace larkspan::desktop
