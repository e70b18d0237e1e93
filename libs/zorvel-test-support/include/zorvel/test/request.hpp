// One request's context for a test that calls a core entry point as a program's edge would:
// a fresh one per call, so nothing one call opened or read is seen by the next.
#pragma once

#include <zorvel/git/runner.hpp>
#include <zorvel/request/context.hpp>

#include <filesystem>
#include <string>

namespace zorvel::test {

class Request {
public:
    explicit Request(const std::filesystem::path& root,
                     state::Voice voice = state::Voice::person,
                     request::AccessMode mode = request::AccessMode::full,
                     std::string name = "test")
        : context_(
            request::Origin{.root = root, .mode = mode, .voice = voice, .name = std::move(name)}) {}

    // Handed to a function taking the context, for the full expression of the call.
    operator request::Context&() { return context_; }

    [[nodiscard]] request::Context& context() { return context_; }

private:
    request::Context context_;
};

// The program's own voice while the object lives (as the desktop sets the person's once at
// start), for the writes given no voice of their own; the earlier one comes back.
class ProcessVoice {
public:
    explicit ProcessVoice(state::Voice voice)
        : previous_(state::process_voice()) {
        state::set_process_voice(voice);
    }

    ~ProcessVoice() { state::set_process_voice(previous_); }

    ProcessVoice(const ProcessVoice&) = delete;
    ProcessVoice& operator=(const ProcessVoice&) = delete;

private:
    state::Voice previous_;
};

} // namespace zorvel::test

namespace zorvel::test {

// The git scope of one call a test makes: of the workspace at `root`, or of none. A fresh one
// per call, handed to a function taking the scope for the full expression of the call.
class GitScopeFor {
public:
    GitScopeFor() = default;

    explicit GitScopeFor(const std::filesystem::path& root)
        : scope_(root) {}

    operator git::Scope&() { return scope_; }

    operator git::detail::ScopeState&() { return scope_.state(); }

private:
    git::Scope scope_;
};

} // namespace zorvel::test
