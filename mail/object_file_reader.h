// A reader of the data file format over a file handle its owner hands it:
// the records with their fields and list sub-objects, each record's byte
// range in the file, and the highest numeric record id. List items are read
// as integers. Values can be read and set by key (letters in any case);
// changes stay in memory.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace tlv {

class ObjectFileReader {
 public:
  struct Item {
    std::string value;  // the integer read, in decimal
    bool deleted = false;
  };
  struct SubObject {
    std::string name;
    std::vector<Item> items;
  };
  struct Field {
    std::string key;
    std::optional<std::string> value;
    int tag = 0;
  };
  struct Record {
    std::string id;
    std::vector<Field> fields;
    std::vector<SubObject> subs;
    std::int64_t start = 0;  // offset of its "object" line
    std::int64_t end = 0;    // offset after its "end" line
  };

  static constexpr std::size_t kNameMax = 63;
  static constexpr std::size_t kBlockSize = 10240;

  ObjectFileReader() = default;
  virtual ~ObjectFileReader();
  ObjectFileReader(const ObjectFileReader&) = delete;
  ObjectFileReader& operator=(const ObjectFileReader&) = delete;

  // Takes an open file to parse; temp_file_name, when given, names a file
  // that close removes.
  void attach(platform::File handle, std::string temp_file_name = {});

  // Closes the file, frees the records and removes the temporary file.
  virtual void close();
  // Parses every record (id null or empty), or stops after the first record
  // of that id. 0, kMissing, kReaderNoFile, kSeekFailed,
  // kReaderReadFailed.
  virtual int parse(const char* id);
  virtual int parse_id(int id);
  virtual int next_object();  // kReaderNoRecords without records
  virtual int rewind();
  virtual int get_int(std::string_view key, int* out);
  // The value, or none for an empty one.
  virtual int get_text_alloc(std::string_view key, std::optional<std::string>& out);
  // The value cut to size - 1 bytes and zero-terminated.
  virtual int get_text(std::string_view key, char* buffer, std::size_t size);
  virtual int set_int(std::string_view key, int value);
  // A null text empties an existing value.
  virtual int set_text(std::string_view key, const char* text, int tag);

  // Adds an item to the named list of the current record (made when
  // missing). With look_first an item of the same value is revived instead
  // (its deleted flag cleared): 1 then, else 0; kReaderNoCurrent without a current
  // record.
  int add_item(std::string_view list_name, int value, bool look_first);

  int record_count() const { return static_cast<int>(records_.size()); }
  const std::vector<Record>& records() const { return records_; }
  const Record* current() const;
  long highest_id() const { return highest_id_; }

 private:
  struct ParseState;
  int find_field(std::string_view key, const Field*& out) const;
  void take_line(ParseState& st, std::string_view line, std::int64_t start, std::int64_t after);

  std::vector<Record> records_;
  long current_ = -1;  // index into records_, -1 none
  platform::File file_;
  std::string read_buffer_;  // present only while a file is open
  std::string temp_file_name_;
  long highest_id_ = 0;
};

}  // namespace tlv
