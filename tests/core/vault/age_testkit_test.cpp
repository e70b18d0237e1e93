// Walks the public age test vectors: each passphrase vector must give its expected
// result, and a vector meant for an X25519 or hybrid identity must never decrypt.
#include <zorvel/support/base64.hpp>
#include <zorvel/vault/age.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <zlib.h>

namespace zorvel::vault {
namespace {

namespace fs = std::filesystem;

// One test vector: the expected outcome, the hash of the decrypted bytes, how the file is wrapped,
// and the file itself. The hash is used only for vectors that should succeed.
struct Vector {
    std::string name;
    std::string expect;
    std::string payload_sha256;
    std::vector<std::string> passphrases;
    bool has_identity = false;
    bool armored = false;
    bool compressed = false;
    std::string file;
};

fs::path testkit_dir() {
    return fs::path(LARKSPAN_TEST_DATA_DIR) / "age-testkit";
}

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Unpacks a zlib stream of unknown output size through a fixed buffer. Data that is damaged or
// ends early gives nullopt, not the part unpacked so far.
std::optional<std::string> inflate_all(std::string_view data) {
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        return std::nullopt;
    std::string out;
    std::string buffer(64 * 1024, '\0');
    // The cast is needed because next_in may be declared non-const; zlib does not write to its
    // input.
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    int rc = Z_OK;
    // inflate returns Z_OK while it makes progress. Input that runs out early ends the loop with
    // an error code such as Z_BUF_ERROR, so the loop cannot run forever.
    while (rc == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
        stream.avail_out = static_cast<uInt>(buffer.size());
        rc = inflate(&stream, Z_NO_FLUSH);
        // Only the part of the buffer that was filled is taken: with 1000 bytes still free, 64536
        // of the 65536 are appended.
        out.append(buffer.data(), buffer.size() - stream.avail_out);
    }
    inflateEnd(&stream);
    if (rc != Z_STREAM_END)
        return std::nullopt;
    return out;
}

// Loose armor removal, enough for the one armored passphrase vector; armor itself is not
// a vault format.
std::optional<std::string> dearmor(std::string_view text) {
    std::istringstream lines{std::string(text)};
    std::string line;
    std::string encoded;
    while (std::getline(lines, line)) {
        // The BEGIN and END marker lines start with five dashes and hold no data.
        if (line.starts_with("-----"))
            continue;
        // Padding has to go because the project's decoder accepts only unpadded base64.
        std::erase_if(line, [](char c) { return c == '=' || c == '\r' || c == ' '; });
        encoded += line;
    }
    return zorvel::base64::decode(encoded);
}

// Writes two lower-case digits per byte, the high half first, so 0xa5 becomes "a5". The case must
// match the vector files, as the strings are compared directly.
std::string sha256_hex(std::string_view bytes) {
    unsigned char digest[32];
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
    static constexpr char k_hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < size; ++i) {
        out += k_hex[digest[i] >> 4];
        out += k_hex[digest[i] & 15];
    }
    return out;
}

// A vector file is a block of "key: value" lines, an empty line and then the raw age file. Only
// the first empty line splits it, so later ones stay part of the binary data. Keys without a
// branch below are ignored.
Vector load_vector(const fs::path& path) {
    const std::string raw = read_all(path);
    Vector v;
    v.name = path.filename().string();
    const std::size_t split = raw.find("\n\n");
    std::istringstream lines(raw.substr(0, split));
    std::string line;
    while (std::getline(lines, line)) {
        // For "expect: success" the colon is at 6, so the key is the first 6 characters and the
        // value starts at 8.
        const std::size_t colon = line.find(": ");
        const std::string key = line.substr(0, colon);
        const std::string value = line.substr(colon + 2);
        if (key == "expect")
            v.expect = value;
        else if (key == "payload")
            v.payload_sha256 = value;
        else if (key == "passphrase")
            v.passphrases.push_back(value);
        else if (key == "identity")
            v.has_identity = true;
        else if (key == "armored")
            v.armored = value == "yes";
        else if (key == "compressed")
            v.compressed = value == "zlib";
    }
    v.file = raw.substr(split + 2);
    return v;
}

// The error code overload makes a missing folder give an empty list instead of an exception, which
// matters because this also runs while the tests are being registered.
std::vector<Vector> load_vectors() {
    std::vector<Vector> vectors;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(testkit_dir(), ec)) {
        if (entry.is_regular_file() && entry.path().filename() != "README.md")
            vectors.push_back(load_vector(entry.path()));
    }
    // Directory order is unspecified, so sorting keeps the order of the tests the same from run to
    // run.
    std::sort(vectors.begin(), vectors.end(), [](const Vector& a, const Vector& b) {
        return a.name < b.name;
    });
    return vectors;
}

class AgeTestkit : public ::testing::TestWithParam<Vector> {};

// Unwrapping goes from the outside in: decompression first, then armor, then decryption. Vectors
// with a passphrase must match their expected result exactly; all others take the second path and
// must be refused.
TEST_P(AgeTestkit, gives_the_expected_result) {
    const Vector& v = GetParam();
    std::string file = v.file;
    if (v.compressed) {
        auto inflated = inflate_all(file);
        ASSERT_TRUE(inflated) << "vector does not inflate";
        file = std::move(*inflated);
    }

    if (!v.passphrases.empty()) {
        if (v.armored) {
            auto binary = dearmor(file);
            ASSERT_TRUE(binary);
            file = std::move(*binary);
        }
        const auto result = decrypt_with_passphrase(file, v.passphrases.front());
        if (v.expect == "success") {
            ASSERT_TRUE(result) << age_failure_name(result.error().failure) << ": "
                                << result.error().detail;
            EXPECT_EQ(sha256_hex(*result), v.payload_sha256);
        } else {
            ASSERT_FALSE(result);
            // The expected text in a vector is the same wording that age_failure_name returns, so
            // the two are compared without a mapping.
            EXPECT_EQ(age_failure_name(result.error().failure), v.expect) << result.error().detail;
        }
        return;
    }

    // Meant for an identity (or for nobody): a passphrase never opens it. A header that
    // breaks the generic rules is refused as such; anything else finds no recipient.
    const auto result = decrypt_with_passphrase(file, "password");
    ASSERT_FALSE(result) << "decrypted without a passphrase recipient";
    // Armor is not removed on this path, so an armored file does not start with the age version
    // line and must be a header failure. Where a header failure is expected, "no match" is
    // accepted too, since some headers are wrong only for the identity they were meant for.
    const std::string_view got = age_failure_name(result.error().failure);
    if (v.armored)
        EXPECT_EQ(got, "header failure");
    else if (v.expect == "header failure")
        EXPECT_TRUE(got == "header failure" || got == "no match") << got;
    else
        EXPECT_EQ(got, "no match") << result.error().detail;
}

// The vectors are loaded when the tests are registered, and each file name becomes a test name, so
// it may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Vectors,
                         AgeTestkit,
                         ::testing::ValuesIn(load_vectors()),
                         [](const auto& c) { return c.param.name; });

// Loading reports no error for a missing folder, so these lower limits catch an absent or
// incomplete collection. The second one makes sure that enough vectors reach the passphrase path.
TEST(AgeTestkit, the_collection_is_present) {
    const auto vectors = load_vectors();
    EXPECT_GT(vectors.size(), 100u);
    EXPECT_GT(std::count_if(vectors.begin(),
                            vectors.end(),
                            [](const Vector& v) { return !v.passphrases.empty(); }),
              20);
}

} // namespace
} // namespace zorvel::vault
