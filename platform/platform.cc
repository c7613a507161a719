#include "platform/platform.h"
#include "platform/error_text.h"

#include "platform/power_cut.h"

#include <dirent.h>
#include <fcntl.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <signal.h>
#include <poll.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>

namespace platform {

namespace {

// ---- test hooks ---------------------------------------------------------

struct Fault {
  testing::Op op;
  int at;  // the call count at which it fires
  Err err;
};

struct Hooks {
  std::mutex mu;
  std::function<void(int)> sleep_hook;
  std::function<void(int)> sleep_ms_hook;
  std::function<void(const std::string&)> open_hook;
  std::function<void(const std::string&)> lock_hook;
  std::function<void(testing::Op)> call_hook;
  std::optional<std::time_t> clock;
  std::optional<std::vector<std::pair<std::string, std::string>>> env;
  std::optional<std::string> stdin_data;
  std::size_t stdin_pos = 0;
  long long stdin_taken = 0;  // bytes stdin_read delivered
  std::string* stdout_sink = nullptr;
  std::array<int, 32> counts{};
  std::vector<Fault> faults;
};

Hooks& hooks() {
  static Hooks h;
  return h;
}

thread_local int t_last_error = 0;

// The system calls that a run's cost is counted in (testing::system_calls).
std::array<std::atomic<int>, 3> sys_counts{};

void count_sys(testing::Sys kind) { sys_counts[static_cast<int>(kind)].fetch_add(1, std::memory_order_relaxed); }

int stat_counted(const char* path, struct stat* st) {
  count_sys(testing::Sys::Stat);
  return ::stat(path, st);
}
int lstat_counted(const char* path, struct stat* st) {
  count_sys(testing::Sys::Stat);
  return ::lstat(path, st);
}
int fstat_counted(int fd, struct stat* st) {
  count_sys(testing::Sys::Stat);
  return ::fstat(fd, st);
}
int fstatat_counted(int dir, const char* name, struct stat* st, int flags) {
  count_sys(testing::Sys::Stat);
  return ::fstatat(dir, name, st, flags);
}
int chmod_counted(const char* path, mode_t mode) {
  count_sys(testing::Sys::ModeChange);
  return ::chmod(path, mode);
}
int fchmod_counted(int fd, mode_t mode) {
  count_sys(testing::Sys::ModeChange);
  return ::fchmod(fd, mode);
}

// The number a system call fails with for an injected error of this kind.
int number_of(Err e) {
  switch (e) {
    case Err::None: return 0;
    case Err::NotFound:
    case Err::PathNotFound: return ENOENT;
    case Err::Busy: return EBUSY;
    case Err::Denied: return EACCES;
    case Err::Exists: return EEXIST;
    case Err::NotAFile: return EISDIR;
    case Err::TimedOut: return ETIMEDOUT;
    case Err::IsLink: return ELOOP;
    case Err::Other: break;
  }
  return EIO;
}

// Counts one call of op; returns the injected error when this call must fail.
Err consult(testing::Op op) {
  Hooks& h = hooks();
  std::unique_lock<std::mutex> lock(h.mu);
  if (h.call_hook) {
    std::function<void(testing::Op)> hook = h.call_hook;
    lock.unlock();
    hook(op);
    lock.lock();
  }
  int n = ++h.counts[static_cast<int>(op)];
  for (auto it = h.faults.begin(); it != h.faults.end(); ++it) {
    if (it->op == op && it->at == n) {
      Err e = it->err;
      h.faults.erase(it);
      t_last_error = number_of(e);
      return e;
    }
  }
  return Err::None;
}

void run_path_hook(std::function<void(const std::string&)> Hooks::*which, const std::string& path) {
  std::function<void(const std::string&)> hook;
  {
    Hooks& h = hooks();
    std::lock_guard<std::mutex> lock(h.mu);
    hook = h.*which;
  }
  if (hook) hook(path);
}

void run_open_hook(const std::string& path) { run_path_hook(&Hooks::open_hook, path); }
void run_lock_hook(const std::string& path) { run_path_hook(&Hooks::lock_hook, path); }

// ---- errors -------------------------------------------------------------

std::string parent_of(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  auto slash = p.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return p.substr(0, slash);
}

// ENOENT means a missing file when its directory is there, else a missing path.
Err missing(const std::string& path) {
  struct stat st;
  if (stat_counted(parent_of(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Err::NotFound;
  return Err::PathNotFound;
}

Err from_errno(int e, const std::string& path) {
  if (e != 0) t_last_error = e;
  switch (e) {
    case 0: return Err::None;
    case ENOENT: return missing(path);
    case ENOTDIR: return Err::PathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case EBADF: return Err::Denied;
    case EEXIST: return Err::Exists;
    case EISDIR: return Err::NotAFile;
    case EAGAIN: return Err::Busy;
    case ELOOP: return Err::IsLink;
    default: return Err::Other;
  }
}

// ---- share locks --------------------------------------------------------

constexpr off_t kLockBase = off_t(1) << 62;

enum class Lock { None, Shared, Exclusive };

struct LockPlan {
  Lock byte0, byte1;
};

LockPlan plan_for(Share s) {
  switch (s) {
    case Share::R: return {Lock::Shared, Lock::Shared};
    case Share::Rw: return {Lock::Shared, Lock::None};
    case Share::U: return {Lock::Exclusive, Lock::Exclusive};
    case Share::Us: return {Lock::Shared, Lock::Exclusive};
  }
  return {Lock::Exclusive, Lock::Exclusive};
}

// A share mode is two byte locks that a handle takes on its open file
// description (F_OFD_SETLK), so each handle holds its own, also two of one
// process. Not F_SETLK: its locks belong to the process, so a second handle
// of the process never conflicts with the first, and any close of any
// descriptor of the file drops them all. Not flock: one shared-or-exclusive
// lock per file cannot say read-sharing-write, where an Rw reader lets in
// the Us writer that an R reader keeps out. Two bytes can: byte 0 shared by
// R, Rw and Us, exclusive for U; byte 1 shared by R, exclusive for U and
// Us, left alone by Rw. They lie at 2^62, past any byte a file holds, so
// the same two bytes stand for the file whatever its size.
//
// Non-blocking lock of one byte on the open file description: Busy when held.
Err lock_byte(int fd, int index, Lock kind, int count = 1) {
  if (kind == Lock::None) return Err::None;
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = kind == Lock::Shared ? F_RDLCK : F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = kLockBase + index;
  fl.l_len = count;
  fl.l_pid = 0;
  while (::fcntl(fd, F_OFD_SETLK, &fl) != 0) {
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EACCES) return Err::Busy;
    return detail::noted(Err::Other, errno);
  }
  return Err::None;
}

// Whether any other handle holds the file (for a descriptor that cannot take
// a write lock, e.g. a read-only file).
Err probe_unheld(int fd) {
  for (int i = 0; i < 2; ++i) {
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = kLockBase + i;
    fl.l_len = 1;
    if (::fcntl(fd, F_OFD_GETLK, &fl) != 0) return Err::Other;
    if (fl.l_type != F_UNLCK) return Err::Busy;
  }
  return Err::None;
}

Err lock_share(int fd, Share s) {
  LockPlan p = plan_for(s);
  // Both bytes alike: one request, taken whole or not at all.
  if (p.byte0 == p.byte1) return lock_byte(fd, 0, p.byte0, 2);
  Err e = lock_byte(fd, 0, p.byte0);
  if (e == Err::None) e = lock_byte(fd, 1, p.byte1);
  return e;
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

void close_fd(int fd) {
  if (fd >= 0) ::close(fd);
}

constexpr int kOpenTries = 8;

// Before the umask: the owner and the server's group read and write what the
// program creates, other accounts nothing (sessions and passwords lie there).
constexpr mode_t kPublicFileMode = 0660;
constexpr mode_t kPublicDirMode = 0770;

std::atomic<void (*)(const std::string&)> link_refusal_report{nullptr};

void report_link_refused(const std::string& path) {
  if (auto* report = link_refusal_report.load(std::memory_order_relaxed)) report(path);
}

// Opens and share-locks path without counting a call. The descriptor is
// checked to still be the file at path after locking (a file removed or
// replaced meanwhile is retried). `st_out`: the file's fstat once locked.
Err open_raw(const std::string& path, Share share, Disposition disp, int& fd_out, struct stat* st_out = nullptr) {
  fd_out = -1;
  // A link at the last component is never followed: a link planted as a data
  // file would have the rewrite change a file outside the tree.
  int flags = O_CLOEXEC | O_NOFOLLOW | ((share == Share::U || share == Share::Us) ? O_RDWR : O_RDONLY);
  mode_t mode = 0;
  const bool create_new = disp == Disposition::CreateNew || disp == Disposition::CreateNewPublic;
  if (disp == Disposition::OpenAlways) {
    flags |= O_CREAT;
    mode = kPublicFileMode;
  } else if (create_new || disp == Disposition::CreatePending) {
    flags |= O_CREAT | O_EXCL;
    // The umask trims the public modes, as it does any program's files.
    if (disp == Disposition::CreateNew) mode = 0600;
    else if (disp == Disposition::CreateNewPublic) mode = kPublicFileMode;
    else mode = kPublicFileMode | S_ISVTX;
  }
  for (int attempt = 0; attempt < kOpenTries; ++attempt) {
    int fd = ::open(path.c_str(), flags, mode);
    if (fd < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      // A file that may be created is missing only when its directory is.
      if (e == ENOENT && (flags & O_CREAT) != 0) return Err::PathNotFound;
      if (e == ENOENT && disp == Disposition::OpenIfThere) return Err::NotFound;
      if (e == ELOOP) report_link_refused(path);
      return from_errno(e, path);
    }
    // The lock comes first: the mode read after it is the one its last
    // holder left (a pending mark cleared before letting go is seen cleared).
    run_lock_hook(path);
    Err e = lock_share(fd, share);
    if (e == Err::None) run_open_hook(path);
    struct stat fst;
    if (e == Err::None && fstat_counted(fd, &fst) != 0) e = Err::Other;
    if (e == Err::None && S_ISDIR(fst.st_mode)) e = Err::NotAFile;
    if (e != Err::None) {
      close_fd(fd);
      return e;
    }
    // A file this open created new is still at its path unless it was
    // removed (or replaced, which removes it too) before the lock: a marked
    // new file is taken for a dead store's, which is removed, never renamed.
    const bool created_here = disp == Disposition::CreatePending && fst.st_nlink > 0;
    struct stat pst;
    if (created_here || (stat_counted(path.c_str(), &pst) == 0 && same_file(fst, pst))) {
      fd_out = fd;
      if (st_out != nullptr) *st_out = fst;
      return Err::None;
    }
    close_fd(fd);
    // Removed or replaced between open and lock: look again.
    if (create_new) flags &= ~O_EXCL;  // the name was ours
  }
  return Err::Busy;
}

Err read_fd(int fd, void* buf, std::size_t len, long& got) {
  for (;;) {
    ssize_t n = ::read(fd, buf, len);
    if (n >= 0) {
      got = static_cast<long>(n);
      return Err::None;
    }
    if (errno == EINTR) continue;
    got = -1;
    return detail::noted(errno == EBADF ? Err::Denied : Err::Other, errno);
  }
}

Err write_fd(int fd, const void* data, std::size_t len) {
  const char* p = static_cast<const char*>(data);
  while (len > 0) {
    ssize_t n = ::write(fd, p, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return detail::noted(errno == EBADF ? Err::Denied : Err::Other, errno);
    }
    if (n == 0) return detail::noted(Err::Other, ENOSPC);
    p += n;
    len -= static_cast<std::size_t>(n);
  }
  return Err::None;
}

// Reads up to len bytes at offset, the position left where it is: fewer
// only at the end of the file.
Err read_at(int fd, std::int64_t offset, void* buf, std::size_t len, long& got) {
  char* p = static_cast<char*>(buf);
  len = std::min<std::size_t>(len, LONG_MAX);
  std::size_t have = 0;
  while (have < len) {
    const ssize_t n = ::pread(fd, p + have, len - have, static_cast<off_t>(offset + static_cast<std::int64_t>(have)));
    if (n < 0) {
      if (errno == EINTR) continue;
      got = -1;
      return detail::noted(errno == EBADF ? Err::Denied : Err::Other, errno);
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  got = static_cast<long>(have);
  return Err::None;
}

std::atomic<std::int64_t> held_copied{0};  // testing::held_bytes_copied
std::atomic<std::int64_t> file_bytes_read{0};  // testing::bytes_read

long counted_read(long got) {
  if (got > 0) file_bytes_read.fetch_add(got, std::memory_order_relaxed);
  return got;
}

// Opens path for removal or renaming over it: held exclusively, so that any
// other holder makes it Busy. fd_out is -1 when the path is not a regular
// file (a link, a directory...), which then is not lock-checked.
Err take_for_removal(const std::string& path, int& fd_out) {
  fd_out = -1;
  for (int attempt = 0; attempt < kOpenTries; ++attempt) {
    struct stat lst;
    if (lstat_counted(path.c_str(), &lst) != 0) return from_errno(errno, path);
    if (!S_ISREG(lst.st_mode)) return Err::None;
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    bool read_only = false;
    if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) {
      fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
      read_only = true;
    }
    if (fd < 0) {
      if (errno == EINTR || errno == ENOENT || errno == ELOOP) continue;  // changed meanwhile
      return from_errno(errno, path);
    }
    Err e = read_only ? probe_unheld(fd) : lock_share(fd, Share::U);
    if (e != Err::None) {
      close_fd(fd);
      return e;
    }
    struct stat fst, pst;
    if (fstat_counted(fd, &fst) == 0 && lstat_counted(path.c_str(), &pst) == 0 && same_file(fst, pst)) {
      fd_out = fd;
      return Err::None;
    }
    close_fd(fd);
  }
  return Err::Busy;
}

Err remove_unchecked(const std::string& path) {
  int fd = -1;
  Err e = take_for_removal(path, fd);
  if (e != Err::None) return e;
  struct stat lst;
  if (fd < 0 && lstat_counted(path.c_str(), &lst) == 0 && S_ISDIR(lst.st_mode)) return Err::Denied;
  power::before_remove(path);
  int rc = ::unlink(path.c_str());
  int err = errno;
  close_fd(fd);
  return rc == 0 ? Err::None : from_errno(err, path);
}

struct FdGuard {
  int fd = -1;
  ~FdGuard() { close_fd(fd); }
};

void ignore_sigpipe_once() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

}  // namespace

const char* err_name(Err e) {
  switch (e) {
    case Err::None: return "None";
    case Err::NotFound: return "NotFound";
    case Err::PathNotFound: return "PathNotFound";
    case Err::Busy: return "Busy";
    case Err::Denied: return "Denied";
    case Err::Exists: return "Exists";
    case Err::NotAFile: return "NotAFile";
    case Err::Other: return "Other";
    case Err::TimedOut: return "TimedOut";
    case Err::IsLink: return "IsLink";
  }
  return "Other";
}

// ---- held writes ---------------------------------------------------------

// What a hold keeps: the writes and truncations made since it began, over
// the file's bytes as they were then, which the disk still holds.
struct File::Held {
  using Extents = std::map<std::int64_t, std::string>;

  std::int64_t pos = 0;        // the position reads and writes use
  std::int64_t disk_size = 0;  // the file's size when the hold began
  std::int64_t cut = 0;        // the lowest size a truncation cut to (disk_size while none did)
  std::int64_t size = 0;       // the size the held writes leave
  bool changed = false;
  Extents extents;             // held bytes by offset: never empty, never overlapping

  static std::int64_t end_of(const Extents::value_type& e) {
    return e.first + static_cast<std::int64_t>(e.second.size());
  }
  // The first extent that ends past `at`.
  template <class Map>
  static auto reaching(Map& extents, std::int64_t at) {
    auto it = extents.upper_bound(at);
    if (it != extents.begin() && end_of(*std::prev(it)) > at) --it;
    return it;
  }
  // Below this the disk's bytes show through; from it on, what no write
  // covers reads as zeros.
  std::int64_t disk_end() const { return std::min(cut, disk_size); }

  Err write(const char* data, std::size_t len);
  void put(std::int64_t at, const char* data, std::size_t len);
  void truncate(std::int64_t length);
  long read(int fd, void* buf, std::size_t len);
  bool stale() const;
  std::int64_t lowest_change() const;
};

Err File::Held::write(const char* data, std::size_t len) {
  if (len == 0) return Err::None;
  if (len > static_cast<std::uint64_t>(INT64_MAX - pos)) return Err::Other;
  try {
    put(pos, data, len);
  } catch (const std::bad_alloc&) {
    return detail::noted(Err::Other, ENOMEM);
  }
  pos += static_cast<std::int64_t>(len);
  size = std::max(size, pos);
  changed = true;
  return Err::None;
}

// Bytes over earlier extents are copied into them where they lie; the rest
// become extents of their own, or grow the extent that ends where the write
// begins. An extent never grows at its front: a byte-moving routine writes
// backwards over a long tail, and prepending would copy the tail again and
// again. Everything that allocates comes first, so a failed allocation
// (bad_alloc) leaves the hold as it was.
void File::Held::put(std::int64_t at, const char* data, std::size_t len) {
  const std::int64_t end = at + static_cast<std::int64_t>(len);
  const auto start = reaching(extents, at);
  std::string* grow = nullptr;
  if (start != extents.begin() && end_of(*std::prev(start)) == at) grow = &std::prev(start)->second;

  Extents fresh;
  std::size_t grow_by = 0;
  std::int64_t copied = 0;
  const auto gap = [&](std::int64_t from, std::int64_t to) {
    if (from >= to) return;
    const auto n = static_cast<std::size_t>(to - from);
    if (from == at && grow != nullptr) {
      grow_by = n;
      return;
    }
    fresh.emplace(from, std::string(data + (from - at), n));
    copied += to - from;
  };
  std::int64_t covered = at;
  for (auto it = start; it != extents.end() && it->first < end; ++it) {
    gap(covered, it->first);
    covered = std::max(covered, end_of(*it));
  }
  gap(covered, end);
  if (grow_by > 0 && grow->capacity() < grow->size() + grow_by) {
    grow->reserve(std::max(grow->size() + grow_by, 2 * grow->capacity()));
    copied += static_cast<std::int64_t>(grow->size());
  }

  for (auto it = start; it != extents.end() && it->first < end; ++it) {
    const std::int64_t from = std::max(at, it->first);
    const std::int64_t to = std::min(end, end_of(*it));
    std::memcpy(it->second.data() + (from - it->first), data + (from - at), static_cast<std::size_t>(to - from));
    copied += to - from;
  }
  if (grow_by > 0) grow->append(data, grow_by);
  copied += static_cast<std::int64_t>(grow_by);
  extents.merge(fresh);
  held_copied.fetch_add(copied, std::memory_order_relaxed);
}

void File::Held::truncate(std::int64_t length) {
  if (length < size) {
    extents.erase(extents.lower_bound(length), extents.end());
    if (!extents.empty() && end_of(*extents.rbegin()) > length) {
      auto& last = *extents.rbegin();
      last.second.resize(static_cast<std::size_t>(length - last.first));
    }
    cut = std::min(cut, length);
  }
  size = length;
  changed = true;
}

long File::Held::read(int fd, void* buf, std::size_t len) {
  if (pos >= size) return 0;
  const auto n = static_cast<std::size_t>(std::min<std::uint64_t>({len, LONG_MAX, static_cast<std::uint64_t>(size - pos)}));
  char* out = static_cast<char*>(buf);
  long got = 0;
  const std::int64_t from_disk = std::clamp<std::int64_t>(disk_end() - pos, 0, static_cast<std::int64_t>(n));
  if (from_disk > 0 && read_at(fd, pos, out, static_cast<std::size_t>(from_disk), got) != Err::None) return -1;
  std::memset(out + got, 0, n - static_cast<std::size_t>(got));
  const std::int64_t end = pos + static_cast<std::int64_t>(n);
  for (auto it = reaching(extents, pos); it != extents.end() && it->first < end; ++it) {
    const std::int64_t from = std::max(pos, it->first);
    const std::int64_t to = std::min(end, end_of(*it));
    std::memcpy(out + (from - pos), it->second.data() + (from - it->first), static_cast<std::size_t>(to - from));
  }
  pos = end;
  return static_cast<long>(n);
}

// Whether bytes of the disk that a truncation cut away would show again
// within the new size: where no extent covers them, writing the extents
// alone would leave the old bytes instead of zeros.
bool File::Held::stale() const {
  const std::int64_t limit = std::min(disk_size, size);
  std::int64_t covered = cut;
  for (auto it = reaching(extents, covered); covered < limit && it != extents.end() && it->first <= covered; ++it) {
    covered = end_of(*it);
  }
  return covered < limit;
}

std::int64_t File::Held::lowest_change() const {
  std::int64_t from = disk_end();
  if (!extents.empty()) from = std::min(from, extents.begin()->first);
  return from;
}

void File::FreeHeld::operator()(Held* held) const { delete held; }

Err File::hold_writes() {
  if (fd_ < 0 || (share_ != Share::U && share_ != Share::Us) || held_) return Err::Other;
  const std::int64_t at = tell();
  const std::int64_t length = size();
  if (at < 0 || length < 0) return Err::Other;
  held_.reset(new (std::nothrow) Held);
  if (!held_) return detail::noted(Err::Other, ENOMEM);
  held_->pos = at;
  held_->disk_size = held_->cut = held_->size = length;
  return Err::None;
}

bool File::holding_writes() const { return held_ != nullptr; }

File::HeldChange File::held_change() const {
  if (!held_) {
    const std::int64_t length = size();
    return HeldChange{length, length, length, false};
  }
  return HeldChange{held_->disk_size, held_->lowest_change(), held_->size, held_->changed};
}

long File::read_unheld(std::int64_t offset, void* buf, std::size_t len) {
  if (consult(testing::Op::Read) != Err::None || fd_ < 0 || offset < 0) return -1;
  long got = -1;
  read_at(fd_, offset, buf, len, got);
  return counted_read(got);
}

// Through write_all, seek and truncate once the hold has ended: every call
// is counted and logged as any other.
Err File::flush_held() {
  if (!held_) return Err::None;
  const std::unique_ptr<Held, FreeHeld> h = std::move(held_);
  Err e = Err::None;
  std::int64_t left = h->disk_size;
  if (h->stale()) {
    e = truncate(h->cut);
    left = h->cut;
  }
  for (auto it = h->extents.begin(); e == Err::None && it != h->extents.end(); ++it) {
    e = seek(it->first);
    if (e == Err::None) e = write_all(it->second.data(), it->second.size());
    left = std::max(left, Held::end_of(*it));
  }
  if (e == Err::None && left != h->size) e = truncate(h->size);
  if (e == Err::None) e = seek(h->pos);
  return e;
}

void File::drop_held() { held_.reset(); }

// ---- File ---------------------------------------------------------------

File::~File() { close(); }

File::File(File&& other) noexcept
    : fd_(other.fd_),
      share_(other.share_),
      mode_(other.mode_),
      dev_(other.dev_),
      ino_(other.ino_),
      size_(other.size_),
      path_(std::move(other.path_)),
      held_(std::move(other.held_)) {
  other.fd_ = -1;
  other.mode_ = 0;
  other.size_ = -1;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    share_ = other.share_;
    mode_ = other.mode_;
    dev_ = other.dev_;
    ino_ = other.ino_;
    size_ = other.size_;
    path_ = std::move(other.path_);
    held_ = std::move(other.held_);
    other.fd_ = -1;
    other.mode_ = 0;
    other.size_ = -1;
  }
  return *this;
}

long File::read(void* buf, std::size_t len) {
  if (consult(testing::Op::Read) != Err::None || fd_ < 0) return -1;
  if (held_) return counted_read(held_->read(fd_, buf, len));
  long got = -1;
  read_fd(fd_, buf, len, got);
  return counted_read(got);
}

// Held writes and truncations are steps in memory: flush_held makes the
// calls that faults and the power-cut log stand for.
Err File::write_all(const void* data, std::size_t len) {
  if (!held_) {
    if (Err e = consult(testing::Op::Write); e != Err::None) return e;
  }
  if (fd_ < 0) return Err::Other;
  if (share_ == Share::R || share_ == Share::Rw) return Err::Denied;
  if (held_) return held_->write(static_cast<const char*>(data), len);
  size_ = -1;  // where the bytes went (and how many) the file knows
  power::before_write(fd_, path_, len);
  return write_fd(fd_, data, len);
}

Err File::seek(std::int64_t offset) {
  if (Err e = consult(testing::Op::Seek); e != Err::None) return e;
  if (fd_ < 0 || offset < 0) return Err::Other;
  if (held_) {
    held_->pos = offset;
    return Err::None;
  }
  return ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0 ? detail::noted(Err::Other, errno) : Err::None;
}

std::int64_t File::tell() const {
  if (fd_ < 0) return -1;
  if (held_) return held_->pos;
  return ::lseek(fd_, 0, SEEK_CUR);
}

bool File::names(const struct ::stat& st) const {
  return static_cast<std::uint64_t>(st.st_dev) == dev_ && static_cast<std::uint64_t>(st.st_ino) == ino_;
}

bool File::size_settled() const {
  // Under the power-cut simulator a cut rewrites files behind their handles.
  return share_ != Share::Rw && !power::logging();
}

std::int64_t File::size() const {
  if (held_) return held_->size;
  if (size_ >= 0 && size_settled()) return size_;
  struct stat st;
  if (fd_ < 0 || fstat_counted(fd_, &st) != 0) return -1;
  if (size_settled()) size_ = st.st_size;
  return st.st_size;
}

Err File::truncate(std::int64_t length) {
  if (!held_) {
    if (Err e = consult(testing::Op::Truncate); e != Err::None) return e;
  }
  if (fd_ < 0 || length < 0) return Err::Other;
  if (share_ == Share::R || share_ == Share::Rw) return Err::Denied;
  if (held_) {
    held_->truncate(length);
    return Err::None;
  }
  size_ = -1;
  power::before_truncate(fd_, path_, length);
  while (::ftruncate(fd_, static_cast<off_t>(length)) != 0) {
    if (errno != EINTR) return detail::noted(Err::Other, errno);
  }
  size_ = length;
  return Err::None;
}

Err File::sync() {
  // A sync before the flush would make nothing durable that the caller means.
  if (held_) return Err::Other;
  if (Err e = consult(testing::Op::Sync); e != Err::None) return e;
  if (fd_ < 0) return Err::Other;
  // fdatasync may leave a changed mode behind, and the mode carries the
  // pending mark: a mark that comes back after a cut undoes a commit.
  const bool mode_changed = (mode_ & kModeChangedBit) != 0;
  // Under the power-cut simulator the log decides what is durable.
  while (!power::logging() && (mode_changed ? ::fsync(fd_) : ::fdatasync(fd_)) != 0) {
    if (errno != EINTR) return detail::noted(Err::Other, errno);
  }
  mode_ &= ~kModeChangedBit;
  power::synced_file(path_, mode_changed);
  return Err::None;
}

void File::close() {
  held_.reset();
  close_fd(fd_);
  fd_ = -1;
  mode_ = 0;
  size_ = -1;
}

Err open_file(const std::string& path, Share share, Disposition disp, File& out) {
  out.close();
  if (Err e = consult(testing::Op::Open); e != Err::None) return e;
  int fd = -1;
  struct stat st;
  const bool may_create = disp == Disposition::OpenAlways && power::logging() && !exists(path);
  Err e = open_raw(path, share, disp, fd, &st);
  if (e != Err::None) return e;
  if (may_create || disp == Disposition::CreateNew || disp == Disposition::CreateNewPublic || disp == Disposition::CreatePending) power::created(path);
  out.fd_ = fd;
  out.share_ = share;
  out.mode_ = static_cast<unsigned>(st.st_mode & 07777);
  out.dev_ = st.st_dev;
  out.ino_ = st.st_ino;
  out.size_ = st.st_size;
  out.path_ = path;
  return Err::None;
}

Err lower_to_reading(File& held) {
  if (!held.is_open() || (held.share_ != Share::U && held.share_ != Share::Us)) return Err::Denied;
  // Byte 0 goes from exclusive to shared in one step; byte 1 is let go only
  // after it, so the file is held throughout.
  if (Err e = lock_byte(held.fd_, 0, Lock::Shared); e != Err::None) return e;
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = F_UNLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = kLockBase + 1;
  fl.l_len = 1;
  while (::fcntl(held.fd_, F_OFD_SETLK, &fl) != 0) {
    if (errno != EINTR) return detail::noted(Err::Other, errno);
  }
  held.share_ = Share::Rw;
  held.size_ = -1;
  return Err::None;
}

void set_link_refusal_report(void (*report)(const std::string& path)) {
  link_refusal_report.store(report, std::memory_order_relaxed);
}

Err read_file(const std::string& path, std::string& out) {
  out.clear();
  File f;
  if (Err e = open_file(path, Share::R, Disposition::OpenExisting, f); e != Err::None) return e;
  if (Err e = consult(testing::Op::Read); e != Err::None) return e;
  std::string data;
  std::int64_t size = f.size();
  if (size > 0) data.reserve(static_cast<std::size_t>(size));
  char buf[65536];
  for (;;) {
    long got = -1;
    if (Err e = read_fd(f.fd_, buf, sizeof buf, got); e != Err::None) return e;
    if (got == 0) break;
    data.append(buf, static_cast<std::size_t>(got));
  }
  out = std::move(data);
  return Err::None;
}

Err write_file(const std::string& path, std::string_view data) {
  File f;
  if (Err e = open_file(path, Share::U, Disposition::OpenAlways, f); e != Err::None) return e;
  if (Err e = consult(testing::Op::Write); e != Err::None) return e;
  power::before_truncate(f.fd_, path, 0);
  while (::ftruncate(f.fd_, 0) != 0) {
    if (errno != EINTR) return detail::noted(Err::Other, errno);
  }
  power::before_write(f.fd_, path, data.size());
  return write_fd(f.fd_, data.data(), data.size());
}

// ---- paths and directories ----------------------------------------------

Err stat_path(const std::string& path, Stat& out) {
  out = Stat{};
  struct stat st;
  if (lstat_counted(path.c_str(), &st) != 0) return from_errno(errno, path);
  out.exists = true;
  out.is_symlink = S_ISLNK(st.st_mode);
  out.is_dir = S_ISDIR(st.st_mode);
  if (out.is_symlink) {
    struct stat target;
    out.is_dir = stat_counted(path.c_str(), &target) == 0 && S_ISDIR(target.st_mode);
  }
  out.size = st.st_size;
  out.inode = st.st_ino;
  return Err::None;
}

bool exists(const std::string& path) {
  // Whether a missing path lacks its directory too is no concern here.
  struct stat st;
  return lstat_counted(path.c_str(), &st) == 0;
}

bool is_dir(const std::string& path) {
  Stat st;
  return stat_path(path, st) == Err::None && st.is_dir;
}

Err make_dir(const std::string& path) {
  if (Err e = consult(testing::Op::Mkdir); e != Err::None) return e;
  if (::mkdir(path.c_str(), kPublicDirMode) == 0) {
    power::made_dir(path);
    return Err::None;
  }
  if (errno == ENOENT) return Err::PathNotFound;
  return from_errno(errno, path);
}

Err make_pending_dir(const std::string& path) {
  if (Err e = consult(testing::Op::Mkdir); e != Err::None) return e;
  if (::mkdir(path.c_str(), kPublicDirMode | S_ISVTX) == 0) {
    power::made_dir(path);
    return Err::None;
  }
  if (errno == ENOENT) return Err::PathNotFound;
  return from_errno(errno, path);
}

Err clear_pending(File& held) {
  if (Err e = consult(testing::Op::Mark); e != Err::None) return e;
  if (!held.is_open() || (held.share_ != Share::U && held.share_ != Share::Us)) return Err::Denied;
  if (!held.pending()) return Err::None;
  const unsigned mode = held.mode_ & 07777 & ~File::kPendingBit;
  power::before_mode(held.path_);
  while (fchmod_counted(held.fd_, static_cast<mode_t>(mode)) != 0) {
    if (errno != EINTR) return from_errno(errno, held.path_);
  }
  held.mode_ = mode | File::kModeChangedBit;
  return Err::None;
}

Err clear_dir_pending(const std::string& path) {
  if (Err e = consult(testing::Op::Mark); e != Err::None) return e;
  struct stat st;
  if (lstat_counted(path.c_str(), &st) != 0) return from_errno(errno, path);
  if (!S_ISDIR(st.st_mode)) return Err::Denied;
  if ((st.st_mode & S_ISVTX) == 0) return Err::None;
  power::before_mode(path);
  if (chmod_counted(path.c_str(), st.st_mode & 07777 & ~S_ISVTX) != 0) return from_errno(errno, path);
  return Err::None;
}

bool dir_pending(const std::string& path) {
  struct stat st;
  return lstat_counted(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0;
}

bool pending_marks_kept(const std::string& dir) {
  FdGuard fd;
  fd.fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 01600);
  struct stat st;
  return fd.fd >= 0 && fstat_counted(fd.fd, &st) == 0 && (st.st_mode & S_ISVTX) != 0;
}

Err remove_dir(const std::string& path) {
  if (Err e = consult(testing::Op::Remove); e != Err::None) return e;
  power::before_remove_dir(path);
  if (::rmdir(path.c_str()) == 0) return Err::None;
  int e = errno;
  if (e == ENOTDIR) {
    struct stat st;
    if (lstat_counted(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return Err::Denied;
    return Err::PathNotFound;
  }
  if (e == ENOTEMPTY || e == EEXIST) return Err::Other;
  if (e == EBUSY) return Err::Busy;
  return from_errno(e, path);
}

Err remove_file(const std::string& path) {
  if (Err e = consult(testing::Op::Remove); e != Err::None) return e;
  return remove_unchecked(path);
}

Err remove_held(File& held) {
  if (Err e = consult(testing::Op::Remove); e != Err::None) return e;
  if (!held.is_open() || (held.share_ != Share::U && held.share_ != Share::Us)) return Err::Denied;
  // Raising the handle's own locks to U succeeds only while no other handle holds the file.
  if (held.share_ == Share::Us) {
    if (Err e = lock_share(held.fd_, Share::U); e != Err::None) return e;
    held.share_ = Share::U;
  }
  struct stat pst;
  if (lstat_counted(held.path_.c_str(), &pst) != 0) return from_errno(errno, held.path_);
  if (!held.names(pst)) return Err::NotFound;  // the path names another file now
  power::before_remove(held.path_);
  if (::unlink(held.path_.c_str()) != 0) return from_errno(errno, held.path_);
  return Err::None;
}

Err still_at_path(const File& file) {
  if (!file.is_open()) return Err::Other;
  // A file the path names has a link, so a removed one is told apart too.
  struct stat pst;
  if (stat_counted(file.path_.c_str(), &pst) != 0) {
    const int e = errno;
    return e == ENOENT || e == ENOTDIR ? detail::noted(Err::NotFound, e) : detail::noted(Err::Other, e);
  }
  return file.names(pst) ? Err::None : Err::NotFound;
}

Err probe_held(const std::string& path, bool& held) {
  held = false;
  if (Err e = consult(testing::Op::Open); e != Err::None) return e;
  FdGuard fd;
  fd.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd.fd < 0) return errno == ENOENT || errno == ENOTDIR ? Err::NotFound : from_errno(errno, path);
  struct stat st;
  if (fstat_counted(fd.fd, &st) != 0) return Err::Other;
  if (!S_ISREG(st.st_mode)) return Err::Denied;
  Err e = probe_unheld(fd.fd);
  if (e == Err::Busy) {
    held = true;
    return Err::None;
  }
  return e;
}

Err rename_path(const std::string& from, const std::string& to, bool replace) {
  if (Err e = consult(testing::Op::Rename); e != Err::None) return e;
  FdGuard from_fd, to_fd;
  if (Err e = take_for_removal(from, from_fd.fd); e != Err::None) return e;
  struct stat st, from_st;
  if (lstat_counted(to.c_str(), &st) == 0) {
    if (!replace) return Err::Exists;
    // Renaming a file onto itself (or a hard link of it) must not trip on our own lock.
    bool same = lstat_counted(from.c_str(), &from_st) == 0 && same_file(st, from_st);
    if (!same) {
      if (Err e = take_for_removal(to, to_fd.fd); e != Err::None && e != Err::NotFound) return e;
    }
  }
  unsigned int flags = replace ? 0 : RENAME_NOREPLACE;
  power::before_rename(from, to);
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags) == 0) return Err::None;
  int e = errno;
  if (e == EINVAL && !replace) {
    // A file system without RENAME_NOREPLACE: a hard link refuses an existing target.
    if (::link(from.c_str(), to.c_str()) != 0) return from_errno(errno, to);
    ::unlink(from.c_str());
    return Err::None;
  }
  if (e == ENOENT) {
    if (lstat_counted(from.c_str(), &st) != 0) return missing(from);
    return missing(to) == Err::NotFound ? Err::NotFound : Err::PathNotFound;
  }
  return from_errno(e, to);
}

Err copy_file(const std::string& from, const std::string& to, bool fail_if_exists) {
  if (Err e = consult(testing::Op::Copy); e != Err::None) return e;
  FdGuard src, dst;
  if (Err e = open_raw(from, Share::R, Disposition::OpenExisting, src.fd); e != Err::None) return e;
  Disposition disp = fail_if_exists ? Disposition::CreateNewPublic : Disposition::OpenAlways;
  const bool may_create = power::logging() && !exists(to);
  if (Err e = open_raw(to, Share::U, disp, dst.fd); e != Err::None) return e;
  if (may_create) power::created(to);
  auto fail = [&](Err e) {
    // Never leave a partial copy that looks complete.
    ::unlink(to.c_str());
    return e;
  };
  power::before_truncate(dst.fd, to, 0);
  if (::ftruncate(dst.fd, 0) != 0) return fail(Err::Other);
  std::vector<char> buf(65536);
  for (;;) {
    if (Err e = consult(testing::Op::CopyRead); e != Err::None) return fail(e);
    long got = -1;
    if (Err e = read_fd(src.fd, buf.data(), buf.size(), got); e != Err::None) return fail(Err::Other);
    if (got == 0) break;
    if (Err e = consult(testing::Op::CopyWrite); e != Err::None) return fail(e);
    power::before_write(dst.fd, to, static_cast<std::size_t>(got));
    if (Err e = write_fd(dst.fd, buf.data(), static_cast<std::size_t>(got)); e != Err::None) return fail(Err::Other);
  }
  return Err::None;
}

Err sync_dir(const std::string& path) {
  if (Err e = consult(testing::Op::Sync); e != Err::None) return e;
  FdGuard dir;
  dir.fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir.fd < 0) return from_errno(errno, path);
  while (!power::logging() && ::fsync(dir.fd) != 0) {
    if (errno != EINTR) return detail::noted(Err::Other, errno);
  }
  power::synced_dir(path);
  return Err::None;
}

Err sync_file_system(const std::string& path) {
  if (Err e = consult(testing::Op::Sync); e != Err::None) return e;
  FdGuard any;
  any.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (any.fd < 0) return from_errno(errno, path);
  if (!power::logging() && ::syncfs(any.fd) != 0) return detail::noted(Err::Other, errno);
  power::synced_all();
  return Err::None;
}

Err list_dir(const std::string& path, std::vector<DirEntry>& out) {
  out.clear();
  DIR* d = ::opendir(path.c_str());
  if (d == nullptr) return from_errno(errno, path);
  std::vector<DirEntry> entries;
  int dfd = ::dirfd(d);
  for (;;) {
    errno = 0;
    struct dirent* ent = ::readdir(d);
    if (ent == nullptr) break;
    std::string name = ent->d_name;
    if (name == "." || name == "..") continue;
    DirEntry de;
    de.name = name;
    struct stat st;
    if (fstatat_counted(dfd, ent->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      de.is_symlink = S_ISLNK(st.st_mode);
      de.is_dir = S_ISDIR(st.st_mode);
      if (de.is_symlink) {
        struct stat target;
        de.is_dir = fstatat_counted(dfd, ent->d_name, &target, 0) == 0 && S_ISDIR(target.st_mode);
      }
    } else if (errno != ENOENT) {  // an entry removed meanwhile is simply gone
      ::closedir(d);
      return Err::Other;
    } else {
      continue;
    }
    entries.push_back(std::move(de));
  }
  int read_err = errno;
  ::closedir(d);
  if (read_err != 0) return Err::Other;
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  out = std::move(entries);
  return Err::None;
}

// ---- directory watch ----------------------------------------------------

namespace {

// Counts the forks of the process: a child must not read the events of the
// watch it shares with its parent.
std::atomic<unsigned> fork_generation{0};

void count_fork() { fork_generation.fetch_add(1, std::memory_order_relaxed); }

void count_forks_once() {
  static std::once_flag once;
  std::call_once(once, [] { ::pthread_atfork(nullptr, nullptr, count_fork); });
}

}  // namespace

DirWatch::~DirWatch() { stop(); }

namespace {

// Counts the signals of armed watches, in the thread they were sent to.
std::atomic<unsigned> watch_signals{0};

// SIGURG: ignored by default, so a signal that came after its handler was
// taken away ends nothing; no socket here asks for it.
constexpr int kWatchSignal = SIGURG;

extern "C" void count_watch_signal(int) { watch_signals.fetch_add(1, std::memory_order_relaxed); }

// The handler, once per process; false when the program handles or blocks
// the signal itself (its watches then read every time). Nothing here blocks
// it later: a blocked signal would hold its events back with it.
bool watch_signal_handled() {
  static const bool handled = [] {
    struct sigaction old;
    if (::sigaction(kWatchSignal, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) return false;
    struct sigaction act;
    std::memset(&act, 0, sizeof act);
    act.sa_handler = count_watch_signal;
    act.sa_flags = SA_RESTART;
    sigemptyset(&act.sa_mask);
    return ::sigaction(kWatchSignal, &act, nullptr) == 0;
  }();
  if (!handled) return false;
  sigset_t blocked;
  return ::pthread_sigmask(SIG_BLOCK, nullptr, &blocked) == 0 && sigismember(&blocked, kWatchSignal) == 0;
}

// The calling thread's id, asked once per thread and process: a child made
// by fork is a thread of its own with the id of the parent's copied.
int this_thread() {
  thread_local unsigned generation = 0;
  thread_local int tid = 0;
  const unsigned now = fork_generation.load(std::memory_order_relaxed);
  if (tid == 0 || generation != now) {
    tid = static_cast<int>(::gettid());
    generation = now;
  }
  return tid;
}

// Has the kernel signal this thread for each event it queues on fd. The
// signal is made pending in the call that changes the directory, before
// that call returns; this thread takes it at its next return from the
// kernel, so a change that an open has seen the effect of (a lock let go, a
// file removed) was counted by the time the open returns.
bool arm(int fd) {
  if (!watch_signal_handled()) return false;
  struct f_owner_ex owner;
  owner.type = F_OWNER_TID;
  owner.pid = this_thread();
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETSIG, kWatchSignal) == 0 && ::fcntl(fd, F_SETOWN_EX, &owner) == 0 &&
         ::fcntl(fd, F_SETFL, flags | O_ASYNC) == 0;
}

}  // namespace

bool DirWatch::start(const std::string& dir) {
  stop();
  count_forks_once();
  int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return false;
  const uint32_t events = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF |
                          IN_ONLYDIR | IN_DONT_FOLLOW;
  // Armed before the watch is added: no event comes unsignalled.
  signals_ = watch_signals.load();
  armed_ = arm(fd);
  owner_ = this_thread();
  if (::inotify_add_watch(fd, dir.c_str(), events) < 0) {
    close_fd(fd);
    return false;
  }
  fd_ = fd;
  generation_ = fork_generation.load(std::memory_order_relaxed);
  return true;
}

bool DirWatch::active() const {
  return fd_ >= 0 && generation_ == fork_generation.load(std::memory_order_relaxed);
}

void DirWatch::stop() {
  // A forked child closes only its own copy of the descriptor.
  close_fd(fd_);
  fd_ = -1;
  added_only_ = false;
  armed_ = false;
}

// No event since the last read, known without asking: an armed watch's
// thread (no other is signalled) that no signal reached since. A read that
// finds none is the same answer; an event merged into one not yet read
// sends no signal of its own, but that one did.
bool DirWatch::quiet() const {
  return armed_ && owner_ == this_thread() && watch_signals.load() == signals_;
}

bool DirWatch::changed() {
  if (!active()) {
    stop();
    return true;
  }
  if (quiet()) return false;
  // Taken before the reads: a signal during them brings another read.
  signals_ = watch_signals.load();
  alignas(struct inotify_event) char buf[4096];
  bool any = false;
  bool ended = false;
  bool added = true;
  for (;;) {
    count_sys(testing::Sys::WatchRead);
    ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) break;
    if (n <= 0) {
      ended = true;
      break;
    }
    any = true;
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(struct inotify_event)) <= n;) {
      const auto* ev = reinterpret_cast<const struct inotify_event*>(buf + at);
      if (ev->mask & (IN_IGNORED | IN_Q_OVERFLOW | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) ended = true;
      if ((ev->mask & (IN_CREATE | IN_MOVED_TO)) == 0) added = false;
      at += static_cast<ssize_t>(sizeof(struct inotify_event) + ev->len);
    }
  }
  if (ended) stop();
  if (any || ended) added_only_ = added && !ended;
  return any || ended;
}

// ---- removal on termination --------------------------------------------

namespace {

// The paths the handler removes. A slot is published whole (the copy is made
// before its pointer is stored), so the handler reads only finished paths.
std::array<std::atomic<char*>, kRemovalSlots> removal_slots{};

constexpr int kTerminationSignals[] = {SIGTERM, SIGINT, SIGHUP};

extern "C" void remove_and_end(int sig) {
  const int saved = errno;
  for (std::atomic<char*>& slot : removal_slots) {
    if (const char* path = slot.load(std::memory_order_acquire)) ::unlink(path);
  }
  errno = saved;
  // Ended by the signal, as without the handler: the server sees the same status.
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void install_removal_handler_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (int sig : kTerminationSignals) {
      struct sigaction old;
      if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;  // kept as the parent chose
      struct sigaction act;
      std::memset(&act, 0, sizeof act);
      act.sa_handler = remove_and_end;
      sigfillset(&act.sa_mask);
      ::sigaction(sig, &act, nullptr);
    }
  });
}

}  // namespace

Err remove_on_termination(const std::string& path) {
  install_removal_handler_once();
  char* copy = ::strdup(path.c_str());
  if (copy == nullptr) return Err::Other;
  for (std::atomic<char*>& slot : removal_slots) {
    char* empty = nullptr;
    if (slot.compare_exchange_strong(empty, copy, std::memory_order_acq_rel)) return Err::None;
  }
  std::free(copy);
  return Err::Other;
}

void forget_on_termination(const std::string& path) {
  for (std::atomic<char*>& slot : removal_slots) {
    char* p = slot.load(std::memory_order_acquire);
    if (p == nullptr || path != p) continue;
    if (slot.compare_exchange_strong(p, nullptr, std::memory_order_acq_rel)) std::free(p);
    return;
  }
}

// ---- process, clock, environment ----------------------------------------

int process_id() { return static_cast<int>(::getpid()); }

std::time_t now() {
  {
    Hooks& h = hooks();
    std::lock_guard<std::mutex> lock(h.mu);
    if (h.clock) return *h.clock;
  }
  return std::time(nullptr);
}

LocalTime local_time(std::time_t t) {
  struct tm tm;
  std::memset(&tm, 0, sizeof tm);
  if (::localtime_r(&t, &tm) == nullptr) std::memset(&tm, 0, sizeof tm);
  return LocalTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                   tm.tm_min,         tm.tm_sec,     tm.tm_wday};
}

LocalTime local_now() { return local_time(now()); }

namespace {

// Calls the hook when one is set, else sleeps for ts.
void sleep_through(std::function<void(int)> Hooks::*hook_of, int amount, struct timespec ts) {
  std::function<void(int)> hook;
  {
    Hooks& h = hooks();
    std::lock_guard<std::mutex> lock(h.mu);
    hook = h.*hook_of;
  }
  if (hook) {
    hook(amount);
    return;
  }
  if (amount <= 0) return;
  while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

}  // namespace

void sleep_seconds(int seconds) { sleep_through(&Hooks::sleep_hook, seconds, timespec{seconds, 0}); }

void sleep_milliseconds(int ms) {
  sleep_through(&Hooks::sleep_ms_hook, ms, timespec{ms / 1000, (ms % 1000) * 1000000L});
}

std::int64_t clock_nanoseconds() {
  struct timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

namespace {
// The stopped monotonic clock of tests; kClockRuns while it runs.
constexpr std::int64_t kClockRuns = INT64_MIN;
std::atomic<std::int64_t> stopped_monotonic_ms{kClockRuns};
}  // namespace

std::int64_t monotonic_ms() {
  if (std::int64_t t = stopped_monotonic_ms.load(std::memory_order_relaxed); t != kClockRuns) return t;
  struct timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::optional<std::string> get_env(const std::string& name) {
  {
    Hooks& h = hooks();
    std::lock_guard<std::mutex> lock(h.mu);
    if (h.env) {
      for (const auto& kv : *h.env)
        if (kv.first == name) return kv.second;
      return std::nullopt;
    }
  }
  const char* v = std::getenv(name.c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

Err random_bytes(void* buf, std::size_t len) {
  char* p = static_cast<char*>(buf);
  std::size_t done = 0;
  while (done < len) {
    ssize_t n = ::getrandom(p + done, len - done, 0);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  if (done == len) return Err::None;
  // No getrandom (old kernel or a filter): the device.
  FdGuard dev;
  dev.fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (dev.fd < 0) return Err::Other;
  while (done < len) {
    long got = -1;
    if (read_fd(dev.fd, p + done, len - done, got) != Err::None || got <= 0) return Err::Other;
    done += static_cast<std::size_t>(got);
  }
  return Err::None;
}

void keep_freed_memory() {
#if defined(__GLIBC__)
  // The largest values the allocator takes: no trimming of the heap, and
  // blocks below 32 MB come from the heap rather than from a mapping each.
  mallopt(M_TRIM_THRESHOLD, INT_MAX);
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
#endif
}

std::string program_path() {
  std::string buf(256, '\0');
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return std::string();
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

// ---- standard streams ---------------------------------------------------

namespace {

struct Output {
  bool collect = false;
  bool failed = false;
  std::string pending;  // text-mode bytes not yet written
};

// Never destroyed: the exit handler may flush after static destructors ran.
Output& output() {
  static Output* o = new Output;
  return *o;
}

void append_text_mode(std::string& out, std::string_view data) {
  std::size_t from = 0;
  for (std::size_t lf = data.find('\n'); lf != std::string_view::npos; lf = data.find('\n', from)) {
    out.append(data.data() + from, lf - from);
    out.append("\r\n", 2);
    from = lf + 1;
  }
  out.append(data.data() + from, data.size() - from);
}

Err write_pending(Output& o) {
  if (o.failed) return Err::Other;
  if (o.pending.empty()) return Err::None;
  Err e = consult(testing::Op::Output);
  if (e == Err::None) e = write_fd(STDOUT_FILENO, o.pending.data(), o.pending.size());
  o.pending.clear();
  if (e != Err::None) o.failed = true;
  return e == Err::None ? Err::None : Err::Other;
}

void flush_at_exit() { write_pending(output()); }

}  // namespace

Err stdout_write(std::string_view data) {
  ignore_sigpipe_once();
  {
    Hooks& h = hooks();
    std::lock_guard<std::mutex> lock(h.mu);
    if (h.stdout_sink != nullptr) {
      append_text_mode(*h.stdout_sink, data);
      return Err::None;
    }
  }
  Output& o = output();
  if (o.failed) return Err::Other;
  append_text_mode(o.pending, data);
  if (o.collect && o.pending.size() < kStdoutBlock) return Err::None;
  return write_pending(o);
}

Err stdout_flush() { return write_pending(output()); }

void stdout_collect() {
  static std::once_flag once;
  std::call_once(once, [] { std::atexit(flush_at_exit); });
  output().collect = true;
  output().pending.reserve(kStdoutBlock);
}

void stderr_write(std::string_view data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(STDERR_FILENO, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

long stdin_read(void* buf, std::size_t len) {
  {
    Hooks& h = hooks();
    std::lock_guard<std::mutex> lock(h.mu);
    if (h.stdin_data) {
      std::size_t n = std::min(len, h.stdin_data->size() - h.stdin_pos);
      std::memcpy(buf, h.stdin_data->data() + h.stdin_pos, n);
      h.stdin_pos += n;
      h.stdin_taken += static_cast<long long>(n);
      return static_cast<long>(n);
    }
  }
  long got = -1;
  read_fd(STDIN_FILENO, buf, len, got);
  if (got > 0) hooks().stdin_taken += got;
  return got;
}

long long stdin_bytes_read() { return hooks().stdin_taken; }

long long stdin_discard(long long max_bytes, int time_limit_ms) {
  const std::int64_t deadline = monotonic_ms() + time_limit_ms;
  long long dropped = 0;
  char buf[16384];
  while (dropped < max_bytes) {
    if (!hooks().stdin_data) {
      // A writer that stalls must not keep the answer back past the limit.
      const std::int64_t left = deadline - monotonic_ms();
      if (left <= 0) break;
      struct pollfd p = {STDIN_FILENO, POLLIN, 0};
      int n = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left, INT_MAX)));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
    }
    const long got = stdin_read(buf, static_cast<std::size_t>(std::min<long long>(sizeof buf, max_bytes - dropped)));
    if (got <= 0) break;
    dropped += got;
  }
  return dropped;
}

// ---- hooks --------------------------------------------------------------

namespace testing {

void set_sleep_hook(std::function<void(int)> hook) {
  Hooks& h = hooks();
  std::lock_guard<std::mutex> lock(h.mu);
  h.sleep_hook = std::move(hook);
}

void set_sleep_ms_hook(std::function<void(int)> hook) {
  Hooks& h = hooks();
  std::lock_guard<std::mutex> lock(h.mu);
  h.sleep_ms_hook = std::move(hook);
}

void set_clock(std::optional<std::time_t> t) {
  Hooks& h = hooks();
  std::lock_guard<std::mutex> lock(h.mu);
  h.clock = t;
}

void set_monotonic_clock(std::optional<std::int64_t> ms) {
  stopped_monotonic_ms.store(ms && *ms != kClockRuns ? *ms : kClockRuns, std::memory_order_relaxed);
}

void set_env(std::optional<std::vector<std::pair<std::string, std::string>>> env) {
  Hooks& h = hooks();
  std::lock_guard<std::mutex> lock(h.mu);
  h.env = std::move(env);
}

void set_stdin(std::optional<std::string> data) {
  Hooks& h = hooks();
  std::lock_guard<std::mutex> lock(h.mu);
  h.stdin_data = std::move(data);
  h.stdin_pos = 0;
  h.stdin_taken = 0;
}

void set_open_hook(std::function<void(const std::string& path)> hook) {
  Hooks& h = hooks();
  std::lock_guard<std::mutex> lock(h.mu);
  h.open_hook = std::move(hook);
}

void set_lock_hook(std::function<void(const std::string& path)> hook) {
  Hooks& h = hooks();
  std::lock_guard<std::mutex> lock(h.mu);
  h.lock_hook = std::move(hook);
}

void capture_stdout(std::string* sink) {
  Hooks& h = hooks();
  std::lock_guard<std::mutex> lock(h.mu);
  h.stdout_sink = sink;
}

void fail_nth(Op op, int nth, Err err) {
  if (nth < 1) return;
  Hooks& h = hooks();
  std::lock_guard<std::mutex> lock(h.mu);
  h.faults.push_back(Fault{op, h.counts[static_cast<int>(op)] + nth, err == Err::None ? Err::Other : err});
}

void set_call_hook(std::function<void(Op)> hook) {
  Hooks& h = hooks();
  std::lock_guard<std::mutex> lock(h.mu);
  h.call_hook = std::move(hook);
}

int calls(Op op) {
  Hooks& h = hooks();
  std::lock_guard<std::mutex> lock(h.mu);
  return h.counts[static_cast<int>(op)];
}

void reset_faults() {
  Hooks& h = hooks();
  std::lock_guard<std::mutex> lock(h.mu);
  h.faults.clear();
  h.counts.fill(0);
  for (std::atomic<int>& n : sys_counts) n.store(0, std::memory_order_relaxed);
  held_copied.store(0, std::memory_order_relaxed);
  file_bytes_read.store(0, std::memory_order_relaxed);
}

int system_calls(Sys kind) { return sys_counts[static_cast<int>(kind)].load(std::memory_order_relaxed); }

std::int64_t held_bytes_copied() { return held_copied.load(std::memory_order_relaxed); }

std::int64_t bytes_read() { return file_bytes_read.load(std::memory_order_relaxed); }

}  // namespace testing

int last_error_number() { return t_last_error; }

std::string error_text(int number) {
  if (number == 0) return "no error";
  char buf[256];
  return ::strerror_r(number, buf, sizeof buf);  // the GNU form: the text, in buf or static
}

namespace detail {
void reset_output() {
  Output& o = output();
  o.collect = false;
  o.failed = false;
  o.pending.clear();
}

Err noted(Err err, int number) {
  if (number != 0) t_last_error = number;
  return err;
}
Err consult_fault(testing::Op op) { return consult(op); }
void ignore_sigpipe() { ignore_sigpipe_once(); }
}  // namespace detail

}  // namespace platform
