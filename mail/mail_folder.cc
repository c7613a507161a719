#include "mail/mail_folder.h"

#include <strings.h>

#include <algorithm>
#include <new>
#include <optional>
#include <string>

#include "forms/html_clean.h"
#include "forms/html_edit_document.h"
#include "forms/html_text.h"
#include "mail/codes.h"
#include "mail/mail_receive_session.h"
#include "records/catalog.h"
#include "records/keyed_fields.h"
#include "store/data_file.h"
#include "store/install_paths.h"

namespace tlv {

namespace {

const char* catalog_text(const char* key) {
  const char* t = msg_text(key);
  return t != nullptr ? t : "";
}

// 1 when the text reads as 1, else 0.
char flag_of(const char* text) { return int_reading(text) == 1 ? 1 : 0; }

}  // namespace

// --- FolderInfo ---------------------------------------------------------------------------

int FolderInfo::set_field(const char* key, const char* text) {
  return set_keyed_field(key, text, {{"Name", &name_}, {"count", &count_}, {"size", &size_}});
}

void FolderInfo::clear() {
  name_.reset();
  count_.reset();
  size_.reset();
}

int FolderInfo::path(std::string& out) const {
  std::string id = std::to_string(this->id());
  if (!owner_.is_empty() || module_.is_empty()) {
    out = "user/" + std::string(owner_.c_str()) + "/" + module_.c_str() + "/" + id + "/info";
  } else {
    out = std::string(module_.c_str()) + "/" + id + "/info";
  }
  return 0;
}

int FolderInfo::write_fields(DataFile& file) {
  return put_keyed_fields(file, {{"Name", &name_}, {"count", &count_}, {"size", &size_}});
}

int FolderInfo::read_fields(DataFile& file) {
  return get_keyed_fields(file, {{"Name", &name_}, {"count", &count_}, {"size", &size_}});
}

// --- MailFolderInfo -----------------------------------------------------------------------

MailFolderInfo::MailFolderInfo() : FolderInfo("mail") { MailFolderInfo::clear(); }

MailFolderInfo::~MailFolderInfo() = default;

int MailFolderInfo::set_field(const char* key, const char* text) {
  if (key_is(key, "id")) return set_id(int_reading(text));
  if (key_is(key, "closemail")) return closemail_.set(text);
  if (key_is(key, "edit")) return edit_.set(text);
  return FolderInfo::set_field(key, text);
}

void MailFolderInfo::clear() {
  closemail_.set("0");
  edit_.reset();
  intg_.set("0");
  FolderInfo::clear();
}

int MailFolderInfo::path(std::string& out) const {
  if (owner().is_empty()) return kNoOwner;
  out = "user/" + std::string(owner().c_str()) + "/mail/" + std::to_string(id()) + "/info";
  return 0;
}

void MailFolderInfo::reset_negative_counts() {
  if (size().as_double() < 0) size().reset();
  if (count().as_int() < 0) count().reset();
  if (closemail_.as_int() < 0) closemail_.reset();
}

int MailFolderInfo::write_fields(DataFile& file) {
  reset_negative_counts();
  if (int rc = put_keyed_fields(file, {{"edit", &edit_}, {"closemail", &closemail_}, {"intg", &intg_}}); rc != 0) {
    return rc;
  }
  return FolderInfo::write_fields(file);
}

int MailFolderInfo::read_fields(DataFile& file) {
  get_keyed_fields(file, {{"edit", &edit_}, {"closemail", &closemail_}, {"intg", &intg_}});
  if (int rc = FolderInfo::read_fields(file); rc != 0) return rc;
  if (id() == kDraftsFolder) name().assign(catalog_text("mailxdraft"), 0);
  reset_negative_counts();
  return 0;
}

int MailFolderInfo::data_path(std::string& out) const {
  std::string rel;
  if (int rc = path(rel); rc != 0) return rc;
  out = app_data_path(rel);
  return 0;
}

int MailFolderInfo::create_message() {
  if (message_) return 0;
  try {
    message_ = std::make_unique<MailMessage>();
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
  return 0;
}

void MailFolderInfo::free_message() { message_.reset(); }

void MailFolderInfo::mail_file_path(const std::string& user_id, const std::string& a, const std::string& b,
                                    std::string& out) const {
  out = app_data_path("user/" + user_id + "/mail/" + a + "/" + b);
}

// --- Indexes ------------------------------------------------------------------------------

int FolderIndex::path(std::string& out) const {
  if (!owner_.is_empty() || module_.is_empty()) {
    out = "user/" + std::string(owner_.c_str()) + "/" + module_.c_str() + "/index";
  } else {
    out = std::string(module_.c_str()) + "/index";
  }
  return 0;
}

std::unique_ptr<DataObject> FolderIndex::new_item() {
  auto info = std::make_unique<FolderInfo>(module_.c_str());
  info->set_owner(owner_.c_str());
  return info;
}

int MailFolderIndex::path(std::string& out) const {
  if (owner_.is_empty()) return kNoOwner;
  out = "user/" + std::string(owner_.c_str()) + "/mail/index";
  return 0;
}

std::unique_ptr<DataObject> MailFolderIndex::new_item() {
  auto info = std::make_unique<MailFolderInfo>();
  if (info->set_owner(owner_.c_str()) != 0) return nullptr;
  return info;
}

int MailFolderIndex::load() {
  int rc = DataObject::load();
  if (rc != 0 && rc != kMissing) return rc;
  if (count() > 0 || !load_details()) return 0;
  static constexpr struct {
    int id;
    const char* name_key;
  } kDefaults[] = {{kInboxFolder, "mailxinbox"},
                   {kOutboxFolder, "mailxoutbox"},
                   {kWasteFolder, "mailxdust"},
                   {kDraftsFolder, "mailxdraft"}};
  for (const auto& d : kDefaults) {
    std::unique_ptr<DataObject> item = new_item();
    if (!item) return kNoMemory;
    auto* info = static_cast<MailFolderInfo*>(item.get());
    info->set_id(d.id);
    info->name().assign(catalog_text(d.name_key), 0);
    try {
      items().push_back(std::move(item));
    } catch (const std::bad_alloc&) {
      return kNoMemory;
    }
  }
  return 0;
}

// --- MailMessage --------------------------------------------------------------------------

int DefaultThreeField::set(const char* text) {
  if (int rc = CodeValue::set(text); rc != 0) return rc;
  if (is_empty()) return reset();
  return 0;
}

MailMessage::MailMessage() { MailMessage::clear(); }

MailMessage::~MailMessage() { close_sessions(); }

int MailMessage::set_field(const char* key, const char* text) {
  if (text == nullptr) text = "";
  if (key_is(key, "id")) return set_id(int_reading(text));
  if (key_is(key, "open")) {
    open = flag_of(text);
    return 0;
  }
  if (key_is(key, "flag")) {
    flag = flag_of(text);
    return 0;
  }
  int rc = set_keyed_field(key, text,
                           {{"from", &from},         {"to", &to},           {"cc", &cc},
                            {"bcc", &bcc},           {"subject", &subject}, {"body", &body},
                            {"sign", &sign},         {"priority", &priority}, {"msgid", &msgid},
                            {"size", &size},         {"attcount", &attcount}, {"accid", &accid},
                            {"textkind", &textkind}, {"format", &format},   {"edithtml", &edithtml},
                            {"fid", &fid},           {"fldsort", &fldsort}, {"order", &order},
                            {"togetall", &togetall}, {"toall", &toall},     {"ccall", &ccall}});
  if (rc != kUnknownKey) return rc;
  return AttachedRecord::set_field(key, text);
}

void MailMessage::clear() {
  AttachedRecord::clear();
  for (FieldValue* v : {&from, &to, &cc, &bcc, &subject, &body, &msgid, &format, &edithtml, &fldsort, &order,
                        &toall, &ccall}) {
    v->reset();
  }
  sign.reset();
  priority.reset();
  flag_unkeyed = open = flag = 0;
  textkind.reset();
  fid.reset();
  togetall.set("0");
}

int MailMessage::attachment_dir(std::string& out) const {
  if (owner_.is_empty()) return kNoOwner;
  out = app_file_path("user/" + std::string(owner_.c_str()) + "/mail/" + std::to_string(id()));
  return 0;
}

const char* MailMessage::body_text() {
  if (edithtml.is_empty() && !format.is_empty()) {
    std::optional<std::string> layout;
    if (htmledit_normalize(format.c_str(), &layout) < 0) return nullptr;
    if (layout && !layout->empty()) {
      // The body lines are escaped line text, each HTML-escaped into its mark.
      std::optional<std::string> html;
      if (htmledit_fill_template(body.c_str(), layout->c_str(), true, &html) < 0) return nullptr;
      if (html && edithtml.set(html->c_str()) < 0) return nullptr;
    }
  }
  // A stored body may come from anywhere: it reaches a page only cleaned.
  try {
    shown_body_ = html_strip_active(html_repair_sjis(edithtml.c_str()), false);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return shown_body_.c_str();
}

bool MailMessage::has_no_html_body() {
  const char* html = body_text();
  return html == nullptr || *html == '\0';
}

MailReceiveSession* MailMessage::new_session() {
  try {
    owned_.push_back(std::make_unique<MailReceiveSession>());
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return owned_.back().get();
}

void MailMessage::free_session(MailReceiveSession* session) {
  if (session == nullptr) return;
  std::replace(sessions_.begin(), sessions_.end(), session, static_cast<MailReceiveSession*>(nullptr));
  if (session == current_) current_ = nullptr;
  auto it = std::find_if(owned_.begin(), owned_.end(), [&](const auto& p) { return p.get() == session; });
  if (it != owned_.end()) owned_.erase(it);
}

void MailMessage::close_sessions() {
  free_session(current_);
  current_ = nullptr;
  for (MailReceiveSession* s : std::vector<MailReceiveSession*>(sessions_)) free_session(s);
  sessions_.clear();
  owned_.clear();
}

int MailMessage::open_sessions(bool keep_open) {
  for (MailReceiveSession* s : std::vector<MailReceiveSession*>(sessions_)) free_session(s);
  sessions_.clear();
  MailFolderIndex index;
  if (all_folders_) {
    if (int rc = index.list_set_user_id(owner_.c_str()); rc != 0) return rc;
    int rc = index.load();
    if (rc != 0 && rc != kMissing) return rc;
  } else {
    index.list_set_user_id(owner_.c_str());
    if (int rc = index.add_id(open_folder_.as_int(), false); rc != 0) return rc;
  }
  try {
    sessions_.assign(static_cast<std::size_t>(index.count()) + 1, nullptr);
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
  sessions_.resize(static_cast<std::size_t>(index.count()));
  for (int i = 0; i < index.count(); ++i) {
    DataObject* folder = index.item(i);
    if (folder == nullptr) continue;
    MailReceiveSession* s = i == 0 && current_ != nullptr ? current_ : nullptr;
    if (s == nullptr) {
      s = new_session();
      if (s == nullptr) return kNoMemory;
      current_ = s;
    }
    int rc = s->load_uidl(owner_.c_str(), folder->id(), keep_open);
    if (rc == 0 && s->undeleted_count() > 0) {
      s->go_to_last_undeleted();
      rc = s->take_current();
    }
    if (rc == 0) {
      sessions_[i] = s;
    } else if (rc == kRecvNoUidlLog || rc == kMissing) {
      free_session(s);
    } else {
      return rc;
    }
  }
  return 0;
}

int MailMessage::write_sessions() {
  if (all_folders_) {
    for (MailReceiveSession* s : sessions_) {
      if (s == nullptr) continue;
      int rc = s->write_uidl_log();
      if (rc == kRecvNoEntries) {
        s->remove_uidl_log();
      } else if (rc != 0) {
        return rc;
      }
    }
    return 0;
  }
  if (current_ == nullptr) return kRecvNoEntries;
  int rc = current_->write_uidl_log();
  if (rc == kRecvNoEntries) {
    current_->remove_uidl_log();
    return 0;
  }
  return rc;
}

}  // namespace tlv
