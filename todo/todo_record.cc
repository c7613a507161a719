#include "todo/codes.h"
#include "todo/todo_record.h"

#include <iterator>
#include <map>
#include <new>
#include <string>
#include <string_view>

#include "alarm/alarm_spool.h"
#include "todo/todo_setting.h"
#include "store/data_file.h"
#include "store/data_store.h"
#include "store/file_util.h"
#include "store/install_paths.h"

namespace tlv {

namespace {

// Writes only the recipient states of a sender's item, so that telling a
// sender changes nothing else of the record.
class SenderStates : public DataObject {
 public:
  explicit SenderStates(IdList& states) : states_(states) {}
  int write_fields(DataFile& file) override { return states_.write_sub_object_ids(file, "othersts", true); }

 private:
  IdList& states_;
};

// The state of the first recipient own_id: state 2 only over a state 0.
void apply_state(TodoRecord& item, int own_id, int state) {
  for (int i = 0; i < item.otherto.count(); ++i) {
    const DataObject* to = item.otherto.item(i);
    if (to == nullptr || to->id() != own_id) continue;
    DataObject* current = item.othersts.item(i);
    if (current == nullptr) return;
    if (state == 2 && current->id() != 0) return;
    current->set_id(state);
    return;
  }
}

// What a recipient tells the sender: the item in the sender's file and the
// recipient's new state in it.
struct StateChange {
  int source_id;
  int own_id;
  int state;
};

// In the sender's file held by `opened`: the item's state of the recipient,
// saved in place. `writing` tells whether a failure came from the save.
int tell_sender(DataStore& store, TodoRecord& opened, StateChange change, bool& writing) {
  writing = false;
  TodoRecord reader;
  reader.set_owner(opened.owner.c_str());
  reader.set_load_details(false);
  if (int rc = DataObject::read_record_by_id(store, opened, reader, change.source_id); rc != 0) return rc;
  apply_state(reader, change.own_id, change.state);
  SenderStates states(reader.othersts);
  writing = true;
  return store.save_record(opened, change.source_id, &states);
}

std::string owner_dir(const char* owner_id) { return "user/" + std::string(owner_id) + "/todo"; }

}  // namespace

TodoRecord::TodoRecord() {
  for (IdList* list : {&otherto, &otherid, &othersts}) list->set_load_details(false);
  TodoRecord::clear();
  alarm.alarm.set("0");
}

TodoRecord::~TodoRecord() = default;

int TodoRecord::set_field(const char* key, const char* text) {
  if (key == nullptr) return kUnknownKey;
  const std::string_view k(key);
  if (key_equals(key, "id")) {
    set_id(int_reading(text != nullptr ? text : ""));
    return 0;
  }
  FieldValue* plain[] = {&entry, &cretime, &fintime, &sdate, &edate, &subject, &memo, &important, &complete};
  const char* plain_keys[] = {"entry", "cretime", "fintime", "sdate", "edate", "subject", "memo", "important",
                              "complete"};
  for (std::size_t i = 0; i < std::size(plain); ++i) {
    if (key_equals(key, plain_keys[i])) return plain[i]->set(text);
  }
  if (k.substr(0, 5) == "alarm") {
    if (k == "alarmcnt") {
      if (int rc = alarminterval.set(text); rc != 0) return rc;
    }
    return alarm.set_field(key, text);
  }
  if (key_equals(key, "tagid")) return tagid.set(text);
  if (k.substr(0, 3) == "tag") return tag.set_field(key, text);
  FieldValue* source[] = {&warncnt, &srcid, &srctarget, &owninfo, &srcattcnt};
  const char* source_keys[] = {"warncnt", "srcid", "srctarget", "owninfo", "srcattcnt"};
  for (std::size_t i = 0; i < std::size(source); ++i) {
    if (key_equals(key, source_keys[i])) return source[i]->set(text);
  }
  const int n = int_reading(text != nullptr ? text : "");
  if (key_equals(key, "otherto")) return otherto.add_id(n, false);
  if (key_equals(key, "otherid")) return otherid.add_id(n, true);
  if (key_equals(key, "othersts")) return othersts.add_id(n, true);
  FieldValue* parts[] = {&syear, &smonth, &sday, &eyear, &emonth, &eday};
  const char* part_keys[] = {"syear", "smonth", "sday", "eyear", "emonth", "eday"};
  for (std::size_t i = 0; i < std::size(parts); ++i) {
    if (key_equals(key, part_keys[i])) return parts[i]->set(text);
  }
  return DataObject::set_field(key, text);
}

void TodoRecord::clear() {
  for (FieldValue* v : {static_cast<FieldValue*>(&sdate), static_cast<FieldValue*>(&edate),
                        static_cast<FieldValue*>(&subject), &memo, static_cast<FieldValue*>(&entry),
                        static_cast<FieldValue*>(&cretime), static_cast<FieldValue*>(&fintime),
                        static_cast<FieldValue*>(&tagid), static_cast<FieldValue*>(&warncnt),
                        static_cast<FieldValue*>(&srcid), static_cast<FieldValue*>(&srctarget),
                        static_cast<FieldValue*>(&owninfo)}) {
    v->FieldValue::reset();
  }
  important.reset();
  complete.reset();
  alarm.alarmtime.set_int(4320);
  alarm.alarmcnt.set("1");
  tag.tagcolor.reset();
  AttachedRecord::clear();
  otherto.clear();
  otherid.clear();
  othersts.clear();
}

int TodoRecord::path(std::string& out) const {
  if (owner.is_empty()) return kNoOwner;
  return no_throw([&] {
    out = owner_dir(owner.c_str()) + "/todo";
    return 0;
  });
}

int TodoRecord::attachment_dir(std::string& out) const {
  if (owner.is_empty()) return kNoOwner;
  return no_throw([&] {
    out = app_file_path(owner_dir(owner.c_str()) + "/" + std::to_string(id()));
    return 0;
  });
}

int todo_validate(const TodoRecord& record) {
  if (record.subject.is_empty()) return kRequiredEmpty;
  if (!record.sdate.is_empty() && !record.edate.is_empty() && record.edate.as_int() < record.sdate.as_int()) {
    return kTodoEndBeforeStart;
  }
  return 0;
}

int TodoRecord::write_fields(DataFile& file) {
  if (int rc = todo_validate(*this); rc != 0) return rc;
  const auto text = [&file](const char* key, const FieldValue& v) { return file.put(key, v.c_str(), false); };
  const std::pair<const char*, const FieldValue*> head[] = {
      {"cretime", &cretime}, {"fintime", &fintime},     {"sdate", &sdate},       {"edate", &edate},
      {"subject", &subject}, {"memo", &memo},           {"important", &important}, {"complete", &complete},
      {"tagcolor", &tag.tagcolor}, {"tagid", &tagid}};
  for (const auto& [key, value] : head) {
    if (int rc = text(key, *value); rc != 0) return rc;
  }
  if (int rc = alarm.write_fields(file); rc != 0) return rc;
  if (int rc = text("alarminterval", alarminterval); rc != 0) return rc;
  if (int rc = file.put_int("entry", entry.as_int()); rc != 0) return rc;
  if (int rc = text("warncnt", warncnt); rc != 0) return rc;
  if (int rc = file.put_int("srcid", srcid.as_int()); rc != 0) return rc;
  if (int rc = file.put_int("srctarget", srctarget.as_int()); rc != 0) return rc;
  if (int rc = text("owninfo", owninfo); rc != 0) return rc;
  if (int rc = file.put_int("srcattcnt", srcattcnt.as_int()); rc != 0) return rc;
  if (int rc = otherto.write_sub_object_ids(file, "otherto", false); rc != 0) return rc;
  if (int rc = otherid.write_sub_object_ids(file, "otherid", true); rc != 0) return rc;
  if (int rc = othersts.write_sub_object_ids(file, "othersts", true); rc != 0) return rc;
  return AttachedRecord::write_fields(file);
}

int TodoRecord::read_fields(DataFile& file) {
  // One walk over the record's fields finds every key, instead of a search
  // per key; the setters then run as get would run them, in this order.
  static constexpr std::string_view keys[] = {"entry",    "cretime", "fintime",       "sdate",   "edate",
                                              "subject",  "memo",    "important",     "complete", "tagcolor",
                                              "tagid",    "alarminterval", "warncnt", "srcid",   "srctarget",
                                              "owninfo",  "srcattcnt"};
  FieldValue* const values[] = {&entry,    &cretime, &fintime,       &sdate,    &edate,     &subject,
                                &memo,     &important, &complete,    &tag.tagcolor, &tagid, &alarminterval,
                                &warncnt,  &srcid,   &srctarget,     &owninfo,  &srcattcnt};
  static_assert(std::size(keys) == std::size(values));
  constexpr std::size_t head = 11;  // entry to tagid come before the reminder keys
  static const KeyTable table(keys);
  const char* texts[std::size(keys)];
  first_field_texts(file, table, texts);
  for (std::size_t i = 0; i < head; ++i) set_found(*values[i], texts[i]);
  alarm.read_fields(file);
  set_found(alarminterval, texts[head]);
  set_found(entry, texts[0]);
  for (std::size_t i = head + 1; i < std::size(keys); ++i) set_found(*values[i], texts[i]);
  if (int rc = otherto.read_sub_object_items(file, "otherto"); rc != 0) return rc;
  if (int rc = otherid.read_sub_object_items(file, "otherid"); rc != 0) return rc;
  if (int rc = othersts.read_sub_object_items(file, "othersts"); rc != 0) return rc;
  return AttachedRecord::read_fields(file);
}

std::unique_ptr<TodoRecord> TodoRecord::clone() const {
  std::unique_ptr<TodoRecord> copy(new (std::nothrow) TodoRecord());
  if (!copy || copy->set_owner(owner.c_str()) != 0) return nullptr;
  return copy;
}

int TodoRecord::update_sender(int source_id, const char* sender_id, const char* own_id, const char* state,
                              DataStore* store) {
  if (source_id == 0 || sender_id == nullptr || *sender_id == '\0' || own_id == nullptr || *own_id == '\0' ||
      state == nullptr || *state == '\0') {
    return kMissingArgument;
  }
  TodoRecord opened;
  if (int rc = opened.set_owner(sender_id); rc != 0) return rc;
  opened.set_load_details(false);
  DataStore local;
  DataStore& s = store != nullptr ? *store : local;
  const bool clean = s.error() == 0;
  int rc = s.open_update(opened, nullptr, true);
  if (rc == 0) {
    bool writing = false;
    rc = tell_sender(s, opened,
                     {.source_id = source_id, .own_id = int_reading(own_id), .state = int_reading(state)}, writing);
  }
  if (rc == kMissing) {
    // The sender no longer has the item: nothing to tell.
    if (clean) s.commit();
    return 0;
  }
  return rc;
}

// ---- Purge ----------------------------------------------------------------------------

bool TodoRecord::expired(DataFile& file, Dropped& out, int& source_id, int& sender) const {
  if (purge_cutoff_ == 0) return false;
  ZeroOneValue done;
  if (file.get("complete", done) != 0 || !field_text_is_1(done)) return false;
  // Without a finish time the item's age is unknown: it stays.
  DateTimeValue finished;
  if (file.get("fintime", finished) != 0 || finished.is_empty()) return false;
  if (finished.year() * 10000 + finished.month() * 100 + finished.day() >= purge_cutoff_) return false;
  IntegerValue src;
  IntegerValue target;
  if (file.get("srcid", src) != 0) return false;
  if (src.as_int() > 0 && file.get("srctarget", target) != 0) return false;
  IntegerValue tag_id;
  if (file.get("tagid", tag_id) != 0) return false;
  DateValue end;
  std::unique_ptr<AlarmSettings> settings(new (std::nothrow) AlarmSettings());
  if (!settings || file.get("edate", end) != 0 || settings->read_fields(file) != 0) return false;
  out.id = file.current_id();
  out.tagid = tag_id.as_int();
  if (no_throw([&] {
        out.edate = end.c_str();
        return 0;
      }) != 0) {
    return false;
  }
  out.alarm = std::move(settings);
  source_id = src.as_int();
  sender = target.as_int();
  return true;
}

TodoRecord::PurgeState& TodoRecord::purge_state() {
  if (!purge_) purge_ = std::make_unique<PurgeState>();
  return *purge_;
}

const std::vector<TodoRecord::Dropped>& TodoRecord::dropped() const {
  static const std::vector<Dropped> none;
  return purge_ ? purge_->dropped : none;
}

bool TodoRecord::drop_on_rewrite(DataFile& file) {
  Dropped item;
  int source_id = 0;
  int sender = 0;
  if (!expired(file, item, source_id, sender) || is_kept(item.id)) return false;
  return no_throw([&] {
           dropped().push_back(std::move(item));
           return 0;
         }) == 0;
}

namespace {

// The senders of the expired copies, each file opened once in the purge's
// store. A sender whose file stays busy keeps its copy for a later purge;
// a failed open or save fails the purge.
class SenderNotices {
 public:
  SenderNotices(DataStore& store, TodoRecord& purged) : store_(store), purged_(purged) {}

  int tell(int record_id, int source_id, int sender) {
    if (sender == purged_.owner.as_int()) return 0;  // its source is dropped or kept with it
    if (unreachable_.count(sender) != 0) return keep(record_id);
    auto it = opened_.find(sender);
    if (it == opened_.end()) {
      std::unique_ptr<TodoRecord> file(new (std::nothrow) TodoRecord());
      if (!file) return kNoMemory;
      file->set_owner(std::to_string(sender).c_str());
      file->set_load_details(false);
      const int rc = store_.open_update(*file, nullptr, true);
      // Another request holding the file is no error: the copy waits for a
      // later purge. Any other failure fails the purge, which puts every
      // file back, so that an answer of 0 always means all was purged.
      if (rc != 0 && rc != kMissing && rc != kBusy) return rc;
      if (rc != 0) {
        store_.commit();  // nothing was written
        if (rc == kBusy) {
          if (no_throw([&] {
                unreachable_.insert(sender);
                return 0;
              }) != 0) {
            return kNoMemory;
          }
          return keep(record_id);
        }
        file.reset();
      }
      it = opened_.emplace(sender, std::move(file)).first;
    }
    if (!it->second) return 0;  // the sender has no ToDo file
    bool writing = false;
    const int rc = tell_sender(store_, *it->second,
                               {.source_id = source_id, .own_id = purged_.owner.as_int(), .state = 2}, writing);
    if (rc == 0) return 0;
    if (writing) return rc;
    store_.commit();
    return rc == kMissing ? 0 : keep(record_id);
  }

 private:
  int keep(int record_id) {
    return no_throw([&] {
      purged_.kept().insert(record_id);
      return 0;
    });
  }

  DataStore& store_;
  TodoRecord& purged_;
  std::map<int, std::unique_ptr<TodoRecord>> opened_;
  std::set<int> unreachable_;
};

// The reminders and tags of the dropped items go in the purge's own
// transaction, so that they commit with the ToDo files or not at all.
int drop_owned(const TodoRecord& purged, const char* owner_id, DataStore& store) {
  for (const TodoRecord::Dropped& item : purged.dropped()) {
    if (item.tagid > 0) {
      TagList list;
      TagItem tag;
      const int error_before = store.error();
      int rc = tag.tag_remove_sub(item.tagid, owner_id, &list, &store, -1);
      // A user without a tag index has no tag to remove: the purge goes on.
      if (rc == kMissing && error_before == 0) store.commit();
      if (rc != 0 && rc != kMissing) return rc;
      // Closed, they commit with the rest, and the next item's tag takes the
      // index up again as it stands.
      for (DataObject* done : {static_cast<DataObject*>(&list), static_cast<DataObject*>(&tag)}) {
        if (done->store_slot() < 0) continue;
        if (int closed = store.close(*done); closed != 0) return closed;
      }
    }
    AlarmEntry work;
    work.set_store(&store);
    const std::string query = "uid=" + std::string(owner_id) + "&id=" + std::to_string(item.id);
    const int rc = work.remove_series(kAlarmEntryType, kAlarmKindTodo, owner_id, query.c_str(), item.edate.c_str(),
                                      *item.alarm, nullptr);
    // kMissing: nothing of the item was filed, which leaves the store unmarked.
    if (rc != 0 && !(rc == kMissing && store.error() == 0)) return rc;
  }
  return 0;
}

// Committed: the dropped items' attachment folders go. One left by a failure
// here belongs to no item and is never read again.
void remove_attachments(const TodoRecord& purged, const char* owner_id) {
  for (const TodoRecord::Dropped& item : purged.dropped()) {
    (void)file_remove_tree(app_file_path(owner_dir(owner_id) + "/" + std::to_string(item.id)));
  }
}

}  // namespace

int todo_purge(const char* owner_id, int cutoff) {
  if (owner_id == nullptr || *owner_id == '\0') return kMissingArgument;
  TodoRecord record;
  if (int rc = record.set_owner(owner_id); rc != 0) return rc;
  TodoSetting setting;
  if (int rc = setting.load(owner_id); rc != 0) return rc;
  record.set_purge_cutoff(cutoff);
  record.set_load_details(false);
  int rc = 0;
  {
    DataStore store;
    rc = store.open_update(record, nullptr, true);
    if (rc == kMissing) return 0;
    if (rc != 0) return rc;
    DataFile* file = nullptr;
    store.file_of(record, file);
    SenderNotices senders(store, record);
    for (file->rewind(); rc == 0 && !file->at_end(); file->next_record()) {
      if (file->current_deleted()) continue;
      TodoRecord::Dropped item;
      int source_id = 0;
      int sender = 0;
      if (!record.expired(*file, item, source_id, sender) || source_id <= 0) continue;
      rc = senders.tell(item.id, source_id, sender);
    }
    if (rc == 0) rc = store.rewrite_filtered(record);
    if (rc == 0) rc = no_throw([&] { return drop_owned(record, owner_id, store); });
    if (rc != 0) {
      store.mark_failed();
      // A restore that fails leaves its backups, which the next opens finish.
      (void)store.close_all_files();
    } else {
      // Every file commits as one, or every file is put back and that is
      // the answer. A record left after the commit point undoes nothing.
      rc = store.commit_all();
    }
    if (rc != 0) record.clear_dropped();
  }
  if (rc != 0) return rc;
  no_throw([&] {
    remove_attachments(record, owner_id);
    return 0;
  });
  return 0;
}

}  // namespace tlv
