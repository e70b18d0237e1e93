// Lists the writer must refuse at compile time, one a build by FIELDS_CASE; with no case
// the same records compile, so a refusal is the list's fault and not the fixture's.
#include <zorvel/support/fields_cover.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace {

enum class Kind { plain, linked };

std::string_view kind_name(Kind kind) {
    return kind == Kind::plain ? "plain" : "linked";
}

// Has no writer of its own, so a list can name it only through `nested` with k_plan_fields. Naming
// it, or a vector of it, by plain `field` is what two of the cases try.
struct Plan {
    std::string label{};
};

struct Task {
    std::string id{};
    Kind kind = Kind::plain;
    Plan plan{};
};

constexpr auto k_plan_fields = std::tuple{zorvel::fields::field("label", &Plan::label)};

#if defined(FIELDS_CASE_enum_without_name)
// The enum is named without kind_name, so the writer has no text for it.
constexpr auto k_task_fields = std::tuple{zorvel::fields::field("kind", &Task::kind)};
#elif defined(FIELDS_CASE_record_without_writer)
constexpr auto k_task_fields = std::tuple{zorvel::fields::field("plan", &Task::plan)};
#elif defined(FIELDS_CASE_record_list_without_writer)
struct Tasks {
    std::vector<Plan> plans{};
};
constexpr auto k_tasks_fields = std::tuple{zorvel::fields::field("plans", &Tasks::plans)};
constexpr auto k_task_fields = std::tuple{zorvel::fields::field("id", &Task::id)};
// main writes only k_task_fields, so the vector's list needs a write of its own. k_task_fields
// stays valid in this case, which leaves the vector as the only cause of a refusal.
[[maybe_unused]] auto k_written = zorvel::fields::write(Tasks{}, k_tasks_fields);
#elif defined(FIELDS_CASE_member_left_unsaid)
constexpr auto k_task_fields = std::tuple{zorvel::fields::field("id", &Task::id),
                                          zorvel::fields::field("kind", &Task::kind, kind_name)};
// plan is neither listed nor declared as left out, so covers is false and the build stops here.
static_assert(zorvel::fields::covers<Task>(k_task_fields), "the list leaves a member unsaid");
#else
constexpr auto k_task_fields =
    std::tuple{zorvel::fields::field("id", &Task::id),
               zorvel::fields::field("kind", &Task::kind, kind_name),
               zorvel::fields::nested("plan", &Task::plan, k_plan_fields)};
static_assert(zorvel::fields::covers<Task>(k_task_fields));
// Shows the other way to satisfy covers: id is listed while kind and plan are named as left out,
// which accounts for all three members.
static_assert(zorvel::fields::covers<Task>(std::tuple{zorvel::fields::field("id", &Task::id)},
                                           zorvel::fields::leaves_out(&Task::kind, &Task::plan)));
#endif

} // namespace

// Writing a Task here puts the chosen list through the writer. The exit code is 0 when the written
// object has members.
int main() {
    return zorvel::fields::write(Task{}, k_task_fields).empty() ? 1 : 0;
}
