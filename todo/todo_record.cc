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
#include "store/field_table.h"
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

namespace {

// The reminder's keys, "alarm" exact in case: a count set by key is kept
// also as the stored copy "alarminterval".
int set_alarm_key(TodoRecord& r, const char* key, const char* text) {
  const std::string_view k(key);
  if (k.substr(0, 5) != "alarm") return kUnknownKey;
  if (k == "alarmcnt") {
    if (int rc = r.alarminterval.set(text); rc != 0) return rc;
  }
  return r.alarm.set_field(key, text);
}

// A new item reminds three days ahead, once; the switch stays.
void clear_alarm(TodoRecord& r) {
  r.alarm.alarmtime.set_int(4320);
  r.alarm.alarmcnt.set("1");
}

// A reminder that does not read leaves the item readable.
int read_alarm(TodoRecord& r, DataFile& file) {
  r.alarm.read_fields(file);
  return 0;
}

// The tag's keys, "tag" exact in case.
int set_tag_key(TodoRecord& r, const char* key, const char* text) {
  return std::string_view(key).substr(0, 3) == "tag" ? r.tag.set_field(key, text) : kUnknownKey;
}

using TodoT = TodoRecord;

// The item's keys in file order. The source attachment count, the reminder
// count copy and the form's date parts outlive a clear.
constexpr FieldSpec<TodoT> kTodoFields[] = {
    field<&TodoT::cretime>("cretime", Put::Text, Clear::Empty),
    field<&TodoT::fintime>("fintime", Put::Text, Clear::Empty),
    field<&TodoT::sdate>("sdate", Put::Text, Clear::Empty),
    field<&TodoT::edate>("edate", Put::Text, Clear::Empty),
    field<&TodoT::subject>("subject", Put::Text, Clear::Empty),
    field<&TodoT::memo>("memo", Put::Text, Clear::Empty),
    field<&TodoT::important>("important", Put::Text),
    field<&TodoT::complete>("complete", Put::Text),
    field<&TodoT::tag, &TagColour::tagcolor>("tagcolor", Put::Text, Clear::Reset, Settable::No),
    part<TodoT>({.set = set_tag_key}),
    field<&TodoT::tagid>("tagid", Put::Text, Clear::Empty),
    part<TodoT>({.set = set_alarm_key,
             .clear = clear_alarm,
             .write = [](TodoT& r, DataFile& f) { return r.alarm.write_fields(f); },
             .read = read_alarm}),
    field<&TodoT::alarminterval>("alarminterval", Put::Text, Clear::Keep, Settable::No),
    field<&TodoT::entry>("entry", Put::Integer, Clear::Empty),
    field<&TodoT::warncnt>("warncnt", Put::Text, Clear::Empty),
    field<&TodoT::srcid>("srcid", Put::Integer, Clear::Empty),
    field<&TodoT::srctarget>("srctarget", Put::Integer, Clear::Empty),
    field<&TodoT::owninfo>("owninfo", Put::Text, Clear::Empty),
    field<&TodoT::srcattcnt>("srcattcnt", Put::Integer, Clear::Keep),
    id_list<&TodoT::otherto>("otherto", false),
    id_list<&TodoT::otherid>("otherid", true),
    id_list<&TodoT::othersts>("othersts", true),
    base_part<TodoT, AttachedRecord>(),
    field<&TodoT::syear>("syear", Put::None, Clear::Keep),
    field<&TodoT::smonth>("smonth", Put::None, Clear::Keep),
    field<&TodoT::sday>("sday", Put::None, Clear::Keep),
    field<&TodoT::eyear>("eyear", Put::None, Clear::Keep),
    field<&TodoT::emonth>("emonth", Put::None, Clear::Keep),
    field<&TodoT::eday>("eday", Put::None, Clear::Keep),
};
using TodoFields = FieldTable<kTodoFields>;

}  // namespace

int TodoRecord::set_field(const char* key, const char* text) {
  if (key != nullptr && key_equals(key, "id")) {
    set_id(int_reading(text != nullptr ? text : ""));
    return 0;
  }
  return TodoFields::set(*this, key, text);
}

void TodoRecord::clear() { TodoFields::clear(*this); }

FieldValue* TodoRecord::stored_field(const char* key) { return TodoFields::find(*this, key); }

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
  return TodoFields::write(*this, file);
}

int TodoRecord::read_fields(DataFile& file) { return TodoFields::read(*this, file); }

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
