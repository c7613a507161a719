// The attached files of a record: one entry per file with its stored name,
// display name and MIME type, kept in the record as three parallel list
// sub-objects ("attach", "attachdisp", "mimetype"). The files lie in the
// record's attachment directory as "attach" + five digits + the display
// name's extension.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "store/field_value.h"
#include "store/file_util.h"

namespace tlv {

class DataFile;

inline constexpr char kAttachItems[] = "attach";
inline constexpr char kAttachDisplayItems[] = "attachdisp";
inline constexpr char kAttachMimeItems[] = "mimetype";

// A stored file: three texts of at most 126 bytes each.
struct FileRef {
  TextValue127 file_name;
  TextValue127 display_name;
  TextValue127 mime_type;
};

// Where an entry's file is copied from. With a source directory the entry's
// name must be a bare name (no "/", "\\", ":", "." or ".."), taken inside it;
// without one the name is a full path, which must be an upload
// (app_is_upload_path). 0, or kCopyFailed for a name that would lead elsewhere.
int attachment_source_path(std::string_view source_dir, std::string_view file_name, std::string& out);

class AttachmentList {
 public:
  static constexpr int kLimit = 1000;

  AttachmentList() = default;
  ~AttachmentList() = default;
  AttachmentList(const AttachmentList&) = delete;
  AttachmentList& operator=(const AttachmentList&) = delete;

  // Frees every entry and empties the directory.
  void clear();
  // The entries and the directory of `other`, in place of this list's.
  int copy_from(const AttachmentList& other);
  // Reads the three sub-objects of the file's current record: kNoSubObject when
  // "attach" is missing (an empty list to owners), kNoSubObject or kNoCurrentItem when another
  // one is missing or shorter; the entries made so far stay. The directory
  // becomes `directory` once the list holds entries.
  int read(DataFile& file, std::string_view directory);
  // Writes the three sub-objects. Without keep, every entry's file is
  // copied under its numbered name beside the record directory, and only
  // when all are there do they replace the directory's old files; with keep,
  // or for a list whose directory is the record directory itself, the files
  // in place keep their names and new entries are copied in under free
  // numbers. A failure leaves the old files as they were. With keep and no
  // record directory the list is written as it stands; without keep and
  // without one, nothing. With `clean`, only the
  // entries it selects are removed from the record directory (one that other
  // files share).
  int write(DataFile& file, std::string_view record_dir, bool keep, const RemoveFilter& clean = {});
  // Writes the three sub-objects with the names as they are, copying nothing.
  int write_list(DataFile& file);
  // Appends an entry: kTooManyAttachments at the limit, kNoAttachmentFile
  // without a path, unless no_check kAttachmentMissing for a missing file and
  // kAttachmentEmpty for an empty one, kTooLong for a name beyond 126 bytes. The display name keeps only its last component.
  int add(std::string_view path, std::string_view display_name, std::string_view mime_type, bool no_check);
  // Stores entry `index` into the record: copied in as "attach" + index + 1
  // in five digits + extension unless keep, then one item in each of the
  // three sub-objects.
  int copy_in(DataFile& file, const FileRef& entry, int index, std::string_view source_dir,
              std::string_view record_dir, bool keep);
  // Removes the directory tree at path; nothing for an empty path.
  static int remove_dir(std::string_view path);

  int count() const { return static_cast<int>(entries_.size()); }
  int limit() const { return kLimit; }
  const FileRef* entry(int index) const;
  FileRef* entry(int index);
  const char* dir() const { return dir_.c_str(); }
  int set_dir(const char* text) { return dir_.set(text); }

 private:
  // One item in each sub-object, all three or none.
  int add_items(DataFile& file, std::string_view name, const FileRef& entry);
  // Keeps the entries already in the directory and copies the new ones in.
  int write_adding(DataFile& file, const std::string& dir);
  // Copies every entry in under its number, then replaces the old files.
  int write_replacing(DataFile& file, const std::string& dir, const RemoveFilter& clean);
  int copy_file_in(const FileRef& entry, int index, std::string_view source_dir, std::string_view record_dir,
                   std::string& name);

  FieldValue dir_;
  std::vector<std::unique_ptr<FileRef>> entries_;
};

}  // namespace tlv
