#include "sqlite_cli.hpp"

#include <array>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zorvel::test {

CliResult sqlite3_cli(const std::filesystem::path& db, const std::string& sql) {
    CliResult result;
    std::array<int, 2> pipe_fds{};
    if (pipe(pipe_fds.data()) != 0)
        return result;
    const pid_t pid = fork();
    if (pid == 0) {
        const int null_fd = open("/dev/null", O_RDONLY);
        dup2(null_fd, STDIN_FILENO);
        dup2(pipe_fds[1], STDOUT_FILENO);
        dup2(pipe_fds[1], STDERR_FILENO);
        close(pipe_fds[0]);
        std::string db_text = db.string();
        std::string sql_text = sql;
        std::vector<char*> argv{const_cast<char*>("sqlite3"),
                                const_cast<char*>("-batch"),
                                db_text.data(),
                                sql_text.data(),
                                nullptr};
        execvp("sqlite3", argv.data());
        _exit(127);
    }
    close(pipe_fds[1]);
    std::array<char, 4096> buffer{};
    for (;;) {
        const ssize_t n = read(pipe_fds[0], buffer.data(), buffer.size());
        if (n <= 0)
            break;
        result.output.append(buffer.data(), static_cast<std::size_t>(n));
    }
    close(pipe_fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

} // namespace zorvel::test
