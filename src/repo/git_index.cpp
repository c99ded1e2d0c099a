// A reader of git's index file that answers one question: whether some
// entry is one git's status does not look at in the work tree. Only the
// entries' flags are read; paths are stepped over, not decoded.
#include "repo/git_facts.h"

#include <cstdint>

namespace ostrel::git_facts {

namespace {

// An entry: ctime, mtime, dev, ino, mode, uid, gid and size (4 bytes each),
// the object id, 16 bits of flags, in version 3 and later 16 more when
// `kExtended` is set, then the path.
constexpr size_t kStatBytes = 40;
constexpr uint16_t kAssumeValid = 0x8000;
constexpr uint16_t kExtended = 0x4000;
constexpr uint16_t kNameMask = 0x0fff;
constexpr uint16_t kSkipWorktree = 0x4000;  // of the extended flags

uint32_t be32(std::string_view bytes, size_t at) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

uint16_t be16(std::string_view bytes, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(bytes[i])); };
  return static_cast<uint16_t>((byte(at) << 8) | byte(at + 1));
}

// Where the entry whose path starts at `name_at` ends (`entry_at` its
// start), before `end`; none when it does not. Version 4 writes a varint
// (how much of the previous path to drop) and the rest of the path with its
// NUL; earlier versions the whole path, padded with 1 to 8 NULs to a
// multiple of 8 bytes, its length in the flags unless it is 0xfff or more.
std::optional<size_t> entry_end(std::string_view index, uint32_t version, size_t entry_at, size_t name_at,
                                uint16_t flags, size_t end) {
  if (version == 4) {
    while (name_at < end && (static_cast<unsigned char>(index[name_at]) & 0x80) != 0) ++name_at;
    if (++name_at >= end) return std::nullopt;
    const size_t nul = index.find('\0', name_at);
    if (nul == std::string_view::npos || nul >= end) return std::nullopt;
    return nul + 1;
  }
  size_t length = flags & kNameMask;
  if (length == kNameMask) {
    const size_t nul = index.find('\0', name_at);
    if (nul == std::string_view::npos || nul >= end) return std::nullopt;
    length = nul - name_at;
  }
  const size_t size = (name_at - entry_at + length + 8) & ~size_t{7};
  if (size > end - entry_at || index[name_at + length] != '\0') return std::nullopt;
  return entry_at + size;
}

}  // namespace

std::optional<bool> index_has_skipped_entries(std::string_view index, size_t oid_size) {
  constexpr size_t kHeader = 12;
  if (index.size() < kHeader + oid_size || index.substr(0, 4) != "DIRC") return std::nullopt;
  const uint32_t version = be32(index, 4);
  if (version < 2 || version > 4) return std::nullopt;
  const uint32_t count = be32(index, 8);
  const size_t end = index.size() - oid_size;  // the checksum of the whole file follows
  size_t at = kHeader;
  for (uint32_t i = 0; i < count; ++i) {
    size_t name_at = at + kStatBytes + oid_size;
    if (name_at + 2 > end) return std::nullopt;
    const uint16_t flags = be16(index, name_at);
    name_at += 2;
    if ((flags & kAssumeValid) != 0) return true;
    if ((flags & kExtended) != 0) {
      if (version < 3 || name_at + 2 > end) return std::nullopt;
      if ((be16(index, name_at) & kSkipWorktree) != 0) return true;
      name_at += 2;
    }
    const auto next = entry_end(index, version, at, name_at, flags, end);
    if (!next) return std::nullopt;
    at = *next;
  }
  // The extensions, each a signature, a size and its data. A split index
  // ("link") keeps most entries in a shared file this reader does not open.
  while (at < end) {
    if (end - at < 8 || index.substr(at, 4) == "link") return std::nullopt;
    const uint32_t size = be32(index, at + 4);
    if (size > end - at - 8) return std::nullopt;
    at += 8 + size;
  }
  return false;
}

}  // namespace ostrel::git_facts
