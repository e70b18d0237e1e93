// The strict YAML record readers: the shared document reader and each record type read from
// a workspace file.
#include "fuzz_targets.hpp"

#include <zorvel/cloud_policy/metadata.hpp>
#include <zorvel/env/contract.hpp>
#include <zorvel/records/yaml_reader.hpp>
#include <zorvel/setup/version_requirements.hpp>
#include <zorvel/workspace/manifest.hpp>

#include <string>
#include <string_view>

#include <larkspan/mcp/agent_policy.hpp>

namespace larkspan::fuzz {
namespace {

std::string text_of(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

} // namespace

int yaml_document(const std::uint8_t* data, std::size_t size) {
    (void)zorvel::records::parse_document(text_of(data, size));
    return 0;
}

int workspace_manifest(const std::uint8_t* data, std::size_t size) {
    auto manifest = zorvel::workspace::parse_workspace(text_of(data, size));
    if (!manifest)
        return 0;
    // A manifest that reads must write back to text that reads as the same manifest, or
    // it could never be saved again.
    auto rendered = zorvel::workspace::render_workspace_yaml(*manifest);
    if (!rendered)
        property_broken("a manifest that reads does not render");
    auto again = zorvel::workspace::parse_workspace(*rendered);
    if (!again || *again != *manifest)
        property_broken("a rendered manifest does not read back as the same manifest");
    return 0;
}

int env_contract(const std::uint8_t* data, std::size_t size) {
    auto contract = zorvel::env::EnvContract::parse(text_of(data, size));
    if (!contract)
        return 0;
    // `zorvel env` rewrites the contract it read: what reads must write back the same.
    auto rendered = zorvel::env::render_env_contract_yaml(*contract);
    if (!rendered)
        property_broken("a contract that reads does not render");
    auto again = zorvel::env::EnvContract::parse(*rendered);
    if (!again || *again != *contract)
        property_broken("a rendered contract does not read back as the same contract");
    return 0;
}

int agent_tool_policy(const std::uint8_t* data, std::size_t size) {
    (void)mcp::agent_policy::parse_agent_tool_policy(text_of(data, size));
    return 0;
}

int cloud_policy(const std::uint8_t* data, std::size_t size) {
    (void)zorvel::cloud_policy::parse_cloud_policy_metadata(text_of(data, size));
    return 0;
}

} // namespace larkspan::fuzz
