// The base of every stored record: its id, where its data file lies, and the
// hooks through which a store moves its fields into and out of a parsed file.
#pragma once

#include <memory>
#include <string>

#include "store/field_value.h"

namespace tlv {

class DataFile;
class DataStore;

class DataObject {
 public:
  DataObject() = default;
  virtual ~DataObject() = default;
  // A copy carries the id and the flags, never the attachment to a store.
  DataObject(const DataObject& other);
  DataObject& operator=(const DataObject& other);

  // Sets a field by its file key; kUnknownKey for a key the class does not know.
  virtual int set_field(const char* key, const char* text);
  // Loads record `id` of the object's file through a store of its own.
  virtual int load_by_id(int id);
  // Loads the first record of the object's file through a store of its own.
  virtual int load();
  // The text shown for the object; none in the base.
  virtual const char* display_text() const;
  // Resets every field to its default.
  virtual void clear();
  // The data file's path relative to the data directory, parts joined by "/":
  // kNoPath when the class has no file, kNoOwner when a part it needs is empty.
  virtual int path(std::string& out) const;
  // Run before write_fields whenever a store fills a record.
  virtual int before_write(DataFile& file);
  // Puts every field into the file's current record; kCannotWriteItself when the class
  // cannot write itself.
  virtual int write_fields(DataFile& file);
  // Takes the fields from the file's current record.
  virtual int read_fields(DataFile& file);
  // Asked per record by a filtered rewrite: true leaves the record out.
  virtual bool drop_on_rewrite(DataFile& file);
  // False when drop_on_rewrite keeps every record whatever it holds: a
  // filtered rewrite then asks none of them (each is asked in the base).
  virtual bool may_drop_on_rewrite() const;
  // Installs parse filters before a one-record read opens the file.
  virtual int prepare_read(DataFile& file);
  // True makes a store's read-only open succeed without opening the file.
  virtual bool skip_file();
  // A new, cleared object of the same class and owner, as a list's item
  // prototype makes its items; none in the base (and when memory runs out).
  virtual std::unique_ptr<DataObject> new_empty() const;

  // Records the store that opened the object's file: kAlreadyOpen when the object is
  // already attached with that token.
  int attach(int index, int token);
  void detach();
  int store_slot() const { return store_index_; }
  int store_token() const { return store_token_; }

  void set_load_details(bool on) { load_details_ = on; }
  bool load_details() const { return load_details_; }
  void set_with_fields(bool on) { with_fields_ = on; }
  bool with_fields() const { return with_fields_; }

  // Stores n as "%d" through the id's validating setter.
  int set_id(int n);
  // Stores a text through the id's validating setter.
  int set_id_text(const char* text);
  int id() const { return id_.as_int(); }
  const char* id_text() const { return id_.c_str(); }

  // Finds record `id` in the store's already open file of `object` and reads
  // it into `reader` (ids only while walking, then the fields of the match).
  // kMissing when no record has the id, the reader's id then being 0.
  static int read_record_by_id(DataStore& store, DataObject& object, DataObject& reader, int id);
  // Saves the object as record 1 of its file, created when missing.
  int save_as_record_one();

 private:
  IdValue id_;
  int store_index_ = -1;
  int store_token_ = 0;
  bool with_fields_ = true;
  bool load_details_ = true;
};

}  // namespace tlv
