/*
 * Holds the SQL that brings a state database to the current layout, as constant data that runs
 * nothing itself. A full migration executes the script, then the column steps, then the late
 * indexes, inside one immediate transaction, and writes the version number last. The script gives
 * missing tables their newest shape, the steps bring older tables up to it, and the indexes follow
 * once their columns exist. The schema guard runs the same migration on an in-memory database and
 * compares files with the outcome, so an edit here also changes which existing files are accepted.
 */
#include <zorvel/state/schema.hpp>

namespace zorvel::state::schema {

namespace {

// IF NOT EXISTS lets this run over an older database, but an existing table keeps its old columns:
// a new column needs a column step as well. An index here may name only columns that older tables
// already have, because the steps run later. The CASE in the events index keeps malformed JSON
// away from json_extract, which would raise an error and fail the insert: '{"request_event_id":
// 7}' is indexed as 7, while 'oops' is indexed as NULL. Where foreign keys are enforced, deleting
// a plan cascades to its operations, staged objects, parts, upload sessions and conflicts, but a
// snapshot named by a plan or by entries_of cannot be deleted.
constexpr std::string_view k_script = R"sql(
CREATE TABLE IF NOT EXISTS metadata (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS projects (
    path TEXT PRIMARY KEY,
    remote TEXT,
    branch TEXT,
    default_branch TEXT,
    dirty INTEGER NOT NULL,
    indexed_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS events (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    kind TEXT NOT NULL,
    subject TEXT,
    detail_json TEXT NOT NULL,
    created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_events_request_link
    ON events(kind,
              (CASE WHEN json_valid(detail_json)
                    THEN json_extract(detail_json, '$.request_event_id') END),
              id);
CREATE TABLE IF NOT EXISTS daemon_jobs (
    id INTEGER PRIMARY KEY,
    kind TEXT NOT NULL,
    subject TEXT,
    status TEXT NOT NULL,
    progress_percent INTEGER NOT NULL,
    transfer_bytes_completed INTEGER,
    transfer_bytes_total INTEGER,
    message TEXT NOT NULL,
    created_at INTEGER NOT NULL,
    started_at INTEGER,
    finished_at INTEGER,
    cancel_requested_at INTEGER,
    result_json TEXT,
    error TEXT,
    replay_request_json TEXT,
    progress_json TEXT,
    updated_at INTEGER NOT NULL,
    file_contents_returned INTEGER NOT NULL,
    secret_values_returned INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS cloud_audit_exports (
    export_kind TEXT NOT NULL,
    workspace_id TEXT NOT NULL,
    device_id TEXT NOT NULL,
    local_event_id INTEGER NOT NULL,
    cloud_event_id TEXT NOT NULL,
    exported_at INTEGER NOT NULL,
    PRIMARY KEY(export_kind, workspace_id, device_id, local_event_id)
);
CREATE TABLE IF NOT EXISTS worktree_sessions (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    repo TEXT NOT NULL,
    task TEXT NOT NULL,
    base TEXT NOT NULL,
    target TEXT NOT NULL,
    fresh INTEGER NOT NULL,
    status TEXT NOT NULL,
    created_at INTEGER NOT NULL,
    cleaned_at INTEGER,
    readiness_json TEXT
);
CREATE TABLE IF NOT EXISTS setup_version_cache (
    project TEXT PRIMARY KEY,
    fingerprint TEXT NOT NULL,
    report_json TEXT NOT NULL,
    created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS secret_leases (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    project TEXT NOT NULL,
    key TEXT NOT NULL,
    device_id TEXT,
    command TEXT,
    session TEXT,
    created_at INTEGER NOT NULL,
    expires_at INTEGER NOT NULL,
    revoked_at INTEGER
);
CREATE TABLE IF NOT EXISTS vfs_hydration_leases (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    path TEXT NOT NULL,
    source TEXT NOT NULL,
    provider TEXT NOT NULL,
    size INTEGER,
    sha256 TEXT,
    bucket TEXT,
    object_key TEXT,
    requested_by TEXT,
    device_id TEXT,
    session TEXT,
    created_at INTEGER NOT NULL,
    expires_at INTEGER NOT NULL,
    revoked_at INTEGER,
    consumed_at INTEGER
);
CREATE TABLE IF NOT EXISTS vfs_availability_intents (
    path TEXT PRIMARY KEY,
    intent TEXT NOT NULL CHECK(intent IN ('pinned', 'evictable')),
    requested_by TEXT,
    device_id TEXT,
    session TEXT,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL,
    cleared_at INTEGER
);
CREATE INDEX IF NOT EXISTS idx_vfs_availability_intents_active
    ON vfs_availability_intents(cleared_at, intent, updated_at);
CREATE TABLE IF NOT EXISTS vfs_native_operations (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    operation_key TEXT NOT NULL UNIQUE,
    adapter TEXT NOT NULL,
    path TEXT NOT NULL,
    action TEXT NOT NULL,
    status TEXT NOT NULL CHECK(status IN ('pending', 'claimed', 'completed', 'failed', 'canceled')),
    is_dir INTEGER NOT NULL,
    hydration_trigger TEXT,
    source TEXT NOT NULL,
    provider TEXT,
    size INTEGER,
    sha256 TEXT,
    requires_download_lease INTEGER NOT NULL DEFAULT 0,
    availability_intent TEXT CHECK(availability_intent IS NULL OR availability_intent IN ('pinned', 'evictable')),
    requested_by TEXT,
    device_id TEXT,
    session TEXT,
    attempts INTEGER NOT NULL DEFAULT 0,
    worker_id TEXT,
    lease_expires_at INTEGER,
    next_attempt_at INTEGER,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL,
    finished_at INTEGER,
    last_error TEXT
);
CREATE INDEX IF NOT EXISTS idx_vfs_native_operations_status
    ON vfs_native_operations(status, adapter, updated_at);
CREATE INDEX IF NOT EXISTS idx_vfs_native_operations_path
    ON vfs_native_operations(path, adapter, action);
CREATE TABLE IF NOT EXISTS devices (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    tags_json TEXT NOT NULL,
    created_at INTEGER NOT NULL,
    last_seen_at INTEGER NOT NULL,
    revoked_at INTEGER
);
CREATE TABLE IF NOT EXISTS snapshots (
    snapshot_id TEXT PRIMARY KEY,
    root TEXT NOT NULL,
    created_at INTEGER NOT NULL,
    file_count INTEGER NOT NULL,
    total_bytes INTEGER NOT NULL,
    skipped_count INTEGER NOT NULL,
    content_sha256 TEXT,
    entries_of TEXT REFERENCES snapshots(snapshot_id)
);
CREATE TABLE IF NOT EXISTS snapshot_entries (
    snapshot_id TEXT NOT NULL,
    path TEXT NOT NULL,
    size INTEGER NOT NULL,
    sha256 TEXT NOT NULL,
    decision TEXT NOT NULL,
    modified_unix INTEGER,
    lfs_recorded INTEGER,
    lfs_size INTEGER,
    PRIMARY KEY(snapshot_id, path),
    FOREIGN KEY(snapshot_id) REFERENCES snapshots(snapshot_id) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS snapshot_skipped (
    snapshot_id TEXT NOT NULL,
    path TEXT NOT NULL,
    decision TEXT NOT NULL,
    reason TEXT NOT NULL,
    PRIMARY KEY(snapshot_id, path),
    FOREIGN KEY(snapshot_id) REFERENCES snapshots(snapshot_id) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS sync_plans (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    base_snapshot_id TEXT NOT NULL,
    target_snapshot_id TEXT NOT NULL,
    status TEXT NOT NULL,
    operation_count INTEGER NOT NULL,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL,
    FOREIGN KEY(base_snapshot_id) REFERENCES snapshots(snapshot_id),
    FOREIGN KEY(target_snapshot_id) REFERENCES snapshots(snapshot_id)
);
CREATE TABLE IF NOT EXISTS sync_operations (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    plan_id INTEGER NOT NULL,
    operation TEXT NOT NULL,
    path TEXT NOT NULL,
    size INTEGER,
    sha256 TEXT,
    status TEXT NOT NULL,
    attempts INTEGER NOT NULL,
    last_error TEXT,
    worker_id TEXT,
    lease_expires_at INTEGER,
    next_attempt_at INTEGER,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL,
    FOREIGN KEY(plan_id) REFERENCES sync_plans(id) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS staged_objects (
    operation_id INTEGER PRIMARY KEY,
    plan_id INTEGER NOT NULL,
    path TEXT NOT NULL,
    sha256 TEXT NOT NULL,
    size INTEGER NOT NULL,
    object_path TEXT NOT NULL,
    already_present INTEGER NOT NULL,
    staged_at INTEGER NOT NULL,
    verified_at INTEGER NOT NULL,
    FOREIGN KEY(operation_id) REFERENCES sync_operations(id) ON DELETE CASCADE,
    FOREIGN KEY(plan_id) REFERENCES sync_plans(id) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS staged_object_parts (
    operation_id INTEGER NOT NULL,
    part_number INTEGER NOT NULL,
    offset INTEGER NOT NULL,
    size INTEGER NOT NULL,
    sha256 TEXT NOT NULL,
    status TEXT NOT NULL,
    attempts INTEGER NOT NULL DEFAULT 0,
    last_error TEXT,
    worker_id TEXT,
    lease_expires_at INTEGER,
    next_attempt_at INTEGER,
    etag TEXT,
    checksum_sha256 TEXT,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL,
    PRIMARY KEY(operation_id, part_number),
    FOREIGN KEY(operation_id) REFERENCES staged_objects(operation_id) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS upload_sessions (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    operation_id INTEGER NOT NULL,
    provider TEXT NOT NULL,
    bucket TEXT NOT NULL,
    object_key TEXT NOT NULL,
    upload_id TEXT NOT NULL,
    status TEXT NOT NULL,
    created_at INTEGER NOT NULL,
    completed_at INTEGER,
    aborted_at INTEGER,
    FOREIGN KEY(operation_id) REFERENCES staged_objects(operation_id) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS sync_conflicts (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    plan_id INTEGER NOT NULL,
    operation_id INTEGER NOT NULL,
    path TEXT NOT NULL,
    kind TEXT NOT NULL,
    message TEXT NOT NULL,
    status TEXT NOT NULL,
    detected_at INTEGER NOT NULL,
    last_seen_at INTEGER NOT NULL,
    resolved_at INTEGER,
    UNIQUE(operation_id, kind),
    FOREIGN KEY(plan_id) REFERENCES sync_plans(id) ON DELETE CASCADE,
    FOREIGN KEY(operation_id) REFERENCES sync_operations(id) ON DELETE CASCADE
);
)sql";

constexpr std::array<ColumnStep, k_column_step_count> k_column_steps{{
    {"secret_leases", "device_id", "ALTER TABLE secret_leases ADD COLUMN device_id TEXT"},
    {"worktree_sessions",
     "readiness_json",
     "ALTER TABLE worktree_sessions ADD COLUMN readiness_json TEXT"},
    {"daemon_jobs",
     "transfer_bytes_completed",
     "ALTER TABLE daemon_jobs ADD COLUMN transfer_bytes_completed INTEGER"},
    {"daemon_jobs",
     "transfer_bytes_total",
     "ALTER TABLE daemon_jobs ADD COLUMN transfer_bytes_total INTEGER"},
    {"daemon_jobs",
     "replay_request_json",
     "ALTER TABLE daemon_jobs ADD COLUMN replay_request_json TEXT"},
    {"daemon_jobs", "progress_json", "ALTER TABLE daemon_jobs ADD COLUMN progress_json TEXT"},
    {"sync_operations", "worker_id", "ALTER TABLE sync_operations ADD COLUMN worker_id TEXT"},
    {"sync_operations",
     "lease_expires_at",
     "ALTER TABLE sync_operations ADD COLUMN lease_expires_at INTEGER"},
    {"sync_operations",
     "next_attempt_at",
     "ALTER TABLE sync_operations ADD COLUMN next_attempt_at INTEGER"},
    {"staged_object_parts",
     "attempts",
     "ALTER TABLE staged_object_parts ADD COLUMN attempts INTEGER NOT NULL DEFAULT 0"},
    {"staged_object_parts",
     "last_error",
     "ALTER TABLE staged_object_parts ADD COLUMN last_error TEXT"},
    {"staged_object_parts",
     "worker_id",
     "ALTER TABLE staged_object_parts ADD COLUMN worker_id TEXT"},
    {"staged_object_parts",
     "lease_expires_at",
     "ALTER TABLE staged_object_parts ADD COLUMN lease_expires_at INTEGER"},
    {"staged_object_parts",
     "next_attempt_at",
     "ALTER TABLE staged_object_parts ADD COLUMN next_attempt_at INTEGER"},
    {"staged_object_parts", "etag", "ALTER TABLE staged_object_parts ADD COLUMN etag TEXT"},
    {"staged_object_parts",
     "checksum_sha256",
     "ALTER TABLE staged_object_parts ADD COLUMN checksum_sha256 TEXT"},
    {"vfs_hydration_leases", "bucket", "ALTER TABLE vfs_hydration_leases ADD COLUMN bucket TEXT"},
    {"vfs_hydration_leases",
     "object_key",
     "ALTER TABLE vfs_hydration_leases ADD COLUMN object_key TEXT"},
    {"vfs_hydration_leases",
     "consumed_at",
     "ALTER TABLE vfs_hydration_leases ADD COLUMN consumed_at INTEGER"},
    {"vfs_hydration_leases",
     "device_id",
     "ALTER TABLE vfs_hydration_leases ADD COLUMN device_id TEXT"},
    {"vfs_hydration_leases", "session", "ALTER TABLE vfs_hydration_leases ADD COLUMN session TEXT"},
    {"vfs_native_operations",
     "attempts",
     "ALTER TABLE vfs_native_operations ADD COLUMN attempts INTEGER NOT NULL DEFAULT 0"},
    {"vfs_native_operations",
     "worker_id",
     "ALTER TABLE vfs_native_operations ADD COLUMN worker_id TEXT"},
    {"vfs_native_operations",
     "lease_expires_at",
     "ALTER TABLE vfs_native_operations ADD COLUMN lease_expires_at INTEGER"},
    {"vfs_native_operations",
     "next_attempt_at",
     "ALTER TABLE vfs_native_operations ADD COLUMN next_attempt_at INTEGER"},
    // A snapshot whose rows equal an earlier one's names that one instead of repeating them.
    {"snapshots", "content_sha256", "ALTER TABLE snapshots ADD COLUMN content_sha256 TEXT"},
    {"snapshots",
     "entries_of",
     "ALTER TABLE snapshots ADD COLUMN entries_of TEXT REFERENCES snapshots(snapshot_id)"},
    // Whether an entry's content is a git-lfs pointer, as the snapshot read it; rows of
    // earlier versions hold NULL: not recorded.
    {"snapshot_entries",
     "lfs_recorded",
     "ALTER TABLE snapshot_entries ADD COLUMN lfs_recorded INTEGER"},
    {"snapshot_entries", "lfs_size", "ALTER TABLE snapshot_entries ADD COLUMN lfs_size INTEGER"},
}};

} // namespace

// Handed whole to one exec call by migrate, after it has counted the existing schema objects:
// counting later would find these tables and a new database would no longer look empty, so on_new
// would not be called. Changing a column's type, default or constraint here does not alter tables
// that exist, and inspect_schema then refuses files with the earlier definition unless a column
// step still writes it. Spacing, letter case outside string literals and SQL comments may change
// freely, because both sides are normalised before they are compared.
std::string_view script() {
    // The view points at a string literal, which lives as long as the program, so callers may keep
    // it without copying.
    return k_script;
}

// Read in two ways: migrate executes a step where its column is absent, and the schema guard takes
// the text after ADD COLUMN as a second accepted definition of that column. The guard also lets a
// file with a lower version lack a listed column. For example, an older file without
// snapshots.entries_of passes and then gains it in migrate, while a file already at k_user_version
// without it is refused. Removing a step therefore makes older files that lack its column
// unacceptable.
const std::array<ColumnStep, k_column_step_count>& column_steps() {
    // Returned by reference to constant static storage, so no array is copied and the reference
    // stays valid after the call.
    return k_column_steps;
}

// Sync queues look operations up by plan (and status) and sessions by operation on every
// step; without these a plan run grows with the square of its size.
constexpr std::array<LateIndex, k_late_index_count> k_late_indexes{{
    {"idx_sync_operations_plan",
     "CREATE INDEX IF NOT EXISTS idx_sync_operations_plan ON sync_operations(plan_id, status)"},
    {"idx_upload_sessions_operation",
     "CREATE INDEX IF NOT EXISTS idx_upload_sessions_operation ON upload_sessions(operation_id)"},
}};

// Used on two paths: a full migration executes every entry, while a database already at
// k_user_version is looked up by index name and gets just the absent ones. The name must therefore
// equal the one inside the statement, or the lookup would miss and the statement would be executed
// at each open. An index that exists under the name is not rebuilt when its statement changes, and
// the schema guard refuses a file whose index has a different definition or a name it does not
// know, so renaming or editing an entry affects existing files.
const std::array<LateIndex, k_late_index_count>& late_indexes() {
    // With one of the two indexes present, the current-version path creates only the other. That
    // path opens no transaction of its own, so two processes can both find an index absent; IF NOT
    // EXISTS in the statement makes the later creation a no-op instead of an error.
    return k_late_indexes;
}

} // namespace zorvel::state::schema
