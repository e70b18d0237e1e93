// The side file of snapshot stamps: raw bytes as the file, and stamps made from the input,
// written, then cut or damaged at a place the input picks. What reads back is always a
// prefix of what was written, in path order, and all of it when nothing was touched.
#include "fuzz_targets.hpp"
#include "snapshot/stamps_file.hpp"

#include <zorvel/support/digest.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace larkspan::fuzz {

namespace snapshot = zorvel::snapshot;

int snapshot_stamps_file(const std::uint8_t* data, std::size_t size) {
    static const zorvel::test::TempDir dir;
    const auto file = dir.path() / "snapshot-stamps.bin";
    if (size < 3)
        return 0;
    const std::string_view input(reinterpret_cast<const char*>(data + 3), size - 3);
    std::vector<snapshot::FileStamp> written;
    if (data[0] % 2 == 0) {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << input;
    } else {
        // One stamp per line of the input, the line its path; the writer keeps the
        // increasing ones.
        std::vector<std::string> paths;
        for (std::size_t at = 0; at <= input.size();) {
            const std::size_t end = std::min(input.find('\n', at), input.size());
            paths.emplace_back(input.substr(at, end - at));
            at = end + 1;
        }
        auto writer = snapshot::detail::StampsFileWriter::create(file);
        if (!writer)
            property_broken("the side file cannot be created");
        for (std::size_t i = 0; i < paths.size(); ++i) {
            snapshot::FileStamp stamp{.path = paths[i],
                                      .size = i,
                                      .mtime_ns = static_cast<std::int64_t>(i) * 3,
                                      .ctime_ns = -static_cast<std::int64_t>(i),
                                      .inode = i * 7,
                                      .device = 1,
                                      .sha256 = zorvel::sha256_hex(paths[i]),
                                      .lfs_size =
                                          i % 2 == 0 ? std::optional(i * 11) : std::nullopt};
            if (written.empty() || written.back().path < stamp.path)
                written.push_back(stamp);
            if (!writer->add(stamp))
                property_broken("a stamp cannot be written");
        }
        if (!writer->commit())
            property_broken("the side file cannot be committed");
        // Damage one byte, or cut the file there.
        std::string bytes;
        {
            std::ifstream in(file, std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(in), {});
        }
        if (data[1] != 0 && !bytes.empty()) {
            const std::size_t at =
                (static_cast<std::size_t>(data[1]) << 8 | data[2]) % bytes.size();
            if (data[0] % 4 == 1)
                bytes[at] = static_cast<char>(bytes[at] ^ 0x5A);
            else
                bytes.resize(at);
            std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
        }
    }
    std::vector<snapshot::FileStamp> read;
    snapshot::detail::read_stamps_file(
        file, [&](snapshot::FileStamp&& stamp) { read.push_back(std::move(stamp)); });
    for (std::size_t i = 1; i < read.size(); ++i)
        if (!(read[i - 1].path < read[i].path))
            property_broken("stamps read back out of path order");
    for (const auto& stamp : read)
        if (stamp.sha256.size() != 64)
            property_broken("a digest read back is not 64 hex digits");
    if (data[0] % 2 == 1) {
        if (read.size() > written.size() || !std::equal(read.begin(), read.end(), written.begin()))
            property_broken("what reads back is not a prefix of what was written");
        if (data[1] == 0 && read != written)
            property_broken("an untouched side file does not read back whole");
    }
    return 0;
}

} // namespace larkspan::fuzz
