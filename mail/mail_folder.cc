/*
 * Ties folder records, folder lists and the mail message to field tables and to file paths. A
 * table drives the setting and clearing of each record, and for folders the reading and writing
 * too; a key that one line answers with kUnknownKey goes on to the lines after it. An index builds
 * its items with new_item, which hands down the owner, because the mail paths are made from it and
 * fail with kNoOwner when it is empty. A message needs its owner and its choice of folders before
 * open_sessions, which fills sessions_ and current_; write_sessions then saves those lists and
 * close_sessions frees them.
 */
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
#include "store/data_file.h"
#include "store/field_table.h"
#include "store/install_paths.h"

namespace tlv {

namespace {

// A null from msg_text becomes an empty string, so a folder name is never assigned from null.
const char* catalog_text(const char* key) {
  const char* t = msg_text(key);
  return t != nullptr ? t : "";
}

// 1 when the text reads as 1, else 0.
char flag_of(const char* text) { return int_reading(text) == 1 ? 1 : 0; }

}  // namespace

// --- FolderInfo ---------------------------------------------------------------------------

struct FolderInfo::Fields {
  static constexpr FieldSpec<FolderInfo> kSpecs[] = {
      field<&FolderInfo::name_>("Name"),
      field<&FolderInfo::count_>("count"),
      field<&FolderInfo::size_>("size"),
  };
};

int FolderInfo::set_field(const char* key, const char* text) {
  return FieldTable<Fields::kSpecs>::set(*this, key, text);
}

void FolderInfo::clear() { FieldTable<Fields::kSpecs>::clear(*this); }

// With an owner the record is private to that user: owner 5, module mail and id 2 give
// "user/5/mail/2/info". With a module but no owner it is shared: "mail/2/info".
int FolderInfo::path(std::string& out) const {
  std::string id = std::to_string(this->id());
  if (!owner_.is_empty() || module_.is_empty()) {
    out = "user/" + std::string(owner_.c_str()) + "/" + module_.c_str() + "/" + id + "/info";
  } else {
    out = std::string(module_.c_str()) + "/" + id + "/info";
  }
  return 0;
}

int FolderInfo::write_fields(DataFile& file) { return FieldTable<Fields::kSpecs>::write(*this, file); }

int FolderInfo::read_fields(DataFile& file) { return FieldTable<Fields::kSpecs>::read_reporting(*this, file); }

// --- MailFolderInfo -----------------------------------------------------------------------

MailFolderInfo::MailFolderInfo() : FolderInfo("mail") { MailFolderInfo::clear(); }

MailFolderInfo::~MailFolderInfo() = default;

// The folder's own keys come before the base's; a negative count is
// reset before a write and after a read.
struct MailFolderInfo::Fields {
  using F = MailFolderInfo;
  // Answering kUnknownKey for other keys is what lets "closemail" or "Name" reach the lines
  // further down.
  static int set_id_key(F& f, const char* key, const char* text) {
    return key_equals(key, "id") ? f.set_id(int_reading(text)) : kUnknownKey;
  }
  // Runs as the first line of a write, so negative values are gone before their own lines are put
  // out.
  static int reset_counts(F& f, DataFile&) {
    f.reset_negative_counts();
    return 0;
  }
  // The drafts folder shows the catalog's name whatever its record holds: a stored "Name=Mine" is
  // replaced on each read.
  static int after_read(F& f, DataFile& file) {
    if (f.id() == kDraftsFolder) f.name().assign(catalog_text("mailxdraft"), 0);
    return reset_counts(f, file);
  }

  // The order here is the order of the lines in the record: edit, closemail, intg, then Name,
  // count and size from the base. The read step stands last because it overrides the name and
  // counts that the lines above it have read.
  static constexpr FieldSpec<F> kSpecs[] = {
      part<F>({.set = set_id_key, .write = reset_counts}),
      field<&F::edit_>("edit"),
      field<&F::closemail_>("closemail", Put::Value, "0"),
      field<&F::intg_>("intg", Put::Value, "0", Settable::No),
      base_part<F, FolderInfo>(),
      part<F>({.read = after_read}),
  };
};

int MailFolderInfo::set_field(const char* key, const char* text) {
  return FieldTable<Fields::kSpecs>::set(*this, key, text);
}

void MailFolderInfo::clear() { FieldTable<Fields::kSpecs>::clear(*this); }

// Unlike the base, this refuses an empty owner, so a mail folder can't fall back to a path shared
// by all users.
int MailFolderInfo::path(std::string& out) const {
  if (owner().is_empty()) return kNoOwner;
  out = "user/" + std::string(owner().c_str()) + "/mail/" + std::to_string(id()) + "/info";
  return 0;
}

// A reset value is empty and gets no line in the record. The size is compared as a double because
// a total such as 123456789012 does not fit in 32 bits.
void MailFolderInfo::reset_negative_counts() {
  if (size().as_double() < 0) size().reset();
  if (count().as_int() < 0) count().reset();
  if (closemail_.as_int() < 0) closemail_.reset();
}

int MailFolderInfo::write_fields(DataFile& file) { return FieldTable<Fields::kSpecs>::write(*this, file); }

int MailFolderInfo::read_fields(DataFile& file) { return FieldTable<Fields::kSpecs>::read(*this, file); }

// On failure the error of path is passed on and out keeps its old value.
int MailFolderInfo::data_path(std::string& out) const {
  std::string rel;
  if (int rc = path(rel); rc != 0) return rc;
  out = app_data_path(rel);
  return 0;
}

// Calling this again keeps the message already there, with its fields and sessions; free_message
// must come first to get a fresh one.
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

// The item gets the index's module and owner, so that its own path lies in the same directory as
// the index.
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

// A missing index is no error. The defaults are added only when the list is empty and details are
// loaded, so a user with even one listed folder gets none of them, and a caller who turned details
// off gets an empty list.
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
  // The check is on the stored value, after the base has taken the text. reset calls
  // CodeValue::set directly, so it does not come back into this method.
  if (int rc = CodeValue::set(text); rc != 0) return rc;
  if (is_empty()) return reset();
  return 0;
}

namespace {

// A message is set from a page's keys, never stored as a record itself:
// its lines only set and clear. The size, the attachment count and the
// account stay through a clear.
using Msg = MailMessage;

// Only a text that reads as 1 turns a flag on: "open" with "2" stores 0 and still returns 0.
// flag_unkeyed has no key here and is only cleared.
int set_message_flag(Msg& m, const char* key, const char* text) {
  if (key_equals(key, "id")) return m.set_id(int_reading(text));
  if (key_equals(key, "open")) {
    m.open = flag_of(text);
    return 0;
  }
  if (key_equals(key, "flag")) {
    m.flag = flag_of(text);
    return 0;
  }
  return kUnknownKey;
}

void clear_message_flags(Msg& m) { m.flag_unkeyed = m.open = m.flag = 0; }

// Put::None keeps these values out of a stored record, so rewriting one leaves its own lines
// alone. Members without a line, such as date and text, are neither set by key nor cleared. The
// last part hands any key left over to AttachedRecord.
constexpr FieldSpec<Msg> kMessageFields[] = {
    part<Msg>({.set = set_message_flag, .clear = clear_message_flags}),
    field<&Msg::from>("from", Put::None),
    field<&Msg::to>("to", Put::None),
    field<&Msg::cc>("cc", Put::None),
    field<&Msg::bcc>("bcc", Put::None),
    field<&Msg::subject>("subject", Put::None),
    field<&Msg::body>("body", Put::None),
    field<&Msg::sign>("sign", Put::None),
    field<&Msg::priority>("priority", Put::None),
    field<&Msg::msgid>("msgid", Put::None),
    field<&Msg::size>("size", Put::None, Clear::Keep),
    field<&Msg::attcount>("attcount", Put::None, Clear::Keep),
    field<&Msg::accid>("accid", Put::None, Clear::Keep),
    field<&Msg::textkind>("textkind", Put::None),
    field<&Msg::format>("format", Put::None),
    field<&Msg::edithtml>("edithtml", Put::None),
    field<&Msg::fid>("fid", Put::None),
    field<&Msg::fldsort>("fldsort", Put::None),
    field<&Msg::order>("order", Put::None),
    field<&Msg::togetall>("togetall", Put::None, "0"),
    field<&Msg::toall>("toall", Put::None),
    field<&Msg::ccall>("ccall", Put::None),
    part<Msg>({.set = [](Msg& m, const char* k, const char* t) { return m.AttachedRecord::set_field(k, t); }}),
};
using MessageFields = FieldTable<kMessageFields>;

}  // namespace

MailMessage::MailMessage() { MailMessage::clear(); }

MailMessage::~MailMessage() { close_sessions(); }

// A null text counts as empty, which for "priority" means "3".
int MailMessage::set_field(const char* key, const char* text) {
  return MessageFields::set(*this, key, text != nullptr ? text : "");
}

// The table's last part has no clear step, so the base must be cleared by its own call.
void MailMessage::clear() {
  AttachedRecord::clear();
  MessageFields::clear(*this);
}

int MailMessage::attachment_dir(std::string& out) const {
  if (owner_.is_empty()) return kNoOwner;
  out = app_file_path("user/" + std::string(owner_.c_str()) + "/mail/" + std::to_string(id()));
  return 0;
}

// The layout is used only while edithtml is empty. Once filled, edithtml is kept, so later changes
// to body or format no longer show until it is emptied.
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
    // The repair comes before the cleaning, so that the cleaner judges the very text the page will
    // get; in the other order the repair could alter text already cleaned.
    shown_body_ = html_strip_active(html_repair_sjis(edithtml.c_str()), false);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return shown_body_.c_str();
}

// A body that can't be built counts as none. This calls body_text, so it may fill edithtml and it
// ends the life of a pointer got from an earlier body_text call.
bool MailMessage::has_no_html_body() {
  const char* html = body_text();
  return html == nullptr || *html == '\0';
}

// The session is only owned here; the caller decides whether it becomes current_ or takes a place
// in sessions_.
MailReceiveSession* MailMessage::new_session() {
  try {
    owned_.push_back(std::make_unique<MailReceiveSession>());
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return owned_.back().get();
}

// The places are set to null rather than erased, so the other sessions keep their folder's index.
void MailMessage::free_session(MailReceiveSession* session) {
  if (session == nullptr) return;
  std::replace(sessions_.begin(), sessions_.end(), session, static_cast<MailReceiveSession*>(nullptr));
  if (session == current_) current_ = nullptr;
  auto it = std::find_if(owned_.begin(), owned_.end(), [&](const auto& p) { return p.get() == session; });
  if (it != owned_.end()) owned_.erase(it);
}

// current_ may also stand in sessions_; freeing it first nulls that place, and the loop then skips
// it. Clearing owned_ last drops sessions that were in neither.
void MailMessage::close_sessions() {
  free_session(current_);
  current_ = nullptr;
  for (MailReceiveSession* s : std::vector<MailReceiveSession*>(sessions_)) free_session(s);
  sessions_.clear();
  owned_.clear();
}

int MailMessage::open_sessions(bool keep_open) {
  // Walks a copy, as free_session writes to sessions_ itself.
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
  // Place i belongs to folder i of the index and stays null when that folder has no list.
  sessions_.resize(static_cast<std::size_t>(index.count()));
  for (int i = 0; i < index.count(); ++i) {
    DataObject* folder = index.item(i);
    if (folder == nullptr) continue;
    // A current session that survives the freeing above stood in no place, for example after an
    // open that failed halfway; it is loaded anew for the first folder.
    MailReceiveSession* s = i == 0 && current_ != nullptr ? current_ : nullptr;
    if (s == nullptr) {
      s = new_session();
      if (s == nullptr) return kNoMemory;
      current_ = s;
    }
    // A list whose entries are all deleted skips the take and still gets its session. Either call
    // may report something missing, which only drops this folder; any other error ends the open,
    // with the earlier folders' sessions left in place.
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

// A session without entries has its log removed and counts as written. With all folders the first
// other error stops the loop, so earlier lists are already saved and later ones are not.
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
  // current_ serves only the single folder. After an open of all folders it may be null although
  // sessions_ holds sessions, since a later folder without a list clears it.
  if (current_ == nullptr) return kRecvNoEntries;
  int rc = current_->write_uidl_log();
  if (rc == kRecvNoEntries) {
    current_->remove_uidl_log();
    return 0;
  }
  return rc;
}

}  // namespace tlv
