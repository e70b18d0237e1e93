/*
 * Checks how a request path becomes a served asset: a table of Brotli-compressed rows goes into
 * serve_asset, and the status, key, content type and decoded body that come back are compared. The
 * fixture tests use a small table compressed on the spot, so expected bodies are known exactly.
 * Two further tests feed tables that cannot yield a page and expect status 500. The last two run
 * against the table built into the program and follow the file names found in its page and
 * scripts.
 */
#include <gtest/gtest.h>

#include <deque>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <brotli/encode.h>

#include <larkspan/desktop/embedded/assets.hpp>

namespace larkspan::desktop {
namespace {

// A table of real Brotli streams built the way the generator builds them.
class AssetTable {
public:
    // ASSERT_TRUE needs a void function and leaves only this one: after a failed compression the
    // row is absent, yet the caller carries on.
    void add(std::string path, const std::string& content) {
        // This size is used twice: as the buffer's capacity going into the encoder, and as the
        // encoded length coming out, which the resize below trims to.
        std::size_t size = BrotliEncoderMaxCompressedSize(content.size()) + 16;
        std::vector<unsigned char> packed(size);
        ASSERT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY,
                                          BROTLI_DEFAULT_WINDOW,
                                          BROTLI_MODE_GENERIC,
                                          content.size(),
                                          reinterpret_cast<const uint8_t*>(content.data()),
                                          &size,
                                          packed.data()));
        packed.resize(size);
        paths_.push_back(std::move(path));
        streams_.push_back(std::move(packed));
        // The entry is built from the stored copies, not from the arguments, so whatever it refers
        // to lives as long as the table.
        entries_.push_back(EmbeddedAsset{paths_.back(), streams_.back()});
    }

    // Take the span after the last add: growing entries_ may reallocate it and leave an earlier
    // span dangling.
    [[nodiscard]] std::span<const EmbeddedAsset> entries() const { return entries_; }

private:
    // Deques, because push_back leaves references to existing elements valid. In a vector, growth
    // would move the strings, and short ones keep their characters inside the object.
    std::deque<std::string> paths_;
    std::deque<std::vector<unsigned char>> streams_;
    std::vector<EmbeddedAsset> entries_;
};

const std::string k_page = "<!doctype html><title>Larkspan</title><div id=\"root\"></div>";
// 25 bytes of script plus 5000 repeated ones: the stream is far smaller than the 5025-byte body,
// so decoding has to produce much more than it reads.
const std::string k_icons = "export const icons = {};\n" + std::string(5000, 'x');

class Assets : public ::testing::Test {
protected:
    void SetUp() override {
        table.add("/index.html", k_page);
        table.add("/assets/icons-DiL0mAeC.js", k_icons);
        table.add("/larkspan.svg", "<svg/>");
        table.add("/guide.html", "guide page");
        table.add("/docs/index.html", "docs page");
        table.add("/assets/style.css", "body{}");
    }

    AssetTable table;
};

// The key is the table path without its leading slash, and shows which row answered.
struct AssetsCase {
    std::string name;
    std::string path;
    std::string key;
    std::string content_type;
};

class AssetLookup : public Assets, public ::testing::WithParamInterface<AssetsCase> {};

TEST_P(AssetLookup, serves_the_matching_asset_decoded) {
    const AssetsCase& c = GetParam();
    const AssetResponse response = serve_asset(table.entries(), c.path);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.key, c.key);
    EXPECT_EQ(response.content_type, c.content_type);
}

// "/guide" has no row of its own and is answered by guide.html, while "/docs/" finds
// docs/index.html. "%2D" decodes to "-", which completes the icons name. "/projects/" matches
// nothing and "/%FF%FE" decodes to bytes that are not UTF-8, so both get the page.
INSTANTIATE_TEST_SUITE_P(
    Assets,
    AssetLookup,
    ::testing::Values(
        AssetsCase{.name = "root", .path = "/", .key = "index.html", .content_type = "text/html"},
        AssetsCase{.name = "empty", .path = "", .key = "index.html", .content_type = "text/html"},
        AssetsCase{.name = "page",
             .path = "/index.html",
             .key = "index.html",
             .content_type = "text/html"},
        AssetsCase{.name = "trailing_slash_falls_back",
             .path = "/projects/",
             .key = "index.html",
             .content_type = "text/html"},
        AssetsCase{.name = "query_ignored",
             .path = "/larkspan.svg?v=2#top",
             .key = "larkspan.svg",
             .content_type = "image/svg+xml"},
        AssetsCase{.name = "percent_decoded",
             .path = "/assets/icons%2DDiL0mAeC.js",
             .key = "assets/icons-DiL0mAeC.js",
             .content_type = "text/javascript"},
        AssetsCase{
            .name = "key_html", .path = "/guide", .key = "guide.html", .content_type = "text/html"},
        AssetsCase{.name = "key_index_html",
             .path = "/docs/",
             .key = "docs/index.html",
             .content_type = "text/html"},
        AssetsCase{.name = "style",
             .path = "/assets/style.css",
             .key = "assets/style.css",
             .content_type = "text/css"},
        AssetsCase{.name = "invalid_utf8_falls_back",
             .path = "/%FF%FE",
             .key = "index.html",
             .content_type = "text/html"}),
    [](const auto& c) { return c.param.name; });

TEST_F(Assets, decodes_byte_for_byte) {
    EXPECT_EQ(serve_asset(table.entries(), "/assets/icons-DiL0mAeC.js").body, k_icons);
    EXPECT_EQ(serve_asset(table.entries(), "/anything/else").body, k_page);
}

// With no /index.html row there is nothing to fall back on, so an unknown path becomes an error
// with a readable body.
TEST(AssetsWithoutPage, answer_500_in_plain_text) {
    AssetTable table;
    table.add("/larkspan.svg", "<svg/>");
    const AssetResponse response = serve_asset(table.entries(), "/missing");
    EXPECT_EQ(response.status, 500);
    EXPECT_EQ(response.content_type, "text/plain");
    EXPECT_FALSE(response.body.empty());
}

TEST(AssetsWithoutPage, a_corrupt_stream_is_a_500) {
    static constexpr unsigned char k_garbage[] = {1, 2, 3, 4, 5};
    const EmbeddedAsset entries[] = {{"/index.html", k_garbage}};
    EXPECT_EQ(serve_asset(entries, "/").status, 500);
}

TEST(EmbeddedAssets, the_built_table_serves_its_page) {
    const AssetResponse response = serve_asset(embedded_assets(), "/");
    EXPECT_EQ(response.status, 200);
    EXPECT_NE(response.body.find("<title>Larkspan</title>"), std::string::npos);
}

// Every script and stylesheet the page names, and every chunk a script imports (the sections'
// panels load on demand), is served from the table as itself, never as the page's fallback.
TEST(EmbeddedAssets, every_chunk_the_page_can_load_is_served) {
    // Group 1 is the bare file name, whichever prefix matched. The closing \b keeps "app.json"
    // from being read as "app.js".
    const std::regex named(R"((?:/assets/|assets/|\./)([A-Za-z0-9_-]+\.(?:js|css))\b)");
    std::set<std::string> from_page;
    std::set<std::string> from_scripts;
    for (const auto& asset : embedded_assets()) {
        const AssetResponse response = serve_asset(embedded_assets(), asset.path);
        ASSERT_EQ(response.status, 200) << asset.path;
        const bool page = asset.path == "/index.html";
        if (!page && !std::string_view(asset.path).ends_with(".js"))
            continue;
        // The iterator points into response.body, so the response must outlive the loop. The sets
        // drop repeated names.
        for (std::sregex_iterator it(response.body.begin(), response.body.end(), named), end;
             it != end;
             ++it)
            (page ? from_page : from_scripts).insert((*it)[1].str());
    }
    for (const auto* names : {&from_page, &from_scripts})
        for (const auto& name : *names) {
            // The status alone would prove nothing, since the fallback page also answers 200; its
            // key would be "index.html".
            const AssetResponse chunk = serve_asset(embedded_assets(), "/assets/" + name);
            EXPECT_EQ(chunk.key, "assets/" + name);
            EXPECT_NE(chunk.content_type.find(name.ends_with(".js") ? "javascript" : "css"),
                      std::string::npos)
                << name << ": " << chunk.content_type;
        }
    // The chunk count is required only of a table whose origin is "ui". A chunk counts as on
    // demand when some script names it and the page does not.
    if (embedded_assets_origin() == "ui") {
        std::vector<std::string> on_demand;
        for (const auto& name : from_scripts)
            if (!from_page.contains(name) && name.ends_with(".js"))
                on_demand.push_back(name);
        EXPECT_GE(on_demand.size(), 4U) << "the sections' panels are chunks of their own";
    }
}

} // namespace
} // namespace larkspan::desktop
