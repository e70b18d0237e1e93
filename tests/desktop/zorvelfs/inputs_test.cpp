#include <zorvel/support/json.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <larkspan/desktop/zorvelfs/inputs.hpp>

namespace larkspan::desktop::test {
namespace {

namespace fsz = larkspan::desktop::zorvelfs;
using zorvel::json::Json;

template <class T>
std::string shown(const std::optional<T>& value) {
    if (!value)
        return "-";
    if constexpr (std::is_same_v<T, std::string>)
        return *value;
    else if constexpr (std::is_same_v<T, bool>)
        return *value ? "true" : "false";
    else
        return std::to_string(*value);
}

// Each reader answers with its error text, or with the fields a case looks at.
std::string read_hydration(const Json& v) {
    const auto in = fsz::decode_linux_fuse_read_hydration_input(v);
    if (!in)
        return in.error();
    return in->path + "|" + in->mount + "|" + shown(in->inode) + "|" + shown(in->provider.bucket)
           + "|" + shown(in->provider.ttl_seconds) + "|" + shown(in->provider.download_concurrency);
}

std::string ready_read_hydration(const Json& v) {
    const auto in = fsz::decode_linux_fuse_ready_read_hydration_input(v);
    if (!in)
        return in.error();
    return in->mount + "|" + shown(in->provider.provider) + "|" + shown(in->limit);
}

std::string macos_register(const Json& v) {
    const auto in = fsz::decode_macos_register_input(v);
    if (!in)
        return in.error();
    return shown(in->plan.domain_identifier) + "|" + shown(in->plan.limit) + "|"
           + shown(in->serve_id) + "|" + shown(in->confirmed);
}

std::string windows_placeholders(const Json& v) {
    const auto in = fsz::decode_windows_placeholders_input(v);
    if (!in)
        return in.error();
    return in->sync_root + "|" + shown(in->mark_in_sync) + "|" + shown(in->stop_on_error);
}

std::string native_recover(const Json& v) {
    const auto in = fsz::decode_native_recover_input(v);
    if (!in)
        return in.error();
    return shown(in->adapter) + "|" + shown(in->force) + "|" + (in->confirmed ? "true" : "false");
}

struct InputsCase {
    std::string name;
    std::string (*read)(const Json&);
    Json input;
    std::string expected;
};

// Arrays hold the values in declaration order, `null` where a case leaves one out.
class InputRecords : public ::testing::TestWithParam<InputsCase> {};

TEST_P(InputRecords, read_by_key_or_by_position_with_the_readers_own_texts) {
    const InputsCase& c = GetParam();
    EXPECT_EQ(c.read(c.input), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Zorvelfs,
    InputRecords,
    ::testing::Values(
        InputsCase{"object_fills_the_nested_provider_block",
             read_hydration,
             Json::parse(R"({"path":"p","mount":"m","inode":7,"bucket":"b","ttl_seconds":-5,
                             "download_concurrency":3})"),
             "p|m|7|b|-5|3"},
        InputsCase{
            "array_places_the_provider_block_after_the_inode",
            read_hydration,
            Json::parse(
                R"(["p", "m", null, 7, null, "b", null, null, null, null, null, null, null, null, null, -5, null, 3])"),
            "p|m|7|b|-5|3"},
        InputsCase{
            "array_one_short_names_the_record_and_its_length",
            read_hydration,
            Json::parse(
                R"(["p", "m", null, 7, null, "b", null, null, null, null, null, null, null, null, null, -5, null])"),
            "invalid length 17, expected struct DesktopZorvelFsLinuxFuseReadHydrationInput with "
            "18 elements"},
        InputsCase{
            "array_one_long_is_refused",
            read_hydration,
            Json::parse(
                R"(["p", "m", null, 7, null, "b", null, null, null, null, null, null, null, null, null, -5, null, 3, null])"),
            "invalid length 19, expected fewer elements in array"},
        InputsCase{"wrong_types_come_in_key_order_before_a_missing_field",
             read_hydration,
             Json::parse(R"({"ttl_seconds":"soon","download_concurrency":"many"})"),
             "invalid type: string \"many\", expected u64"},
        InputsCase{"missing_required_field",
             read_hydration,
             Json::parse(R"({"mount":"m"})"),
             "missing field `path`"},
        InputsCase{"null_required_field",
             read_hydration,
             Json::parse(R"({"path":null,"mount":"m"})"),
             "invalid type: null, expected a string"},
        InputsCase{
            "array_puts_a_field_after_the_provider_block",
            ready_read_hydration,
            Json::parse(
                R"(["m", null, "s3", null, null, null, null, null, null, null, null, null, null, null, null, null, 25])"),
            "m|s3|25"},
        InputsCase{"array_starts_with_the_plan_block",
             macos_register,
             Json::parse(R"([null, "dom", null, null, null, 4, 9, null, true])"),
             "dom|4|9|true"},
        InputsCase{"not_a_record_names_the_command_s_own_record",
             windows_placeholders,
             Json("x"),
             "invalid type: string \"x\", expected struct "
             "DesktopZorvelFsWindowsCloudPlaceholdersInput"},
        InputsCase{"array_of_the_placeholder_fields",
             windows_placeholders,
             Json::parse(R"(["C:/root", null, null, null, null, null, false, null, true])"),
             "C:/root|false|true"},
        InputsCase{"required_flag_missing",
             native_recover,
             Json::parse(R"({"adapter":"linux_fuse3","force":true})"),
             "missing field `confirmed`"},
        InputsCase{"required_flag_given",
             native_recover,
             Json::parse(R"(["linux_fuse3", null, false])"),
             "linux_fuse3|-|false"}),
    [](const auto& param_info) { return param_info.param.name; });

} // namespace
} // namespace larkspan::desktop::test
