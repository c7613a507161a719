#include "platform/power_cut.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <random>
#include <vector>

#include "platform/platform.h"

namespace platform {

namespace {

using testing::PowerModel;

constexpr std::int64_t kSector = 512;

enum class Kind { Write, Truncate, Mode, Create, Remove, Rename, Mkdir, Rmdir };

// One change not yet known to be on the disk. A change's `old_*` fields are
// what a lost change leaves.
struct Change {
  Kind kind = Kind::Write;
  std::string path;  // for a rename, the old name
  std::string to;    // a rename's new name
  std::int64_t offset = 0;
  std::int64_t new_len = 0;   // a write's length, a truncation's length
  std::int64_t old_size = 0;  // the file's size before
  std::string old_bytes;      // the bytes the change covered (or a removed file's whole bytes)
  unsigned old_mode = 0;
  bool replaced = false;  // a rename over a file, whose bytes and mode are kept
  bool synced = false;
  bool from_synced = false;  // a rename: the old name's directory synced
  bool to_synced = false;
  bool dead = false;  // its file went since: the change is kept with it
};

struct PowerLog {
  std::mutex mu;
  std::vector<Change> changes;
};

std::atomic<bool> g_logging{false};

PowerLog& power_log() {
  static PowerLog log;
  return log;
}

std::string normal(const std::string& path) {
  std::string p = std::filesystem::path(path).lexically_normal().string();
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

std::string dir_of(const std::string& normal_path) {
  const std::size_t slash = normal_path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return normal_path.substr(0, slash);
}

bool same_inode(int fd, const std::string& path) {
  struct stat a, b;
  return ::fstat(fd, &a) == 0 && ::stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string read_range(int fd, std::int64_t at, std::int64_t len) {
  std::string out(static_cast<std::size_t>(len > 0 ? len : 0), '\0');
  std::size_t got = 0;
  while (got < out.size()) {
    ssize_t n = ::pread(fd, out.data() + got, out.size() - got, static_cast<off_t>(at) + static_cast<off_t>(got));
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return out;
}

// The whole bytes and mode of the file at path; false when it is no regular file.
bool read_whole(const std::string& path, std::string& bytes, unsigned& mode) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  struct stat st;
  const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (ok) {
    bytes = read_range(fd, 0, st.st_size);
    mode = st.st_mode & 07777;
  }
  ::close(fd);
  return ok;
}

void add(Change c) {
  PowerLog& log = power_log();
  std::lock_guard<std::mutex> lock(log.mu);
  log.changes.push_back(std::move(c));
}

// A new name: a lost one goes again.
void add_name(Kind kind, const std::string& path) {
  if (!g_logging.load(std::memory_order_relaxed)) return;
  Change c;
  c.kind = kind;
  c.path = normal(path);
  add(std::move(c));
}

// The file at path goes (removed, renamed away or over): its earlier
// changes stay with it whatever happens to the later ones.
void retire(std::vector<Change>& changes, const std::string& path) {
  for (Change& c : changes) {
    if ((c.kind == Kind::Write || c.kind == Kind::Truncate || c.kind == Kind::Mode) && c.path == path) c.dead = true;
  }
}

// A cut leaves what is durable as it is: those changes need not be kept.
void forget_synced(std::vector<Change>& changes) {
  std::erase_if(changes, [](const Change& c) { return c.synced; });
}

// ---- the cut ---------------------------------------------------------------

// Decides each change. Pattern 0 loses every one; 1 loses the bytes written
// and keeps the changes of names and modes; 2 the other way round (the two
// orders a disk may take apart); any other keeps, loses or tears each at
// random from the pattern's seed.
//
// The strict model adds what a disk that orders nothing may also do: a
// grown size may stay while the bytes it covers are lost (zeros; under
// pattern 1 always), and the changes of names and modes beyond pattern 2
// are kept or lost by the bits of their place among them: pattern 3 + 2b
// loses those whose place has bit b set, 4 + 2b those whose place has it
// clear. Any two such changes then part ways under some pattern, each way,
// without luck deciding whether a test sees it.
class Dropper {
 public:
  Dropper(unsigned pattern, PowerModel model)
      : pattern_(pattern), strict_(model == PowerModel::Strict), rng_(0x5eed0000u + pattern * 7919u) {}
  // 0 kept, 1 lost, 2 torn (a write's sector).
  int sector() {
    if (pattern_ <= 2) return pattern_ == 2 ? 0 : 1;
    return static_cast<int>(rng_() % 3);
  }
  // Whether a grown size outlives the lost bytes it covers.
  bool size_kept() {
    if (!strict_ || pattern_ == 0) return false;
    if (pattern_ <= 2) return true;
    return rng_() % 2 == 1;
  }
  // `place`: the change's place among the changes of names and modes.
  bool lost(Kind kind, int place) {
    const bool bytes = kind == Kind::Write || kind == Kind::Truncate;
    if (pattern_ == 0) return true;
    if (pattern_ == 1) return bytes;
    if (pattern_ == 2) return !bytes;
    if (!strict_ || bytes) return rng_() % 2 == 1;
    const unsigned bit = (pattern_ - 3) / 2;
    const bool set = bit < 31 && ((static_cast<unsigned>(place) >> bit) & 1u) != 0;
    return (pattern_ - 3) % 2 == 0 ? set : !set;
  }
  // Where a torn sector part stops holding the new bytes.
  std::int64_t tear_at(std::int64_t len) { return len <= 1 ? 0 : 1 + static_cast<std::int64_t>(rng_() % (len - 1)); }

 private:
  unsigned pattern_;
  bool strict_;
  std::mt19937 rng_;
};

bool names_or_mode(Kind kind) { return kind != Kind::Write && kind != Kind::Truncate; }

void put_bytes(int fd, std::int64_t at, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(at) + static_cast<off_t>(done));
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

// The bytes a lost part of a write leaves: the old ones, zeros past the old end.
std::string old_part(const Change& c, std::int64_t from, std::int64_t len) {
  std::string out(static_cast<std::size_t>(len), '\0');
  for (std::int64_t i = 0; i < len; ++i) {
    const std::int64_t at = from + i - c.offset;
    if (at < static_cast<std::int64_t>(c.old_bytes.size())) out[static_cast<std::size_t>(i)] = c.old_bytes[static_cast<std::size_t>(at)];
  }
  return out;
}

void undo_write(const Change& c, Dropper& drop) {
  const int fd = ::open(c.path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return;
  const std::int64_t end = c.offset + c.new_len;
  std::int64_t kept_end = c.old_size;  // how far the file's end reaches after the cut
  for (std::int64_t s = c.offset - c.offset % kSector; s < end; s += kSector) {
    const std::int64_t from = std::max(s, c.offset);
    const std::int64_t len = std::min(s + kSector, end) - from;
    const int fate = drop.sector();
    if (fate == 0) kept_end = std::max(kept_end, from + len);
    if (fate == 1) put_bytes(fd, from, old_part(c, from, len));
    if (fate == 2) {
      const std::int64_t cut = drop.tear_at(len);
      put_bytes(fd, from + cut, old_part(c, from + cut, len - cut));
      kept_end = std::max(kept_end, from + len);
    }
  }
  struct stat st;
  if (end > c.old_size && ::fstat(fd, &st) == 0 && st.st_size == end && kept_end < end && !drop.size_kept()) {
    if (::ftruncate(fd, static_cast<off_t>(kept_end)) != 0) {
      // Left longer: zeros past the old end, which a reader must refuse anyway.
    }
  }
  ::close(fd);
}

void undo_truncate(const Change& c, Dropper& drop) {
  // A lost extension whose size stays leaves what it made: zeros.
  if (c.new_len > c.old_size && drop.size_kept()) return;
  const int fd = ::open(c.path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return;
  if (::ftruncate(fd, static_cast<off_t>(c.old_size)) == 0) put_bytes(fd, c.new_len, c.old_bytes);
  ::close(fd);
}

void recreate(const std::string& path, const std::string& bytes, unsigned mode) {
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return;
    ::unlink(path.c_str());
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;  // its directory went for good
  put_bytes(fd, 0, bytes);
  if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) {
    // The bytes are back; a mode it cannot take is the file system's own.
  }
  ::close(fd);
}

void undo(const Change& c, Dropper& drop) {
  switch (c.kind) {
    case Kind::Write: undo_write(c, drop); return;
    case Kind::Truncate: undo_truncate(c, drop); return;
    case Kind::Mode:
      if (::chmod(c.path.c_str(), static_cast<mode_t>(c.old_mode)) != 0) return;
      return;
    case Kind::Create: {
      struct stat st;
      if (::lstat(c.path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) ::unlink(c.path.c_str());
      return;
    }
    case Kind::Remove: recreate(c.path, c.old_bytes, c.old_mode); return;
    case Kind::Rename:
      if (::rename(c.to.c_str(), c.path.c_str()) != 0) return;
      if (c.replaced) recreate(c.to, c.old_bytes, c.old_mode);
      return;
    case Kind::Mkdir: {
      std::error_code ec;
      std::filesystem::remove_all(c.path, ec);
      return;
    }
    case Kind::Rmdir:
      if (::mkdir(c.path.c_str(), static_cast<mode_t>(c.old_mode)) == 0) ::chmod(c.path.c_str(), c.old_mode);
      return;
  }
}

bool decided_lost(const Change& c, int place, Dropper& drop) {
  // A write decides sector by sector itself.
  return c.kind == Kind::Write || drop.lost(c.kind, place);
}

}  // namespace

namespace power {

bool logging() { return g_logging.load(std::memory_order_relaxed); }

void before_write(int fd, const std::string& path, std::size_t len) {
  if (!logging() || len == 0 || !same_inode(fd, path)) return;
  struct stat st;
  const off_t at = ::lseek(fd, 0, SEEK_CUR);
  if (at < 0 || ::fstat(fd, &st) != 0) return;
  Change c;
  c.kind = Kind::Write;
  c.path = normal(path);
  c.offset = at;
  c.new_len = static_cast<std::int64_t>(len);
  c.old_size = st.st_size;
  c.old_bytes = read_range(fd, at, static_cast<std::int64_t>(len));
  add(std::move(c));
}

void before_truncate(int fd, const std::string& path, std::int64_t length) {
  if (!logging() || !same_inode(fd, path)) return;
  struct stat st;
  if (::fstat(fd, &st) != 0 || st.st_size == length) return;
  Change c;
  c.kind = Kind::Truncate;
  c.path = normal(path);
  c.new_len = length;
  c.old_size = st.st_size;
  if (length < st.st_size) c.old_bytes = read_range(fd, length, st.st_size - length);
  add(std::move(c));
}

void before_mode(const std::string& path) {
  struct stat st;
  if (!logging() || ::lstat(path.c_str(), &st) != 0) return;
  Change c;
  c.kind = Kind::Mode;
  c.path = normal(path);
  c.old_mode = st.st_mode & 07777;
  add(std::move(c));
}

void created(const std::string& path) { add_name(Kind::Create, path); }

void before_remove(const std::string& path) {
  if (!logging()) return;
  Change c;
  c.kind = Kind::Remove;
  c.path = normal(path);
  if (!read_whole(path, c.old_bytes, c.old_mode)) return;
  PowerLog& log = power_log();
  std::lock_guard<std::mutex> lock(log.mu);
  retire(log.changes, c.path);
  log.changes.push_back(std::move(c));
}

void before_rename(const std::string& from, const std::string& to) {
  if (!logging()) return;
  Change c;
  c.kind = Kind::Rename;
  c.path = normal(from);
  c.to = normal(to);
  c.replaced = read_whole(to, c.old_bytes, c.old_mode);
  PowerLog& log = power_log();
  std::lock_guard<std::mutex> lock(log.mu);
  retire(log.changes, c.path);
  retire(log.changes, c.to);
  log.changes.push_back(std::move(c));
}

void made_dir(const std::string& path) { add_name(Kind::Mkdir, path); }

void before_remove_dir(const std::string& path) {
  struct stat st;
  if (!logging() || ::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  Change c;
  c.kind = Kind::Rmdir;
  c.path = normal(path);
  c.old_mode = st.st_mode & 07777;
  add(std::move(c));
}

void synced_file(const std::string& path, bool mode) {
  if (!logging()) return;
  const std::string p = normal(path);
  PowerLog& log = power_log();
  std::lock_guard<std::mutex> lock(log.mu);
  for (Change& c : log.changes) {
    const bool covered = c.kind == Kind::Write || c.kind == Kind::Truncate || (mode && c.kind == Kind::Mode);
    if (covered && c.path == p) c.synced = true;
  }
  forget_synced(log.changes);
}

void synced_dir(const std::string& path) {
  if (!logging()) return;
  const std::string d = normal(path);
  PowerLog& log = power_log();
  std::lock_guard<std::mutex> lock(log.mu);
  for (Change& c : log.changes) {
    switch (c.kind) {
      case Kind::Mode: c.synced = c.synced || c.path == d; break;  // the directory's own mode
      case Kind::Rename:
        c.from_synced = c.from_synced || dir_of(c.path) == d;
        c.to_synced = c.to_synced || dir_of(c.to) == d;
        c.synced = c.from_synced && c.to_synced;
        break;
      case Kind::Create:
      case Kind::Remove:
      case Kind::Mkdir:
      case Kind::Rmdir: c.synced = c.synced || dir_of(c.path) == d; break;
      case Kind::Write:
      case Kind::Truncate: break;
    }
  }
  forget_synced(log.changes);
}

void synced_all() {
  if (!logging()) return;
  PowerLog& log = power_log();
  std::lock_guard<std::mutex> lock(log.mu);
  log.changes.clear();
}

}  // namespace power

namespace testing {

void start_power_log() {
  PowerLog& log = power_log();
  std::lock_guard<std::mutex> lock(log.mu);
  log.changes.clear();
  g_logging.store(true);
}

void stop_power_log() {
  g_logging.store(false);
  PowerLog& log = power_log();
  std::lock_guard<std::mutex> lock(log.mu);
  log.changes.clear();
}

int unsynced_changes() {
  PowerLog& log = power_log();
  std::lock_guard<std::mutex> lock(log.mu);
  return static_cast<int>(log.changes.size());
}

void cut_power(unsigned pattern, PowerModel model) {
  g_logging.store(false);
  PowerLog& log = power_log();
  std::lock_guard<std::mutex> lock(log.mu);
  Dropper drop(pattern, model);
  std::vector<int> places(log.changes.size(), 0);
  int next_place = 0;
  for (std::size_t i = 0; i < log.changes.size(); ++i) {
    const Change& c = log.changes[i];
    if (!c.synced && !c.dead && names_or_mode(c.kind)) places[i] = next_place++;
  }
  // The latest first: a lost change leaves what the one before it made.
  for (std::size_t i = log.changes.size(); i-- > 0;) {
    const Change& c = log.changes[i];
    if (c.synced || c.dead) continue;
    if (decided_lost(c, places[i], drop)) undo(c, drop);
  }
  log.changes.clear();
}

}  // namespace testing

}  // namespace platform
