// A user's mail folders and the message record the mail pages edit. Each
// folder has an info record (name, message count, total size, unread
// count); the folder index lists them, and a user without one gets the four
// default folders. A message opens receive sessions on its folders to read
// and rewrite their "UIDL.log" lists.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "forms/form_values.h"
#include "records/setting_values.h"
#include "store/data_object_list.h"
#include "store/date_values.h"
#include "store/field_value.h"
#include "store/record_bases.h"

namespace tlv {

class MailMessage;
class MailReceiveSession;

inline constexpr int kInboxFolder = 1;
inline constexpr int kOutboxFolder = 2;
inline constexpr int kWasteFolder = 3;
inline constexpr int kDraftsFolder = -1;

// A folder of some module: its record lies under the module's directory.
class FolderInfo : public DataObject {
 public:
  explicit FolderInfo(const char* module = "") { module_.set(module); }

  int set_field(const char* key, const char* text) override;
  void clear() override;
  int path(std::string& out) const override;
  int write_fields(DataFile& file) override;
  int read_fields(DataFile& file) override;

  int set_owner(const char* text) { return owner_.set(text); }
  const IdValue& owner() const { return owner_; }
  const TextValue64& module() const { return module_; }
  RequiredFreeTextValue& name() { return name_; }
  IntegerValue& count() { return count_; }
  LongIntegerValue& size() { return size_; }

 private:
  struct Fields;
  RequiredFreeTextValue name_;
  IntegerValue count_;
  LongIntegerValue size_;
  TextValue64 module_;
  IdValue owner_;
};

class MailFolderInfo : public FolderInfo {
 public:
  MailFolderInfo();
  ~MailFolderInfo() override;

  // "id", "closemail", "edit", else the folder's keys ("intg" is not set by key).
  int set_field(const char* key, const char* text) override;
  void clear() override;
  int path(std::string& out) const override;
  int write_fields(DataFile& file) override;
  int read_fields(DataFile& file) override;

  int data_path(std::string& out) const;
  int create_message();
  void free_message();
  MailMessage* message() const { return message_.get(); }
  // user/<user id>/mail/<a>/<b> in the data directory.
  void mail_file_path(const std::string& user_id, const std::string& a, const std::string& b,
                      std::string& out) const;

  IntegerValue& closemail() { return closemail_; }
  TrueDefaultValue& edit() { return edit_; }
  CheckboxValue& intg() { return intg_; }

 private:
  struct Fields;
  void reset_negative_counts();

  IntegerValue closemail_;
  TrueDefaultValue edit_;
  CheckboxValue intg_;
  std::unique_ptr<MailMessage> message_;
};

class FolderIndex : public DataObjectList {
 public:
  explicit FolderIndex(const char* module = "") { module_.set(module); }
  int path(std::string& out) const override;
  std::unique_ptr<DataObject> new_item() override;
  const IdValue& owner() const { return owner_; }

 protected:
  FieldValue* owner_value() override { return &owner_; }
  TextValue64 module_;
  IdValue owner_;
};

class MailFolderIndex : public FolderIndex {
 public:
  MailFolderIndex() : FolderIndex("mail") { set_load_details(true); }
  int path(std::string& out) const override;
  std::unique_ptr<DataObject> new_item() override;
  // The index, or the four default folders when it has no items (not saved).
  int load() override;
  MailFolderInfo* folder(int index) const { return dynamic_cast<MailFolderInfo*>(item(index)); }
};

// Stores any text, an empty one as "3".
class DefaultThreeField : public CodeValue {
 public:
  int set(const char* text) override;
  int reset() override { return CodeValue::set("3"); }
};

// Stores any text; resets to "0".
class DefaultZeroTextField : public CodeValue {
 public:
  int reset() override { return CodeValue::set("0"); }
};

class MailMessage : public AttachedRecord {
 public:
  MailMessage();
  ~MailMessage() override;
  MailMessage(const MailMessage&) = delete;
  MailMessage& operator=(const MailMessage&) = delete;

  int set_field(const char* key, const char* text) override;
  void clear() override;
  // user/<owner>/mail/<id> in the attachment directory; kNoOwner without an owner.
  int attachment_dir(std::string& out) const override;

  MailReceiveSession* current_session() const { return current_; }
  int open_sessions(bool keep_open);
  int write_sessions();
  // The HTML body as a page may show it: a stored body cleaned of all that
  // can run script (html_strip_active), the stored text left as it is; when
  // only the layout is there, the body is derived from the layout and the
  // body lines first and kept. Null when that fails. The text lives until
  // the next call.
  const char* body_text();
  bool has_no_html_body();
  void free_session(MailReceiveSession* session);
  // A new session owned by the message, or null when no memory is left.
  MailReceiveSession* new_session();
  void close_sessions();
  const std::vector<MailReceiveSession*>& sessions() const { return sessions_; }

  int set_owner(const char* text) { return owner_.set(text); }
  void set_all_folders(bool on) { all_folders_ = on ? 1 : 0; }
  int set_folder_to_open(int id) { return open_folder_.set_int(id); }

  FieldValue from, to, cc, bcc, subject, body;
  IdValue sign;
  DefaultThreeField priority;
  FieldValue msgid;
  IntegerValue size;
  char flag_unkeyed = 0, open = 0, flag = 0;
  IntegerValue attcount;
  DateTimeValue date;
  FieldValue text;
  IdValue accid;
  BinaryFlagField textkind;
  FieldValue format, edithtml;
  IdValue fid;
  FieldValue fldsort, order;
  int one = 1;
  DefaultZeroTextField zero_text;
  CheckboxValue togetall;
  FieldValue toall, ccall;

 private:
  int all_folders_ = 0;
  IdValue owner_;
  IdValue open_folder_;
  std::string shown_body_;
  MailReceiveSession* current_ = nullptr;
  // The folder sessions (an empty place for a freed one); every session is
  // owned by owned_, so freeing one leaves no pointer to it anywhere.
  std::vector<MailReceiveSession*> sessions_;
  std::vector<std::unique_ptr<MailReceiveSession>> owned_;
};

}  // namespace tlv
