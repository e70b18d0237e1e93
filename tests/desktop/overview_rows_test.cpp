/*
 * Checks how setup action groups, tool checks and adapter preflights become the JSON rows the
 * desktop shows. Small builders make a valid action group with awkward values in it, and the group
 * tests either summarise it as it is or change one thing in a fresh copy, so they share no state.
 * The expectations cover what is left out of a row as much as what is kept.
 */
#include <zorvel/vfs/native_preflight.hpp>

#include <gtest/gtest.h>

#include <larkspan/desktop/overview/overview.hpp>

namespace larkspan::desktop {
namespace {

using zorvel::setup::SetupActionGroup;
using zorvel::setup::SetupActionOperation;
using zorvel::setup::SetupRepairAction;

SetupRepairAction action(std::string code) {
    SetupRepairAction a;
    a.code = std::move(code);
    return a;
}

SetupActionOperation operation(std::string code, std::string label) {
    SetupActionOperation o;
    o.code = std::move(code);
    o.label = std::move(label);
    return o;
}

// The baseline must itself yield a summary, since the rejection tests rely on their single change
// being the cause. Its padded and blank strings, and its five next actions, exercise trimming and
// the cap.
SetupActionGroup group() {
    SetupActionGroup g;
    g.code = "toolchain";
    g.title = "Install the toolchain";
    g.scope = "machine";
    g.summary = "Node is missing";
    g.actions = {action(" install_node "), action("  "), action("pin")};
    g.next_actions = {"a", "b", "c", "d", "e"};
    g.operations = {operation(" plan ", "   "), operation("run", " Run bootstrap ")};
    g.runs_local_commands = true;
    g.secret_values_returned = false;
    return g;
}

TEST(SetupActionGroupSummary, trims_codes_caps_next_actions_and_skips_blank_labels) {
    const auto summary = desktop_setup_action_group_summary(group());
    ASSERT_TRUE(summary);
    const auto& s = *summary;
    // The count covers the blank action too: three actions go in, but only two codes come out
    // below.
    EXPECT_EQ(s["action_count"], 3);
    EXPECT_EQ(s["action_codes"], (zorvel::json::OrderedJson{"install_node", "pin"}));
    EXPECT_EQ(s["next_actions"].size(), 3u);
    EXPECT_EQ(s["operation_codes"], (zorvel::json::OrderedJson{"plan", "run"}));
    EXPECT_EQ(s["primary_operation_code"], "plan");
    // Code and label may come from different operations: "plan" is first but its label is blank,
    // so the label is taken from "run".
    EXPECT_EQ(s["primary_operation_label"], "Run bootstrap");
    EXPECT_EQ(s["secret_values_returned"], false);
}

TEST(SetupActionGroupSummary, drops_groups_with_sensitive_text_or_disclosure) {
    auto secret_next = group();
    // This lands sixth, past the three entries a summary keeps, so sensitive text rejects the
    // group even where the cap would have cut it.
    secret_next.next_actions.push_back("export API_TOKEN=abc");
    EXPECT_FALSE(desktop_setup_action_group_summary(secret_next));
    auto flagged = group();
    // The flag is set on one operation, not on the group, and still drops the whole group.
    flagged.operations[0].file_contents_returned = true;
    EXPECT_FALSE(desktop_setup_action_group_summary(flagged));
    auto empty = group();
    // Having no operations is no reason to reject: the summary stays and its primary fields are
    // null.
    empty.operations.clear();
    const auto summary = desktop_setup_action_group_summary(empty);
    ASSERT_TRUE(summary);
    EXPECT_TRUE((*summary)["primary_operation_code"].is_null());
    EXPECT_TRUE((*summary)["primary_operation_label"].is_null());
}

TEST(SetupToolSummary, copies_every_option_and_requirement_without_the_message) {
    zorvel::setup::SetupToolCheck check;
    check.name = "node";
    check.source = ".nvmrc";
    check.message = "node was not found";
    // Set to true so that the false expected below cannot be a plain copy of the input.
    check.secret_values_returned = true;
    zorvel::setup::SetupToolActivationOption option;
    option.code = "nvm";
    option.commands = {"nvm install"};
    check.activation_options.push_back(option);
    zorvel::setup::SetupVersionRequirement requirement;
    requirement.tool = "node";
    requirement.requirement = "20";
    check.version_requirements.push_back(requirement);
    const auto s = desktop_setup_tool_summary(check);
    EXPECT_TRUE(s["available_command"].is_null());
    EXPECT_EQ(s["activation_options"][0]["commands"][0], "nvm install");
    EXPECT_EQ(s["activation_options"][0]["code"], "nvm");
    EXPECT_EQ(s["activation_options"][0]["requires_user_approval"], true);
    EXPECT_EQ(s["version_requirements"][0]["requirement"], "20");
    EXPECT_EQ(s["version_requirements"][0]["secret_values_returned"], false);
    EXPECT_FALSE(s.contains("message"));
    EXPECT_EQ(s["secret_values_returned"], false);
    // Searches the whole dump, so the message text would also be caught under another key.
    EXPECT_EQ(zorvel::json::dump_compact(s).find("was not found"), std::string::npos);
}

TEST(AdapterPreflightRow, names_the_adapter_and_drops_platform_details) {
    zorvel::vfs::NativeAdapterPreflight p;
    p.adapter = zorvel::vfs::NativeAdapterKind::WindowsCloudFiles;
    p.adapter_platform = "windows";
    p.current_platform = "linux";
    p.file_contents_returned = true;
    p.linux_fuse3_platform = zorvel::vfs::LinuxFuse3PlatformInfo{};
    const auto row = desktop_zorvelfs_adapter_preflight(p);
    EXPECT_EQ(row["adapter"], "windows_cloud_files");
    EXPECT_TRUE(row["platform_probe_passed"].is_null());
    EXPECT_EQ(row["file_contents_returned"], false);
    EXPECT_FALSE(row.contains("current_platform"));
    // Runs a real preflight on the host, so only the attempt is checked; whether the probe passes
    // depends on the machine.
    const auto live = desktop_zorvelfs_adapter_preflight(
        zorvel::vfs::preflight_native_adapter(zorvel::vfs::NativeAdapterKind::LinuxFuse3));
    EXPECT_EQ(live["adapter"], "linux_fuse3");
    EXPECT_EQ(live["platform_probe_attempted"], true);
}

} // namespace
} // namespace larkspan::desktop
