// The record operations of the data store: loading, saving, appending and
// deleting records, and the "_lastid" counters and "_item" indexes that give
// records their ids. Each writes its change at once; each failure marks the
// store so that its death restores the files from their backups.
#include <climits>
#include <string>

#include "store/codes.h"
#include "store/data_file.h"
#include "store/data_format.h"
#include "store/data_object.h"
#include "store/data_store.h"
#include "store/field_value.h"

namespace tlv {

namespace {

std::string id_string(int id) { return std::to_string(id); }

// The id after `id`, refused at the integer limit.
int next_id(int id, int& out) {
  // Adding 1 to INT_MAX would overflow a signed int, so that one value is refused and `out` stays
  // untouched; 2147483646 still yields 2147483647.
  if (id == INT_MAX) return kIdLimitReached;
  out = id + 1;
  return 0;
}

}  // namespace

// ---- Helpers ------------------------------------------------------------------

// Fills the current record: the object's before_write and write_fields, or
// the writer's write_fields under the record's id.
int DataStore::fill(DataObject& object, DataObject* writer, DataFile& file, bool hooks_mark_always) {
  if (writer != nullptr) {
    // At the end of the file there is no current record to take an id from, so the writer gets the
    // one the caller has put on the object.
    writer->set_id(file.at_end() ? object.id() : file.current_id());
    return fail(writer->write_fields(file));
  }
  // A nonzero code from before_write skips write_fields and becomes the result.
  int rc = object.before_write(file);
  if (rc == 0) rc = object.write_fields(file);
  // Callers that have just added a record, or are moving one, pass true, so that any nonzero code
  // goes through fail(). Only write_object passes false and lets the object have a say through
  // fail_unless_only_first.
  return hooks_mark_always ? fail(rc) : fail_unless_only_first(object, rc);
}

// Writes the whole file anew from the records held in memory. `drop` stays empty unless a filter
// is given and says it may drop records; then the filter is asked through the lambda. The lambda
// holds a plain pointer, so the filter must live until the rewrite returns.
int DataStore::rewrite_whole(DataObject&, DataFile& file, DataObject* filter) {
  RewriteFilter drop;
  if (filter != nullptr && filter->may_drop_on_rewrite()) {
    drop = [filter](DataFile& f) { return filter->drop_on_rewrite(f); };
  }
  return fail(rewrite_data_file(file, RewriteMode::Whole, {}, drop));
}

// `id_text` names the record to write out. It has to be in memory already, put there by add_record
// on the file.
int DataStore::rewrite_append(DataFile& file, const char* id_text) {
  return fail(rewrite_data_file(file, RewriteMode::Append, id_text));
}

int DataStore::rewrite_in_place(DataFile& file, const char* id_text) {
  return fail(rewrite_data_file(file, RewriteMode::InPlace, id_text));
}

// The one record parsed goes back over its own bytes: the records of the
// file that were never read stay as they are.
int DataStore::rewrite_current_in_place(DataObject& object) {
  DataFile* file = nullptr;
  if (int rc = file_of(object, file); rc < 0) return rc;
  // Without a current record there are no bytes to replace, and the store is marked as failed.
  // append_current answers the same state with a different code, kNoCurrentRecord.
  if (file->current() == nullptr) return fail(kMissing);
  std::string id_text = file->current()->id;
  return rewrite_in_place(*file, id_text.c_str());
}

// ---- Walking and reading --------------------------------------------------------

int DataStore::rewind(DataObject& object) {
  DataFile* file = nullptr;
  if (int rc = file_of(object, file); rc < 0) return rc;
  file->rewind();
  return 0;
}

// The code of the step goes back as it is, without passing through fail(), so a walk that stops
// here does not by itself mark the store.
int DataStore::next_record(DataObject& object) {
  DataFile* file = nullptr;
  if (int rc = file_of(object, file); rc < 0) return rc;
  return file->next_record();
}

// The file is always looked up by `object`, even when `reader` receives the values. The target
// gets the current record's id before its fields are read, and a target without fields is done
// with the id alone.
int DataStore::read_current(DataObject& object, DataObject* reader) {
  DataFile* file = nullptr;
  if (int rc = file_of(object, file); rc < 0) return rc;
  DataObject& target = reader != nullptr ? *reader : object;
  target.set_id(file->current_id());
  if (!target.with_fields()) return 0;
  return fail(target.read_fields(*file));
}

int DataStore::load_by_id(DataObject& object, int id) {
  // Cleared before the open, so that a failed load leaves an empty object and not the values of an
  // earlier record.
  object.clear();
  if (int rc = open_read_record(object, id); rc != 0) return rc;
  return read_current(object);
}

int DataStore::load_first(DataObject& object) {
  object.clear();
  if (int rc = open_read(object); rc != 0) return rc;
  DataFile* file = nullptr;
  if (int rc = file_of(object, file); rc < 0) return rc;
  // The file may already be open with its position further on; read_current takes whatever record
  // is current.
  file->rewind();
  return read_current(object);
}

// ---- Adding and filling records -------------------------------------------------

int DataStore::append_record(DataObject& object, int id) {
  DataFile* file = nullptr;
  if (int rc = file_of(object, file); rc < 0) return rc;
  std::string id_text = id_string(id);
  // add_record links the new record after the current one, so the position has to be on the last
  // record first.
  file->last_record();
  if (int rc = file->add_record(id_text); rc != 0) return fail(rc);
  // The id must be on the object before fill runs, since its hooks may use it. It is taken as
  // given; register_indexed passes one fresh from the index counter.
  if (int rc = fail(object.set_id(id)); rc != 0) return rc;
  if (int rc = fill(object, nullptr, *file, true); rc != 0) return rc;
  return rewrite_append(*file, id_text.c_str());
}

// Adds and fills a record in memory only; append_current or another rewrite has to follow before
// the file changes. A non-empty `id_text` is used as it stands, otherwise the id is one above the
// highest in the file: after 7 comes "8".
int DataStore::add_record(DataObject& object, DataObject* writer, const char* id_text) {
  DataFile* file = nullptr;
  if (int rc = file_of(object, file); rc < 0) return rc;
  std::string id;
  if (id_text != nullptr && *id_text != '\0') {
    id = id_text;
  } else {
    int n = 0;
    if (int rc = next_id(file->highest_id(), n); rc != 0) return fail(rc);
    id = id_string(n);
  }
  // The object gets the number read from the text, while the record keeps the text itself. Done
  // before the record is added, so an id the object refuses leaves no record behind.
  if (int rc = fail(object.set_id(int_reading(id.c_str()))); rc != 0) return rc;
  file->last_record();
  if (int rc = file->add_record(id); rc != 0) return fail(rc);
  return fill(object, writer, *file, true);
}

// The two steps are joined by the current record: add_record leaves the new one current, and
// append_current writes out whichever is current.
int DataStore::add_and_append(DataObject& object, DataObject* writer) {
  if (int rc = add_record(object, writer, nullptr); rc != 0) return rc;
  return append_current(object);
}

int DataStore::append_current(DataObject& object) {
  DataFile* file = nullptr;
  if (int rc = file_of(object, file); rc < 0) return rc;
  if (file->current() == nullptr) return fail(kNoCurrentRecord);
  std::string id_text = file->current()->id;
  return rewrite_append(*file, id_text.c_str());
}

// Changes the current record in memory only; the caller has to rewrite the file afterwards.
int DataStore::fill_current(DataObject& object, DataObject* writer) {
  DataFile* file = nullptr;
  if (int rc = file_of(object, file); rc < 0) return rc;
  return fill(object, writer, *file, true);
}

// ---- Rewriting ------------------------------------------------------------------

int DataStore::write_object(DataObject& object) {
  DataFile* file = nullptr;
  if (int rc = file_of(object, file); rc < 0) return rc;
  // Fills whichever record is current, so the caller must have placed the file on the right one.
  if (int rc = fill(object, nullptr, *file, false); rc != 0) return rc;
  return rewrite_whole(object, *file, nullptr);
}

// Fills nothing: the object serves only as the filter that decides which records are left out of
// the rewritten file.
int DataStore::rewrite_filtered(DataObject& object) {
  DataFile* file = nullptr;
  if (int rc = file_of(object, file); rc < 0) return rc;
  return rewrite_whole(object, *file, &object);
}

// The record `id` must already be current, as update arranges by opening it: the fields are
// written to the current record, while the rewrite goes by `id`.
int DataStore::save_record(DataObject& object, int id, DataObject* writer) {
  DataFile* file = nullptr;
  if (int rc = file_of(object, file); rc < 0) return rc;
  if (int rc = fail(object.set_id(id)); rc != 0) return rc;
  if (writer == nullptr) {
    // Only the object's own hook runs; with a separate writer, before_write is called on neither
    // of the two.
    if (int rc = fail_unless_only_first(object, object.before_write(*file)); rc != 0) return rc;
  }
  DataObject& target = writer != nullptr ? *writer : object;
  if (writer != nullptr) writer->set_id(id);
  if (int rc = fail(target.write_fields(*file)); rc != 0) return rc;
  return rewrite_in_place(*file, id_string(id).c_str());
}

// Marking also makes the record current, which is where the id text below comes from. An id that
// cannot be marked returns before anything is rewritten.
int DataStore::delete_record(DataObject& object, int id) {
  DataFile* file = nullptr;
  if (int rc = file_of(object, file); rc < 0) return rc;
  if (int rc = file->mark_record_deleted(id); rc != 0) return fail(rc);
  // Under the record's own id text, which removes exactly its bytes.
  std::string id_text = file->current()->id;
  return rewrite_in_place(*file, id_text.c_str());
}

// Leaves the file's bytes alone, unlike delete_record, so several records can be marked before one
// rewrite.
int DataStore::mark_deleted(DataObject& object, int id) {
  DataFile* file = nullptr;
  if (int rc = file_of(object, file); rc < 0) return rc;
  return fail(file->mark_record_deleted(id));
}

// On success the object carries the id its record was given, one above the highest in the file.
int DataStore::insert(DataObject& object) {
  if (int rc = open_update_or_create(object); rc != 0) return rc;
  return add_and_append(object, nullptr);
}

// Unlike insert, this needs an existing record: if the open fails, nothing is filled or written.
int DataStore::update(DataObject& object, int id) {
  if (int rc = open_update_record(object, id); rc != 0) return rc;
  return save_record(object, id, nullptr);
}

int DataStore::save_single(DataObject& object) {
  if (int rc = open_update_or_create(object); rc != 0) return rc;
  return save_record(object, 1, nullptr);
}

int DataStore::save_or_create(DataObject& object) {
  // The entry is set up by hand here and not through open_update_or_create: buffer, then entry,
  // then the open in Create mode, whose failure goes through open_failed.
  if (int rc = ensure_buffer(); rc != 0) return rc;
  DataFile* file = nullptr;
  if (int rc = new_entry(object, file); rc != 0) return rc;
  if (int rc = update_open(object, UpdateMode::Create, file); rc != 0) return open_failed(object, rc);
  // Nothing is parsed: record 1 alone replaces whatever the file held.
  if (int rc = file->add_record("1"); rc != 0) return rc;
  object.set_id(1);
  int rc = object.before_write(*file);
  if (rc == 0) rc = object.write_fields(*file);
  if (rc != 0) return rc;
  return rewrite_whole(object, *file, nullptr);
}

int DataStore::create(DataObject& object, const char* anchor_id, bool before) {
  if (int rc = open_update_or_create(object); rc != 0) return rc;
  DataFile* file = nullptr;
  file_of(object, file);
  int new_id = 0;
  if (int rc = next_id(file->highest_id(), new_id); rc != 0) return fail(rc);
  std::string id = id_string(new_id);
  // The shift of -1 makes the record ahead of the anchor current, because add_record links after
  // the current one. With records 5, 6, 7 and "before 6", 5 becomes current and the order ends as
  // 5, 8, 6, 7. An anchor that is not found counts as none, and the record goes last.
  int at = anchor_id != nullptr && *anchor_id != '\0' ? file->find_record(anchor_id, before ? -1 : 0) : kMissing;
  int rc = 0;
  if (at == kMissing) {
    file->last_record();
    rc = file->add_record(id);
  } else {
    // Before the first record: at the front; else after the record found.
    rc = file->add_record(id, before && at == 0);
  }
  if (rc != 0) return fail(rc);
  if (int code = fail(object.set_id(new_id)); code != 0) return code;
  if (int code = fill(object, nullptr, *file, true); code != 0) return code;
  // The new record can stand anywhere in the order, so appending its bytes would not do.
  return rewrite_whole(object, *file, nullptr);
}

int DataStore::update_and_move(DataObject& object, int id, const char* anchor_id, bool before) {
  if (int rc = open_update(object, nullptr, true); rc != 0) return rc;
  DataFile* file = nullptr;
  file_of(object, file);
  std::string id_text = id_string(id);
  int from = file->find_record(id_text, 0);
  if (from < 0) return fail(from);
  if (int rc = fail(object.set_id(id)); rc != 0) return rc;
  // Filled while the record is still current; the search for the anchor below moves the position
  // away.
  if (int rc = fill(object, nullptr, *file, true); rc != 0) return rc;
  int anchor = anchor_id != nullptr && *anchor_id != '\0' ? file->find_record(anchor_id, 0) : kMissing;
  // Without an anchor, with one not found, or with the record as its own anchor, the order stays
  // as it is and only the new fields are written.
  if (anchor > 0 && anchor != from) {
    // Linked after the record standing at that position before the move.
    int after = before ? anchor - 1 : anchor;
    // Back to the record itself, which move_record shifts relative to its own place. With records
    // at positions 1 to 4, moving the first after the third gives 3 - 1 = 2 and the order 2, 3, 1,
    // 4; moving the fourth before the second gives 1 - 4 = -3 and the order 1, 4, 2, 3.
    file->find_record(id_text, 0);
    if (int rc = file->move_record(after - from); rc != 0) return fail(rc);
  }
  return rewrite_whole(object, *file, nullptr);
}

// ---- Removing files -------------------------------------------------------------

int DataStore::remove_indexed(DataObject& index, DataObject& object, int id, bool whole_directory) {
  if (int rc = open_update(index, nullptr, true); rc != 0) return rc;
  // The index is already rewritten when the object's files go. If their removal fails, fail()
  // marks the store, so that the index gets its entry back from the backup.
  if (int rc = delete_index_item(index, id, false); rc != 0) return fail(rc);
  if (int rc = fail(object.set_id(id)); rc != 0) return rc;
  return fail(removal(object, whole_directory));
}

// ---- Ids and indexes ------------------------------------------------------------

int DataStore::next_id_from_index(DataObject& index) {
  DataFile* file = nullptr;
  if (int rc = file_of(index, file); rc < 0) return rc;
  file->rewind();
  // Ids and error codes share one int: a negative value is a code, here and in this method's own
  // result. A caller must test for below zero, since success returns the new id and not 0.
  int last = file->read_lastid();
  if (last < 0) return fail(last);
  int next = 0;
  if (int rc = next_id(last, next); rc != 0) return fail(rc);
  // Sets the counter in memory only; the whole rewrite in add_item_to_index writes counter and
  // item together. A counter of 41 becomes 42, item 42 is added and 42 is returned.
  if (int rc = file->set_lastid(next); rc != 0) return fail(rc);
  if (int rc = add_item_to_index(index, next); rc != 0) return rc;
  return next;
}

// The index comes first because it supplies the id, which the object must carry before its own
// file is opened. A failure after that marks the store, so the index entry does not outlast the
// missing record.
int DataStore::register_indexed(DataObject& index, DataObject& object) {
  if (int rc = open_update_or_create(index); rc != 0) return rc;
  int id = next_id_from_index(index);
  if (id < 0) return fail(id);
  if (int rc = fail(object.set_id(id)); rc != 0) return rc;
  if (int rc = open_update_or_create(object); rc != 0) return rc;
  return append_record(object, id);
}

int DataStore::add_item_to_index(DataObject& object, int id) {
  DataFile* file = nullptr;
  if (int rc = file_of(object, file); rc < 0) return rc;
  file->rewind();
  if (int rc = file->add_item_id(id, false); rc != 0) return fail(rc);
  return rewrite_whole(object, *file, nullptr);
}

// When the item cannot be deleted, the code returns before the rewrite and the index file keeps
// its bytes.
int DataStore::delete_index_item(DataObject& object, int id, bool unlink) {
  DataFile* file = nullptr;
  if (int rc = file_of(object, file); rc < 0) return rc;
  if (int rc = fail_unless_only_first(object, file->delete_item(id, false, unlink)); rc != 0) return rc;
  return rewrite_whole(object, *file, nullptr);
}

int DataStore::add_index_text_and_save(DataObject& object, const char* text, bool allow_duplicates) {
  // Refused before the file is opened, so a missing text neither creates a file nor marks the
  // store.
  if (text == nullptr) return kMissingArgument;
  if (int rc = open_update_or_create(object); rc != 0) return rc;
  DataFile* file = nullptr;
  file_of(object, file);
  if (int rc = file->add_item_text(text, allow_duplicates); rc != 0) return rc;
  return rewrite_whole(object, *file, nullptr);
}

int DataStore::remove_item_and_rewrite(DataObject& object, const char* text, bool by_position) {
  // Kept because open_update may record its failure in error_, and a missing file counts as
  // success here.
  int error_before = error_;
  int rc = open_update(object, nullptr, true);
  if (rc == kMissing) {
    // Nothing to remove from; earlier failures of this store still count.
    error_ = error_before;
    return 0;
  }
  if (rc != 0) return rc;
  if (int code = remove_item_value(object, text, by_position); code != 0) return code;
  DataFile* file = nullptr;
  file_of(object, file);
  return rewrite_whole(object, *file, nullptr);
}

// Works on the items in memory only; remove_item_and_rewrite opens the file before it and writes
// it after.
int DataStore::remove_item_value(DataObject& object, const char* text, bool by_position) {
  DataFile* file = nullptr;
  if (int rc = file_of(object, file); rc < 0) return rc;
  if (text == nullptr) return fail_unless_only_first(object, kMissingArgument);
  return fail_unless_only_first(object, file->remove_item_value(text, by_position));
}

// ---- List sub-objects -------------------------------------------------------------

int DataStore::add_sub_object_id(DataObject& object, const char* name, int id, bool allow_duplicates) {
  DataFile* file = nullptr;
  if (int rc = file_of(object, file); rc < 0) return rc;
  if (name == nullptr) return fail(kMissingArgument);
  return fail(file->add_sub_object_id(name, id, allow_duplicates));
}

// Null names are skipped, and the first failing name ends the loop. Removals made for earlier
// names then stay in memory, but the saving variant returns without writing them. `data` is read
// the same way for every name, as `by_position` says.
int DataStore::remove_id_from_sub_objects(DataObject& object, std::span<const char* const> names,
                                          int data, bool by_position) {
  DataFile* file = nullptr;
  if (int rc = file_of(object, file); rc < 0) return rc;
  for (const char* name : names) {
    if (name == nullptr) continue;
    if (int rc = file->delete_sub_object_item(name, data, by_position); rc != 0) {
      return fail_unless_only_first(object, rc);
    }
  }
  return 0;
}

int DataStore::add_sub_object_id_and_save(DataObject& object, int record_id, const char* name,
                                          int item_id) {
  if (int rc = open_update_record(object, record_id); rc != 0) return rc;
  if (int rc = add_sub_object_id(object, name, item_id, false); rc != 0) return rc;
  // Relies on the opened record still being current, since the rewrite takes its id from there.
  return rewrite_current_in_place(object);
}

int DataStore::remove_id_from_sub_objects_and_save(DataObject& object, int record_id,
                                                   std::span<const char* const> names, int data,
                                                   bool by_position) {
  if (int rc = open_update_record(object, record_id); rc != 0) return rc;
  if (int rc = remove_id_from_sub_objects(object, names, data, by_position); rc != 0) return rc;
  // One rewrite after all names, so the record's lists change in the file together.
  return rewrite_current_in_place(object);
}

}  // namespace tlv
