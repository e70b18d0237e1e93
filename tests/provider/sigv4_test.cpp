// Published AWS Signature Version 4 examples: the signing-key derivation example, the
// "get-vanilla" cases of the AWS SigV4 test suite, and the S3 GetObject example.
#include <zorvel/provider/sigv4.hpp>
#include <zorvel/support/digest.hpp>

#include <gtest/gtest.h>

namespace zorvel::provider {
namespace {

constexpr const char* k_empty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

TEST(SigV4, derives_the_documented_signing_key) {
    const auto key = sigv4_signing_key(
        "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "20120215", "us-east-1", "iam");
    EXPECT_EQ(hex_encode(key), "f4780e2d9f65fa895f9c67b32ce1baf0b0d8a43505a000a1a9e090d414db404d");
}

struct SuiteCase {
    std::string name;
    std::vector<std::pair<std::string, std::string>> query;
    std::string canonical_request_sha256;
    std::string signature;
};

class SigV4Suite : public ::testing::TestWithParam<SuiteCase> {};

TEST_P(SigV4Suite, signs_like_the_aws_test_suite) {
    const SuiteCase& c = GetParam();
    const SigV4Request request{
        .method = "GET",
        .canonical_uri = "/",
        .query = c.query,
        .headers = {{"Host", "example.amazonaws.com"}, {"X-Amz-Date", "20150830T123600Z"}},
        .payload_sha256 = k_empty};
    const auto signed_request = sign_v4(request,
                                        {"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY"},
                                        {"20150830T123600Z", "us-east-1", "service"});
    EXPECT_EQ(sha256_hex(signed_request.canonical_request), c.canonical_request_sha256);
    EXPECT_EQ(signed_request.signature, c.signature);
    EXPECT_EQ(signed_request.authorization,
              "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/us-east-1/service/aws4_request, "
              "SignedHeaders=host;x-amz-date, Signature="
                  + c.signature);
}

INSTANTIATE_TEST_SUITE_P(
    AwsSuite,
    SigV4Suite,
    ::testing::Values(
        SuiteCase{.name = "get_vanilla",
                  .query = {},
                  .canonical_request_sha256 =
                      "bb579772317eb040ac9ed261061d46c1f17a8133879d6129b6e1c25292927e63",
                  .signature = "5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31"},
        SuiteCase{.name = "get_vanilla_query_order_key_case",
                  .query = {{"Param2", "value2"}, {"Param1", "value1"}},
                  .canonical_request_sha256 =
                      "816cd5b414d056048ba4f7c5386d6e0533120fb1fcfa93762cf0fc39e2cf19e0",
                  .signature = "b97d918cfa904a5beff61c982a1b6f458b799221646efd99d3219ec94cdf2500"}),
    [](const auto& param_info) { return param_info.param.name; });

TEST(SigV4, signs_the_documented_s3_get_object_example) {
    const SigV4Request request{.method = "GET",
                               .canonical_uri = "/test.txt",
                               .headers = {{"Host", "examplebucket.s3.amazonaws.com"},
                                           {"Range", "bytes=0-9"},
                                           {"x-amz-content-sha256", k_empty},
                                           {"x-amz-date", "20130524T000000Z"}},
                               .payload_sha256 = k_empty};
    const auto signed_request =
        sign_v4(request,
                {"AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"},
                {"20130524T000000Z", "us-east-1", "s3"});
    EXPECT_EQ(
        signed_request.canonical_request,
        "GET\n/test.txt\n\nhost:examplebucket.s3.amazonaws.com\nrange:bytes=0-9\n"
        "x-amz-content-sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\n"
        "x-amz-date:20130524T000000Z\n\nhost;range;x-amz-content-sha256;x-amz-date\n"
        "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(signed_request.signature,
              "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41");
}

TEST(SigV4, encodes_keys_byte_by_byte_and_keeps_slashes_in_paths) {
    EXPECT_EQ(sigv4_uri_encode("a b/./c//d~e", false), "a%20b/./c//d~e");
    EXPECT_EQ(sigv4_uri_encode("\xC3\xA9+=", false), "%C3%A9%2B%3D");
    EXPECT_EQ(sigv4_uri_encode("a/b", true), "a%2Fb");
    EXPECT_EQ(sigv4_amz_date(1'369'353'600), "20130524T000000Z");
}

} // namespace
} // namespace zorvel::provider
