// The content test's decoders of compressed streams (gzip, bzip2, xz) and archives (zip,
// tar): every member read within one budget per file, anything past it not checked.
#include "secret_content_detail.hpp"

#include <zorvel/support/secret_text.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>

namespace zorvel::secrets::detail {

namespace {

// Output is decoded one chunk of this size at a time, so the bound is tested before a chunk joins
// the result. Memory for a small input that expands hugely stays near the bound.
constexpr std::size_t k_inflate_chunk = std::size_t{64} << 10;

// Room left in the budget for decoded bytes.
std::size_t room(const DecodeBudget& budget) {
    // The min keeps the unsigned subtraction from wrapping: a budget already at or past the bound
    // gives 0, not a huge number.
    return k_content_decoded_bound - std::min(budget.decoded, k_content_decoded_bound);
}

// zlib's inflate over `in` (gzip with every member when `gzip`, else raw deflate), at most
// `limit` bytes out; true when the stream ended within the input and the bound.
bool inflated(std::string_view in, bool gzip, std::size_t limit, std::string& out) {
    z_stream stream{};
    // In zlib's window argument, 15 is the largest window, adding 16 makes it expect a gzip
    // wrapper, and a negative value means raw deflate, the form zip members hold.
    if (inflateInit2(&stream, gzip ? 15 + 16 : -15) != Z_OK)
        return false;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    stream.avail_in = static_cast<uInt>(std::min<std::size_t>(in.size(), UINT32_MAX));
    std::array<char, k_inflate_chunk> chunk{};
    bool ended = false;
    for (;;) {
        stream.next_out = reinterpret_cast<Bytef*>(chunk.data());
        stream.avail_out = static_cast<uInt>(chunk.size());
        const int status = inflate(&stream, Z_NO_FLUSH);
        const std::size_t got = chunk.size() - stream.avail_out;
        // A chunk that would cross the limit is dropped whole. With a limit of 100,000, a first
        // full chunk of 65,536 is kept, a second full one would make 131,072, and the call returns
        // false with 65,536 bytes in `out`.
        if (out.size() + got > limit)
            break;
        out.append(chunk.data(), got);
        if (status == Z_STREAM_END) {
            // A gzip file may hold several members one after another.
            if (gzip && stream.avail_in > 0 && inflateReset(&stream) == Z_OK)
                continue;
            ended = true;
            break;
        }
        // Reached without a stream end: corrupt data, or input that ran out early. Both leave
        // `ended` false.
        if (status != Z_OK || (got == 0 && stream.avail_in == 0))
            break;
    }
    inflateEnd(&stream);
    return ended;
}

// Decodes streams back to back until the input is used up, with a fresh decoder for each. `limit`
// covers their joined output. Any stream that fails or is cut short makes the result false, with
// what was decoded before it left in `out`. Empty input is true with no output.
bool bunzipped(std::string_view in, std::size_t limit, std::string& out) {
    std::array<char, k_inflate_chunk> chunk{};
    std::size_t used = 0;
    // A bzip2 file may be several streams one after another.
    while (used < in.size()) {
        bz_stream stream{};
        if (BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK)
            return false;
        stream.next_in = const_cast<char*>(in.data() + used);
        stream.avail_in = static_cast<unsigned>(std::min<std::size_t>(in.size() - used, UINT32_MAX));
        bool ended = false;
        for (;;) {
            stream.next_out = chunk.data();
            stream.avail_out = static_cast<unsigned>(chunk.size());
            const int status = BZ2_bzDecompress(&stream);
            const std::size_t got = chunk.size() - stream.avail_out;
            if (out.size() + got > limit)
                break;
            out.append(chunk.data(), got);
            if (status == BZ_STREAM_END) {
                ended = true;
                break;
            }
            // The second test is what ends the loop on truncated input: the bzip2 decoder answers
            // BZ_OK even when it can make no progress, so the status alone would never stop it.
            if (status != BZ_OK || (got == 0 && stream.avail_in == 0))
                break;
        }
        const std::size_t left = stream.avail_in;
        BZ2_bzDecompressEnd(&stream);
        if (!ended)
            return false;
        // The next stream starts where the decoder stopped reading. Of 300 bytes with a first
        // stream of 120, 180 are left over, so `used` becomes 120.
        used = in.size() - left;
    }
    return true;
}

bool unxzed(std::string_view in, std::size_t limit, std::string& out) {
    lzma_stream stream = LZMA_STREAM_INIT;
    // The decoder's memory is bounded as the output is.
    if (lzma_stream_decoder(&stream, std::uint64_t{256} << 20, LZMA_CONCATENATED) != LZMA_OK)
        return false;
    stream.next_in = reinterpret_cast<const std::uint8_t*>(in.data());
    stream.avail_in = in.size();
    std::array<std::uint8_t, k_inflate_chunk> chunk{};
    bool ended = false;
    for (;;) {
        stream.next_out = chunk.data();
        stream.avail_out = chunk.size();
        // With LZMA_CONCATENATED the decoder cannot know that no further stream follows, and
        // reports the end once it is told LZMA_FINISH. Passing LZMA_RUN throughout would make a
        // complete file look cut short.
        const lzma_ret status = lzma_code(&stream, stream.avail_in == 0 ? LZMA_FINISH : LZMA_RUN);
        const std::size_t got = chunk.size() - stream.avail_out;
        if (out.size() + got > limit)
            break;
        out.append(reinterpret_cast<const char*>(chunk.data()), got);
        if (status == LZMA_STREAM_END) {
            ended = true;
            break;
        }
        if (status != LZMA_OK)
            break;
    }
    lzma_end(&stream);
    return ended;
}

// Reads two bytes, low byte first: 0x34 0x12 gives 0x1234. There is no bounds check here, so
// callers first make sure that the whole record lies within `bytes`.
std::uint32_t le16(std::string_view bytes, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at]))
           | (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8);
}

std::uint32_t le32(std::string_view bytes, std::size_t at) {
    return le16(bytes, at) | (le16(bytes, at + 2) << 16);
}

// What the members found so far add up to: a finding ends the walk, a member not checked
// is remembered.
struct Members {
    bool not_checked = false;

    // True when the walk is decided by `found`.
    bool take(ContentSecret found, ContentSecret& out) {
        // An unchecked member does not stop the walk, since a later one may still hold a finding,
        // and a finding outranks it. `out` is written just when the walk is decided.
        if (found == ContentSecret::not_checked) {
            not_checked = true;
            return false;
        }
        if (found == ContentSecret::none)
            return false;
        out = found;
        return true;
    }

    [[nodiscard]] ContentSecret result() const {
        return not_checked ? ContentSecret::not_checked : ContentSecret::none;
    }
};

// One member: its name first (a `.env` inside an archive is one), then its content.
ContentSecret judge_member(std::string_view name,
                           std::string_view content,
                           int depth,
                           DecodeBudget& budget,
                           const CredentialName& credential_name) {
    // The count lives in the budget that is also handed on to `judge_bytes`, and is not reset per
    // archive. Past the bound not even the name is looked at.
    if (++budget.members > k_member_bound)
        return ContentSecret::not_checked;
    // Archives made from the current directory store `./.env`. Stripping the prefix lets the name
    // test see `.env`.
    while (name.starts_with("./"))
        name.remove_prefix(2);
    // The callback may be unset, and unreadable names or pax headers come with an empty name. In
    // both cases the content alone decides.
    if (credential_name && !name.empty() && credential_name(name))
        return ContentSecret::credential_member;
    return judge_bytes(content, depth + 1, budget, credential_name);
}

// Finds the end record, then walks the central directory it points to, using local headers just to
// locate data. A broken directory stops the walk as not checked, while a single unreadable member
// is noted and passed over.
ContentSecret judge_zip(std::string_view bytes, int depth, DecodeBudget& budget, const CredentialName& names) {
    // The end of the central directory: 22 bytes and a comment of at most 65,535.
    const std::size_t floor = bytes.size() > 22 + 65535 ? bytes.size() - 22 - 65535 : 0;
    std::size_t end = std::string_view::npos;
    // Searches backwards, so the record nearest the end wins. The start is one too high because
    // the condition decrements before the body runs: 100 bytes start at 79 and test 78 first, the
    // last place 22 bytes fit. Under 22 bytes the body never runs.
    for (std::size_t at = bytes.size() >= 22 ? bytes.size() - 22 + 1 : 0; at-- > floor;) {
        if (bytes.compare(at, 4, "PK\x05\x06") == 0) {
            end = at;
            break;
        }
    }
    if (end == std::string_view::npos)
        return ContentSecret::not_checked;
    const std::size_t entries = le16(bytes, end + 10);
    std::size_t at = le32(bytes, end + 16);
    Members members;
    ContentSecret out = ContentSecret::none;
    for (std::size_t k = 0; k < entries; ++k) {
        // The fixed part of a directory entry is 46 bytes, and must be present before its fields
        // are read. This also stops a directory offset that points beyond the file.
        if (at + 46 > bytes.size() || bytes.compare(at, 4, "PK\x01\x02") != 0)
            return ContentSecret::not_checked;
        const auto flags = le16(bytes, at + 8);
        const auto method = le16(bytes, at + 10);
        const std::size_t packed = le32(bytes, at + 20);
        const std::size_t size = le32(bytes, at + 24);
        const std::size_t name_size = le16(bytes, at + 28);
        const std::size_t extra_size = le16(bytes, at + 30);
        const std::size_t comment_size = le16(bytes, at + 32);
        const std::size_t local = le32(bytes, at + 42);
        if (at + 46 + name_size > bytes.size())
            return ContentSecret::not_checked;
        const std::string_view name = bytes.substr(at + 46, name_size);
        // Moves on before any `continue` below, so a skipped member still leads to the next entry.
        at += 46 + name_size + extra_size + comment_size;
        if (name.ends_with('/'))
            continue;
        if (local + 30 > bytes.size() || bytes.compare(local, 4, "PK\x03\x04") != 0) {
            members.not_checked = true;
            continue;
        }
        // The name and extra lengths come from the local header, since its extra field may differ
        // in length from the directory's copy. With `local` 0, a name of 5 and an extra of 28, the
        // data starts at 63.
        const std::size_t data = local + 30 + le16(bytes, local + 26) + le16(bytes, local + 28);
        // Encrypted, of a method not read here, or a ZIP64 size: not checked, but its name is.
        const bool readable = (flags & 1U) == 0 && (method == 0 || method == 8)
                              && packed != 0xFFFFFFFF && size != 0xFFFFFFFF
                              && data + packed <= bytes.size();
        if (!readable) {
            if (members.take(judge_member(name, {}, depth, budget, names), out))
                return out;
            // Set by hand because judging the name with empty content may give `none`, which would
            // let the archive pass as fully read.
            members.not_checked = true;
            continue;
        }
        const std::string_view stored = bytes.substr(data, packed);
        if (method == 0) {
            // Stored bytes are judged in place as a view, so they take nothing from the decoded
            // budget here.
            if (members.take(judge_member(name, stored, depth, budget, names), out))
                return out;
            continue;
        }
        std::string content;
        // The declared size also caps the output: a member declared as 1,000 bytes that inflates
        // to 1,500 is refused. One that comes out shorter fails the size comparison below.
        const std::size_t limit = std::min(size, room(budget));
        if (!inflated(stored, false, limit, content) || content.size() != size) {
            if (members.take(judge_member(name, {}, depth, budget, names), out))
                return out;
            members.not_checked = true;
            continue;
        }
        // Charged before the content is judged, so that anything decoded from inside this member
        // sees the smaller room.
        budget.decoded += content.size();
        if (members.take(judge_member(name, content, depth, budget, names), out))
            return out;
    }
    return members.result();
}

// A tar header's number: octal digits, or base-256 when its first byte's high bit is set.
std::optional<std::uint64_t> tar_number(std::string_view field) {
    if (!field.empty() && (static_cast<unsigned char>(field[0]) & 0x80U) != 0) {
        std::uint64_t value = 0;
        for (std::size_t k = 1; k < field.size(); ++k) {
            // Stops before the shift would push set bits out of 64; such a number is no number at
            // all to the caller.
            if (value > (UINT64_MAX >> 8))
                return std::nullopt;
            value = (value << 8) | static_cast<unsigned char>(field[k]);
        }
        return value;
    }
    std::uint64_t value = 0;
    bool any = false;
    for (const char c : field) {
        if (c == ' ' && !any)
            continue;
        // The first character that is no octal digit, usually a NUL or space, ends the number.
        // "0000644" gives 6*64 + 4*8 + 4 = 420. A field with no digits gives nullopt, not 0. The
        // fields passed here are at most 12 characters, 36 bits, so this cannot overflow.
        if (c < '0' || c > '7')
            break;
        any = true;
        value = value * 8 + static_cast<std::uint64_t>(c - '0');
    }
    return any ? std::optional<std::uint64_t>(value) : std::nullopt;
}

bool tar_checksum_holds(std::string_view header) {
    // The checksum is defined with its own eight bytes, 148 to 155, taken as spaces, so the sum
    // below counts them so, whatever they hold. `header` must be a full 512 bytes.
    const auto stored = tar_number(header.substr(148, 8));
    std::uint64_t sum = 0;
    for (std::size_t k = 0; k < 512; ++k)
        sum += k >= 148 && k < 156 ? ' ' : static_cast<unsigned char>(header[k]);
    return stored && *stored == sum;
}

std::string_view c_string(std::string_view field) {
    // A field filled to its end has no NUL; `find` then gives npos and the min keeps the whole
    // field.
    return field.substr(0, std::min(field.find('\0'), field.size()));
}

// Walks header blocks of 512 bytes, each followed by its padded content. There is no index to fall
// back on, so a bad checksum or size ends the walk as not checked: the next header could not be
// located.
ContentSecret judge_tar(std::string_view bytes, int depth, DecodeBudget& budget, const CredentialName& names) {
    Members members;
    ContentSecret out = ContentSecret::none;
    std::string long_name;
    for (std::size_t at = 0; at + 512 <= bytes.size();) {
        const std::string_view header = bytes.substr(at, 512);
        // An all-zero block marks the end of the archive. It is tested before the checksum, which
        // such a block would fail.
        if (std::all_of(header.begin(), header.end(), [](char c) { return c == '\0'; }))
            return members.result();
        if (!tar_checksum_holds(header))
            return ContentSecret::not_checked;
        const auto size = tar_number(header.substr(124, 12));
        // The loop condition guarantees `at + 512` is within the input, so the subtraction cannot
        // wrap.
        if (!size || *size > bytes.size() - at - 512)
            return ContentSecret::not_checked;
        const std::string_view content = bytes.substr(at + 512, *size);
        // Content is padded to whole blocks: a size of 700 takes 1,024 bytes, so `at` moves by
        // 1,536. Missing padding after the last member puts `at` past the end, which ends the
        // loop.
        at += 512 + ((*size + 511) / 512) * 512;
        const char type = header[156];
        std::string name;
        // A name carried over from an earlier header replaces this header's own, then is cleared
        // so it cannot stick to later members.
        if (!long_name.empty()) {
            name = std::move(long_name);
            long_name.clear();
        } else {
            // The prefix field has this meaning just in headers with the `ustar` mark. Prefix
            // `a/b` and name `.env` give `a/b/.env`.
            const auto prefix = c_string(header.substr(345, 155));
            name = prefix.empty() || header.compare(257, 5, "ustar") != 0
                       ? std::string(c_string(header.substr(0, 100)))
                       : std::string(prefix) + "/" + std::string(c_string(header.substr(0, 100)));
        }
        // The content of this entry is the next member's long name, so it is kept and not judged
        // as a file.
        if (type == 'L') {
            long_name = std::string(c_string(content));
            continue;
        }
        if (type == 'x') {
            // A pax header's `path=` names the next member; the rest is judged as text.
            const auto path = content.find(" path=");
            // The leading space, which ends a record's length, keeps `linkpath=` from matching. In
            // "17 path=dir/.env" and a newline, the match is at 2 and the newline at 16, so 8
            // characters from 8 on are taken: `dir/.env`.
            if (path != std::string_view::npos) {
                const auto line_end = content.find('\n', path);
                long_name = std::string(content.substr(path + 6, line_end == std::string_view::npos ? std::string_view::npos : line_end - path - 6));
            }
        }
        if (type != '0' && type != '\0' && type != '7' && type != 'x' && type != 'g')
            continue;
        // Pax headers pass an empty name, because the name in such a header is not that of a
        // stored file. They still count towards the member bound.
        if (members.take(judge_member(type == 'x' || type == 'g' ? std::string_view() : std::string_view(name),
                                      content,
                                      depth,
                                      budget,
                                      names),
                         out))
            return out;
    }
    // An archive that ends without its end blocks was cut short.
    return bytes.size() % 512 == 0 && members.not_checked == false ? ContentSecret::none
                                                                   : ContentSecret::not_checked;
}

} // namespace

// True when the stream was decoded to its end within the room left. On false `out` may still hold
// the part decoded so far. Any kind other than gzip and bzip2 is read as xz.
bool decompressed(ContentKind kind, std::string_view in, DecodeBudget& budget, std::string& out) {
    const std::size_t limit = room(budget);
    const bool whole = kind == ContentKind::gzip    ? inflated(in, true, limit, out)
                       : kind == ContentKind::bzip2 ? bunzipped(in, limit, out)
                                                    : unxzed(in, limit, out);
    // Charged for partial output too, since those bytes were decoded and stay in `out`.
    budget.decoded += out.size();
    return whole;
}

// Any kind other than zip is walked as tar, so the caller must have settled the kind beforehand.
ContentSecret judge_archive(ContentKind kind,
                            std::string_view bytes,
                            int depth,
                            DecodeBudget& budget,
                            const CredentialName& credential_name) {
    return kind == ContentKind::zip ? judge_zip(bytes, depth, budget, credential_name)
                                    : judge_tar(bytes, depth, budget, credential_name);
}

} // namespace zorvel::secrets::detail
