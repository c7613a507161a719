// Record classes shared by the data store tests and their helper program.
#pragma once

#include <string>

#include "store/codes.h"
#include "store/data_file.h"
#include "store/data_object.h"
#include "store/data_object_list.h"
#include "store/field_value.h"
#include "store/install_paths.h"

namespace tlv::store_test {

// The bytes of a record with one name field, as the store writes it.
inline std::string rec(const std::string& id, const std::string& name) {
  return "object " + id + "\r\nname=" + name + "\r\nend\r\n";
}

// A record of a file of many records, with two fields and knobs that make
// its hooks fail.
class TestRecord : public DataObject {
 public:
  explicit TestRecord(std::string path = "recs/data") : path_(std::move(path)) {}

  int set_field(const char* key, const char* text) override {
    if (std::string_view(key) == "name") return name.set(text);
    if (std::string_view(key) == "memo") return memo.set(text);
    return kUnknownKey;
  }
  void clear() override {
    name.reset();
    memo.reset();
  }
  int path(std::string& out) const override {
    if (path_.empty()) return kNoPath;
    out = path_;
    return 0;
  }
  int before_write(DataFile&) override {
    ++before_calls;
    return before_error;
  }
  int write_fields(DataFile& file) override {
    if (write_error != 0) return write_error;
    if (int rc = file.put_value("name", name); rc != 0) return rc;
    return file.put_value("memo", memo);
  }
  int read_fields(DataFile& file) override {
    file.get("name", name);
    file.get("memo", memo);
    return read_error;
  }
  bool drop_on_rewrite(DataFile& file) override {
    FieldValue v;
    file.get("name", v);
    return !drop_name.empty() && v.compare(drop_name.c_str()) == 0;
  }

  void set_path(std::string path) { path_ = std::move(path); }

  FieldValue name;
  FieldValue memo;
  int before_error = 0;
  int write_error = 0;
  int read_error = 0;
  int before_calls = 0;
  std::string drop_name;

 private:
  std::string path_;
};

// A record kept in a file of its own under a directory named by its id,
// listed in an index: dir/<id>/info.
class OwnFileRecord : public TestRecord {
 public:
  explicit OwnFileRecord(std::string dir = "idx") : dir_(std::move(dir)) {}
  int path(std::string& out) const override {
    if (id_text()[0] == '\0') return kNoOwner;
    out = str_path_with_id(dir_, id()) + "/info";
    return 0;
  }

 private:
  std::string dir_;
};

// An index file: record "1" with "_lastid" and one "_item" per member.
class TestIndex : public DataObjectList {
 public:
  explicit TestIndex(std::string path = "idx/index", bool counts_lastid = true)
      : path_(std::move(path)), counts_lastid_(counts_lastid) {}
  int path(std::string& out) const override {
    out = path_;
    return 0;
  }
  int write_fields(DataFile& file) override { return write_id_index(file); }
  int index_item_count(DataFile& file) override {
    int n = file.field_count();
    return counts_lastid_ && n > 0 ? n - 1 : n;
  }

 private:
  std::string path_;
  bool counts_lastid_;
};

}  // namespace tlv::store_test
