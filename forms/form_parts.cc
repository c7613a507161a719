/*
 * Keeps an ordered list of form parts and moves it between memory, its list file and the
 * attachment directories that go with it. Loading takes the type from a record first, makes a part
 * of the matching class and lets it read the rest; part_type carries the type between these steps.
 * Visible and hidden parts have separate files, both with positive ids; once loaded, a hidden
 * part's id is negative, and hidden_list says which list is meant. Copying writes records through
 * a DataStore, then swaps directories, then commits, so that a failure on either side undoes both.
 */
#include "forms/form_parts.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <vector>

#include "forms/attachment_part.h"
#include "forms/calc_part.h"
#include "forms/choice_parts.h"
#include "forms/codes.h"
#include "forms/date_part.h"
#include "forms/label_part.h"
#include "forms/text_parts.h"
#include "platform/platform.h"
#include "store/codes.h"
#include "store/data_file.h"
#include "store/data_store.h"
#include "store/file_util.h"
#include "store/install_paths.h"
#include "store/trace_log.h"

namespace tlv {

namespace {

// Gives null instead of throwing when there is no memory for the object; new_part hands the null
// on, and its callers answer kNoMemory.
template <class T, class... Args>
std::unique_ptr<FormPart> make(Args... args) {
  return std::unique_ptr<FormPart>(new (std::nothrow) T(args...));
}

// Types 1 and 2 share the label class and differ by the number passed to it. Any other text, the
// empty type included, makes a plain FormPart, so a record of unknown type still loads.
std::unique_ptr<FormPart> part_of_type(const PartTypeField& type) {
  if (type.compare("1") == 0) return make<FormLabelPart>(1);
  if (type.compare("2") == 0) return make<FormLabelPart>(2);
  if (type.compare("3") == 0) return make<FormTextPart>();
  if (type.compare("4") == 0) return make<FormTextAreaPart>();
  if (type.compare("5") == 0) return make<FormNumberPart>();
  if (type.compare("6") == 0) return make<FormDatePart>();
  if (type.compare("7") == 0) return make<FormCheckboxPart>();
  if (type.compare("8") == 0) return make<FormRadioPart>();
  if (type.compare("9") == 0) return make<FormSelectPart>();
  if (type.compare("10") == 0) return make<FormAttachmentPart>();
  if (type.compare("11") == 0) return make<FormCalcPart>();
  return make<FormPart>();
}

// An optional "-" and digits: the name of a part directory.
bool is_integer_name(const std::string& name) {
  std::size_t i = !name.empty() && name[0] == '-' ? 1 : 0;
  // Refuses an empty name and a lone "-".
  if (i == name.size()) return false;
  for (; i < name.size(); ++i) {
    // This also keeps out "5.new" and "5.old", the names PartDirSwap uses while it works, so
    // leftovers of a swap are not taken for part directories.
    if (name[i] < '0' || name[i] > '9') return false;
  }
  return true;
}

// The part directories of a collection directory: integer names below 0
// for the hidden list, above 0 otherwise.
std::vector<std::string> part_dirs_in(const std::string& dir, bool hidden) {
  // A directory that cannot be listed gives an empty result, the same as one without parts. Files,
  // links and the name "0" belong to neither list.
  std::vector<std::string> out;
  std::vector<platform::DirEntry> entries;
  if (platform::list_dir(dir, entries) != platform::Err::None) return out;
  for (const platform::DirEntry& e : entries) {
    if (!e.is_dir || e.is_symlink || !is_integer_name(e.name)) continue;
    const long n = std::strtol(e.name.c_str(), nullptr, 10);
    if (hidden ? n < 0 : n > 0) out.push_back(dir + "/" + e.name);
  }
  return out;
}

// Empty when there is no parent worth walking to: "a/b/5" gives "a/b", but "a" and "/a" give "".
// That empty result ends the walk in note_missing_parents.
std::string parent_of(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}

// New attachment directories are copied beside the old ones first; only
// when all are complete are the old ones moved aside and the new ones
// renamed into place, and the old ones go only once the list file is
// committed. Until then every step can be undone.
class PartDirSwap {
 public:
  explicit PartDirSwap(FormParts& target) : target_(target) {}
  // An early return anywhere between stage and finish ends here, so callers need no clean-up of
  // their own.
  ~PartDirSwap() {
    if (!finished_) undo();
  }
  PartDirSwap(const PartDirSwap&) = delete;
  PartDirSwap& operator=(const PartDirSwap&) = delete;

  // Copies the files of the other list's attachment parts of the target's sign into
  // "<directory>.new". A target without part directories answers an empty path, and its parts are
  // passed over.
  int stage(FormParts& other) {
    for (int i = 0; i < other.count(); ++i) {
      auto* att = dynamic_cast<FormAttachmentPart*>(other.part(i));
      if (!att || att->type.compare("10") != 0 || !target_.sign_matches(att->id())) continue;
      std::string dest;
      if (int rc = target_.part_dir(dest, att->id_text()); rc != 0) return rc;
      if (dest.empty()) continue;
      // Must come before the copy, which may create these parents; afterwards undo could not tell
      // them from directories that were there before.
      note_missing_parents(dest);
      const std::string staging = dest + ".new";
      (void)file_remove_tree(staging);  // one a dead run left: what stays fails the copy below
      // Noted before the copy starts, so that undo also removes a half-filled staging directory.
      staged_.push_back(dest);
      if (int rc = att->store_files(staging); rc != 0) return rc;
    }
    return 0;
  }

  // Moves aside every part directory of this list, not just those about to be replaced: with 3 and
  // 5 on disk and only 5 staged, both become ".old" and only 5 returns. Directories of parts that
  // are gone thus disappear with finish.
  int install() {
    std::string dir;
    if (int rc = target_.part_dir(dir, nullptr); rc != 0) return rc;
    std::vector<std::string> aside = dir.empty() ? std::vector<std::string>() : part_dirs_in(dir, target_.hidden_list);
    for (const std::string& dest : staged_) {
      // Adds a destination that exists but was not found by the listing, for otherwise the rename
      // into place would meet it.
      if (platform::exists(dest) && std::find(aside.begin(), aside.end(), dest) == aside.end()) aside.push_back(dest);
    }
    for (const std::string& old : aside) {
      (void)file_remove_tree(old + ".old");  // what stays fails the move below
      if (int rc = move(old, old + ".old"); rc != 0) return rc;
      old_.push_back(old + ".old");
    }
    for (const std::string& dest : staged_) {
      // A part for which store_files made no directory has nothing to move in.
      if (!platform::exists(dest + ".new")) continue;
      if (int rc = move(dest + ".new", dest); rc != 0) return rc;
    }
    return 0;
  }

  // After the commit: the old directories go; failures are not reported.
  void finish() {
    // Set first, since from here on the destructor must not move anything back.
    finished_ = true;
    for (const std::string& old : old_) (void)file_remove_tree(old);
    std::string dir;
    if (target_.part_dir(dir, nullptr) == 0 && !dir.empty()) (void)platform::remove_dir(dir);
  }

 private:
  int move(const std::string& from, const std::string& to) {
    if (platform::rename_path(from, to, false) != platform::Err::None) return kCopyFailed;
    // Recorded only after the rename succeeded, so undo reverses just what really happened.
    moves_.push_back({from, to});
    return 0;
  }

  // Walks up from dest to the first directory that exists. With only "a" on disk, "a/b/c/5" notes
  // "a/b/c" and "a/b". Parts share parents, hence the check for duplicates.
  void note_missing_parents(const std::string& dest) {
    for (std::string p = parent_of(dest); !p.empty() && !platform::exists(p); p = parent_of(p)) {
      if (std::find(made_.begin(), made_.end(), p) == made_.end()) made_.push_back(p);
    }
  }

  void undo() {
    // Newest move first. After 5 to 5.old and 5.new to 5, the new directory has to leave the name
    // 5 before the old one can return to it.
    for (auto it = moves_.rbegin(); it != moves_.rend(); ++it) {
      // The failure was answered already; a folder that cannot go back
      // stays under its aside name (logged), until the next install.
      if (platform::rename_path(it->to, it->from, false) != platform::Err::None) {
        trace_log("form parts: %s not moved back to %s\n", it->to.c_str(), it->from.c_str());
      }
    }
    for (const std::string& dest : staged_) (void)file_remove_tree(dest + ".new");
    // Innermost first; a directory still holding something stays.
    std::sort(made_.begin(), made_.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    for (const std::string& d : made_) (void)platform::remove_dir(d);
  }

  struct Move {
    std::string from, to;
  };
  FormParts& target_;
  std::vector<std::string> staged_;
  std::vector<std::string> old_;
  std::vector<std::string> made_;
  std::vector<Move> moves_;
  bool finished_ = false;
};

struct CopyFlags {
  bool live, display_only, check_on_build;
};

// Modes 1 to 6 pick a row: mode 4 gives live with the check on build, mode 5 display-only without
// it. No row is both live and display-only. For another mode out stays untouched and false tells
// copy_from to copy the file as it is.
bool copy_flags(int mode, CopyFlags& out) {
  static constexpr CopyFlags kModes[] = {
      {false, false, false}, {true, false, false}, {false, false, true},
      {true, false, true},   {false, true, false}, {false, true, true},
  };
  if (mode < 1 || mode > 6) return false;
  out = kModes[mode - 1];
  return true;
}

}  // namespace

FormParts::~FormParts() { clear_items(); }

int FormParts::path(std::string&) const { return kNoPath; }

// Null for an item that is not a form part, which is why the loops here test the result.
FormPart* FormParts::part(int index) const { return dynamic_cast<FormPart*>(item(index)); }

// True means the item is not kept. With numeric_only just types 5 and 11, the number and
// calculated parts, remain.
bool FormParts::drop_item(DataObject& item) {
  auto* p = dynamic_cast<FormPart*>(&item);
  if (!p) return true;
  return numeric_only && p->type.compare("5") != 0 && p->type.compare("11") != 0;
}

std::unique_ptr<DataObject> FormParts::new_item() { return new_part(); }

// Works from part_type, so read_type or add_part must have set it for this part first. The
// collection's settings are copied in before the part reads any field.
std::unique_ptr<FormPart> FormParts::new_part() {
  std::unique_ptr<FormPart> p = part_of_type(part_type);
  if (!p) return nullptr;
  p->type.set(part_type.c_str());
  pass_settings(*p);
  return p;
}

// An empty path with 0 means that this collection keeps no attachment directories, and staging,
// installing and deleting then do nothing. Callers pass null for the directory of the whole list
// and an id text for that of one part.
int FormParts::part_dir(std::string& out, const char*) const {
  out.clear();
  return 0;
}

int FormParts::list_name(std::string& out) const {
  return no_throw([&] {
    out = hidden_list ? "formpartshide" : "formparts";
    return 0;
  });
}

int FormParts::read_type(DataFile& file) {
  part_type.reset();
  // A refused type is left empty and so makes a base part.
  const int rc = file.get("type", part_type);
  return rc == kMissing ? rc : 0;
}

int FormParts::pass_settings(FormPart& p) {
  p.hidden_list = hidden_list;
  p.show_hidden_name = show_hidden_name;
  p.view_mode = view_mode;
  return 0;
}

int FormParts::before_copy_part(FormPart&) { return 0; }

// Appends the file's records in order. A filtered record is skipped before a part is made for it;
// numeric_only can be judged only after the fields are read, so such a part is added and taken out
// again. On an error the parts read so far stay in the list.
int FormParts::read_all_items(DataFile& file) {
  const int n = file_record_count(file);
  if (n <= 0) return n;
  try {
    items().reserve(items().size() + static_cast<std::size_t>(n));
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
  file_rewind(file);
  for (int pos = 0; pos < n; ++pos, file_next(file)) {
    if (int rc = read_type(file); rc != 0) return rc == kMissing ? 0 : rc;
    const int id = file_current_id(file);
    if (id_filter && id_filter->not_contains(id)) continue;
    std::unique_ptr<FormPart> p = new_part();
    if (!p) return kNoMemory;
    if (int rc = p->set_id(id); rc != 0) return rc;
    FormPart& placed = *p;
    items().push_back(std::move(p));  // room reserved above
    if (int rc = placed.read_fields(file); rc != 0) return rc;
    if (drop_item(placed)) {
      free_item(std::move(items().back()));
      items().pop_back();
    }
  }
  return 0;
}

// The new id is one above the highest positive id: 3, 7 and -9 give 8, and an empty list gives 1.
// The type given also stays behind in part_type.
int FormParts::add_part(const char* type_text) {
  int highest = 0;
  for (const auto& it : items()) {
    if (it && it->id() > highest) highest = it->id();
  }
  part_type.set(type_text ? type_text : "");
  std::unique_ptr<FormPart> p = new_part();
  if (!p) return kNoMemory;
  if (int rc = p->set_id(highest + 1); rc != 0) return rc;
  try {
    items().push_back(std::move(p));
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
  return 0;
}

int FormParts::collect_ids(const DataObjectList* source, DataObjectList* out) {
  if (!source) return 0;
  if (!out) return kMissingArgument;
  for (int i = 0; i < source->count(); ++i) {
    const DataObject* it = source->item(i);
    if (!it) continue;
    const int id = it->id();
    // Picks the ids of one list and turns them into file ids. From 4 and -5 the hidden list takes
    // 5 and the visible list takes 4.
    if (hidden_list ? id >= 0 : id < 0) continue;
    if (int rc = out->add_id(hidden_list ? -id : id, false); rc != 0) return rc;
  }
  return 0;
}

// One list file into the collection (emptied first), through the caller's
// filter translated to this list's ids; a missing file is an empty list.
int FormParts::load_one_list(const DataObjectList* caller_filter) {
  DataObjectList ids;
  if (caller_filter) {
    if (int rc = collect_ids(caller_filter, &ids); rc != 0) return rc;
    // ids lives only in this call, so id_filter must be set back as soon as the load returns,
    // before any result is looked at.
    id_filter = &ids;
  } else {
    id_filter = nullptr;
  }
  ListStore store;
  int rc = store.load_list(*this);
  id_filter = caller_filter;
  if (rc == kMissing) rc = 0;
  if (rc != 0) return rc;
  if (hidden_list) {
    // The file holds positive ids; the minus sign keeps hidden part 5 apart from visible part 5
    // once both are in one collection.
    for (auto& it : items()) {
      if (it) it->set_id(-it->id());
    }
  }
  return 0;
}

// With merge_hidden, hidden_list is switched on just for the first of two loads and is off again
// on each way out. The result holds the visible parts first, then the hidden ones.
int FormParts::load_merged() {
  clear_items();
  const DataObjectList* caller_filter = id_filter;
  std::vector<std::unique_ptr<DataObject>> hidden;
  if (merge_hidden) hidden_list = true;
  if (hidden_list) {
    if (int rc = load_one_list(caller_filter); rc != 0) {
      if (merge_hidden) hidden_list = false;
      return rc;
    }
    // Taken out of the collection because the second load empties it.
    if (merge_hidden) hidden.swap(items());
  }
  if (merge_hidden) hidden_list = false;
  if (!hidden_list) {
    if (int rc = load_one_list(caller_filter); rc != 0) {
      for (auto& h : hidden) free_item(std::move(h));
      return rc;
    }
    try {
      for (auto& h : hidden) items().push_back(std::move(h));
    } catch (const std::bad_alloc&) {
      for (auto& h : hidden) free_item(std::move(h));
      return kNoMemory;
    }
  }
  return set_attachment_dirs();
}

int FormParts::set_attachment_dirs() {
  for (int i = 0; i < count(); ++i) {
    auto* att = dynamic_cast<FormAttachmentPart*>(part(i));
    if (!att || att->type.compare("10") != 0) continue;
    const int n = std::abs(att->id());
    std::string dir;
    if (int rc = part_dir(dir, std::to_string(hidden_list ? -n : n).c_str()); rc != 0) return rc;
    if (int rc = att->set_attach_dir(dir.c_str()); rc != 0) return rc;
  }
  return 0;
}

// The other's parts of this list's sign, rendered in the mode, as the whole
// content of this collection's list file: the old records are dropped in the
// same rewrite, so a failure before the commit puts everything back.
int FormParts::write_parts(DataStore& store, FormParts& other, int mode) {
  CopyFlags flags{};
  copy_flags(mode, flags);
  if (int rc = store.open_update_or_create(*this); rc != 0) return rc;
  DataFile* file = nullptr;
  if (int rc = store.file_of(*this, file); rc < 0) return rc;
  // Marks the old records before new ones are added; done later, the mark would hit the new ones
  // as well. rewrite_filtered then leaves the marked records out.
  for (DataRecord& record : file->records()) record.deleted = true;
  for (int i = 0; i < other.count(); ++i) {
    FormPart* p = other.part(i);
    if (!p || !sign_matches(p->id())) continue;
    // These flags are set on the other collection's own parts and remain there after the copy.
    p->live = flags.live;
    p->display_only = flags.display_only;
    p->check_on_build = flags.check_on_build;
    if (int rc = before_copy_part(*p); rc != 0) return rc;
    file->last_record();
    // Stored without the sign, as load_one_list expects: hidden part -5 becomes record 5.
    if (int rc = file->add_record(std::to_string(std::abs(p->id()))); rc != 0) return rc;
    if (int rc = p->write_fields(*file); rc != 0) return rc;
  }
  return store.rewrite_filtered(*this);
}

// An empty source deletes this list and its directories. A mode from 1 to 6 writes the parts anew
// from memory; any other mode copies the source's file byte for byte, and with_files decides
// whether directories follow.
int FormParts::copy_from(FormParts* other, int mode, bool with_files) {
  if (!other) return 0;
  if (other->count() == 0) {
    const int rc = delete_list_file();
    return rc == kMissing ? 0 : rc;
  }
  DataStore store;
  CopyFlags flags{};
  const bool rendered = copy_flags(mode, flags);
  int rc = rendered ? write_parts(store, *other, mode) : other->copy_file_into(store, *this);
  // A collection copying itself keeps its files where they are.
  const bool dirs_change = other != this && (rendered || with_files);
  PartDirSwap dirs(*this);
  if (rc == 0 && dirs_change && with_files) rc = dirs.stage(*other);
  if (rc == 0 && dirs_change) rc = dirs.install();
  if (rc != 0) {
    store.mark_failed();
    return rc;
  }
  store.commit();
  // Closing can still fail after the commit mark, so committed() is asked before the old
  // directories are given up. If it says no, the destructor of dirs moves them back.
  rc = store.close_all_files();
  // Records that did not commit take the folders back with them.
  if (dirs_change && store.committed()) dirs.finish();
  return rc;
}

// No records change here, so there is no commit to wait for and the old directories go right after
// the install.
int FormParts::copy_attachments_from(FormParts* other) {
  if (!other) return 0;
  PartDirSwap dirs(*this);
  if (int rc = dirs.stage(*other); rc != 0) return rc;
  if (int rc = dirs.install(); rc != 0) return rc;
  dirs.finish();
  return 0;
}

// The inner block ends the store's hold on the list file before any directory is touched. A
// missing list file is no error and its directories are still removed, but if the records cannot
// be removed the directories stay.
int FormParts::delete_list_file() {
  {
    DataStore store;
    int rc = store.remove_file(*this);
    if (rc != 0 && rc != kMissing) {
      store.mark_failed();
      return rc;
    }
    store.commit();
    if (rc = store.close_all_files(); rc != 0) return rc;
  }
  return delete_part_files();
}

int FormParts::delete_part_files() {
  std::string dir;
  if (int rc = part_dir(dir, nullptr); rc != 0) return rc;
  if (dir.empty()) return 0;
  // After the records' commit: folders left belong to no part and are never read.
  for (const std::string& d : part_dirs_in(dir, hidden_list)) (void)file_remove_tree(d);
  (void)platform::remove_dir(dir);
  return 0;
}

// Empties values in memory only; the list file is not written. The result counts all items,
// whether or not a value was cleared.
int FormParts::clear_values() {
  for (int i = 0; i < count(); ++i) {
    if (FormPart* p = part(i)) p->clear_value();
  }
  return count();
}

// This list file's bytes written over the target's through the store's hold
// of it, so that a failure before the commit puts the target back.
int FormParts::copy_file_into(DataStore& store, FormParts& target) {
  std::string from;
  std::string to;
  if (int rc = path(from); rc != 0) return rc;
  if (int rc = target.path(to); rc != 0) return rc;
  if (from.empty() || to.empty()) return kFileCopyFailed;
  from = app_data_path(from);
  // Same file under both names, ASCII case ignored: there is nothing to copy.
  if (strcasecmp(from.c_str(), app_data_path(to).c_str()) == 0) return 0;
  std::string bytes;
  const platform::Err read = platform::read_file(from, bytes);
  if (read != platform::Err::None && read != platform::Err::NotFound && read != platform::Err::PathNotFound) {
    return kFileCopyFailed;
  }
  // A missing source and an empty one are treated alike: the target file is removed rather than
  // left with no bytes.
  if (bytes.empty()) {
    const int rc = store.remove_file(target);
    return rc == kMissing ? 0 : rc;
  }
  if (int rc = store.open_update_or_create(target); rc != 0) return rc;
  DataFile* file = nullptr;
  if (int rc = store.file_of(target, file); rc < 0) return rc;
  // Has to precede the first changed byte, so that the store can put the old content back.
  if (int rc = file->before_write(0); rc != 0) {
    store.mark_failed();
    return rc;
  }
  platform::File& handle = file->handle();
  // The cut comes after the write: 200 bytes over a file of 500 would otherwise leave 300 old
  // bytes at the end.
  if (handle.seek(0) != platform::Err::None || handle.write_all(bytes.data(), bytes.size()) != platform::Err::None ||
      handle.truncate(static_cast<std::int64_t>(bytes.size())) != platform::Err::None) {
    store.mark_failed();
    return kFileCopyFailed;
  }
  return 0;
}

// Copies the list file alone; attachment directories are left as they are on both sides.
int FormParts::copy_file_to(FormParts* other) {
  if (!other) return kFileCopyFailed;
  DataStore store;
  if (int rc = copy_file_into(store, *other); rc != 0) {
    store.mark_failed();
    return rc;
  }
  store.commit();
  return store.close_all_files();
}

// Moves the part by neighbour swaps, so the others keep their order, and returns the steps made:
// from index 2 with n 5 it makes 2. The search begins at index 1, so the first part, which cannot
// rise, gives kMissing just like an unknown id. Nothing is saved.
int FormParts::move_up(int id, int n) {
  auto& v = items();
  if (v.empty()) return 0;
  if (v.size() == 1) return kMissing;
  std::size_t at = 0;
  for (std::size_t i = 1; i < v.size() && at == 0; ++i) {
    if (v[i] && v[i]->id() == id) at = i;
  }
  if (at == 0) return kMissing;
  int steps = 0;
  for (; steps < n && at > 0; ++steps, --at) std::swap(v[at], v[at - 1]);
  return steps;
}

// The mirror of move_up: the search stops before the last part, which therefore gives kMissing,
// and v.size() stands for not found. In a list of 4, index 1 with n 9 makes 2 steps.
int FormParts::move_down(int id, int n) {
  auto& v = items();
  if (v.empty()) return 0;
  if (v.size() == 1) return kMissing;
  std::size_t at = v.size();
  for (std::size_t i = 0; i + 1 < v.size() && at == v.size(); ++i) {
    if (v[i] && v[i]->id() == id) at = i;
  }
  if (at == v.size()) return kMissing;
  int steps = 0;
  for (; steps < n && at + 1 < v.size(); ++steps, ++at) std::swap(v[at], v[at + 1]);
  return steps;
}

}  // namespace tlv
