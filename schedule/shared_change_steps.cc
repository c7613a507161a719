#include "schedule/shared_change_steps.h"

#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "records/access_rights.h"
#include "records/user_record.h"
#include "schedule/schedule_access_rights.h"
#include "schedule/user_schedule_entry.h"
#include "store/attachment_list.h"
#include "store/codes.h"
#include "store/data_file.h"
#include "store/data_store.h"

namespace tlv {

namespace {

// hand_over read the successor's copy without a hold: its record is read
// again under the store's, and takes back what the hand-over gave it (the
// entry's lists and attachments, no source of its own), so that a change
// committed on the copy meanwhile, a reminder reset or an answer, stays.
int reread_successor(ScheduleEntry& next, DataFile& file) {
  if (file.find_record(next.id_text(), 0) < 0 || file.current_deleted()) return kMissing;
  std::unique_ptr<ScheduleEntry> handed = next.new_empty_entry();
  if (!handed) return kNoMemory;
  if (int rc = handed->take_state(next); rc != 0) return rc;
  const int id = next.id();
  next.clear();
  next.set_id(id);
  if (int rc = next.read_fields(file); rc != 0) return rc;
  if (int rc = handed->share_lists(next, false); rc != 0) return rc;
  if (int rc = next.attachments().copy_from(handed->attachments()); rc != 0) return rc;
  sched_clear_source_fields(next);
  return 0;
}

}  // namespace

void sched_clear_source_fields(ScheduleEntry& entry) {
  for (FieldValue* v : {static_cast<FieldValue*>(&entry.srctype), static_cast<FieldValue*>(&entry.srcsid),
                        static_cast<FieldValue*>(&entry.srctarget), static_cast<FieldValue*>(&entry.srctargetpri)}) {
    v->reset();
  }
}

SuccessorFiles::~SuccessorFiles() {
  if (!kept_) undo();
}

int SuccessorFiles::copy(const AttachmentList& list, const std::string& from, const std::string& to) {
  if (list.count() == 0) return 0;
  std::vector<std::string> missing;
  for (std::string d = to; !d.empty() && !platform::exists(d); d = d.substr(0, d.find_last_of('/'))) {
    missing.insert(missing.begin(), d);
    if (d.find('/') == std::string::npos) break;
  }
  for (const std::string& dir : missing) {
    if (platform::make_dir(dir) != platform::Err::None) return kOpenFailed;
    made_dirs_.push_back(dir);
  }
  for (int i = 0; i < list.count(); ++i) {
    const FileRef* f = list.entry(i);
    if (f == nullptr) continue;
    std::string source_path;
    if (int rc = attachment_source_path(from, f->file_name.c_str(), source_path); rc != 0) return rc;
    const std::string target = to + "/" + f->file_name.c_str();
    if (platform::exists(target)) continue;  // already there: not ours to undo
    if (platform::copy_file(source_path, target, true) != platform::Err::None) {
      (void)platform::remove_file(target);  // a failed copy removes its partial target itself
      return kOpenFailed;
    }
    copied_.push_back(target);
  }
  return 0;
}

void SuccessorFiles::undo() {
  // The change failed and says so: a copy left is listed by no entry, and a
  // folder that stays is not empty.
  for (const std::string& f : copied_) (void)platform::remove_file(f);
  for (auto it = made_dirs_.rbegin(); it != made_dirs_.rend(); ++it) (void)platform::remove_dir(*it);
  copied_.clear();
  made_dirs_.clear();
}

int sched_write_successor(const ScheduleEntry& stored, OpenedSource& successor, const SuccessorWrite& write) {
  if (!successor.entry || !successor.access) return kMissingArgument;
  ScheduleEntry& next = *successor.entry;
  // The registrant's own copy takes back what he registered; any other
  // successor's schedule the user must be allowed to change.
  const std::string next_owner = next.owner_id.c_str();
  const bool registrants = next.owner_kind() == 'u' && next.owner_id.as_int() == stored.entry.as_int();
  if (!registrants) {
    if (int rc = next.copy_rights_check(next_owner.c_str(), stored.entry.as_int(), kScheduleRightChange,
                                        *successor.access, write.user);
        rc != 0) {
      return rc;
    }
  }

  // The copies as they stand: every participant but the successor keeps his
  // copy, which now names the successor.
  std::unique_ptr<ScheduleEntry> prior = next.new_empty_entry();
  if (!prior) return kNoMemory;
  if (int rc = next.share_lists(*prior, false); rc != 0) return rc;
  next.store_retry = write.retry;
  next.operation = EntryOperation::Modify;
  next.skip_conflict_check = true;
  next.left_by_holder = true;
  // The successor's record names the entry's attachments as they are.
  next.set_write_files(false);
  next.set_write_list(true);

  DataStore& store = write.store;
  int rc = store.join_open(next) >= 0 ? 0 : store.open_update(next, false);
  DataFile* next_file = nullptr;
  if (rc == 0 && (rc = store.file_of(next, next_file)) >= 0) rc = 0;
  if (rc == 0) rc = reread_successor(next, *next_file);
  if (rc == 0) {
    const int copies = next.modify_copies(*prior, store);
    if (copies < 0) rc = copies;
  }
  if (rc == 0 && (next_file->find_record(next.id_text(), 0) < 0 || next_file->current_deleted())) rc = kMissing;
  if (rc == 0) rc = store.fill_current(next, nullptr);
  if (rc == 0) rc = store.rewrite_filtered(next);
  std::string from, to;
  if (rc == 0) rc = stored.attachment_dir(from);
  if (rc == 0) rc = next.attachment_dir(to);
  if (rc == 0) rc = write.files.copy(next.attachments(), from, to);
  if (rc != 0) store.mark_failed();
  return rc;
}

int sched_take_own_attributes(ScheduleEntry& copy, ScheduleEntry& edited) {
  auto* mine = dynamic_cast<UserScheduleEntry*>(&copy);
  auto* own = dynamic_cast<UserScheduleEntry*>(&edited);
  if (mine == nullptr || own == nullptr || mine == own || !own->is_same_entry(copy)) return 0;
  // His tag and reminder as he set them; the copy's own modify then files
  // the tag change in his tag list within the same store.
  return own->copy_personal_attributes(*mine);
}

}  // namespace tlv
