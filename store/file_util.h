// File system helpers over the platform layer: directory trees, directory
// creation, retrying opens with share modes (the only locking between the
// processes of the system) and the backup copy taken by every update open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "store/codes.h"
#include "store/retry_policy.h"

namespace tlv {

// The error number: why the last failing call of this file failed. Callers
// translate it into their own codes; it is set by every failure of the calls
// documented below (None when the failure is of another kind) and left as it
// was by a success.
enum class FileErr {
  None = 0,
  NotFound,  // the file or a directory of its path is missing
  Busy,      // access denied, or the file stayed held by another handle
  Exists,    // the target exists
  NotAFile,  // a directory stands where the file should be
};

FileErr file_last_error();
void file_set_last_error(FileErr e);
// The meaning of a platform error as an error number.
FileErr file_err_of(platform::Err e);

// What an update open asks for besides sharing reading.
enum class FileAccess { Read, ReadWrite };

// Size in bytes, 0 for a directory, -1 when the path does not exist or cannot
// be examined. A result >= 0 proves that the path exists.
std::int64_t file_size(const std::string& path);

// One directory: 0 or kFileFailed.
[[nodiscard]] int file_mkdir(const std::string& path);
// Creates the directory part of a file's path with every missing parent:
// 0, or kFileFailed (also when the directory already exists or the part is empty).
[[nodiscard]] int file_make_dirs(const std::string& path);
// Creates a new empty file and closes it, reserving the name: 0, or kFileFailed
// (Exists when the file exists, NotFound when its directory is missing).
int file_create_exclusive(const std::string& path);

// 1 when copied, 0 on failure (NotFound, Busy or Exists).
[[nodiscard]] int file_copy(const std::string& source, const std::string& target, bool fail_if_exists);
// Copies, creating the target's missing directories: 0 when copied or when the
// source does not exist, kFileFailed otherwise.
[[nodiscard]] int file_copy_mkdir(const std::string& source, const std::string& target, bool fail_if_exists);
// One atomic rename that replaces an existing target: 0 or kFileFailed.
[[nodiscard]] int file_rename_over(const std::string& from, const std::string& to);

// Asked for each entry of the top directory of file_remove_tree (is_dir false
// for a file); false keeps the entry. A link (is_symlink) is removed itself,
// whatever it leads to.
using RemoveFilter = std::function<bool(const platform::DirEntry& entry)>;
// Asked for each source entry of file_copy_tree (at every level) with the
// source and target directories; false skips the entry.
using CopyFilter = std::function<bool(const std::string& source_dir, const std::string& target_dir,
                                      const platform::DirEntry& entry)>;

// Removes a directory with everything in it (or a plain file): 0 or kFileFailed.
// A missing path is no error. With a filter, only the entries it selects go
// (each sub-directory whole) and a directory left holding entries is no error.
// Symbolic links are removed themselves, never followed.
[[nodiscard]] int file_remove_tree(const std::string& path, const RemoveFilter& filter = {});
// Removes the entries of a directory whose names match prefix*.extension
// (either part may be empty, not both), matched as the original platform's
// directory listing does (ASCII case ignored). 0; 0 also when the directory is
// missing; kFileFailed when nothing matches or a removal fails.
[[nodiscard]] int file_remove_matching(const std::string& dir, std::string_view prefix, std::string_view extension);
// Mirrors a source tree into a target: every file is copied, target entries
// missing in the source are removed unless keep is set. A directory is created
// only when a file is copied into it. Links in the source are skipped, links
// in the target replaced. 0 or kFileFailed.
[[nodiscard]] int file_copy_tree(const std::string& source, const std::string& target, const CopyFilter& filter = {},
                   bool keep = false);

// Opens read-only sharing reading (and writing with share_write), trying by
// the policy while the file is held: 0, or kFileFailed (NotFound at once for
// a missing file, Busy when the tries ran out).
int file_open_read_retry(const std::string& path, const RetryPolicy& retry, bool share_write, platform::File& out);
// Opens for update sharing nothing, creating the file and its missing
// directories, trying while the file is held and sleeping after every failed
// try: 0, or kFileFailed (Busy when the tries ran out).
int file_open_exclusive_retry(const std::string& path, const RetryPolicy& retry, platform::File& out);
// As file_open_exclusive_retry but sharing reading, with the caller's access;
// a held file fails at once with Busy.
int file_open_shared_read(const std::string& path, int tries, FileAccess access, platform::File& out);
// Opens a data file for update (shared: as file_open_shared_read, else as
// file_open_exclusive_retry) and copies its whole content to a new backup
// file, which is closed again. 0 with `out` holding the data file at offset 0,
// or kFileFailed with no backup left and the data file closed.
int file_open_with_backup(const std::string& path, const std::string& backup_path, const RetryPolicy& retry,
                          bool shared, FileAccess access, platform::File& out);

// 0 when every byte was written, kFileFailed otherwise.
[[nodiscard]] int file_write_all(platform::File& file, const void* data, std::size_t len);
// Bytes read, 0 at the end of the file, -1 on error.
long file_read(platform::File& file, void* buf, std::size_t len);

// How a copy between two open files ended.
enum class FileCopy { Done, ReadFailed, WriteFailed };
// Copies from's bytes from its position to its end onto to's position, in
// pieces of buf's size (buf must not be empty); copied (when given) gets the
// number of bytes written, and crc (when given) is continued over them
// (store/checksum.h). A read error is an error, never the end.
FileCopy file_copy_rest(platform::File& from, platform::File& to, std::vector<char>& buf,
                        std::int64_t* copied = nullptr, std::uint32_t* crc = nullptr);
// Where a copy reports, each when given: the bytes written, and the crc
// continued over them.
struct CopyReport {
  std::int64_t* copied = nullptr;
  std::uint32_t* crc = nullptr;
};
// The same for at most `limit` bytes (a negative limit: to the end).
FileCopy file_copy_some(platform::File& from, platform::File& to, std::vector<char>& buf, std::int64_t limit,
                        CopyReport report = {});

}  // namespace tlv
