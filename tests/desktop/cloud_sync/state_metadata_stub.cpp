// A stand-in for what the daemon leaves in a workspace's state database, for the real-window
// test: writes each KEY=VALUE given into the metadata table, as this machine's state (the
// test's session shares one state folder, so the desktop vouches for it).
// Usage: state_metadata_stub ROOT KEY=VALUE...
#include <zorvel/state/local_state.hpp>

#include <iostream>
#include <string>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: state_metadata_stub ROOT KEY=VALUE...\n";
        return 2;
    }
    auto state = zorvel::state::LocalState::open(argv[1]);
    if (!state) {
        std::cerr << state.error().message() << "\n";
        return 1;
    }
    for (int i = 2; i < argc; ++i) {
        const std::string pair = argv[i];
        const auto equals = pair.find('=');
        if (equals == std::string::npos)
            return 2;
        const auto quoted = [](std::string text) {
            std::string out = "'";
            for (char c : text)
                out += c == '\'' ? std::string("''") : std::string(1, c);
            return out + "'";
        };
        if (!state->db().exec("INSERT OR REPLACE INTO metadata(key, value) VALUES ("
                              + quoted(pair.substr(0, equals)) + ", "
                              + quoted(pair.substr(equals + 1)) + ")")) {
            std::cerr << "could not write " << pair.substr(0, equals) << "\n";
            return 1;
        }
    }
    return 0;
}
