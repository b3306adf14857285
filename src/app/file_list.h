// Lists of input files for runs that a scheduler splits over many processes or machines: names
// read from a list, the folder below the base that each output goes into, and the shard a file
// falls into.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

/// The names of a list: one per line (a line break is LF or CR LF), or with Null one per
/// NUL-terminated entry, as `find -print0` writes them (the last may lack its NUL). Empty
/// entries are dropped; nothing else is changed, so that names with blanks stay whole.
std::vector<std::string> SplitNameList(std::string_view Text, bool Null);

/// Name with its "." segments and repeated separators removed ("./a//b.jpg" becomes "a/b.jpg").
/// False when a ".." segment would lead out of the base.
bool NormalizeRelativeName(const std::string& Name, std::string& Normalized);

/// FNV-1a, 64 bits: offset basis 0xcbf29ce484222325, prime 0x100000001b3, over the bytes.
std::uint64_t Fnv1a64(std::string_view Bytes);

/// Shard Index (0 .. Count - 1) of Count.
struct TShard {
    int Index = 0;
    int Count = 1;
};

/// "K/N" with 0 <= K < N <= 1000000; nothing when the text is not such a pair.
std::optional<TShard> ParseShard(const std::string& Text);

/// The key that decides a file's shard: the place of its output below the output folder
/// without the extension, '/' as the separator ("2024/urlaub/strand" for SubFolder
/// "2024/urlaub" and File ".../strand.jpg"; "strand" without a subfolder). Files whose outputs
/// would share a name ("strand.jpg" and "strand.png") share the key, so that one process decides
/// which of them is written, as one run would.
std::string ShardKey(const std::string& SubFolder, const std::string& File);

/// True when Key falls into Shard: Fnv1a64(Key) mod Count == Index.
bool InShard(const std::string& Key, const TShard& Shard);

}  // namespace kv
