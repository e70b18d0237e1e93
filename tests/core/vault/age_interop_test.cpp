// Interop with Debian's `age`: it decrypts what we write, and we decrypt what it writes.
// `age` reads passphrases only from a terminal, so it runs on a pseudo-terminal here.
#include <zorvel/test/temp_dir.hpp>
#include <zorvel/vault/age.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zorvel::vault {
namespace {

namespace fs = std::filesystem;

// Walks PATH in order and returns the first executable match, as a shell would. Empty entries are
// skipped, and an unset PATH is treated as empty and gives nullopt.
std::optional<fs::path> find_age() {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const fs::path candidate = fs::path(dir) / "age";
        if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::nullopt;
}

// Binary mode keeps the bytes unchanged. A file that cannot be opened reads as an empty string, so
// callers check the exit code of `age` first.
std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The stream closes when the function returns, so the bytes are in the file before `age` is
// started on it.
void write_all(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// An exit code of -1 means that the child was not started or did not exit by itself; the terminal
// text is kept for failure messages.
struct PtyRun {
    int exit_code = -1;
    std::string terminal;
};

// Searches without the first letter so that "Passphrase" and "passphrase" both match. A match
// counts only when a colon follows somewhere after it: "Enter passphrase" gives 0 and "Enter
// passphrase: " gives 1. Appending text never lowers the count, which the caller relies on.
std::size_t count_prompts(const std::string& text) {
    std::size_t count = 0;
    for (std::size_t pos = text.find("assphrase"); pos != std::string::npos;
         pos = text.find("assphrase", pos + 1)) {
        if (text.find(':', pos) != std::string::npos)
            ++count;
    }
    return count;
}

// Runs `argv` with a pseudo-terminal as its controlling terminal and answers every
// passphrase prompt with `passphrase`.
PtyRun run_on_pty(const std::vector<std::string>& argv, const std::string& passphrase) {
    // In the child, forkpty returns 0 with the terminal as its standard input, output and error;
    // the parent talks to it through master.
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        // execv does not search PATH, so argv[0] must be a full path, and the pointer list must
        // end with a null. If execv returns, it has failed, and _exit leaves with 127 without
        // running the exit handlers copied from the test process.
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    PtyRun run;
    if (pid < 0)
        return run;
    // The whole transcript is counted again after each read, so this number keeps a prompt from
    // being answered twice.
    std::size_t answered = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd pfd{master, POLLIN, 0};
        // The short timeout brings control back to the deadline check even when the child stays
        // silent.
        if (::poll(&pfd, 1, 200) <= 0)
            continue;
        char buffer[4096];
        const ssize_t got = ::read(master, buffer, sizeof buffer);
        if (got <= 0)
            break; // EIO once the child has closed the terminal
        run.terminal.append(buffer, static_cast<std::size_t>(got));
        // Prompts are counted only after the colon arrived, so a split read waits.
        while (answered < count_prompts(run.terminal)) {
            const std::string line = passphrase + "\n";
            if (::write(master, line.data(), line.size()) < 0)
                break;
            ++answered;
        }
    }
    // The terminal closes a moment before the exit status is ready; give it time.
    int status = 0;
    // waitpid returns 0 while the child still runs, so this asks every 10 ms for up to 10 seconds.
    // A child that is still alive then is killed and waited for, which leaves no zombie process.
    pid_t waited = 0;
    const auto reap_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((waited = ::waitpid(pid, &status, WNOHANG)) == 0
           && std::chrono::steady_clock::now() < reap_deadline)
        ::usleep(10000);
    if (waited == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    ::close(master);
    // A child ended by a signal has no exit code and is reported as -1, so it cannot pass for
    // success.
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Repeatable binary data: the first bytes are 3 and 242, and the sequence repeats every 256 bytes
// after taking each byte value once.
std::string pattern(std::size_t size) {
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        out[i] = static_cast<char>((i * 7919 + 3) & 0xff);
    return out;
}

// The name becomes part of the test name, where GoogleTest accepts only letters, digits and
// underscores.
struct InteropCase {
    std::string name;
    std::size_t size;
    int work_factor; // of the files we write; `age -p` picks its own
};

class AgeInterop : public ::testing::TestWithParam<InteropCase> {
protected:
    // A fatal failure in SetUp keeps the test body from running, so the tests can dereference age_
    // without checking it. A missing tool counts as a failure, not as a skipped test.
    void SetUp() override {
        age_ = find_age();
        ASSERT_TRUE(age_) << "Debian's age is needed (scripts/setup.sh installs it)";
    }

    std::optional<fs::path> age_;
    test::TempDir dir_;
    const std::string passphrase_ = "interop pass phrase";
};

TEST_P(AgeInterop, age_decrypts_what_we_write) {
    const std::string value = pattern(GetParam().size);
    auto file = encrypt_value(value, passphrase_, {.work_factor = GetParam().work_factor});
    ASSERT_TRUE(file) << file.error().message();
    write_all(dir_.path() / "value.age", *file);
    const fs::path out = dir_.path() / "value.out";
    const auto run =
        run_on_pty({age_->string(), "-d", "-o", out.string(), (dir_.path() / "value.age").string()},
                   passphrase_);
    ASSERT_EQ(run.exit_code, 0) << run.terminal;
    EXPECT_EQ(read_all(out), value);
}

// With -p, `age` asks for the passphrase and then for a confirmation, so the terminal helper has
// to answer two prompts in this direction.
TEST_P(AgeInterop, we_decrypt_what_age_writes) {
    const std::string value = pattern(GetParam().size);
    write_all(dir_.path() / "plain", value);
    const fs::path encrypted = dir_.path() / "plain.age";
    const auto run = run_on_pty(
        {age_->string(), "-p", "-o", encrypted.string(), (dir_.path() / "plain").string()},
        passphrase_);
    ASSERT_EQ(run.exit_code, 0) << run.terminal;
    const auto plain = decrypt_with_passphrase(read_all(encrypted), passphrase_);
    ASSERT_TRUE(plain) << age_failure_name(plain.error().failure) << ": " << plain.error().detail;
    EXPECT_EQ(*plain, value);
}

// The sizes sit around the 64 KiB chunk: none, one byte, one full chunk, and three full chunks
// plus 17 bytes. Only the one-byte case pays for the default work factor; the others use 10 to
// stay quick.
INSTANTIATE_TEST_SUITE_P(Sizes,
                         AgeInterop,
                         ::testing::Values(InteropCase{"empty", 0, 10},
                                           InteropCase{"one_byte", 1, k_default_work_factor},
                                           InteropCase{"exactly_64_kib", 65536, 10},
                                           InteropCase{"multi_chunk", 3 * 65536 + 17, 10}),
                         [](const auto& c) { return c.param.name; });

} // namespace
} // namespace zorvel::vault
