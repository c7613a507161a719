// All the numbered records of one data file (no index) loaded as items, in
// the file's sorted order, each record's id becoming its item's id; and the
// list store that loads them: it parses read-only and can parse several
// files one after another into one parsed file, so that one list collects
// the records of several files (a holiday list reads one file per year).
#pragma once

#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "store/data_object.h"
#include "store/data_store.h"

namespace tlv {

class DataFile;

class NumberedRecordList : public DataObject {
 public:
  NumberedRecordList() = default;
  ~NumberedRecordList() override;
  NumberedRecordList(const NumberedRecordList&) = delete;
  NumberedRecordList& operator=(const NumberedRecordList&) = delete;

  // The prototype's path; kNoPath without a prototype.
  int path(std::string& out) const override;
  // True when no item has the id.
  virtual bool number_not_in_list(int id) const;
  // False when other is this list or shares an id with it.
  virtual bool no_common_number(const NumberedRecordList& other) const;
  // Asked of the file's current record before an item is made for it: true
  // passes over the record. For a list that can tell from a few fields what
  // drop_item would answer; the base keeps every record. The list store
  // asks it as it reads the file, of a list that says it skips records, so
  // that a record passed over is never kept.
  virtual bool skip_record(DataFile& file);
  virtual bool skips_records() const { return false; }
  // The same told before a record is read at all, from the first value of
  // each of peek_keys among its fields (a view without data for a key it
  // lacks), for a list that can tell so from a few fields: Keep is what
  // skip_record would answer false, Skip true, and Ask reads the record and
  // asks skip_record. No keys: nothing is peeked. The keys stay while the
  // list loads (RecordPeek tells what they may be).
  virtual std::span<const std::string_view> peek_keys() const { return {}; }
  virtual Peeked peek_record(std::span<const std::string_view> texts);
  // True removes a just-read item from the list; false keeps it as the
  // list's next item.
  virtual bool drop_item(DataObject& item);
  virtual void free_item(std::unique_ptr<DataObject> item);
  // A new, empty item: the prototype's new_empty with the list's
  // load-details flag; none without a prototype.
  virtual std::unique_ptr<DataObject> new_item();
  virtual int file_record_count(DataFile& file);
  // The first record in sorted order becomes current.
  virtual void file_rewind(DataFile& file);
  virtual void file_next(DataFile& file);
  // The current record's id; -1 when there is none.
  virtual int file_current_id(DataFile& file);
  // One item per record of the parsed file, in sorted order.
  virtual int read_all_items(DataFile& file);
  virtual int list_hook(DataFile& file);
  // Called before the records are sorted: the place to add sort keys.
  virtual int prepare_sort(DataFile& file);
  // Called before the list store opens the file.
  virtual int prepare_open(DataFile& file);

  // Frees every item through free_item.
  void clear_items();
  int count() const { return static_cast<int>(items_.size()); }
  DataObject* item(int index) const;
  std::vector<std::unique_ptr<DataObject>>& items() { return items_; }
  const std::vector<std::unique_ptr<DataObject>>& items() const { return items_; }

  // With release on, read_all_items frees each record's parsed fields as
  // soon as its item is read, so that a load whose store goes right after
  // never holds both copies of the list. The parsed file then cannot be
  // read again: only for a store of the load's own.
  void set_release_records(bool on) { release_records_ = on; }
  bool release_records() const { return release_records_; }

  // The object every item is made from (owned by the list; null removes it).
  void set_prototype(std::unique_ptr<DataObject> prototype) { prototype_ = std::move(prototype); }
  DataObject* prototype() const { return prototype_.get(); }

 private:
  friend class ListStore;

  std::vector<std::unique_ptr<DataObject>> items_;
  std::unique_ptr<DataObject> prototype_;
  bool release_records_ = false;
  // The records of the file were asked skip_record as they were read.
  bool skipped_in_reading_ = false;
};

class ListStore : public DataStore {
 public:
  // For a list: opens and parses its file read-only, the records following
  // those of an earlier open of the same list (whose path may have changed
  // since). The handle is kept until the store closes the file. An empty
  // file is no error. Any other object opens as in every store.
  int open_read(DataObject& object) override;
  // Turns the parsed file into the list's items (kNotAttached or
  // kNotOpenHere when the list has no file here).
  int read_all(NumberedRecordList& list);
  // clear_items, open_read and read_all; kMissing for a missing file.
  int load_list(NumberedRecordList& list);

 private:
  int open_list(NumberedRecordList& list);
  int open_next_file(NumberedRecordList& list, DataFile& file);
};

}  // namespace tlv
