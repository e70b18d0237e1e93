// The opt-in export of the two local counters to an OTLP/HTTP JSON metrics collector.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/support/json.hpp>

#include <cstdint>
#include <filesystem>
#include <string>

#include <larkspan/desktop/shell/telemetry_store.hpp>

namespace larkspan::desktop {

struct DesktopTelemetryExportResult {
    bool exported = false;
    std::string status; // "exported", "http_{code}" or "unreachable"
};

// The request body: one resource with the service name, one scope "larkspan.desktop" and
// the launch and crash counters as cumulative sums stamped `time_unix_nano`.
[[nodiscard]] std::string desktop_telemetry_metrics_body(const DesktopTelemetryStore& store,
                                                         std::uint64_t time_unix_nano);

// Posts the counters to `{endpoint}/v1/metrics` once (10 s limit) and stores the outcome.
// A refusing or unreachable collector is an outcome, not an error.
[[nodiscard]] zorvel::Result<DesktopTelemetryExportResult>
export_desktop_telemetry_for_root(const std::filesystem::path& root);

[[nodiscard]] zorvel::json::OrderedJson to_json(const DesktopTelemetryExportResult& result);

} // namespace larkspan::desktop
