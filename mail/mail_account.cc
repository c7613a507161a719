/*
 * Stores mail accounts through one field table, which drives setting, clearing, reading and
 * writing, and counts the mail waiting on their servers. The owner decides both where a record
 * lies and which keys it writes, so load_account changes it when it falls back on the
 * installation's record. The count loads the user's index, borrows a host and port where the
 * server kind asks for it, and hands each usable account to one shared receive session. When a
 * check fails, the borrowed settings are put back and the code is stored, and that code can keep
 * the account out of later counts.
 */
#include "mail/mail_account.h"

#include <cstring>
#include <optional>

#include "mail/codes.h"
#include "mail/mail_receive_session.h"
#include "store/data_file.h"
#include "store/data_store.h"
#include "store/field_table.h"
#include "store/install_paths.h"

namespace tlv {

namespace {

// One to fifteen asterisks: the mask a settings page posts back.
bool is_mask_prefix(const char* text) {
  std::size_t n = std::strlen(text);
  // Empty text is no mask: it goes on to clear the password.
  if (n == 0 || n > std::strlen(MailServerSetting::kPasswordMask)) return false;
  return std::strspn(text, "*") == n;
}

// Writes the receive status alone into the record the store has open.
class StatusWriter : public DataObject {
 public:
  explicit StatusWriter(const IntegerValue& status) : status_(status) {}
  int write_fields(DataFile& file) override { return file.put("rstatus", status_.c_str(), true); }

 private:
  // Held by reference, so the status must outlive the writer; save_status passes a member of the
  // account being saved.
  const IntegerValue& status_;
};

}  // namespace

int OneTwoThreeField::set(const char* text) {
  // The text is stored before it is judged, so a refused value has to be replaced: "4" is stored,
  // fails the range, and leaves "1" behind with kNotAllowed.
  if (int rc = CodeValue::set(text); rc != 0) return rc;
  int n = as_int();
  if (n >= 1 && n <= 3) return 0;
  reset();
  return kNotAllowed;
}

int OneTwoThreeField::reset() { return CodeValue::set("1"); }

MailAccount::MailAccount() { MailAccount::clear(); }

MailAccount::~MailAccount() {
  std::fill(stored_word_.begin(), stored_word_.end(), '\0');
}

int MailAccount::set_password(const char* text) {
  // Leaves before word_changed_ is set, so the stored password stays in use.
  if (is_mask_prefix(text)) return 0;
  if (std::strlen(text) > PasswordScrambler::kPlainMax) return kTooLong;
  new_word_.set_plain(text);
  word_changed_ = true;
  return 0;
}

// The password, kept scrambled and shown to no page, and the id are parts;
// the account's own keys are written only for an owner's account.
struct MailAccount::Fields {
  using A = MailAccount;
  static bool of_owner(const A& a) { return !a.owner_.is_empty(); }

  static int check_required(A& a, DataFile&) {
    // A record without an owner passes with both empty, since neither key is written for it.
    return of_owner(a) && (a.account_.is_empty() || a.mymail_.is_empty()) ? kRequiredEmpty : 0;
  }
  static int set_id_key(A& a, const char* key, const char* text) {
    return key_equals(key, "id") ? a.set_id(int_reading(text)) : kUnknownKey;
  }
  static int set_word_key(A& a, const char* key, const char* text) {
    return key_equals(key, "_word") ? a.set_password(text) : kUnknownKey;
  }
  static int write_word(A& a, DataFile& file) {
    // The scrambled text goes back as it was read, so saving an account with an unchanged password
    // leaves this line the same.
    if (!a.word_changed_) return file.put("_word", a.stored_word_, true);
    if (a.new_word_.plain() == kPasswordMask) return 0;
    // new_word_ holds plain text up to here and must be scrambled before its scrambled form is
    // asked for.
    a.new_word_.scramble();
    return file.put("_word", a.new_word_.scrambled(), true);
  }
  static int read_word(A& a, DataFile& file) {
    FieldValue word;
    file.get("_word", word);
    a.stored_word_ = word.c_str();
    // A load discards a new password that was set but not saved.
    a.word_changed_ = false;
    a.new_word_.clear();
    return 0;
  }
  // A server kind left out of the file reads as "3".
  static int read_kinds(A& a, DataFile& file) {
    for (OneTwoThreeField* kind : {&a.pop3kind_, &a.smtpkind_}) {
      // Emptied first, so that a key missing from the file can be told from the "1" a reset
      // leaves. It uses assign because set would refuse empty text and store "1".
      kind->assign("", 0);
      file.get(kind == &a.pop3kind_ ? "pop3kind" : "smtpkind", *kind);
      if (kind->is_empty()) kind->assign("3", 1);
    }
    return 0;
  }

  // mymail_ has two entries: "mymail" is the stored key but cannot be set by a page, while "Mail"
  // can be set but is not written. The two server kinds are written by their own entries but read
  // only by read_kinds, which supplies the "3".
  static constexpr FieldSpec<A> kSpecs[] = {
      part<A>({.set = set_id_key, .write = check_required}),
      base_part<A, MailServerSetting, ReadFailure::Ignored>(),
      part<A>({.clear = [](A& a) { a.found_ = false; },
               .read = [](A& a, DataFile&) {
                 a.found_ = true;
                 return 0;
               }}),
      field<&A::use_>("use").written_if(of_owner),
      field<&A::pop3kind_>("pop3kind").written_if(of_owner).read_if(never<A>),
      field<&A::smtpkind_>("smtpkind").written_if(of_owner).read_if(never<A>),
      part<A>({.read = read_kinds}),
      field<&A::account_>("account").written_if(of_owner),
      field<&A::name_>("Name").written_if(of_owner),
      field<&A::mymail_>("mymail", Put::Value, {}, Settable::No).written_if(of_owner),
      // A page posts the address as "Mail".
      field<&A::mymail_>("Mail", Put::None, Clear::Keep),
      field<&A::apop_>("apop").written_if(of_owner),
      field<&A::userid_>("userid").written_if(of_owner),
      part<A>({.set = set_word_key, .write = write_word, .read = read_word}).written_if(of_owner),
      field<&A::color_>("color").written_if(of_owner),
      field<&A::folderid_>("folderid").written_if(of_owner),
      field<&A::sync_>("sync").written_if(of_owner),
      field<&A::rstatus_>("rstatus").written_if(of_owner),
      field<&A::rstatusmsg_>("rstatusmsg").written_if(of_owner),
  };
};
int MailAccount::set_field(const char* key, const char* text) {
  // Null counts as empty text, so a null "_word" clears the password.
  return FieldTable<Fields::kSpecs>::set(*this, key, text != nullptr ? text : "");
}

void MailAccount::clear() { FieldTable<Fields::kSpecs>::clear(*this); }

int MailAccount::path(std::string& out) const {
  // Set only while load_account reads the "mailserver" record into this object.
  if (server_record_) return MailServerSetting::path(out);
  if (owner_.is_empty()) {
    out = "mail/account";
    return 0;
  }
  out = "user/" + std::string(owner_.c_str()) + "/mail/account/" + std::to_string(id()) + "/info";
  return 0;
}

int MailAccount::write_fields(DataFile& file) { return FieldTable<Fields::kSpecs>::write(*this, file); }

// Every key is read; the first refused value's code is told.
int MailAccount::read_fields(DataFile& file) { return FieldTable<Fields::kSpecs>::read_reporting(*this, file); }

std::string MailAccount::login_password() const {
  // A new password is used at once, saved or not. Below, a stored one that cannot be unscrambled
  // gives an empty password and no error.
  if (word_changed_) return new_word_.plain();
  PasswordScrambler s;
  if (s.set_scrambled(stored_word_) != 0 || s.unscramble() != 0) return "";
  return s.plain();
}

int MailAccount::load_account(const char* owner) {
  // With a null owner the object keeps the owner it has, which may be none.
  if (owner != nullptr) {
    if (int rc = set_user_id(owner); rc != 0) return rc;
  }
  DataStore store;
  int rc = store.load_first(*this);
  // Read only: nothing to commit.
  (void)store.close_all_files();
  // Only a missing file leads to the fallbacks; any other failure is told as it is.
  if (rc != kMissing) return rc;
  if (owner_.is_empty()) {
    server_record_ = true;
    DataStore server_store;
    rc = server_store.load_first(*this);
    (void)server_store.close_all_files();
    // Put back before the result is looked at, so that path() is right again on failure too.
    server_record_ = false;
    return rc == kMissing ? 0 : rc;
  }
  // Turns path() to the system account. The owner stays empty afterwards, so a caller who wants to
  // save for the user must set it again, as save_status does.
  owner_.reset();
  DataStore system_store;
  rc = system_store.load_first(*this);
  (void)system_store.close_all_files();
  // Missing everywhere still answers 0; found() tells the difference.
  return rc == kMissing ? 0 : rc;
}

int MailAccount::save_status(const char* owner, const char* account_id, int code) {
  if (int rc = set_user_id(owner); rc != 0) return rc;
  rstatus_.set_int(code);
  int id = int_reading(account_id);
  DataStore store;
  if (int rc = store.open_update_record(*this, id); rc != 0) return rc;
  // The account supplies the path and the writer the one key, so nothing else held in memory, such
  // as a borrowed host, goes into the file.
  StatusWriter writer(rstatus_);
  if (int rc = store.save_record(*this, id, &writer); rc != 0) {
    store.mark_failed();
    return rc;
  }
  store.commit();
  return store.close(*this);
}

int MailAccountIndex::path(std::string& out) const {
  // Unlike an account, an index has no installation-wide place to fall back on.
  if (owner_.is_empty()) return kNoOwner;
  out = "user/" + std::string(owner_.c_str()) + "/mail/account/index";
  return 0;
}

std::unique_ptr<DataObject> MailAccountIndex::new_item() {
  auto account = std::make_unique<MailAccount>();
  // Each item needs the owner before it is loaded, or its path would lead to the system account.
  if (account->set_user_id(owner_.c_str()) != 0) return nullptr;
  return account;
}

// --- New-mail count ---------------------------------------------------------------------

namespace {

// The installation's records an account may take its host from, each
// loaded when first needed and kept for the call (a missing one is looked
// for again by the next account that needs it).
struct SystemServers {
  std::optional<MailServerSetting> server;  // "mailserver"
  std::optional<MailAccount> system_account;  // mail/account

  // Both methods answer 0 with host and port filled in, 1 when there is no record to take them
  // from, or the load's error code.
  int host_of_server(std::string& host, std::string& port) {
    if (!server) {
      server.emplace();
      DataStore store;
      int rc = store.load_first(*server);
      // Read only: nothing to commit.
      (void)store.close_all_files();
      if (rc == kMissing) {
        server.reset();
        return 1;
      }
      if (rc != 0) {
        // Emptied on failure, or the next account would take the unloaded record for a kept one.
        server.reset();
        return rc;
      }
    }
    host = server->pop3server().c_str();
    port = server->pop3().c_str();
    return 0;
  }
  int host_of_system_account(std::string& host, std::string& port) {
    if (!system_account) {
      system_account.emplace();
      // A fresh account has no owner, so this reads "mail/account" and, if that is missing,
      // "mailserver". With neither there it still answers 0, and the host comes out empty.
      int rc = system_account->load_account(nullptr);
      if (rc != 0) {
        system_account.reset();
        return rc == kMissing ? 1 : rc;
      }
    }
    host = system_account->pop3server().c_str();
    port = system_account->pop3().c_str();
    return 0;
  }
};

bool status_allows_check(MailAccount& a) {
  int status = a.rstatus().as_int();
  // Any other stored code keeps the account out of the count until something else changes the
  // status, because a skipped account is not checked again here.
  return status == 0 || status == kAccountStatusCheckable1 || status == kAccountStatusCheckable2;
}

// Remembered settings of an account, put back before its status is written.
struct Remembered {
  explicit Remembered(MailAccount& a)
      : pop3server(a.pop3server().c_str()), pop3(a.pop3().c_str()), smtpserver(a.smtpserver().c_str()),
        pop3kind(a.pop3kind().c_str()), smtpkind(a.smtpkind().c_str()) {}
  void put_back(MailAccount& a) const {
    a.pop3server().assign(pop3server.c_str(), pop3server.size());
    a.pop3().assign(pop3.c_str(), pop3.size());
    a.smtpserver().assign(smtpserver.c_str(), smtpserver.size());
    a.pop3kind().assign(pop3kind.c_str(), pop3kind.size());
    a.smtpkind().assign(smtpkind.c_str(), smtpkind.size());
  }
  std::string pop3server, pop3, smtpserver, pop3kind, smtpkind;
};

// Takes the host and port the account's server kind names: 0, or a load error.
int resolve_host(MailAccount& a, SystemServers& servers) {
  std::string host, port;
  int rc = 1;
  if (a.pop3kind().compare("1") == 0) {
    rc = servers.host_of_server(host, port);
  } else if (a.pop3kind().compare("2") == 0) {
    rc = servers.host_of_system_account(host, port);
  } else {
    // Any other kind, such as "3", uses the account's own host and port.
    return 0;
  }
  if (rc < 0) return rc;
  if (rc == 0) {
    a.pop3server().assign(host.c_str(), host.size());
    a.pop3().assign(port.c_str(), port.size());
  } else {
    // The account's own host must not be tried in place of a missing installation record; the
    // caller stores kAccountNoPop3Host for the empty one.
    a.pop3server().assign("", 0);
  }
  return 0;
}

}  // namespace

int mail_new_mail_count(const char* user_id, int detail) {
  if (user_id == nullptr) return kMissingArgument;
  MailAccountIndex index;
  if (int rc = index.list_set_user_id(user_id); rc != 0) return rc;
  int rc = index.load();
  // No index means no accounts, hence no mail.
  if (rc == kMissing) return 0;
  if (rc != 0) return rc;
  MailReceiveSession session;
  SystemServers servers;
  int total = 0;
  for (int i = 0; i < index.count(); ++i) {
    MailAccount* a = index.account(i);
    // A listed id without its file would be checked with nobody's settings.
    if (a == nullptr || !a->found()) continue;
    if (a->use().compare("1") != 0 || !status_allows_check(*a)) continue;
    Remembered kept(*a);
    // A failed load of an installation record ends the whole count and is not stored as this
    // account's status.
    if (int r = resolve_host(*a, servers); r != 0) return r;
    std::string id_text = std::to_string(a->id());
    if (a->pop3server().is_empty()) {
      kept.put_back(*a);
      if (int r = a->save_status(user_id, id_text.c_str(), kAccountNoPop3Host); r != 0) return r;
      continue;
    }
    int count = 0;
    int result = session.check_mail(user_id, count, a, id_text.c_str(), detail);
    // Only a successful check adds to the total, so a failing account does not hide the mail of
    // the others.
    if (result >= 0) {
      total += count;
      continue;
    }
    kept.put_back(*a);
    // A folder busy with a receive or a page is no failure of the account:
    // the next count checks it again.
    if (result == kRecvFolderBusy) continue;
    if (int r = a->save_status(user_id, id_text.c_str(), result); r != 0) return r;
  }
  return total;
}

}  // namespace tlv
