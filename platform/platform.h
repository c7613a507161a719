// The only code that calls the operating system. Windows file semantics
// (share modes, holders that block removal) are emulated here so that the
// layers above are written as if they ran on the original platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct stat;

namespace platform {

// Errors by meaning, never by the numeric errno of any platform.
enum class Err {
  None = 0,
  NotFound,      // the file does not exist (its directory does)
  PathNotFound,  // a directory on the way is missing
  Busy,          // another handle holds the file in a conflicting share mode
  Denied,        // permission denied (never retried: waiting does not grant it)
  Exists,        // the target exists
  NotAFile,      // a directory stands where a file is wanted
  Other,         // anything else (an I/O error, an injected fault)
  TimedOut,      // a socket wait ran past its deadline
  IsLink,        // the path's last component is a symbolic link, which no open follows
};

const char* err_name(Err e);

// The system's error number of this thread's last failed platform call (an
// injected fault gives the usual number of its kind), 0 while none failed.
// For logs that carry it; the code decides by Err alone.
int last_error_number();

// The four kinds of open; whether a new open may coexist with a holder is the
// Windows rule, per handle, also within one process:
//   holder \ new   R     Rw    U     Us
//   R              ok    ok    busy  busy
//   Rw             ok    ok    busy  ok
//   U              busy  busy  busy  busy
//   Us             busy  ok    busy  busy
enum class Share {
  R,   // read, sharing read
  Rw,  // read, sharing read and write
  U,   // read and write, sharing nothing
  Us,  // read and write, sharing read
};

// Files the program creates get 0660 and directories 0770 less the umask:
// the server's group reads them (the portal program, run as the same account
// or in its group), other accounts never do; sessions and passwords lie in
// them. No open follows a symbolic link at the path's last component
// (IsLink): a link planted as a data file is neither read nor written.
enum class Disposition {
  OpenExisting,  // NotFound / PathNotFound when missing
  OpenAlways,    // create when missing (mode 0660 less the umask); PathNotFound when its
                 // directory is missing
  CreateNew,     // O_CREAT|O_EXCL, mode 0600; Exists when present (backups,
                 // temporary files: nobody else reads them)
  CreateNewPublic, // CreateNew, but mode 0660 less the umask (a file other programs read)
  CreatePending, // CreateNewPublic, and the new file carries the pending mark
  OpenIfThere,   // OpenExisting, but a missing file is NotFound without a look
                 // at its directory (for callers to whom both mean missing)
};

// The pending mark: a flag a file or directory carries beside its bytes and
// its access rights (the sticky bit, which gives a regular file no meaning
// and changes nothing for processes of one user). A store creates files and
// directories marked and clears the mark when it commits them, before it lets
// go of them: a marked file that nobody holds is the unfinished creation of a
// process that died. The mark a file had when it was opened is
// File::pending; it is read once the file is held, so it is the holder's last
// word.

// An open file. Move-only; closes in its destructor, which drops its share
// locks. R and Rw handles are read-only: writing or truncating them is Denied.
class File {
 public:
  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  bool is_open() const { return fd_ >= 0; }
  Share share() const { return share_; }
  // The file carried the pending mark when it was opened (and it has not
  // been cleared through this handle since).
  bool pending() const { return (mode_ & kPendingBit) != 0; }
  const std::string& path() const { return path_; }
  // The file system that holds the file (its device, as the open found it).
  std::uint64_t device() const { return dev_; }

  // Bytes read (0 at the end of the file), or -1 on error.
  long read(void* buf, std::size_t len);
  // Writes every byte or fails.
  [[nodiscard]] Err write_all(const void* data, std::size_t len);
  Err seek(std::int64_t offset);          // absolute position
  std::int64_t tell() const;              // -1 on error
  std::int64_t size() const;              // -1 on error
  [[nodiscard]] Err truncate(std::int64_t length);      // cut (or extend) at length; position unchanged
  // Makes the file's bytes durable (fdatasync), and its mode too once the
  // pending mark was cleared through this handle (then fsync). Counts as Sync.
  // Also Err::Other while writes are held: they would not be on the disk.
  [[nodiscard]] Err sync();
  // Drops any held writes.
  void close();

  // Held writes. While held, write_all and truncate change no byte of the
  // file: the handle keeps them in memory, and read, seek, tell and size
  // answer as if they had been made. flush_held makes them, then the hold
  // ends. Err::Other when the handle is not open for update (U or Us).
  // Also Err::Other while already holding. A store flushes (or drops) the
  // held writes before it lowers the handle to reading or removes its file:
  // lower_to_reading and remove_held leave a hold as it is.
  [[nodiscard]] Err hold_writes();
  bool holding_writes() const;
  // What the held writes change of the file as it was when the hold began:
  // old_size, the file's size then; from, the lowest offset below old_size
  // whose byte is overwritten or cut away (old_size when the writes only
  // append or change nothing); new_size, the size the held writes leave;
  // changed: any write or truncation was held. Not holding: the size as
  // all three sizes, changed false.
  struct HeldChange { std::int64_t old_size = 0; std::int64_t from = 0; std::int64_t new_size = 0; bool changed = false; };
  HeldChange held_change() const;
  // Reads the file's own bytes at offset (what the disk holds, held writes
  // not applied): bytes read, 0 at its end, -1 on error. Counts as Read.
  // The position stays; also for a handle that holds nothing.
  long read_unheld(std::int64_t offset, void* buf, std::size_t len);
  // Makes the held writes on the file: each held extent written at its
  // offset in order of offsets, then the file cut (or extended) to
  // new_size when that differs from what the writes leave; the hold ends
  // (also on failure: the first failure is the answer and the file may be
  // partly written; the caller puts it back from its journal). Bytes of the
  // old file that a held truncation cut away and no held write covers again
  // read as zeros after it: for those the file is first cut at the lowest
  // held truncation. The position is the held one after it. Err::None
  // when nothing is held.
  [[nodiscard]] Err flush_held();
  // Forgets the held writes without making them; the hold ends, and the
  // position is the one the hold began at.
  void drop_held();

 private:
  struct Held;
  friend Err open_file(const std::string&, Share, Disposition, File&);
  friend Err read_file(const std::string&, std::string&);
  friend Err write_file(const std::string&, std::string_view);
  friend Err remove_held(File&);
  friend Err still_at_path(const File&);
  friend Err clear_pending(File&);
  friend Err lower_to_reading(File&);
  // Whether the size read last still holds (no other handle may write).
  bool size_settled() const;
  // Whether `st` (of a path) is this handle's file.
  bool names(const struct ::stat& st) const;
  static constexpr unsigned kPendingBit = 01000;
  // Beside the mode bits: the mode changed through this handle since its last sync.
  static constexpr unsigned kModeChangedBit = 1u << 20;
  int fd_ = -1;
  Share share_ = Share::R;
  unsigned mode_ = 0;  // the file's mode bits when it was opened
  // What the open's fstat told: the file a descriptor names never changes,
  // and its size changes only through this handle while no other handle
  // may write (-1: not known, ask the file).
  std::uint64_t dev_ = 0;
  std::uint64_t ino_ = 0;
  mutable std::int64_t size_ = -1;
  std::string path_;
  // Defined where Held is, so that code that only names File compiles.
  struct FreeHeld {
    void operator()(Held* held) const;
  };
  std::unique_ptr<Held, FreeHeld> held_;  // while writes are held
};

// Opens path with the share mode and disposition. On failure `out` stays closed.
Err open_file(const std::string& path, Share share, Disposition disp, File& out);
// Lowers the hold of a handle opened for update (U or Us) to Rw without ever
// letting go: other handles may read the file from then on, and this one only
// reads, while probe_held still finds it held. Not counted.
[[nodiscard]] Err lower_to_reading(File& held);
// Where the layers above report a path that an open refused as a link (the
// trace log names it); none by default.
void set_link_refusal_report(void (*report)(const std::string& path));

// Whole-file helpers over open_file (share R for reads, U for writes).
Err read_file(const std::string& path, std::string& out);
[[nodiscard]] Err write_file(const std::string& path, std::string_view data);  // create or replace

// Paths and directories.
// For a link, is_dir tells whether it leads to a directory (as a directory
// link would on Windows); size and inode are the link's own.
struct Stat {
  bool exists = false;
  bool is_dir = false;
  bool is_symlink = false;  // the path itself is a link (not followed)
  std::int64_t size = 0;
  std::uint64_t inode = 0;
};
// lstat: a link is reported as a link. A missing path gives NotFound or
// PathNotFound with out.exists false.
Err stat_path(const std::string& path, Stat& out);
bool exists(const std::string& path);   // also true for a dangling link
bool is_dir(const std::string& path);   // a directory, or a link to one

// One directory, 0770 less the umask; Exists / PathNotFound.
[[nodiscard]] Err make_dir(const std::string& path);
// make_dir of a directory that carries the pending mark. Counts as Mkdir.
[[nodiscard]] Err make_pending_dir(const std::string& path);
// Clears the pending mark of a file held for update (U or Us), or of a
// directory. Both count as Mark.
[[nodiscard]] Err clear_pending(File& held);
[[nodiscard]] Err clear_dir_pending(const std::string& path);
// Whether a directory carries the pending mark (false when it cannot be looked at).
bool dir_pending(const std::string& path);
// Whether files created in the directory keep the pending mark (some file
// systems drop it): tried with an unnamed file, so nothing is left behind.
bool pending_marks_kept(const std::string& dir);
[[nodiscard]] Err remove_dir(const std::string& path); // an empty directory (Other when not empty)
// Removes a file; Busy while any handle holds it (also within this process).
// A symbolic link is removed itself, never its target. A directory is Denied.
[[nodiscard]] Err remove_file(const std::string& path);
// Removes the file that `held` holds for update (U or Us), while the handle
// keeps holding it, so that nobody can open it half gone. An Us handle is
// first raised to U: Busy while another handle reads it. The handle stays
// open on the removed file until it is closed. Counts as Remove.
[[nodiscard]] Err remove_held(File& held);
// Whether the open file is still the file at its path (same device and
// inode, still linked): NotFound when a program that ignores the share locks
// removed it or put another file at its path, Other when it cannot be told.
// Not counted: it reads no file's bytes and changes nothing.
Err still_at_path(const File& file);
// Whether any handle holds the file, found without taking a hold of one's
// own (so an owner opening it at that moment is never disturbed). NotFound
// when missing, its directory not looked at: stores probe at every open, and
// the answer is the same. Counts as Open.
Err probe_held(const std::string& path, bool& held);
// Renames; Busy while a handle holds either file; Exists when `to` exists and
// replace is false. With replace, one atomic replace. Directories and links
// are renamed as they are (no holder check applies to them).
[[nodiscard]] Err rename_path(const std::string& from, const std::string& to, bool replace);
// Copies bytes; the source is read with share R, the target created (new when
// fail_if_exists, else created or truncated; 0660 less the umask) and held with share U while it is
// written. A read error is an error, never the end of the file; on any error
// after the target was opened the partial target is removed.
[[nodiscard]] Err copy_file(const std::string& from, const std::string& to, bool fail_if_exists);

// Makes the directory's entries (files created, renamed or removed in it)
// and its own mode durable: fsync of the directory. Counts as Sync.
[[nodiscard]] Err sync_dir(const std::string& path);
// Makes everything written to the file system that holds path durable
// (syncfs): one call for a run that wrote many files. Counts as Sync.
[[nodiscard]] Err sync_file_system(const std::string& path);

struct DirEntry {
  std::string name;
  bool is_dir = false;      // for a link: whether it leads to a directory
  bool is_symlink = false;
};
// Entries of a directory sorted by name (bytewise), without "." and "..".
Err list_dir(const std::string& path, std::vector<DirEntry>& out);

// Tells whether a directory's entries may have changed, without listing it:
// while nothing happened, no call on the thread that started it (each event
// signals that thread) and one on any other. Started before
// a listing, it reports every entry created, removed or renamed after the
// start, so a caller that lists again after each report knows the directory
// as it is. Where the system cannot watch (too many watches, a missing
// directory), start fails and the caller looks every time. A process made by
// fork has no watch of its parent's.
class DirWatch {
 public:
  DirWatch() = default;
  ~DirWatch();
  DirWatch(const DirWatch&) = delete;
  DirWatch& operator=(const DirWatch&) = delete;
  // Watches dir from now on (ends an earlier watch).
  bool start(const std::string& dir);
  bool active() const;
  // True when the directory may have changed since start or the last call
  // that answered true; also when the watch ended (the directory itself was
  // removed or moved, events were lost), which makes it inactive.
  bool changed();
  // Whether every entry the last changed() that answered true reported was
  // one added (created or moved in): a directory that held some entry
  // still does.
  bool added_only() const { return added_only_; }
  void stop();

 private:
  bool quiet() const;
  int fd_ = -1;
  bool added_only_ = false;
  unsigned generation_ = 0;  // of the process that started it (fork)
  // Armed: every event sends the starting thread a signal that counts it,
  // so that changed() reads only after one came.
  bool armed_ = false;
  int owner_ = 0;         // that thread
  unsigned signals_ = 0;  // the count when the events were last read
};

// Files to remove should the process be ended by SIGTERM, SIGINT or SIGHUP
// (a server stopping a request it gave up on): the handler removes them, then
// the process ends by that signal as it would have. A file forgotten here is
// left alone. Other when no room is left (up to kRemovalSlots files at once).
// SIGKILL leaves them all; the next request finds them unheld.
inline constexpr int kRemovalSlots = 256;
[[nodiscard]] Err remove_on_termination(const std::string& path);
void forget_on_termination(const std::string& path);

// Process, clock and environment.
int process_id();
std::time_t now();                          // the clock (tests may set it)
struct LocalTime {
  int year, month, day, hour, minute, second, weekday;  // weekday 0 = Sunday
};
LocalTime local_time(std::time_t t);
LocalTime local_now();
void sleep_seconds(int seconds);            // through the sleep hook in tests
void sleep_milliseconds(int ms);            // through the millisecond sleep hook in tests
// The wall clock in nanoseconds since the epoch (never set by tests: it
// tells apart events of one second, not the time of day).
std::int64_t clock_nanoseconds();
// Milliseconds of a monotonic clock (deadlines; not the test clock of now(),
// a monotonic one of its own that tests may stop).
std::int64_t monotonic_ms();
std::optional<std::string> get_env(const std::string& name);
// Fills buf with bytes from the operating system's random source.
Err random_bytes(void* buf, std::size_t len);
std::string program_path();                 // path of the running program, or empty
// A program serves one request and ends: memory it frees stays with the
// process for its later allocations, and goes back to the system when it
// exits, instead of being handed back (and faulted in again) page by page
// while it runs. Every program calls this first.
void keep_freed_memory();

// Standard streams. Output is text mode: every LF leaves as CR LF. SIGPIPE is
// ignored so a closed reader gives an error, not the end of the process.
// Each stdout_write is written at once until stdout_collect: from then on the
// output is collected and leaves in blocks of kStdoutBlock bytes, on
// stdout_flush and when the process exits, so that a response of ordinary
// size is one write. After a failed write nothing more is written (a gap
// would corrupt the response): every later write and flush fails.
inline constexpr std::size_t kStdoutBlock = 64 * 1024;
Err stdout_write(std::string_view data);
Err stdout_flush();
void stdout_collect();
long stdin_read(void* buf, std::size_t len);  // binary; 0 at the end, -1 on error
// Bytes stdin_read has delivered so far (since set_stdin in tests).
long long stdin_bytes_read();
// Reads and drops up to max_bytes of standard input, giving up when the
// input ends or time_limit_ms has passed: the bytes dropped. For a request
// body answered unread, so that the server writing it meets no closed pipe.
long long stdin_discard(long long max_bytes, int time_limit_ms);
// A programming error's last words before the process aborts: written at
// once, bytes as they are, whatever standard output does.
void stderr_write(std::string_view data);

// Hooks for tests.
namespace testing {
// Sleep hook: when set, sleep_seconds calls it instead of sleeping.
void set_sleep_hook(std::function<void(int)> hook);
// Millisecond sleep hook: when set, sleep_milliseconds calls it instead.
void set_sleep_ms_hook(std::function<void(int)> hook);
// Clock: when set, now() returns this time.
void set_clock(std::optional<std::time_t> t);
// Monotonic clock: when set, monotonic_ms() returns this value, so that a
// deadline leaves every wait exactly its time-out, whatever the machine's load.
void set_monotonic_clock(std::optional<std::int64_t> ms);
// Environment override: when a map is set, get_env reads from it only.
void set_env(std::optional<std::vector<std::pair<std::string, std::string>>> env);
void set_stdin(std::optional<std::string> data);   // replaces standard input
// Called by every open after the file is opened and locked, before it is
// checked to still be the file at its path: lets a test remove or replace the
// file in that window.
void set_open_hook(std::function<void(const std::string& path)> hook);
// Called by every open after the file is opened, before it is locked: lets a
// test take the lock of a file another open has just created.
void set_lock_hook(std::function<void(const std::string& path)> hook);
void capture_stdout(std::string* sink);            // nullptr: real standard output

// What each call counts as: open_file Open; File::read Read; File::write_all
// Write; File::seek Seek; File::truncate Truncate (held ones nothing: the
// calls of File::flush_held count); read_file Open + Read;
// write_file Open + Write; copy_file Copy (plus CopyRead / CopyWrite for each
// block it reads / writes); rename_path Rename; remove_file and remove_dir
// Remove; make_dir Mkdir; each write to the real standard output Output;
// clear_pending and clear_dir_pending Mark; File::sync, sync_dir and
// sync_file_system Sync.
enum class Op { Open, Read, Write, Copy, Rename, Remove, Mkdir, Truncate, Seek, CopyRead, CopyWrite,
                Connect, Send, Recv, Output, Mark, Sync };
// Sockets (socket.h): tcp_connect Connect; Socket::send_all Send;
// Socket::recv_some Recv.
// Makes the nth call (1-based, counted from now) of op fail with `err`
// (Err::Other by default) before it touches anything. Several faults may be
// pending at once; reset_faults clears all and the counts.
void fail_nth(Op op, int nth, Err err = Err::Other);
// Called with each counted call before it runs (before any fault): lets a
// helper process end itself at a chosen call.
void set_call_hook(std::function<void(Op)> hook);
int calls(Op op);  // calls of op since the last reset_faults
// System calls of a kind since the last reset_faults, whatever made them:
// the stat family (stat, lstat, fstat, fstatat), mode changes (chmod,
// fchmod) and reads of a DirWatch's events. What a run's cost is counted in.
enum class Sys { Stat, ModeChange, WatchRead };
int system_calls(Sys kind);
void reset_faults();
// Bytes that held writes (File::hold_writes) have copied in memory since the
// last reset_faults: those written into a hold, and held bytes moved when
// an extent grows. What a hold's work is counted in.
std::int64_t held_bytes_copied();
// Bytes File::read and the reads at an offset gave since the last
// reset_faults: what a run reads of its files is counted in.
std::int64_t bytes_read();
// The power-cut simulator. From start_power_log on, every write,
// truncation, mode change and directory change (create, rename, remove,
// make or remove a directory) made through this layer is recorded until a
// sync makes it durable: File::sync its bytes, and its mode only where that
// handle changed the mode (an fsync, not an fdatasync), sync_dir the
// changes of the directory's entries and its own mode, sync_file_system
// all. cut_power then does what a power cut at that moment may do, and
// stops the log: each change not yet durable is kept or lost, a write
// sector by sector (512 bytes) kept, lost or torn. Pattern 0 loses every
// one; 1 loses the bytes written and keeps the changes of names and modes;
// 2 keeps the bytes and loses the rest; any other pattern decides from a
// seed of its own, the same way every time. The caller then ends its
// process (its locks went with the power). While the log is on, syncs are
// recorded and not sent to the disk.
//
// Lenient: a lost append takes its length with it, and the changes of
// names and modes past pattern 2 are kept or lost at random. Strict: a grown
// size may stay over lost bytes (zeros), and those changes are kept or lost
// each on its own by the bits of their place in the log, so that every two
// of them part both ways within the first patterns (see power_cut.cc).
enum class PowerModel { Lenient, Strict };
void start_power_log();
void cut_power(unsigned pattern, PowerModel model = PowerModel::Strict);
void stop_power_log();
// The changes recorded and not yet durable.
int unsynced_changes();
// Resets every hook of this namespace, and standard output to writing at
// once with any collected bytes and failure dropped.
void reset_all();
}  // namespace testing

namespace detail {
// Keeps a failed call's system error number (0 keeps the last) for
// last_error_number and answers err.
Err noted(Err err, int number);
// Counts one call of op for the platform's other files (sockets); the
// injected error when this call must fail.
Err consult_fault(testing::Op op);
// Ignores SIGPIPE once per process.
void ignore_sigpipe();
// Standard output back to writing at once, collected bytes and failure dropped.
void reset_output();
}  // namespace detail

}  // namespace platform
