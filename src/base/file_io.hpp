// The program's one way to read and write files: regular files only, opened
// without blocking and without following a link where one could be planted,
// reads capped, and every replacement atomic (a temporary name of the
// writer's own, created exclusively beside the target, written whole, given
// its mode, flushed, then renamed over it). Descriptors are always owned by UniqueFd.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/result.hpp"

namespace perivo {

// The whole file, when it is a regular file of at most `max_bytes`. Opened
// non-blocking, so a FIFO at the path can never hang the caller; links are
// followed only when `follow_links` is set. Fails Missing, NotRegular,
// TooLarge or System, with the system's error number where it reported one.
Result<std::string, Error> read_file(const std::filesystem::path& path, std::size_t max_bytes,
                                     bool follow_links = true);

// Writes every byte to `fd`, going on after interruptions and short writes.
// 0, or the errno of the failing write.
int write_all(int fd, std::string_view bytes);

// Replaces `path` with `bytes` (mode `mode`) through a temporary file in the
// same folder whose name starts with `temp_prefix` (see create_temp_file), so
// two writers, in this process or another, never share one. Nothing is ever
// written through a link, neither at the temporary name nor at `path` (a
// link there is replaced by the file). On failure the temporary file is
// removed and `path` is as it was.
Result<std::monostate, Error> replace_file(const std::filesystem::path& path, std::string_view bytes, unsigned mode,
                                           std::string_view temp_prefix);

// Creates a new file in `folder` named `prefix`, a dot, this process's id, a
// dot and random hex digits, with `bytes` and `mode`, written whole and
// flushed; a name already taken is never reused or followed, another is drawn
// instead. Gives the path created; on failure nothing is left.
Result<std::filesystem::path, Error> create_temp_file(const std::filesystem::path& folder, std::string_view prefix,
                                                      std::string_view bytes, unsigned mode);

// Creates `path` anew with `bytes` and `mode`: fails when anything, a link
// included, is already there. Written whole and flushed before it reports
// success; on failure nothing is left at `path`.
Result<std::monostate, Error> create_file_exclusive(const std::filesystem::path& path, std::string_view bytes,
                                                    unsigned mode);

// Gives the file at `from` the name `to` in the same file system, never
// replacing anything already at `to` (EEXIST then), and flushes the folder
// so the new name lasts. A link at `from` is moved as the link itself.
Result<std::monostate, Error> rename_exclusive(const std::filesystem::path& from, const std::filesystem::path& to);

// $HOME when it is an absolute path in valid UTF-8 text. Otherwise there is
// no home folder, never a relative stand-in, and the error says why in the
// UI language (HOME unset, empty, not UTF-8, or relative).
Result<std::filesystem::path, Error> home_dir();

// "$HOME/<relative>", or why there is no home folder.
Result<std::filesystem::path, Error> home_join(const std::filesystem::path& relative);

}  // namespace perivo
