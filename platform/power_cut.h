// The power-cut simulator behind platform::testing::start_power_log and
// cut_power: platform.cc tells it every change it makes to files and
// directories, and every sync, while a log is on. Nothing here is used
// while no test started a log (one flag is looked at).
#pragma once

#include <cstdint>
#include <string>

namespace platform::power {

// Whether a log is on (the callers below skip their own work otherwise).
bool logging();

// Before `len` bytes are written at the descriptor's position.
void before_write(int fd, const std::string& path, std::size_t len);
// Before the file is cut (or extended) to `length`.
void before_truncate(int fd, const std::string& path, std::int64_t length);
// Before the mode of a file or a directory changes.
void before_mode(const std::string& path);
// After a file was created at path.
void created(const std::string& path);
// Before the file at path is unlinked (its bytes are kept for a lost removal).
void before_remove(const std::string& path);
// Before `from` is renamed to `to` (a file replaced there is kept).
void before_rename(const std::string& from, const std::string& to);
// After a directory was made; before one is removed.
void made_dir(const std::string& path);
void before_remove_dir(const std::string& path);

// Syncs: a file's bytes, and its mode with `mode` (fsync rather than
// fdatasync); a directory's entries and its own mode; everything.
void synced_file(const std::string& path, bool mode);
void synced_dir(const std::string& path);
void synced_all();

}  // namespace platform::power
