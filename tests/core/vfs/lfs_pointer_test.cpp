// A file whose content is a Git LFS pointer lists and stats as `pointer` with the size of
// the file it stands for; anything short of a pointer stays what it is.
#include "vfs/lfs_pointer_detail.hpp"

#include <zorvel/test/temp_dir.hpp>
#include <zorvel/vfs/hydration_plans.hpp>
#include <zorvel/vfs/provider.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace zorvel::vfs {
namespace {

const std::string k_oid = "oid sha256:" + std::string(64, 'a') + "\n";
const std::string k_pointer =
    "version https://git-lfs.github.com/spec/v1\n" + k_oid + "size 154000000\n";

struct LfsPointerCase {
    std::string name;
    std::string content;
    std::optional<std::uint64_t> size; // the pointer's, when it is one
};

class LfsPointer : public testing::TestWithParam<LfsPointerCase> {};

TEST_P(LfsPointer, is_listed_and_stated_as_a_pointer_only_when_it_is_one) {
    const LfsPointerCase& c = GetParam();
    test::TempWorkspace ws;
    ws.write("data/model.onnx", c.content);
    const RealDirectoryProvider provider(ws.root());
    const auto stated = provider.stat("data/model.onnx");
    ASSERT_TRUE(stated && *stated);
    const auto listed = provider.list("data");
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 1u);
    for (const VfsEntry& entry : {**stated, listed->front()}) {
        EXPECT_EQ(entry.state == HydrationState::pointer, c.size.has_value()) << c.name;
        EXPECT_EQ(entry.size, c.size ? *c.size : c.content.size());
    }
    EXPECT_EQ(hydration_state_name(HydrationState::pointer), "pointer");
}

INSTANTIATE_TEST_SUITE_P(
    Vfs,
    LfsPointer,
    testing::Values(LfsPointerCase{"a_pointer", k_pointer, 154000000},
                    LfsPointerCase{"a_pointer_with_an_extension_line",
                         "version https://git-lfs.github.com/spec/v1\next-0-foo sha256:"
                             + std::string(64, 'b') + "\n" + k_oid + "size 7\n",
                         7},
                    LfsPointerCase{"plain_text", "hello\n", std::nullopt},
                    LfsPointerCase{"a_pointer_without_its_oid",
                         "version https://git-lfs.github.com/spec/v1\nsize 12\n",
                         std::nullopt},
                    LfsPointerCase{"a_pointer_cut_before_its_last_newline",
                         k_pointer.substr(0, k_pointer.size() - 1),
                         std::nullopt},
                    LfsPointerCase{"content_larger_than_a_pointer",
                         k_pointer + std::string(2048, 'x') + "\n",
                         std::nullopt}),
    [](const testing::TestParamInfo<LfsPointerCase>& param) { return param.param.name; });

} // namespace
} // namespace zorvel::vfs
