// Whether a database file holds this system's schema and nothing else. A file copied or
// unpacked with a folder may carry someone else's triggers, views or tables; such a file is
// refused before any statement of ours reads or writes its rows.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/state/database.hpp>

namespace zorvel::state {

enum class SchemaContent {
    empty, // no schema object and `user_version` 0: a file a killed first start left behind
    ours,  // only what the migrations create, each object with the body they give it
};

// Reads the file's schema table and its `user_version` (reading them runs nothing stored in
// the file). Fails with `Sqlite` when the read fails, and when an object is not ours: any
// trigger or view (this system creates neither), a virtual table, a table or index the
// migrations do not create, or one of ours whose normalised SQL differs from what they make
// (a CHECK, a default, a generated column, another index expression). A file older than ours
// may lack the columns later steps add; a newer `user_version` lets nothing else in. The
// refusal names the file and the object and says what to do.
[[nodiscard]] Result<SchemaContent> inspect_schema(Database& db);

} // namespace zorvel::state
