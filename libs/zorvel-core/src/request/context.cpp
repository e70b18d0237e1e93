#include <zorvel/request/context.hpp>
#include <zorvel/setup/report.hpp>

#include <system_error>

namespace zorvel::request {

Context::Context(Origin origin)
    : origin_(std::move(origin))
    , path_entries_(setup::current_path_entries())
    , sandbox_(origin_.sandbox_record) {}

Context::Context(Context&&) noexcept = default;
Context& Context::operator=(Context&&) noexcept = default;
Context::~Context() = default;

state::Speaker Context::speaker() const {
    return {.voice = origin_.voice, .tool = origin_.name};
}

Result<state::LocalState*> Context::state_for_read() {
    if (write_) {
        if (!*write_)
            return fail(write_->error());
        return &**write_;
    }
    if (!read_) {
        ++state_opens_;
        read_.emplace(state::LocalState::open_read_only(origin_.root));
    }
    if (!*read_)
        return fail(read_->error());
    return read_->value() ? &*read_->value() : nullptr;
}

Result<state::LocalState*> Context::state_for_write() {
    if (!write_) {
        // A read handle opened before stays open for whoever holds it; reads go through this
        // one from now on.
        ++state_opens_;
        write_.emplace(state::LocalState::open(origin_.root, origin_.voice));
    }
    if (!*write_)
        return fail(write_->error());
    return &**write_;
}

Result<state::LocalState*> Context::existing_state_for_write() {
    if (write_)
        return state_for_write();
    if (read_) {
        // What a read found already answers: no state of ours stays none.
        if (!*read_)
            return fail(read_->error());
        if (!read_->value())
            return nullptr;
        return state_for_write();
    }
    {
        // No file: nothing to open at all.
        std::error_code ec;
        const auto status =
            std::filesystem::symlink_status(state::maintenance::default_state_path(root()), ec);
        if (status.type() == std::filesystem::file_type::not_found) {
            read_.emplace(std::optional<state::LocalState>{});
            return nullptr;
        }
    }
    // One write open where a database of ours is there; it serves the reads after it.
    ++state_opens_;
    auto opened = state::LocalState::open_existing(origin_.root, origin_.voice);
    // A write open that failed leaves reads free to try their own (a read-only folder).
    if (!opened)
        return fail(opened.error());
    if (!*opened) {
        read_.emplace(std::optional<state::LocalState>{});
        return nullptr;
    }
    write_.emplace(std::move(**opened));
    return &**write_;
}

const Result<workspace::WorkspaceManifest>& Context::manifest() {
    if (!manifest_)
        manifest_.emplace(workspace::load_workspace(origin_.root));
    return *manifest_;
}

const std::vector<git::TrustedRemote>& Context::trusted_remotes() {
    if (!trusted_remotes_) {
        trusted_remotes_.emplace();
        if (const auto& loaded = manifest())
            for (const auto& project : loaded->projects)
                if (project.remote)
                    trusted_remotes_->push_back({.project = project.path, .url = *project.remote});
    }
    return *trusted_remotes_;
}

Context context_of(const std::filesystem::path& root) {
    return Context(Origin{.root = root, .voice = state::process_voice()});
}

std::string_view access_mode_label(AccessMode mode) {
    switch (mode) {
    case AccessMode::full:
        break;
    case AccessMode::read_only:
        return "read-only";
    case AccessMode::cloud_agent:
        return "cloud-agent";
    }
    return "full";
}

} // namespace zorvel::request
