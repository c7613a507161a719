/*
 * Holds a record's attachments in memory and carries them to and from three parallel sub-objects
 * of a data file and a directory of numbered files. Entries come in through read, add or
 * copy_from, and write then chooses between storing the names alone, adding new files beside kept
 * ones, and replacing the whole directory. dir_ is shared by these steps: when set, file names are
 * bare names inside it, and when empty they are full upload paths. Calls return 0 on success and
 * an error code otherwise, with a failed allocation in the main steps turned into kNoMemory.
 */
#include "store/attachment_list.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "platform/platform.h"
#include "store/codes.h"
#include "store/data_file.h"
#include "store/file_util.h"
#include "store/install_paths.h"
#include "store/sjis.h"

namespace tlv {

namespace {

constexpr std::size_t kNameMax = 126;
constexpr char kNumberedPrefix[] = "attach";

bool is_separator(char c) { return c == '/' || c == '\\'; }

// A name that stays inside the directory it is joined to.
bool is_bare_name(std::string_view name) {
  // "." and ".." are refused by name, since they hold no separator for the base name test to
  // catch.
  return !name.empty() && name != "." && name != ".." && path_base_name(name) == name;
}

// True when a component of the path (split at "/" and "\\" outside two-byte
// characters) is "..".
bool has_parent_step(std::string_view path) {
  std::size_t start = 0;
  // Runs one place past the end so that the last component is tested too. For "a/../b" the "/" at
  // 1 closes "a" and sets start to 2, then the "/" at 4 closes ".." and gives true; "a..b" does
  // not match, as whole components are compared.
  for (std::size_t pos = 0; pos <= path.size(); pos += pos < path.size() ? sjis_char_length(path, pos) : 1) {
    if (pos == path.size() || is_separator(path[pos])) {
      if (path.substr(start, pos - start) == "..") return true;
      start = pos + 1;
    }
  }
  return false;
}

// Stops at one character, so the root "/" stays as it is.
std::string_view without_trailing_slashes(std::string_view dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.remove_suffix(1);
  return dir;
}

// The same directory, by name or, when both exist, by identity.
bool same_directory(std::string_view a, std::string_view b) {
  // Text is compared first, so a directory that does not exist yet still equals itself; the
  // identity test below needs both to exist.
  if (without_trailing_slashes(a) == without_trailing_slashes(b)) return true;
  platform::Stat sa, sb;
  if (platform::stat_path(std::string(a), sa) != platform::Err::None || !sa.exists || !sa.is_dir) return false;
  if (platform::stat_path(std::string(b), sb) != platform::Err::None || !sb.exists || !sb.is_dir) return false;
  return sa.inode == sb.inode;
}

std::string numbered_name(int index) {
  char digits[16];
  // Index 0 gives attach00001. Five digits is a minimum width, so larger numbers just grow longer.
  std::snprintf(digits, sizeof digits, "%05d", index + 1);
  return std::string(kNumberedPrefix) + digits;
}

// Items of sub-object `name` in the current record that are not deleted.
int sub_object_texts(DataFile& file, const char* name, std::vector<std::string_view>& out) {
  if (int rc = file.select_sub_object(name); rc != 0) return rc;
  for (file.first_item(); !file.items_done(); file.next_item()) {
    if (!file.item_deleted()) out.push_back(file.current_item_text());
  }
  return 0;
}

// The copy supplies the terminating null that set needs and a string_view need not have.
int set_text(FieldValue& value, std::string_view text) { return value.set(std::string(text).c_str()); }

}  // namespace

// Finds the file to copy from in one of two ways. With a source_dir the name must be bare and is
// joined to it; without one the name is itself the path, and must have no ".." component and pass
// app_is_upload_path. A refused name gives kCopyFailed and leaves out unchanged.
int attachment_source_path(std::string_view source_dir, std::string_view file_name, std::string& out) {
  try {
    if (!source_dir.empty()) {
      if (!is_bare_name(file_name)) return kCopyFailed;
      out = app_join_path(without_trailing_slashes(source_dir), file_name);
      return 0;
    }
    if (has_parent_step(file_name) || !app_is_upload_path(file_name)) return kCopyFailed;
    out = std::string(file_name);
    return 0;
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
}

void AttachmentList::clear() {
  entries_.clear();
  // The directory goes with the entries, so that names added later are not looked up in the old
  // one.
  dir_.reset();
}

int AttachmentList::copy_from(const AttachmentList& other) {
  // Must come before clear, which would otherwise empty the source as well.
  if (&other == this) return 0;
  clear();
  if (int rc = set_dir(other.dir()); rc != 0) return rc;
  for (const auto& ref : other.entries_) {
    // The files are not looked at again, as a bare name means nothing without its directory. An
    // error stops here with the entries copied so far in the list.
    if (int rc = add(ref->file_name.c_str(), ref->display_name.c_str(), ref->mime_type.c_str(), true); rc != 0) {
      return rc;
    }
  }
  return 0;
}

// Gives null outside 0 to count() - 1. The list keeps ownership, so the pointer is good only until
// the entry is dropped, as by clear or read.
const FileRef* AttachmentList::entry(int index) const {
  if (index < 0 || index >= count()) return nullptr;
  return entries_[static_cast<std::size_t>(index)].get();
}

FileRef* AttachmentList::entry(int index) {
  if (index < 0 || index >= count()) return nullptr;
  return entries_[static_cast<std::size_t>(index)].get();
}

// Replaces the entries with those of the current record. File names decide how many there are;
// display names and types are then matched to them by position.
int AttachmentList::read(DataFile& file, std::string_view directory) {
  try {
    entries_.clear();
    std::vector<std::string_view> names;
    if (int rc = sub_object_texts(file, kAttachItems, names); rc != 0) return rc;
    // A record without attachments leaves dir_ as it was.
    if (names.empty()) return 0;
    entries_.reserve(names.size());
    if (int rc = set_text(dir_, directory); rc != 0) return rc;
    for (std::string_view name : names) {
      auto ref = std::make_unique<FileRef>();
      // The text is copied into the entry before another sub-object is selected for the next
      // column.
      if (int rc = set_text(ref->file_name, name); rc != 0) return rc;
      entries_.push_back(std::move(ref));
    }
    // The other two give each entry in turn its next item.
    struct Column {
      const char* name;
      // A pointer to member lets one loop fill both display_name and mime_type.
      TextValue127 FileRef::*value;
    };
    for (Column column : {Column{kAttachDisplayItems, &FileRef::display_name},
                          Column{kAttachMimeItems, &FileRef::mime_type}}) {
      std::vector<std::string_view> texts;
      if (int rc = sub_object_texts(file, column.name, texts); rc != 0) return rc;
      for (std::size_t i = 0; i < entries_.size(); ++i) {
        // A column shorter than the names is an error: with three names and two texts, i = 2
        // fails. Surplus texts are ignored.
        if (i >= texts.size()) return kNoCurrentItem;
        if (int rc = set_text((*entries_[i]).*column.value, texts[i]); rc != 0) return rc;
      }
    }
    return 0;
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
}

// Appends one entry, which joins the list only when all its fields are set, so an error leaves the
// list unchanged. With no_check the path is taken without asking whether the file exists or has
// content.
int AttachmentList::add(std::string_view path, std::string_view display_name, std::string_view mime_type,
                        bool no_check) {
  if (count() >= kLimit) return kTooManyAttachments;
  if (path.empty()) return kNoAttachmentFile;
  try {
    if (!no_check) {
      std::int64_t size = file_size(std::string(path));
      if (size < 0) return kAttachmentMissing;
      if (size == 0) return kAttachmentEmpty;
    }
    auto ref = std::make_unique<FileRef>();
    if (int rc = set_text(ref->file_name, path); rc != 0) return rc;
    // Only the last component is kept for display, cut to kNameMax bytes.
    std::string shown = path_base_name(display_name);
    sjis_truncate(shown, kNameMax);
    if (int rc = set_text(ref->display_name, shown); rc != 0) return rc;
    if (int rc = set_text(ref->mime_type, mime_type); rc != 0) return rc;
    entries_.push_back(std::move(ref));
    return 0;
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
}

int AttachmentList::add_items(DataFile& file, std::string_view name, const FileRef& entry) {
  // Every entry gets one item in each, so that the three stay parallel even
  // when two entries share a name.
  if (int rc = file.add_sub_object_item(kAttachItems, name, true); rc != 0) return rc;
  // Reduced here as well, because read and the writable entry() can hold a display name that add
  // never saw.
  std::string shown = path_base_name(entry.display_name.c_str());
  int rc = file.add_sub_object_item(kAttachDisplayItems, shown, true);
  if (rc == 0) rc = file.add_sub_object_item(kAttachMimeItems, entry.mime_type.c_str(), true);
  if (rc != 0) {
    for (const char* sub : {kAttachItems, kAttachDisplayItems}) {
      if (file.select_sub_object(sub) == 0 && file.sub_object_count() > 0) {
        file.delete_sub_object_item(sub, file.sub_object_count(), true);
      }
    }
  }
  return rc;
}

int AttachmentList::copy_file_in(const FileRef& entry, int index, std::string_view source_dir,
                                 std::string_view record_dir, std::string& name) {
  // The stored name comes from the position, with the extension of the display name; the display
  // name itself never becomes a file name.
  name = numbered_name(index);
  std::string dir(without_trailing_slashes(record_dir));
  // A stale file of the same number goes, whatever its extension.
  (void)file_remove_matching(dir, name, "");
  name += path_extension(path_base_name(entry.display_name.c_str()));
  std::string source;
  if (int rc = attachment_source_path(source_dir, entry.file_name.c_str(), source); rc != 0) return rc;
  std::string target = app_join_path(dir, name);
  if (file_copy(source, target, true) == 1) return 0;
  // NotFound may mean a missing source or a missing target directory; the next test tells them
  // apart, and other errors are final.
  if (file_last_error() != FileErr::NotFound) return kCopyFailed;
  // The record directory is made only when it is what is missing.
  if (platform::is_dir(dir)) return kCopyFailed;
  if (file_make_dirs(target) != 0) return kNoRecordDir;
  return file_copy(source, target, true) == 1 ? 0 : kCopyFailed;
}

// With keep the entry's file name is recorded as it stands and no file is touched; otherwise the
// file is copied first, and the items are added only once that has worked.
int AttachmentList::copy_in(DataFile& file, const FileRef& entry, int index, std::string_view source_dir,
                            std::string_view record_dir, bool keep) {
  try {
    std::string name = entry.file_name.c_str();
    if (!keep) {
      if (int rc = copy_file_in(entry, index, source_dir, record_dir, name); rc != 0) return rc;
    }
    return add_items(file, name, entry);
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
}

int AttachmentList::write_list(DataFile& file) {
  for (const char* sub : {kAttachItems, kAttachDisplayItems, kAttachMimeItems}) {
    if (int rc = file.clear_sub_object(sub); rc != 0) return rc;
  }
  for (int i = 0; i < count(); ++i) {
    // keep is true, so the directories and the index play no part here.
    if (int rc = copy_in(file, *entries_[static_cast<std::size_t>(i)], i, dir_.c_str(), {}, true); rc != 0) {
      return rc;
    }
  }
  return 0;
}

namespace {

// A bare name marks a file already in the record directory; a path marks a new upload.
bool entry_in_place(const FileRef& entry) { return is_bare_name(entry.file_name.c_str()); }

// A numbered name from `index` + 1 on that no file of the directory and no
// other name of the list begins with.
std::string free_numbered_name(int index, const std::string& dir, const std::vector<std::string>& taken) {
  // Comparing by prefix reserves a number whatever the extension: with attach00002.txt taken,
  // index 1 moves on to attach00003. The list is asked as well as the directory, so a listed name
  // stays reserved even if its file is missing. A directory that cannot be listed counts as empty.
  for (int n = index;; ++n) {
    std::string name = numbered_name(n);
    bool used = std::any_of(taken.begin(), taken.end(),
                            [&](const std::string& t) { return t.compare(0, name.size(), name) == 0; });
    std::vector<platform::DirEntry> entries;
    if (!used && platform::list_dir(dir, entries) == platform::Err::None) {
      used = std::any_of(entries.begin(), entries.end(), [&](const platform::DirEntry& e) {
        return e.name.compare(0, name.size(), name) == 0;
      });
    }
    if (!used) return name;
  }
}

// Copies source to dir/name, never over a file, making dir when it is what
// is missing: 0, kCopyFailed, -84.
int copy_new(const std::string& source, const std::string& dir, const std::string& name) {
  std::string target = app_join_path(dir, name);
  if (file_copy(source, target, true) == 1) return 0;
  // If the directory is there, making it cannot help, so the copy has failed for good.
  if (file_last_error() != FileErr::NotFound || platform::is_dir(dir)) return kCopyFailed;
  if (file_make_dirs(target) != 0) return kNoRecordDir;
  return file_copy(source, target, true) == 1 ? 0 : kCopyFailed;
}

void remove_all(const std::string& dir, const std::vector<std::string>& names) {
  for (const std::string& name : names) (void)platform::remove_file(app_join_path(dir, name));
}

}  // namespace

// Chooses the way of writing; clean matters only when the directory is replaced.
int AttachmentList::write(DataFile& file, std::string_view record_dir, bool keep, const RemoveFilter& clean) {
  // Kept names need no directory: the list alone is written.
  if (keep && record_dir.empty()) return write_list(file);
  // Without keep and without a directory nothing is written, and the sub-objects stay as they
  // were. The keep case above has to be tested first.
  if (record_dir.empty()) return 0;
  try {
    // Files read from the record's own directory are already in place.
    if (keep || (!dir_.is_empty() && same_directory(dir_.c_str(), record_dir))) {
      return write_adding(file, std::string(without_trailing_slashes(record_dir)));
    }
    return write_replacing(file, std::string(without_trailing_slashes(record_dir)), clean);
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
}

// Rewrites the three lists in entry order and copies in only the new entries. Files in the
// directory that no entry names are left there.
int AttachmentList::write_adding(DataFile& file, const std::string& dir) {
  for (const char* sub : {kAttachItems, kAttachDisplayItems, kAttachMimeItems}) {
    if (int rc = file.clear_sub_object(sub); rc != 0) return rc;
  }
  std::vector<std::string> names, copied;
  // Kept names are gathered before any number is given out. With a new upload first and
  // attach00001.txt second, the upload must pass over 1 and becomes attach00002.
  for (const auto& entry : entries_) {
    if (entry_in_place(*entry)) names.push_back(entry->file_name.c_str());
  }
  for (int i = 0; i < count(); ++i) {
    const FileRef& entry = *entries_[static_cast<std::size_t>(i)];
    std::string name = entry.file_name.c_str();
    if (!entry_in_place(entry)) {
      // A new entry: copied in beside the kept files, under a number of its own.
      std::string source;
      // The empty source_dir holds the name to the upload path rules, even when dir_ is set.
      int rc = attachment_source_path({}, name, source);
      name = free_numbered_name(i, dir, names) + path_extension(path_base_name(entry.display_name.c_str()));
      if (rc == 0) rc = copy_new(source, dir, name);
      if (rc != 0) {
        // Undoes only the copies made by this call; kept files are not in copied.
        remove_all(dir, copied);
        return rc;
      }
      copied.push_back(name);
      // Reserves the new number for the entries that follow.
      names.push_back(name);
    }
    if (int rc = add_items(file, name, entry); rc != 0) {
      remove_all(dir, copied);
      return rc;
    }
  }
  return 0;
}

int AttachmentList::write_replacing(DataFile& file, const std::string& dir, const RemoveFilter& clean) {
  for (const char* sub : {kAttachItems, kAttachDisplayItems, kAttachMimeItems}) {
    if (int rc = file.clear_sub_object(sub); rc != 0) return rc;
  }
  // Every file is copied beside the record directory first; the old files go
  // only once all copies are there, so a failure leaves them as they were.
  std::string stage = dir + ".new" + std::to_string(platform::process_id());
  // A stage left by a dead run: one that stays makes the copies below fail.
  (void)file_remove_tree(stage);
  std::vector<std::string> names;
  // Drops the stage and hands back the code it is given, so it serves as the exit for success too.
  auto fail = [&](int rc) {
    (void)file_remove_tree(stage);
    return rc;
  };
  for (int i = 0; i < count(); ++i) {
    const FileRef& entry = *entries_[static_cast<std::size_t>(i)];
    std::string source;
    if (int rc = attachment_source_path(dir_.c_str(), entry.file_name.c_str(), source); rc != 0) return fail(rc);
    // The position alone makes the number unique here, as the new files share the stage with no
    // kept ones.
    std::string name = numbered_name(i) + path_extension(path_base_name(entry.display_name.c_str()));
    if (int rc = copy_new(source, stage, name); rc != 0) return fail(rc);
    if (int rc = add_items(file, name, entry); rc != 0) return fail(rc);
    names.push_back(name);
  }
  // The filter is passed on only when one is set.
  int removed = clean ? file_remove_tree(dir, clean) : file_remove_tree(dir);
  if (removed != 0) return fail(kCopyFailed);
  // The directory may still be there after a filtered removal. It is made only when there are
  // files to move in, so an empty list creates none.
  if (!names.empty() && !platform::is_dir(dir) && file_make_dirs(app_join_path(dir, names[0])) != 0) return fail(kNoRecordDir);
  for (const std::string& name : names) {
    if (platform::rename_path(app_join_path(stage, name), app_join_path(dir, name), false) != platform::Err::None)
      return fail(kCopyFailed);
  }
  return fail(0);
}

int AttachmentList::remove_dir(std::string_view path) {
  // An empty path removes nothing and counts as success.
  if (path.empty()) return 0;
  return file_remove_tree(std::string(path));
}

}  // namespace tlv
