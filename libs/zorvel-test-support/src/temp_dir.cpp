#include <zorvel/state/vouch.hpp>
#include <zorvel/support/machine_key.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zorvel::test {

namespace {

// Each test process has a home of its own (and so a key and a user state folder), which the
// programs it starts inherit: fixtures Larkspan makes in a test are vouched for in those
// programs, and no test reads or writes the user's real state folder.
const bool g_state_home_set = [] {
    // A test binary run again by its own test (a death test) keeps its parent's folder, and a
    // stand-in started in a window session keeps the session's, which the desktop uses too.
    if (std::getenv("LARKSPAN_TEST_STATE_HOME_SET") != nullptr)
        return true;
    std::string pattern =
        (std::filesystem::temp_directory_path() / "larkspan-test-state-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        return false;
    static const std::string folder = pattern;
    ::setenv("LARKSPAN_TEST_STATE_HOME_SET", "1", 1);
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    });
    return ::setenv("HOME", folder.c_str(), 1) == 0
           && ::setenv("XDG_STATE_HOME", (folder + "/.local/state").c_str(), 1) == 0;
}();

std::string current(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

void restore(const char* name, const std::string& value) {
    if (value.empty())
        ::unsetenv(name);
    else
        ::setenv(name, value.c_str(), 1);
}

} // namespace

std::filesystem::path TempDir::write_settings(std::string_view name, std::string_view content) const {
    std::filesystem::create_directories(path_ / ".zorvel" / "local");
    if (auto written = state::write_vouched_settings(path_, name, content, state::Voice::person);
        !written)
        throw std::runtime_error("write_settings: " + written.error().message());
    return path_ / ".zorvel" / "local" / std::string(name);
}

StateHome::StateHome() {
    (void)g_state_home_set;
    previous_ = current("XDG_STATE_HOME");
    previous_home_ = current("HOME");
    ::setenv("HOME", home_.path().c_str(), 1);
    ::setenv("XDG_STATE_HOME", (home_.path() / ".local" / "state").c_str(), 1);
}

StateHome::~StateHome() {
    restore("XDG_STATE_HOME", previous_);
    restore("HOME", previous_home_);
    // Back on the person's machine, which has used Larkspan before: without its key, what
    // the stranger made would read as the person's lost-key state, whichever tests ran first.
    (void)machine_key::mac("test home", "the person's key");
}

TempDir::TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "larkspan-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path_ = std::filesystem::canonical(pattern);
}

TempDir::~TempDir() {
    if (std::getenv("LARKSPAN_KEEP_TEST_DIRS") != nullptr)
        return;
    std::error_code ec;
    // Tests may leave read-only directories behind; make them removable first.
    for (auto it = std::filesystem::recursive_directory_iterator(
             path_, std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator();
         it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec))
            std::filesystem::permissions(it->path(),
                                         std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add,
                                         ec);
    }
    std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::write(std::string_view relative, std::string_view content) const {
    const auto target = path_ / relative;
    std::filesystem::create_directories(target.parent_path());
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out)
        throw std::runtime_error("cannot write " + target.string());
    return target;
}

DeepTree::DeepTree(std::filesystem::path base, std::string folder, int depth, std::string leaf)
    : base_(std::move(base))
    , folder_(std::move(folder))
    , depth_(depth)
    , leaf_(std::move(leaf)) {
    int fd = ::open(base_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; i < depth_ && fd >= 0; ++i) {
        const int made = ::mkdirat(fd, folder_.c_str(), 0700);
        const int next =
            made == 0 ? ::openat(fd, folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
        ::close(fd);
        fd = next;
    }
    if (fd < 0)
        throw std::runtime_error("could not build the deep tree");
    const int file = ::openat(fd, leaf_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    const bool written = file >= 0 && ::write(file, "leaf", 4) == 4;
    if (file >= 0)
        ::close(file);
    ::close(fd);
    if (!written)
        throw std::runtime_error("could not write the deep leaf");
}

DeepTree::~DeepTree() {
    std::vector<int> fds{::open(base_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    for (int i = 0; i < depth_ && fds.back() >= 0; ++i)
        fds.push_back(::openat(fds.back(), folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fds.back() >= 0)
        ::unlinkat(fds.back(), leaf_.c_str(), 0);
    for (std::size_t i = fds.size() - 1; i > 0; --i) {
        if (fds[i] >= 0)
            ::close(fds[i]);
        if (fds[i - 1] >= 0)
            ::unlinkat(fds[i - 1], folder_.c_str(), AT_REMOVEDIR);
    }
    if (fds[0] >= 0)
        ::close(fds[0]);
}

std::string DeepTree::leaf_below_base() const {
    std::string out;
    for (int i = 0; i < depth_; ++i)
        out += folder_ + "/";
    return out + leaf_;
}

} // namespace zorvel::test
