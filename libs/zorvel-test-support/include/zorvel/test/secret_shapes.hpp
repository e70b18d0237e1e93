// The shared table of secret-looking and plain text shapes (tests/data/secret_shapes.json),
// read by every test of a secret screen so that all of them are held to the same cases.
#pragma once

#include <zorvel/support/files.hpp>
#include <zorvel/support/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <ostream>
#include <string>
#include <vector>

namespace zorvel::test {

struct SecretShape {
    std::string name;
    std::string text;
    bool secret = false;
};

inline std::ostream& operator<<(std::ostream& out, const SecretShape& shape) {
    return out << shape.name;
}

// The whole file; a missing or broken table stops the test binary at once.
inline json::Json secret_shapes_document(const std::filesystem::path& data_dir) {
    const auto text = files::read_file(data_dir / "secret_shapes.json");
    auto parsed = json::parse(text ? *text : std::string());
    if (!text || !parsed) {
        std::cerr << "cannot read secret_shapes.json\n";
        std::abort();
    }
    return std::move(*parsed);
}

inline std::vector<SecretShape> secret_shapes(const std::filesystem::path& data_dir) {
    const json::Json document = secret_shapes_document(data_dir);
    std::vector<SecretShape> out;
    for (const auto& item : document.at("cases"))
        out.push_back({.name = item.at("name").get<std::string>(),
                       .text = item.at("text").get<std::string>(),
                       .secret = item.at("secret").get<bool>()});
    return out;
}

} // namespace zorvel::test
