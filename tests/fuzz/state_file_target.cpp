// The state database file as it may arrive with a folder: any bytes at
// `.zorvel/state/larkspan.sqlite`. Opening it either fails with a message, reads as no state,
// or gives a handle on a file whose schema is ours; a change either fails or migrates it, and
// the file then reads as ours.
#include "fuzz_targets.hpp"

#include <zorvel/state/local_state.hpp>
#include <zorvel/state/schema_guard.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <fstream>
#include <string>

namespace larkspan::fuzz {

int state_database_file(const std::uint8_t* data, std::size_t size) {
    const zorvel::test::TempWorkspace ws;
    std::filesystem::create_directories(ws.state_db().parent_path());
    std::ofstream(ws.state_db(), std::ios::binary)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    using zorvel::state::LocalState;
    if (auto read = LocalState::open_read_only(ws.root()); read && *read) {
        auto& state = **read;
        if (zorvel::state::inspect_schema(state.db()) != zorvel::state::SchemaContent::ours)
            property_broken("a handle was given on a file whose schema is not ours");
        (void)state.recent_events(10);
        (void)state.list_secret_leases(zorvel::state::LeaseSelection::Active);
        (void)state.list_vfs_hydration_leases(true);
    } else if (read && !std::filesystem::exists(ws.state_db())) {
        property_broken("a read removed the file");
    }
    if (auto written = LocalState::open(ws.root())) {
        (void)written->record_event("fuzz", std::nullopt, zorvel::json::Json::object());
        written = zorvel::fail(zorvel::ZorvelError::io("closed"));
        const auto again = LocalState::open_read_only(ws.root());
        if (again && !*again)
            property_broken("a migrated file reads as no state");
    }
    return 0;
}

} // namespace larkspan::fuzz
