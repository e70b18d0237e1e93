#include "state_fixture.hpp"

#include <gtest/gtest.h>

namespace zorvel::state {
namespace {

class Devices : public test::StateTest {
protected:
    void SetUp() override {
        StateTest::SetUp();
        exec("INSERT INTO devices(id, name, tags_json, created_at, last_seen_at, revoked_at) "
             "VALUES"
             "('b-desk', 'Desk', '[\"linux\",\"x86_64\"]', 1, 50, NULL),"
             "('a-lap', 'Laptop', 'not json', 1, 50, NULL),"
             "('c-old', 'Old', '[1]', 1, 90, 95),"
             "('d-new', 'New', '{}', 1, 99, NULL)");
    }
};

std::vector<std::string> ids(const std::vector<StateDevice>& devices) {
    std::vector<std::string> out;
    for (const auto& d : devices)
        out.push_back(d.id);
    return out;
}

TEST_F(Devices, list_orders_by_last_seen_then_id_and_filters_revoked) {
    EXPECT_EQ(ids(local().list_devices(IncludeRevoked::No).value()),
              (std::vector<std::string>{"d-new", "a-lap", "b-desk"}));
    EXPECT_EQ(ids(local().list_devices(IncludeRevoked::Yes).value()),
              (std::vector<std::string>{"d-new", "c-old", "a-lap", "b-desk"}));
}

TEST_F(Devices, tags_that_are_not_a_string_array_read_as_none) {
    EXPECT_EQ(local().get_device("b-desk").value()->tags,
              (std::vector<std::string>{"linux", "x86_64"}));
    EXPECT_TRUE(local().get_device("a-lap").value()->tags.empty());
    EXPECT_TRUE(local().get_device("c-old").value()->tags.empty());
    EXPECT_TRUE(local().get_device("d-new").value()->tags.empty());
    EXPECT_FALSE(local().get_device("nobody").value().has_value());
}

TEST_F(Devices, revocation_and_current_device) {
    EXPECT_TRUE(local().device_is_revoked("c-old").value());
    EXPECT_FALSE(local().device_is_revoked("b-desk").value());
    EXPECT_FALSE(local().device_is_revoked("nobody").value());
    EXPECT_EQ(local().current_device_id().value(), std::nullopt);
    exec("INSERT INTO metadata(key, value) VALUES('current_device_id', 'b-desk')");
    EXPECT_EQ(local().current_device_id().value(), std::optional<std::string>("b-desk"));
}

TEST_F(Devices, json_form_has_null_for_active) {
    EXPECT_EQ(json::dump_compact(to_json(*local().get_device("b-desk").value())),
              R"({"id":"b-desk","name":"Desk","tags":["linux","x86_64"],"created_at":1,)"
              R"("last_seen_at":50,"revoked_at":null})");
}

TEST_F(Devices, metadata_reads_one_key) {
    exec("INSERT INTO metadata(key, value) VALUES('empty', '')");
    EXPECT_EQ(local().get_metadata("empty").value(), std::optional<std::string>(""));
    EXPECT_EQ(local().get_metadata("never").value(), std::nullopt);
}

} // namespace
} // namespace zorvel::state
