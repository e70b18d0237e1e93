// Registering a machine in the workspace's `devices` table (the desktop's cloud access is its
// one writer) and the tags suggested for this machine.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/state/devices.hpp>
#include <zorvel/state/local_state.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace zorvel::device {

enum class MakeCurrent { no, yes };

// This build's os and arch names, sorted and distinct ("linux", "x86_64" here).
[[nodiscard]] std::vector<std::string> suggested_device_tags();

// Creates or refreshes the device row (name trimmed, tags as given, `last_seen_at` now;
// `created_at` and `revoked_at` kept on an existing row), optionally makes it the current
// device, and records `device_registered`, all in one IMMEDIATE transaction. Refuses an id
// outside the device-id rule, an empty name ("device name must not be empty") and a revoked
// device ("device `{id}` is revoked") before anything is written. Returns the stored row.
[[nodiscard]] Result<state::StateDevice> register_device(state::LocalState& state,
                                                         std::string_view device_id,
                                                         std::string_view name,
                                                         const std::vector<std::string>& tags,
                                                         MakeCurrent make_current);

} // namespace zorvel::device
