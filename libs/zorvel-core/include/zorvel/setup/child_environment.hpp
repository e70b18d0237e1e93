// What a setup child (a version probe, a reviewed bootstrap command) inherits: the basics
// every child gets, and by name the few variables its tool and the version managers behind
// it need to find what they installed. Nothing else of this process reaches it.
#pragma once

#include <zorvel/support/process.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace zorvel::setup {

enum class SetupChild {
    probe,   // looks only: the managers' download switches are set (`probe_environment`)
    install, // a reviewed bootstrap command: may download, so the proxy and certificate
             // settings of this machine pass too (a proxy URL holding credentials does not)
};

// The variables `program` needs by name beyond the basics: those of its own toolchain
// (`RUSTUP_HOME` and `CARGO_HOME` for every rustup proxy, `PYENV_ROOT` for python, ...) and
// those of the version managers whose shim it may be (mise, asdf). Location and selection
// variables only, never a credential.
[[nodiscard]] std::vector<std::string> setup_tool_variables(std::string_view program);

// Fills `options.pass_env` and `options.env` for a setup child running `program`.
void apply_setup_child_environment(process::RunOptions& options,
                                   std::string_view program,
                                   SetupChild kind);

} // namespace zorvel::setup
