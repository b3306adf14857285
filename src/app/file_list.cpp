/*
 * Turns the text of a list into file names, cleans a relative subfolder name, and decides which
 * process of a split run takes a file. ShardKey builds a file's key from its subfolder and its
 * name without extension, Fnv1a64 hashes the key's bytes, and InShard keeps the file when the hash
 * modulo the shard count equals the shard index. ParseShard reads the "K/N" pair that gives the
 * index and count.
 */
#include "file_list.h"

#include <charconv>

#include "app/output_naming.h"

namespace kv {

std::vector<std::string> SplitNameList(std::string_view Text, bool Null) {
    std::vector<std::string> names;
    const char end = Null ? '\0' : '\n';
    std::size_t from = 0;
    while (from < Text.size()) {
        std::size_t to = Text.find(end, from);
        if (to == std::string_view::npos) to = Text.size();
        std::string_view name = Text.substr(from, to - from);
        // Only in line mode is a trailing CR dropped, so "a.jpg\r\nb.jpg" gives "a.jpg" and
        // "b.jpg"; with Null a CR stays part of the name.
        if (!Null && !name.empty() && name.back() == '\r') name.remove_suffix(1);
        if (!name.empty()) names.emplace_back(name);
        from = to + 1;
    }
    return names;
}

bool NormalizeRelativeName(const std::string& Name, std::string& Normalized) {
    Normalized.clear();
    std::size_t from = 0;
    // The `<=` also handles the segment after the last separator; "./a//b.jpg" gives ".", "a", "",
    // "b.jpg", which become "a/b.jpg".
    while (from <= Name.size()) {
#ifdef _WIN32
        std::size_t to = Name.find_first_of("/\\", from);
#else
        // A backslash is a character of a POSIX name, not a separator.
        std::size_t to = Name.find('/', from);
#endif
        if (to == std::string::npos) to = Name.size();
        const std::string segment = Name.substr(from, to - from);
        // Any ".." is refused, even one such as "a/../b" that would stay inside the base.
        if (segment == "..") return false;
        if (!segment.empty() && segment != ".") {
            if (!Normalized.empty()) Normalized += '/';
            Normalized += segment;
        }
        from = to + 1;
    }
    return true;
}

std::uint64_t Fnv1a64(std::string_view Bytes) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (const char c : Bytes) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ull;
    }
    return h;
}

std::optional<TShard> ParseShard(const std::string& Text) {
    const std::size_t slash = Text.find('/');
    if (slash == std::string::npos) return std::nullopt;
    auto number = [](std::string_view s) -> std::optional<int> {
        int v = 0;
        // Seven digits at most keep from_chars within int; a leading '-' still parses and is
        // refused below.
        if (s.empty() || s.size() > 7) return std::nullopt;
        const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), v);
        // Trailing characters are refused, so "3x/4" is no shard.
        if (error != std::errc() || end != s.data() + s.size()) return std::nullopt;
        return v;
    };
    const std::string_view text = Text;
    const std::optional<int> index = number(text.substr(0, slash));
    const std::optional<int> count = number(text.substr(slash + 1));
    // "2/5" gives index 2 of 5; "5/5" and "0/0" are refused.
    if (!index || !count || *count < 1 || *count > 1000000 || *index < 0 || *index >= *count)
        return std::nullopt;
    return TShard{*index, *count};
}

std::string ShardKey(const std::string& SubFolder, const std::string& File) {
    std::string name = ExtractFileName(File);
    const std::size_t dot = name.find_last_of('.');
    // "strand.jpg" gives "strand"; a name without a dot stays whole, and ".hidden" becomes empty.
    if (dot != std::string::npos) name.resize(dot);  // as the output's name loses it
    if (SubFolder.empty()) return name;
    std::string key = SubFolder;
#ifdef _WIN32
    // Backslashes become '/', so one file gets the same key on Windows and POSIX.
    for (char& c : key)
        if (c == '\\') c = '/';
#endif
    return key + '/' + name;
}

bool InShard(const std::string& Key, const TShard& Shard) {
    // With Count 1, every key falls into shard 0.
    return Fnv1a64(Key) % static_cast<std::uint64_t>(Shard.Count) ==
           static_cast<std::uint64_t>(Shard.Index);
}

}  // namespace kv
