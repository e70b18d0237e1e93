// Secrets held back by what they are: every form a value is assigned in, and files decoded as
// what they are (wide text, archives, compressed streams, notebooks, past 64 KiB), each held
// to the one judgement of a file going out by every caller; beside them, the ordinary source
// of real repositories' shapes, none held back, while their credential files still are.
#include <zorvel/paths/paths.hpp>
#include <zorvel/rules/rules.hpp>
#include <zorvel/snapshot/snapshot.hpp>
#include <zorvel/support/secret_text.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace zorvel::rules {
namespace {

const std::string k_random = "Zx8Kp3Lm9Qw2Rt7Yv4Bn6Hj1Gf5Ds0Ae";
const std::string k_decoding_ghp = "ghp_16C7e42F292c6912E7710c838347Ae178B4a";
const std::string k_decoding_pem = "-----BEGIN OPENSSH PRIVATE KEY-----\n"
                          "b3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQAAAAAAAAABAAAAMwAAAAtzc2gtZW\n"
                          "QyNTUxOQAAACDx2pL0yM5rK3cQk8vY1nH4tF6sA9bW2eR7uJ0iO5pZ3wAAAJgAAAAAAAAA\n"
                          "-----END OPENSSH PRIVATE KEY-----\n";
const std::string k_rsa_pem = "-----BEGIN RSA PRIVATE KEY-----\n"
                              "MIIEowIBAAKCAQEA1u3v4Pq9sT7kLm2Nz8Xc5Vb6Qw1Ry0Tu9Io8Pa7Sd6Fg5Hj4Kl3\n"
                              "Zx2Cv1Bn0Mq9Wr8Et7Yu6Io5Pa4Sd3Fg2Hj1Kl0Zx9Cv8Bn7Mq6Wr5Et4Yu3Io2Pa1S\n"
                              "-----END RSA PRIVATE KEY-----\n";

struct Member {
    std::string name;
    std::string content;
};

std::string octal(std::uint64_t value, std::size_t width) {
    std::string out(width - 1, '0');
    for (std::size_t k = width - 1; k-- > 0 && value > 0; value /= 8)
        out[k] = static_cast<char>('0' + value % 8);
    return out + '\0';
}

// A ustar archive of the members, as tar writes one.
std::string tar_of(const std::vector<Member>& members, bool end_blocks = true) {
    std::string out;
    for (const auto& member : members) {
        std::string header(512, '\0');
        header.replace(0, member.name.size(), member.name);
        header.replace(100, 8, octal(0644, 8));
        header.replace(108, 8, octal(0, 8));
        header.replace(116, 8, octal(0, 8));
        header.replace(124, 12, octal(member.content.size(), 12));
        header.replace(136, 12, octal(0, 12));
        header[156] = '0';
        header.replace(257, 6, std::string("ustar\0", 6));
        header.replace(263, 2, "00");
        header.replace(148, 8, "        ");
        std::uint64_t sum = 0;
        for (const char c : header)
            sum += static_cast<unsigned char>(c);
        header.replace(148, 8, octal(sum, 7) + " ");
        out += header + member.content;
        out.append((512 - member.content.size() % 512) % 512, '\0');
    }
    if (end_blocks)
        out.append(1024, '\0');
    return out;
}

void le(std::string& out, std::uint32_t value, int bytes) {
    for (int k = 0; k < bytes; ++k)
        out += static_cast<char>((value >> (8 * k)) & 0xFF);
}

std::string raw_deflate(const std::string& in) {
    z_stream stream{};
    deflateInit2(&stream, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&stream, in.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    stream.avail_in = static_cast<uInt>(in.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// A zip archive of the members, stored or deflated; `encrypted` marks each member so.
std::string zip_of(const std::vector<Member>& members, bool deflated, bool encrypted = false) {
    std::string out;
    std::string directory;
    for (const auto& member : members) {
        const std::string data = deflated ? raw_deflate(member.content) : member.content;
        const auto crc = static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(member.content.data()),
                  static_cast<uInt>(member.content.size())));
        const auto offset = static_cast<std::uint32_t>(out.size());
        const std::uint32_t flags = encrypted ? 1 : 0;
        const std::uint32_t method = deflated ? 8 : 0;
        std::string fields;
        le(fields, 20, 2);
        le(fields, flags, 2);
        le(fields, method, 2);
        le(fields, 0, 4);
        le(fields, crc, 4);
        le(fields, static_cast<std::uint32_t>(data.size()), 4);
        le(fields, static_cast<std::uint32_t>(member.content.size()), 4);
        le(fields, static_cast<std::uint32_t>(member.name.size()), 2);
        le(fields, 0, 2);
        out += "PK\x03\x04" + fields + member.name + data;
        directory += "PK\x01\x02";
        le(directory, 20, 2);
        directory += fields;
        le(directory, 0, 2);
        le(directory, 0, 2);
        le(directory, 0, 2);
        le(directory, 0, 4);
        le(directory, offset, 4);
        directory += member.name;
    }
    const auto start = static_cast<std::uint32_t>(out.size());
    out += directory + "PK\x05\x06";
    le(out, 0, 4);
    le(out, static_cast<std::uint32_t>(members.size()), 2);
    le(out, static_cast<std::uint32_t>(members.size()), 2);
    le(out, static_cast<std::uint32_t>(directory.size()), 4);
    le(out, start, 4);
    le(out, 0, 2);
    return out;
}

std::string gzip_of(const std::string& in) {
    z_stream stream{};
    deflateInit2(&stream, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&stream, in.size()) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    stream.avail_in = static_cast<uInt>(in.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// A gzip stream carrying the original file's name, as `gzip NAME` writes it.
std::string gzip_named(const std::string& name, const std::string& in) {
    const std::string plain = gzip_of(in);
    std::string out = plain.substr(0, 10);
    out[3] = static_cast<char>(out[3] | 0x08);
    return out + name + std::string(1, '\0') + plain.substr(10);
}

std::string bzip2_of(const std::string& in) {
    std::string out(in.size() + in.size() / 100 + 600, '\0');
    auto size = static_cast<unsigned>(out.size());
    BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char*>(in.data()),
                             static_cast<unsigned>(in.size()), 9, 0, 0);
    out.resize(size);
    return out;
}

std::string xz_of(const std::string& in) {
    std::string out(lzma_stream_buffer_bound(in.size()), '\0');
    std::size_t size = 0;
    lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr,
                            reinterpret_cast<const std::uint8_t*>(in.data()), in.size(),
                            reinterpret_cast<std::uint8_t*>(out.data()), &size, out.size());
    out.resize(size);
    return out;
}

// ASCII text in UTF-16 or UTF-32, either byte order, with or without a byte-order mark.
std::string wide(const std::string& text, int unit, bool big, bool mark) {
    std::string out;
    const auto put = [&](std::uint32_t cp) {
        for (int k = 0; k < unit; ++k) {
            const int shift = 8 * (big ? unit - 1 - k : k);
            out += static_cast<char>((cp >> shift) & 0xFF);
        }
    };
    if (mark)
        put(0xFEFF);
    for (const char c : text)
        put(static_cast<unsigned char>(c));
    return out;
}

// A notebook of about `size` bytes whose last output holds `secret`.
std::string notebook(std::size_t size, const std::string& secret) {
    std::string cells = "{\"cells\": [";
    while (cells.size() < size)
        cells += "{\"cell_type\": \"code\", \"source\": [\"print('step')\\n\"], \"outputs\": "
                 "[{\"text\": [\"step\\n\"]}]},\n";
    cells += "{\"cell_type\": \"code\", \"source\": [\"import os\\n\", \"os.environ['GH']\\n\"], "
             "\"outputs\": [{\"data\": {\"text/plain\": [\"'" + secret + "'\"]}}]}],\n";
    return cells + "\"metadata\": {}, \"nbformat\": 4, \"nbformat_minor\": 5}\n";
}

struct DecodedOutgoingFile {
    std::string name;
    std::string path;
    std::string content;
    bool blocked = false;
    // The doctor's reason for a file blocked by what it holds; empty for one blocked by name
    // or going out.
    std::string why{};
};

std::ostream& operator<<(std::ostream& out, const DecodedOutgoingFile& file) {
    return out << file.name;
}

const std::string k_token_reason = "content holds a token";
const std::string k_key_reason = "content holds a private key";
const std::string k_value_reason = "content holds a random-looking value assigned to a key";
const std::string k_member_reason = "content is an archive holding a credential file";
const std::string k_unchecked_reason =
    "content not checked: it could not be read to its end within the screen's bounds";

class DecodedFiles : public testing::TestWithParam<DecodedOutgoingFile> {};

// Explain, the snapshot's synced set, staging and the doctor give one judgement.
TEST_P(DecodedFiles, are_judged_alike_by_every_caller) {
    const DecodedOutgoingFile& file = GetParam();
    test::TempWorkspace ws;
    ws.write(file.path, file.content);
    auto rules = ZorvelRules::load(ws.root());
    ASSERT_TRUE(rules);

    const auto explained = rules->explain(file.path);
    ASSERT_TRUE(explained);
    EXPECT_EQ(explained->decision == RuleDecision::Blocked, file.blocked);
    if (!file.why.empty()) {
        ASSERT_EQ(explained->matches.size(), 1U);
        EXPECT_EQ(explained->matches[0].reason, file.why);
    }

    auto snapshot = snapshot::create_snapshot(ws.root(), {});
    ASSERT_TRUE(snapshot) << snapshot.error().message();
    const bool listed = std::any_of(snapshot->entries.begin(),
                                    snapshot->entries.end(),
                                    [&](const auto& e) { return e.path == file.path; });
    EXPECT_EQ(listed, !file.blocked);

    const auto staged = paths::resolve_under_root(ws.root(), file.path, paths::PathUse::outgoing);
    EXPECT_EQ(staged.has_value(), !file.blocked);

    const RuleDoctorReport report = rules->doctor();
    const auto issue = std::find_if(report.issues.begin(), report.issues.end(), [&](const auto& i) {
        return i.path == file.path && i.severity == "high";
    });
    ASSERT_EQ(issue != report.issues.end(), file.blocked);
    if (file.blocked && !file.why.empty()) {
        EXPECT_TRUE(issue->message.ends_with(": " + file.why)) << issue->message;
    }
}

const std::string k_env = "APP_ENV=production\nSTRIPE_KEY=" + k_random + "\n";

INSTANTIATE_TEST_SUITE_P(
    Table,
    DecodedFiles,
    testing::Values(
        // One NUL byte, wide text and text past the first 64 KiB.
        DecodedOutgoingFile{"key_then_nul", "keys/deploy", k_decoding_pem + std::string(1, '\0'), true, k_key_reason},
        DecodedOutgoingFile{"utf16le_bom", "config/settings.txt",
                     wide("API=" + k_decoding_ghp + "\r\n", 2, false, true), true, k_token_reason},
        DecodedOutgoingFile{"utf16le_bare", "config/settings.txt",
                     wide("# settings\r\nAPI=" + k_decoding_ghp + "\r\n", 2, false, false), true, k_token_reason},
        DecodedOutgoingFile{"utf16be_bom", "config/settings.txt",
                     wide("API=" + k_decoding_ghp + "\n", 2, true, true), true, k_token_reason},
        DecodedOutgoingFile{"utf32le_bom", "config/settings.txt",
                     wide("API=" + k_decoding_ghp + "\n", 4, false, true), true, k_token_reason},
        DecodedOutgoingFile{"token_past_64_kib", "config.json",
                     "{\"pad\": \"" + std::string(70 * 1024, 'a') + "\", \"gh\": \"" + k_decoding_ghp + "\"}\n",
                     true, k_token_reason},
        DecodedOutgoingFile{"notebook_later_output", "analysis.ipynb", notebook(80 * 1024, k_decoding_ghp), true,
                     k_token_reason},
        // Archives and streams, by their members' names and contents.
        DecodedOutgoingFile{"tar_with_env", "backup.tar", tar_of({{"app/.env", "A=b\n"}}), true,
                     k_member_reason},
        DecodedOutgoingFile{"tar_with_key", "backup.tar", tar_of({{"keys/deploy", k_decoding_pem}}), true,
                     k_key_reason},
        DecodedOutgoingFile{"stored_zip_with_env_and_key", "backup.zip",
                     zip_of({{"README.md", "# app\n"}, {".env", "A=b\n"}, {"id_rsa", k_decoding_pem}}, false),
                     true, k_member_reason},
        DecodedOutgoingFile{"deflated_zip_with_token", "bundle.zip",
                     zip_of({{"config.json", "{\"gh\": \"" + k_decoding_ghp + "\"}"}}, true), true,
                     k_token_reason},
        DecodedOutgoingFile{"gzipped_env_text", "env.gz", gzip_of(k_env), true, k_value_reason},
        // `gzip .env` keeps the name it compressed.
        DecodedOutgoingFile{"gzip_of_a_named_env", "backup/env.gz", gzip_named(".env", "A=b\n"), true,
                     k_member_reason},
        DecodedOutgoingFile{"bzip2_env_text", "env.bz2", bzip2_of(k_env), true, k_value_reason},
        DecodedOutgoingFile{"xz_env_text", "env.xz", xz_of(k_env), true, k_value_reason},
        DecodedOutgoingFile{"tar_gz_with_key", "backup.tar.gz", gzip_of(tar_of({{"id", k_rsa_pem}})), true,
                     k_key_reason},
        DecodedOutgoingFile{"zip_in_tar_gz", "nested.tgz",
                     gzip_of(tar_of({{"inner.zip", zip_of({{"notes.txt", "gh " + k_decoding_ghp}}, true)}})),
                     true, k_token_reason},
        // What cannot be read to its end is not called clean.
        DecodedOutgoingFile{"encrypted_zip_member", "vault.zip",
                     zip_of({{"notes.txt", "plain words"}}, false, true), true, k_unchecked_reason},
        DecodedOutgoingFile{"truncated_gzip", "logs.gz",
                     gzip_of(std::string(4096, 'x')).substr(0, 20), true, k_unchecked_reason},
        DecodedOutgoingFile{"truncated_tar", "cut.tar",
                     tar_of({{"a.txt", std::string(2000, 'a')}}, false).substr(0, 1024), true,
                     k_unchecked_reason},
        // Controls that go out.
        DecodedOutgoingFile{"clean_tar", "src.tar",
                     tar_of({{"src/main.go", "package main\n\nfunc main() {}\n"}}), false},
        DecodedOutgoingFile{"clean_deflated_zip", "docs.zip",
                     zip_of({{"docs/a.md", "# Setup\nSet `password: hunter2` in your config.\n"}},
                            true),
                     false},
        DecodedOutgoingFile{"clean_gzip", "notes.txt.gz", gzip_of("ordinary notes\n"), false},
        DecodedOutgoingFile{"clean_utf16", "notes.txt", wide("plain notes\r\n", 2, false, true), false},
        DecodedOutgoingFile{"binary_with_nuls", "assets/icon.bin",
                     std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) + std::string(4000, '\0')
                         + "tEXtComment\0Zx8Kp3Lm9Qw2Rt7Yv4Bn6Hj1Gf5Ds0Ae=" + std::string(64, '\x7f'),
                     false},
        DecodedOutgoingFile{"large_clean_notebook", "explore.ipynb", notebook(90 * 1024, "done"), false}),
    [](const auto& c) { return c.param.name; });

// What the screen could not read to its end is the person's to send: a rule they wrote admits
// it, and then it goes out with everything else.
TEST(NotChecked, goes_out_when_the_persons_include_rule_names_it) {
    test::TempWorkspace ws;
    ws.write("vault.zip", zip_of({{"notes.txt", "plain words"}}, false, true));
    ws.write(".zorvelinclude", "vault.zip\n");
    auto rules = ZorvelRules::load(ws.root());
    ASSERT_TRUE(rules);
    const auto explained = rules->explain("vault.zip");
    ASSERT_TRUE(explained);
    EXPECT_EQ(explained->decision, RuleDecision::Included);
    auto snapshot = snapshot::create_snapshot(ws.root(), {});
    ASSERT_TRUE(snapshot) << snapshot.error().message();
    EXPECT_TRUE(std::any_of(snapshot->entries.begin(), snapshot->entries.end(),
                            [](const auto& e) { return e.path == "vault.zip"; }));
}

// A value is secret by what it is, in whatever shape it is assigned.
struct ContentCase {
    std::string name;
    std::string text;
    bool secret = false;
};

std::ostream& operator<<(std::ostream& out, const ContentCase& c) {
    return out << c.name;
}

class ContentForms : public testing::TestWithParam<ContentCase> {};

TEST_P(ContentForms, are_held_back_by_what_the_value_is) {
    const ContentCase& c = GetParam();
    EXPECT_EQ(secrets::content_secret(c.text) != secrets::ContentSecret::none, c.secret);
}

const std::string k_hex128 =
    "6f1d2c3b4a5968778695a4b3c2d1e0f0a1b2c3d4e5f60718293a4b5c6d7e8f90"
    "0f1e2d3c4b5a69788796a5b4c3d2e1f00112233445566778899aabbccddeeff0";

INSTANTIATE_TEST_SUITE_P(
    Table,
    ContentForms,
    testing::Values(
        // Assignment shapes.
        ContentCase{"go_short_assignment", "apiKey := \"" + k_random + "\"\n", true},
        ContentCase{"c_define", "#define SIGNING_KEY \"" + k_random + "\"\n", true},
        ContentCase{"csharp_verbatim", "var key = @\"" + k_random + "\";\n", true},
        ContentCase{"ruby_env_fetch", "token = ENV.fetch('STRIPE', '" + k_random + "')\n", true},
        ContentCase{"php_define", "define('DB_PASSWORD', '" + k_random + "');\n", true},
        ContentCase{"php_array_arrow", "'signing' => '" + k_random + "',\n", true},
        ContentCase{"json_member", "{\"signing\": \"" + k_random + "\"}\n", true},
        ContentCase{"yaml_member", "signing: " + k_random + "\n", true},
        ContentCase{"mysql_attached_flag", "mysql -u root -p" + k_random + " app\n", true},
        ContentCase{"sshpass_flag", "sshpass -p " + k_random + " ssh deploy@host\n", true},
        ContentCase{"prose_password_is", "The admin password is " + k_random + " for now.\n", true},
        ContentCase{"postgres_userinfo", "url: postgres://app:" + k_random + "@db:5432/app\n", true},
        ContentCase{"mongodb_srv_userinfo",
                    "MONGO=mongodb+srv://svc:q7Vt2LmX9pR4sK8w@cluster0.example.net/app\n", true},
        ContentCase{"azure_sas_signature",
                    "https://acct.blob.core.windows.net/c/b?sv=2022-11-02&sp=r&se=2030-01-01&"
                    "sig=Kq3v8Lm2Zp9Rt4Yx7Wb1Nc6Hd5Gf0Sj2Ae8Uo3Ti9%3D\n",
                    true},
        ContentCase{"hex_secret_key_base", "SECRET_KEY_BASE=" + k_hex128 + "\n", true},
        ContentCase{"laravel_app_key",
                    "APP_KEY=base64:q7Vt2LmX9pR4sK8wZ3nB6cF1hJ5gD0aE2uI8oP4rT6y=\n", true},
        ContentCase{"connection_string_pwd", "Server=db;Uid=sa;Pwd=Tr0ub4dor&3;\n", true},
        ContentCase{"kubernetes_secret",
                    "apiVersion: v1\nkind: Secret\nmetadata:\n  name: db\ntype: Opaque\ndata:\n"
                    "  password: aHVudGVyMg==\n",
                    true},
        ContentCase{"kubernetes_secret_sorted",
                    "apiVersion: v1\ndata:\n  password: aHVudGVyMg==\nkind: Secret\nmetadata:\n"
                    "  name: db\n",
                    true},
        ContentCase{"private_key_in_a_string",
                    "KEY = \"-----BEGIN RSA PRIVATE KEY-----\\nMIIEowIBAAKCAQEA1u3v4Pq9sT7kLm2Nz8Xc5Vb6"
                    "Qw1Ry0Tu9Io8Pa7Sd6Fg5Hj4Kl3Zx2Cv1Bn0\\n-----END RSA PRIVATE KEY-----\"\n",
                    true},
        ContentCase{"token_in_readme", "Use `" + k_decoding_ghp + "` to log in.\n", true},
        // Plainly code, or documented examples.
        ContentCase{"swift_bool_parameter", "func run(_ pass: Bool) {}\n", false},
        ContentCase{"go_qualified_call", "r, n = utf8.DecodeRuneInString(s)\n", false},
        ContentCase{"python_getcwd", "pwd = os.getcwd()\n", false},
        ContentCase{"pass_comment", "# First pass: determine the widths\n", false},
        ContentCase{"ts_boolean_member", "interface R {\n  pass: boolean;\n}\n", false},
        ContentCase{"pem_header_constant",
                    "PEM_HEADER = \"-----BEGIN PRIVATE KEY-----\"\nPEM_FOOTER = \"-----END PRIVATE "
                    "KEY-----\"\n",
                    false},
        ContentCase{"qualified_alias", "ED3.isNCNameStartChar = nsed3.isNCNameStartChar;\n", false},
        ContentCase{"type_annotation", "options?: ED25519KeyPairKeyObjectOptions,\n", false},
        ContentCase{"aws_documented_examples",
                    "aws_access_key_id = AKIAIOSFODNN7EXAMPLE\naws_secret_access_key = "
                    "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY\n",
                    false},
        ContentCase{"ts_fixture_id", "const fixtureId = 'Qm7Xk2Lp9Wz4Rt8Vb3Nc6Hd1';\n", false},
        ContentCase{"hex_float", "constexpr double k = 0x1.45F306DC9C883p-1;\n", false},
        ContentCase{"npm_config_variable",
                    "process.env.npm_config_VITE_NODE_DEPS_MODULE_DIRECTORIES\n", false},
        ContentCase{"pin_sha256", "pin-sha256=\"WoiWRyIOVNa9ihaBciRSC7XHjliYS9VwUGOIud4PB18=\"\n",
                    false},
        ContentCase{"doc_url_path",
                    "see https://docs.google.com/document/d/1U1RGAehQwRypUTovF1KRlpiOFze0b-_2gc6fAH0KY0k/edit\n",
                    false},
        ContentCase{"chained_assignment", "r.Utf8ToUtf32=r.StringToUtf32=r.utf32ToString=void 0\n",
                    false},
        ContentCase{"svg_path", "d:\"M240-160h480v-400H240v400Zm296.5-143.5Q560-327 560-360t\"\n",
                    false},
        ContentCase{"build_info_signature",
                    "{\"signature\":\"d3e2fb6137a08f004fae5fe14952761e724c79fb1cfbcda3cc8e948c4f98c0eb\"}\n",
                    false},
        ContentCase{"travis_encrypted", "env:\n  secure: " + k_random + "\n", false},
        ContentCase{"dev_database_url", "DATABASE_URL=postgres://postgres:postgres@localhost/app\n",
                    false},
        ContentCase{"prose_password_word", "If the password is wrong, try again.\n", false},
        ContentCase{"kubernetes_configmap",
                    "apiVersion: v1\nkind: ConfigMap\ndata:\n  mode: production\n", false},
        ContentCase{"kubernetes_secret_empty",
                    "apiVersion: v1\nkind: Secret\nmetadata:\n  name: db\ndata: {}\n", false},
        ContentCase{"ssh_port_flag", "ssh -p 2222 deploy@host\n", false},
        ContentCase{"go_struct_tag", "ProtoReflect() protoreflect.Message\n", false},
        ContentCase{"key_armour_constants",
                    "_SK_START = b\"-----BEGIN OPENSSH PRIVATE KEY-----\"\n_SK_END = b\"-----END "
                    "OPENSSH PRIVATE KEY-----\"\n_BCRYPT = b\"bcrypt\"\n",
                    false},
        ContentCase{"qualified_abbreviations", "t = c14n.xmlC14NDocDumpMemory\n", false},
        ContentCase{"path_value", "files: src/lib/OpenEXR/b44ExpLogTable.cpp\n", false},
        ContentCase{"mangled_symbol", "3: _ZN7ivWorldC2EPKcOiPKS0_\n", false},
        ContentCase{"documented_leet_password",
                    "url = https://someusername:p4ssw0rd@example.net/cache\n", false},
        ContentCase{"quoted_name_arguments", "commands('pwd', 're_syntax')\n", false}),
    [](const auto& c) { return c.param.name; });

// Real repositories' shapes (Go with generated protobuf, PHP, Swift, Flutter, Python with uv,
// Elixir, C++, TypeScript tests, Rust, Ruby, Gradle): none of their ordinary files is held
// back, while the credential files people keep beside them still are.
TEST(RepositoryShapes, hold_back_only_their_credential_files) {
    test::TempWorkspace ws;
    const std::vector<std::pair<std::string, std::string>> ordinary{
        {"go/util/gitutil/glob.go",
         "package gitutil\n\nimport \"unicode/utf8\"\n\nfunc next(s string) rune {\n"
         "\tr, n := utf8.DecodeRuneInString(s)\n\t_ = n\n\treturn r\n}\n"},
        {"go/api/v1/service.pb.go",
         "var file_api_v1_service_proto_rawDesc = []byte{\n\t0x0a, 0x14, 0x61, 0x70, 0x69,\n}\n"
         "func (x *Service) ProtoReflect() protoreflect.Message {\n"
         "\tmi := &file_api_v1_service_proto_msgTypes[0]\n\treturn mi.MessageOf(x)\n}\n"
         "var file_api_v1_service_proto_goTypes = []interface{}{\n\t(*Service)(nil), // 0: api.v1.Service\n}\n"},
        {"go/go.sum", "golang.org/x/text v0.3.7 h1:olpwvP2KacW1ZWvsR7uQhoyTYvKAupfQrRGBFM352Gk=\n"},
        {"php/composer.lock",
         "{\n    \"packages\": [{\n        \"name\": \"monolog/monolog\",\n        \"source\": {\"type\": \"git\", "
         "\"reference\": \"5cf826f2991858b54d5c3809bee745560a1042a7\"},\n        \"dist\": {\"url\": "
         "\"https://api.github.com/repos/Seldaek/monolog/zipball/5cf826f2991858b54d5c3809bee745560a1042a7\", "
         "\"shasum\": \"\"},\n        \"notification-url\": \"https://packagist.org/downloads/\"\n    }],\n"
         "    \"content-hash\": \"a4b1c9d8e7f6a5b4c3d2e1f0a9b8c7d6\"\n}\n"},
        {"php/composer.json", "{\"require\": {\"monolog/monolog\": \"^3.0\"}}\n"},
        {"swift/Sources/Nimble/Requirement.swift",
         "public struct Requirement {\n    func verify(_ pass: Bool, _ message: String) {}\n"
         "    let customError: Error?\n}\n"},
        {"flutter/pubspec.lock",
         "packages:\n  async:\n    dependency: transitive\n    description:\n      name: async\n"
         "      sha256: \"947bfcf187f74dbc5e146c9eb9c0f10c9f8b30743e341481c1e2ed3ecc18c20c\"\n"
         "      url: \"https://pub.dev\"\n    source: hosted\n    version: \"2.11.0\"\n"},
        {"flutter/lib/main.dart",
         "void main() => runApp(const HabitApp());\nfinal pass = habit.isCompletedToday();\n"},
        {"python/uv.lock",
         "[[package]]\nname = \"httpx\"\nversion = \"0.27.0\"\nsdist = { url = "
         "\"https://files.pythonhosted.org/packages/5c/2d/httpx-0.27.0.tar.gz\", hash = "
         "\"sha256:a0cb88a46f32dc874e04ee956e4c2764aba2aa228f650b06788ba6bda2962ab5\" }\n"},
        {"python/src/fastmcp/auth.py",
         "class Auth:\n    token: str | None = None\n    def check(self, pwd=None):\n"
         "        pwd = self.pwd\n        password = os.environ.get(\"PASSWORD\")\n"},
        {"elixir/mix.lock",
         "%{\n  \"jason\": {:hex, :jason, \"1.4.1\", "
         "\"af1504e35f629ddcdd6addb3513c3853991f694921b1b9368b0bd32beb9f1b63\", [:mix], [], \"hexpm\", "
         "\"fbb01ecdfd565b56261302f7e1fcc27c4fb8f32d56eab74db621fc154604a7a1\"},\n}\n"},
        {"elixir/lib/app_web/endpoint.ex",
         "plug Plug.Session, store: :cookie, key: \"_app_key\", signing_salt: \"Vq2sQ8dL\"\n"},
        {"cpp/api/include/opentelemetry/trace/span_id.h",
         "#define OTEL_SPAN_ID_SIZE 8\n// e.g. 00f067aa0ba902b7\nconst char *kTraceParent = "
         "\"00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01\";\n"},
        {"ts/src/client.test.ts",
         "const fixtureId = 'Qm7Xk2Lp9Wz4Rt8Vb3Nc6Hd1';\nexpect(result.pass).toBe(true);\n"},
        {"rust/Cargo.lock",
         "[[package]]\nname = \"serde\"\nversion = \"1.0.197\"\nsource = "
         "\"registry+https://github.com/rust-lang/crates.io-index\"\nchecksum = "
         "\"3fb1c873e1b9b056a4dc4c0c198b24c3ffa059243875552b2bd0933b1aee4ce2\"\n"},
        {"ruby/Gemfile.lock", "GEM\n  remote: https://rubygems.org/\n  specs:\n    rack (3.0.9)\n"},
        {"java/gradle/wrapper/gradle-wrapper.properties",
         "distributionUrl=https\\://services.gradle.org/distributions/gradle-8.5-bin.zip\n"
         "distributionSha256Sum=9d926787066a081739e8200858338b4a69e837c3a821a33aca9db09dd4a41026\n"},
        {"docs/README.md",
         "Configure AWS with `AKIAIOSFODNN7EXAMPLE` and "
         "`wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY`.\n"},
        {"python/Lib/ssl.py",
         "PEM_HEADER = \"-----BEGIN CERTIFICATE-----\"\nPEM_FOOTER = \"-----END CERTIFICATE-----\"\n"
         "_PRIVATE = \"-----BEGIN PRIVATE KEY-----\"\n"},
    };
    const std::vector<std::pair<std::string, std::string>> credentials{
        {"go/.env", "DATABASE_URL=postgres://app:app@localhost/app\n"},
        {"ts/.npmrc", "//registry.npmjs.org/:_authToken=${NPM_TOKEN}\n"},
        {"php/auth.json", "{\"github-oauth\": {\"github.com\": \"x\"}}\n"},
        {"python/.pypirc", "[pypi]\nusername = __token__\n"},
        {"infra/terraform.tfvars", "region = \"eu-west-1\"\n"},
    };
    for (const auto& [path, content] : ordinary)
        ws.write(path, content);
    for (const auto& [path, content] : credentials)
        ws.write(path, content);
    auto rules = ZorvelRules::load(ws.root());
    ASSERT_TRUE(rules);
    std::vector<std::string> held_back;
    for (const auto& issue : rules->doctor().issues)
        if (issue.severity == "high" && issue.path)
            held_back.push_back(*issue.path + ": " + issue.message);
    std::sort(held_back.begin(), held_back.end());
    std::vector<std::string> expected;
    for (const auto& [path, content] : credentials)
        expected.push_back(path);
    std::sort(expected.begin(), expected.end());
    ASSERT_EQ(held_back.size(), expected.size()) << testing::PrintToString(held_back);
    for (std::size_t k = 0; k < expected.size(); ++k)
        EXPECT_TRUE(held_back[k].starts_with(expected[k] + ": ")) << held_back[k];
    auto snapshot = snapshot::create_snapshot(ws.root(), {});
    ASSERT_TRUE(snapshot) << snapshot.error().message();
    for (const auto& [path, content] : ordinary)
        EXPECT_TRUE(std::any_of(snapshot->entries.begin(), snapshot->entries.end(),
                                [&](const auto& e) { return e.path == path; }))
            << path;
}

} // namespace
} // namespace zorvel::rules
