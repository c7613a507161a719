// Links, web links and their display order: each link is a file of its own
// (link/<id>, wlink/<id>, or under user/<uid>/ for one user's links) listed
// in an index; the display order lists hold the ids of the web links that are
// not switched off.
#pragma once

#include <memory>
#include <string>

#include "records/access_rights.h"
#include "records/module_list.h"
#include "records/setting_values.h"
#include "store/data_object_list.h"
#include "store/field_value.h"
#include "store/record_bases.h"

namespace tlv {

class UserRecord;

// A link of the link menu.
class LinkItem : public NamedEntry {
 public:
  LinkItem();

  int set_field(const char* key, const char* text) override;
  void clear() override;
  int path(std::string& out) const override;
  int write_fields(DataFile& file) override;
  int read_fields(DataFile& file) override;

  const FieldValue& url() const { return url_; }
  const FieldValue& target() const { return target_; }
  const FieldValue& off() const { return off_; }
  bool is_off() const { return field_text_is_1(off_); }
  const FieldValue& loginoff() const { return loginoff_; }

 protected:
  // The file's directory word: "link", "wlink", "tabwin".
  virtual const char* kind() const { return "link"; }

 private:
  // The keys in file order, each class's in a nested class of the source
  // file, so that its table names the private members.
  struct Fields;

  bool keeps_loginoff() const { return owner().is_empty(); }

  TextValue256 url_;
  FlagSettingValue target_;
  FlagValue off_;
  FlagValue loginoff_;
};

// The window height of a web link: an integer that may not be empty.
class WindowHeightValue : public RequiredIntegerValue {
 public:
  int reset() override { return set("500"); }
};

// A link that opens in a window of a given height; adding, changing and
// deleting one keeps the display order list in step.
class WebLinkItem : public LinkItem {
 public:
  WebLinkItem();

  int set_field(const char* key, const char* text) override;
  void clear() override;
  int write_fields(DataFile& file) override;
  int read_fields(DataFile& file) override;

  int add(DataObject& index, DataStore* store) override;
  int update(int id, DataStore* store) override;
  int delete_entry(int id, DataObject& index, DataStore* store) override;
  // The display order list of this kind of link; null without memory.
  virtual std::unique_ptr<DataObjectList> new_order_list();
  virtual void delete_order_list(std::unique_ptr<DataObjectList> list) { list.reset(); }

  const FieldValue& urlopen() const { return urlopen_; }
  const FieldValue& winh() const { return winh_; }

 protected:
  const char* kind() const override { return "wlink"; }

 private:
  struct Fields;

  // Adds the id to the order list's file, or removes it when the link is off.
  int sync_order(DataObjectList& order, DataStore& store, bool listed);

  TextValue256 urlopen_;
  WindowHeightValue winh_;
};

// A web link shown as a tab of the portal, tabwin/<id>, with a single
// sign-on kind and domain and access rights of its own (everybody: kind 1).
class TabWindowItem : public WebLinkItem {
 public:
  TabWindowItem();

  int set_field(const char* key, const char* text) override;
  // The access kind back to "1"; the rights' user and group lists stay.
  void clear() override;
  // tabwin/<id>, whatever the owner; kNoOwner without an id.
  int path(std::string& out) const override;
  int write_fields(DataFile& file) override;
  int read_fields(DataFile& file) override;
  std::unique_ptr<DataObjectList> new_order_list() override;

  const FieldValue& sso() const { return sso_; }
  const FieldValue& ssodomain() const { return ssodomain_; }
  AccessRights& rights() { return rights_; }
  const AccessRights& rights() const { return rights_; }

 protected:
  const char* kind() const override { return "tabwin"; }

 private:
  struct Fields;

  Choice0to3Value sso_;
  TextValue256 ssodomain_;
  AccessRights rights_;
};

// The index of links, link/index or user/<owner>/link/index.
class LinkList : public OwnedIndexList {
 public:
  int path_part(std::string& out) const override;
  int index_item_count(DataFile& file) override;
  std::unique_ptr<DataObject> new_item() override;

 protected:
  virtual const char* kind() const { return "link"; }
  // A new item of the list's class, before the owner is given to it.
  virtual std::unique_ptr<LinkItem> make_link() const;
};

// The index of web links, wlink/index or user/<owner>/wlink/index.
class WebLinkList : public LinkList {
 protected:
  const char* kind() const override { return "wlink"; }
  std::unique_ptr<LinkItem> make_link() const override;
};

// The tab windows, tabwin/index. Loaded for a user, only the tabs that the
// display order lists, that the user may see and that are not off, in the
// order of the index.
class TabWindowList : public WebLinkList {
 public:
  int load() override;
  int path_part(std::string& out) const override;
  // Tab windows carry no owner.
  std::unique_ptr<DataObject> new_item() override;

  // The user whose tabs are wanted; not owned.
  void set_user(const UserRecord* user) { user_ = user; }
  const UserRecord* user() const { return user_; }

 protected:
  const char* kind() const override { return "tabwin"; }
  std::unique_ptr<LinkItem> make_link() const override;

 private:
  // Loads each listed item of the index whole and keeps those shown.
  int keep_shown(const DataObjectList& order);

  const UserRecord* user_ = nullptr;
};

// A list of the ids that are shown, in a display order file of its own.
class DisplayOrderList : public DataObjectList {
 public:
  int write_fields(DataFile& file) override { return write_id_index(file); }
};

// wlink/dispindex, shared by the system's and the users' web links.
class WebLinkOrder : public DisplayOrderList {
 public:
  int path(std::string& out) const override;
};

// tabwin/dispindex.
class TabWindowOrder : public DisplayOrderList {
 public:
  int path(std::string& out) const override;
};

// The state of the portal's web link pane: wlink/setting, or
// user/<owner>/wlink/setting, the system's read while the user has none.
class WebLinkSetting : public PagedListSetting {
 public:
  WebLinkSetting() = default;

  // "bpage" and "sopen", with their case; kUnknownKey for any other key.
  int set_field(const char* key, const char* text) override;
  void clear() override;
  int path(std::string& out) const override;
  // "sopen" and "bpage"; the list "mopen" is changed in the file itself.
  int write_fields(DataFile& file) override;
  int read_fields(DataFile& file) override;

  const IdValue& sopen() const { return sopen_; }
  const IdList& mopen() const { return mopen_; }
  const IdValue& bpage() const { return bpage_; }

 private:
  struct Fields;
  IdValue sopen_;
  IdList mopen_;
  IdValue bpage_;
};

}  // namespace tlv
