/*
 * Registers devices in a fresh workspace state and checks the stored name and tags, the current
 * device and the recorded events. Each test opens the state through the fixture, calls
 * register_device and reads the outcome back from the same LocalState. The first test follows
 * successful and repeated registration, the second the refusals.
 */
#include <zorvel/device/registration.hpp>
#include <zorvel/state/local_state.hpp>
#include <zorvel/state/statement.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

namespace zorvel::device {
namespace {

class DeviceRegistration : public ::testing::Test {
protected:
    state::LocalState open() { return std::move(*state::LocalState::open(ws.root())); }

    test::TempWorkspace ws;
};

TEST_F(DeviceRegistration, stores_a_trimmed_name_makes_it_current_and_records_one_event_each_time) {
    auto local = open();
    const auto first =
        register_device(local, "dev-1", "  Work laptop  ", {"linux", "x86_64"}, MakeCurrent::yes);
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_EQ(first->name, "Work laptop");
    EXPECT_EQ(first->tags, (std::vector<std::string>{"linux", "x86_64"}));
    EXPECT_EQ(*local.current_device_id(), "dev-1");

    // Registering a known id again replaces its name and tags, here with none, but keeps its
    // creation time. MakeCurrent::no leaves the current device alone and does not clear it.
    const auto again = register_device(local, "dev-1", "Desk", {}, MakeCurrent::no);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->name, "Desk");
    EXPECT_TRUE(again->tags.empty());
    EXPECT_EQ(again->created_at, first->created_at);
    ASSERT_TRUE(register_device(local, "dev-2", "Other", {}, MakeCurrent::no));
    EXPECT_EQ(*local.current_device_id(), "dev-1");

    const auto events = *local.events_of_kind("device_registered", 10);
    ASSERT_EQ(events.size(), 3u);
    // "dev-2" was registered last, so "dev-1" at the back shows that events are listed newest
    // first.
    EXPECT_EQ(events.back().subject, "dev-1");
    EXPECT_EQ(suggested_device_tags(), (std::vector<std::string>{"linux", "x86_64"}));
}

TEST_F(DeviceRegistration, refusals_write_nothing) {
    auto local = open();
    EXPECT_FALSE(register_device(local, "dev 1", "x", {}, MakeCurrent::yes));
    EXPECT_EQ(register_device(local, "dev-1", "   ", {}, MakeCurrent::yes).error().text(),
              "device name must not be empty");
    ASSERT_TRUE(register_device(local, "dev-r", "old", {}, MakeCurrent::no));
    ASSERT_TRUE(local.db().exec("UPDATE devices SET revoked_at = 5 WHERE id = 'dev-r'"));
    EXPECT_EQ(register_device(local, "dev-r", "new", {}, MakeCurrent::yes).error().text(),
              "device `dev-r` is revoked");
    EXPECT_EQ(local.get_device("dev-r")->value().name, "old");
    EXPECT_FALSE(*local.current_device_id());
    // The one event is from the accepted "old" registration; none of the three refusals added
    // another.
    EXPECT_EQ(local.events_of_kind("device_registered", 10)->size(), 1u);
}

} // namespace
} // namespace zorvel::device
