// Fake `#!/bin/sh` tools in temporary directories, for search paths made by tests.
#pragma once

#include <zorvel/test/temp_dir.hpp>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace zorvel::setup::test {

// Writes an executable shell script named `name` below `dir` and returns its path.
inline std::filesystem::path write_fake_tool(const zorvel::test::TempDir& dir,
                                             std::string_view name,
                                             std::string_view body = "echo 1.0.0\n") {
    const auto path = dir.write(name, "#!/bin/sh\n" + std::string(body));
    ::chmod(path.c_str(), 0755);
    return path;
}

// Points RUSTUP_HOME at a folder holding the named toolchains for one test; `components`
// is written as every toolchain's `lib/rustlib/components` list when given.
class ScopedRustupHome {
public:
    explicit ScopedRustupHome(const std::vector<std::string>& toolchains,
                              std::optional<std::string> components = std::nullopt) {
        const char* old = std::getenv("RUSTUP_HOME");
        old_ = old ? std::optional<std::string>(old) : std::nullopt;
        for (const auto& name : toolchains) {
            std::filesystem::create_directories(home_.path() / "toolchains" / name / "bin");
            if (components)
                home_.write("toolchains/" + name + "/lib/rustlib/components", *components);
        }
        ::setenv("RUSTUP_HOME", home_.path().c_str(), 1);
    }

    ~ScopedRustupHome() {
        if (old_)
            ::setenv("RUSTUP_HOME", old_->c_str(), 1);
        else
            ::unsetenv("RUSTUP_HOME");
    }

    ScopedRustupHome(const ScopedRustupHome&) = delete;
    ScopedRustupHome& operator=(const ScopedRustupHome&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const { return home_.path(); }

private:
    zorvel::test::TempDir home_;
    std::optional<std::string> old_;
};

// Sets one variable for one test and puts the old value back.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const std::string& value)
        : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old;
        ::setenv(name, value.c_str(), 1);
    }

    ~ScopedVariable() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

// A Docker daemon for one test: a socket that answers every `/_ping` with 200, named by
// DOCKER_HOST until the test ends.
class ScopedDockerDaemon {
public:
    ScopedDockerDaemon()
        : socket_path_(dir_.path() / "docker.sock")
        , host_("DOCKER_HOST", "unix://" + socket_path_.string()) {
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socket_path_.c_str(), sizeof(address.sun_path) - 1);
        (void)::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        (void)::listen(listener_, 8);
        server_ = std::thread([this] { serve(); });
    }

    ~ScopedDockerDaemon() {
        stop_ = true;
        server_.join();
        ::close(listener_);
    }

    ScopedDockerDaemon(const ScopedDockerDaemon&) = delete;
    ScopedDockerDaemon& operator=(const ScopedDockerDaemon&) = delete;

private:
    void serve() {
        while (!stop_) {
            pollfd p{.fd = listener_, .events = POLLIN, .revents = 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const int client = ::accept(listener_, nullptr, nullptr);
            if (client < 0)
                continue;
            char buffer[256];
            (void)::recv(client, buffer, sizeof buffer, 0);
            const char reply[] = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nOK";
            (void)::send(client, reply, sizeof reply - 1, MSG_NOSIGNAL);
            ::close(client);
        }
    }

    zorvel::test::TempDir dir_;
    std::filesystem::path socket_path_;
    ScopedVariable host_;
    int listener_ = -1;
    std::atomic<bool> stop_{false};
    std::thread server_;
};

} // namespace zorvel::setup::test
