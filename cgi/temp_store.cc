#include "cgi/temp_store.h"

#include <new>

#include "platform/platform.h"
#include "store/data_file.h"
#include "store/data_format.h"
#include "store/data_store.h"
#include "store/file_util.h"
#include "store/install_paths.h"
#include "store/record_bases.h"

namespace tlv {

namespace {

constexpr char kFormFileName[] = "temp";
constexpr std::size_t kAttachDigits = 5;

bool is_ascii_word_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A file the attachment list copied in: "attach" and five digits.
bool is_attachment_file_name(std::string_view name) {
  std::string_view prefix = kAttachItems;
  if (name.size() < prefix.size() + kAttachDigits || name.substr(0, prefix.size()) != prefix) return false;
  for (std::size_t i = 0; i < kAttachDigits; ++i) {
    if (!is_digit(name[prefix.size() + i])) return false;
  }
  return true;
}

// With an empty sub name the attachment directory is the user's temporary
// directory itself, which also holds the pending forms, the uploads and the
// stores' backups: only the attachment files in it may go.
bool is_attachment_file(const platform::DirEntry& entry) {
  return !entry.is_dir && is_attachment_file_name(entry.name);
}

int remove_attachment_dir(const std::string& dir, bool shared) {
  int rc = shared ? file_remove_tree(dir, is_attachment_file) : file_remove_tree(dir);
  return rc == 0 ? 0 : kRemoveFailed;
}

const char* text_or_empty(const char* text) { return text != nullptr ? text : ""; }

}  // namespace

bool temp_field_name_storable(std::string_view name) {
  if (name.empty() || name.size() > kDataNameMax) return false;
  if (name.find_first_of(std::string_view("\r\n\t\0", 4)) != std::string_view::npos) return false;
  if (data_key_forges(name)) return false;
  return !key_equals(std::string(name).c_str(), kTempDataOnlyKey);
}

bool temp_sub_name_valid(std::string_view sub) {
  for (char c : sub) {
    if (!is_ascii_word_byte(c)) return false;
  }
  return true;
}

// ---- TempFormStore ------------------------------------------------------------

void TempFormStore::set_target(const char* user_id, const char* sub) {
  user_id_ = int_reading(text_or_empty(user_id));
  sub_ = text_or_empty(sub);
}

int TempFormStore::temp_dir(std::string& out) const {
  if (user_id_ <= 0 || !temp_sub_name_valid(sub_)) return kNoOwner;
  return no_throw([&] {
    out = app_data_path(str_path_with_id("user", user_id_) + "/tmp");
    return 0;
  });
}

int TempFormStore::path(std::string& out) const {
  if (user_id_ <= 0 || !temp_sub_name_valid(sub_)) return kNoOwner;
  return no_throw([&] {
    out = str_path_with_id("user", user_id_) + "/tmp/" + kFormFileName;
    if (!sub_.empty()) out += "." + sub_;
    return 0;
  });
}

int TempFormStore::write_fields(DataFile& file) {
  if (source_ == nullptr) return 0;
  const FormInput& pairs = *source_;
  for (std::size_t i = 0; i < pairs.names.size(); ++i) {
    // A name that would forge lines of the file is not a field of this form.
    if (!temp_field_name_storable(pairs.names[i])) continue;
    std::string_view value = i < pairs.values.size() ? std::string_view(pairs.values[i]) : std::string_view();
    if (int rc = file.put(pairs.names[i], value, drop_empty_); rc != 0) return rc;
  }
  return 0;
}

int TempFormStore::read_fields(DataFile& file) {
  if (names_ == nullptr || values_ == nullptr) return 0;
  int rc = no_throw([&] { return read_pairs(file); });
  if (rc == kNoMemory) {
    str_free_pairs(*names_, *values_, static_cast<int>(initial_count_), static_cast<int>(names_->size()));
  }
  return rc;
}

int TempFormStore::read_pairs(DataFile& file) {
  int n = file.field_count();
  if (n <= 0) return n;
  std::vector<std::string>& names = *names_;
  std::vector<std::string>& values = *values_;
  for (file.first_field(); !file.fields_done(); file.next_field()) {
    if (max_count_ > 0 && names.size() >= static_cast<std::size_t>(max_count_)) break;
    if (file.field_dropped()) continue;
    std::string name(file.current_field_key());
    if (name.empty() || key_equals(name.c_str(), kTempDataOnlyKey)) continue;
    bool excluded = false;
    if (excluded_ != nullptr) {
      for (const std::string& skip : *excluded_) {
        if (key_equals(name.c_str(), skip)) {
          excluded = true;
          break;
        }
      }
    }
    if (excluded) continue;
    std::string value(file.current_field_text());
    names.push_back(std::move(name));
    values.push_back(std::move(value));
  }
  return 0;
}

int TempFormStore::save(const FormInput& pairs, const char* user_id, const char* sub) {
  set_target(user_id, sub);
  source_ = &pairs;
  int rc = save_as_record_one();
  source_ = nullptr;
  return rc;
}

int TempFormStore::remove(const char* user_id, const char* sub) {
  set_target(user_id, sub);
  return with_store(nullptr, [&](DataStore& store) { return store.remove_file(*this); });
}

int TempFormStore::copy_to(const char* user_id, const char* from_sub, const char* to_sub) {
  set_target(user_id, from_sub);
  std::string from;
  if (int rc = path(from); rc != 0) return rc;
  set_target(user_id, to_sub);
  std::string to;
  if (int rc = path(to); rc != 0) return rc;
  // A file copied over itself would be lost.
  if (from == to) return 0;
  int rc = no_throw([&] {
    from = app_data_path(from);
    to = app_data_path(to);
    return 0;
  });
  if (rc != 0) return rc;
  if (file_size(from) < 0) return TempFormStore::remove(user_id, to_sub);
  return file_copy_mkdir(from, to, false) == 0 ? 0 : kTempCopyFailed;
}

int TempFormStore::load_values(const char* user_id, std::vector<std::string>& names,
                               std::vector<std::string>& values, const std::vector<std::string>& excluded,
                               int max_count, const char* sub) {
  set_target(user_id, sub);
  // The arrays are parallel: a longer values array is cut to the names.
  if (values.size() > names.size()) values.resize(names.size());
  while (values.size() < names.size()) {
    if (int rc = no_throw([&] {
          values.emplace_back();
          return 0;
        });
        rc != 0) {
      return rc;
    }
  }
  names_ = &names;
  values_ = &values;
  excluded_ = &excluded;
  max_count_ = max_count;
  initial_count_ = names.size();
  clear();
  int rc = load();
  if (rc != 0) str_free_pairs(names, values, static_cast<int>(initial_count_), static_cast<int>(names.size()));
  names_ = nullptr;
  values_ = nullptr;
  excluded_ = nullptr;
  return rc;
}

int TempFormStore::remove_matching(const char* user_id, const char* sub) {
  set_target(user_id, sub);
  std::string dir;
  if (int rc = temp_dir(dir); rc != 0) return rc;
  return no_throw([&] {
    std::string file = app_join_path(dir, sub_.empty() ? std::string(kFormFileName)
                                                      : std::string(kFormFileName) + "." + sub_);
    if (file_remove_tree(file) != 0) return kRemoveFailed;
    if (!sub_.empty() && file_remove_tree(app_join_path(dir, sub_)) != 0) return kRemoveFailed;
    return 0;
  });
}

void TempFormStore::str_free_pairs(std::vector<std::string>& names, std::vector<std::string>& values, int first,
                                   int end) {
  auto cut = [first, end](std::vector<std::string>& texts) {
    std::size_t from = first < 0 ? 0 : static_cast<std::size_t>(first);
    std::size_t to = end < 0 ? 0 : static_cast<std::size_t>(end);
    if (to > texts.size()) to = texts.size();
    if (from >= to) return;
    texts.erase(texts.begin() + static_cast<std::ptrdiff_t>(from), texts.begin() + static_cast<std::ptrdiff_t>(to));
  };
  cut(names);
  cut(values);
}

// ---- TempAttachRecord -----------------------------------------------------------

void TempAttachRecord::clear() { attachments_.clear(); }

int TempAttachRecord::attach_dir(std::string& out) const {
  if (int rc = temp_dir(out); rc != 0) return rc;
  if (sub_name().empty()) return 0;
  return no_throw([&] {
    out = app_join_path(out, sub_name());
    return 0;
  });
}

int TempAttachRecord::write_fields(DataFile& file) {
  std::string dir;
  if (int rc = attach_dir(dir); rc != 0) return rc;
  if (int rc = dataonly_.set(data_only_mode_ ? "1" : "0"); rc != 0) return rc;
  if (int rc = file.put_value(kTempDataOnlyKey, dataonly_); rc != 0) return rc;
  RemoveFilter clean;
  if (sub_name().empty()) clean = is_attachment_file;
  if (int rc = attachments_.write(file, dir, data_only_mode_, clean); rc != 0) return rc;
  return TempFormStore::write_fields(file);
}

int TempAttachRecord::read_fields(DataFile& file) {
  if (int rc = file.get(kTempDataOnlyKey, dataonly_); rc != 0) return rc;
  std::string dir;
  if (!is_data_only()) {
    if (int rc = attach_dir(dir); rc != 0) return rc;
  }
  if (int rc = attachments_.read(file, dir); rc != 0 && rc != kNoSubObject) return rc;
  return TempFormStore::read_fields(file);
}

int TempAttachRecord::add_attachment(std::string_view path, std::string_view display_name,
                                     std::string_view mime_type) {
  return attachments_.add(path, display_name, mime_type, true);
}

int TempAttachRecord::save_with_dir(const FormInput& pairs, const char* user_id, const char* source_dir,
                                    bool data_only, const char* sub) {
  data_only_mode_ = data_only;
  if (int rc = attachments_.set_dir(text_or_empty(source_dir)); rc != 0) return rc;
  return save(pairs, user_id, sub);
}

int TempAttachRecord::purge(const char* user_id, const char* sub) {
  set_target(user_id, sub);
  int rc = load();
  if (rc != 0 && rc != kMissing) return rc;
  std::string dir;
  if (int code = attach_dir(dir); code != 0) return code;
  if (int code = remove_attachment_dir(dir, sub_name().empty()); code != 0) return code;
  return remove_matching(user_id, sub);
}

int TempAttachRecord::copy_record(const char* user_id, const char* from_sub, const char* to_sub) {
  if (int rc = copy_to(user_id, from_sub, to_sub); rc != 0) return rc;
  std::string from;
  std::string to;
  set_target(user_id, from_sub);
  if (int rc = attach_dir(from); rc != 0) return rc;
  set_target(user_id, to_sub);
  if (int rc = attach_dir(to); rc != 0) return rc;
  if (from == to) return 0;
  bool from_shared = text_or_empty(from_sub)[0] == '\0';
  bool to_shared = text_or_empty(to_sub)[0] == '\0';
  if (!from_shared && !to_shared) return file_copy_tree(from, to) == 0 ? 0 : kCopyFailed;
  // One side is the temporary directory itself: only attachment files move.
  if (remove_attachment_dir(to, to_shared) != 0) return kCopyFailed;
  if (file_size(from) < 0) return 0;
  CopyFilter only_attachments = [&from](const std::string& source_dir, const std::string&,
                                        const platform::DirEntry& entry) {
    return source_dir == from && is_attachment_file(entry);
  };
  return file_copy_tree(from, to, only_attachments, true) == 0 ? 0 : kCopyFailed;
}

}  // namespace tlv
