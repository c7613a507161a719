/*
 * Keeps links, web links and portal tabs as files of their own, with a display order file in step
 * with them. Each item class's field table starts with its base's part and drives set_field,
 * clear, write_fields and read_fields together, so one table entry serves all four. Adding,
 * updating and deleting a web link change the entry first and the order list second, through one
 * store. Loading tabs for a user goes the other way: the order list, then the index, then the file
 * of each listed tab.
 */
#include "records/links.h"

#include <new>
#include <vector>

#include "records/codes.h"
#include "records/user_record.h"
#include "store/data_file.h"
#include "store/data_store.h"
#include "store/field_table.h"
#include "store/record_bases.h"

namespace tlv {

// ---- LinkItem -------------------------------------------------------------------

LinkItem::LinkItem() { LinkItem::clear(); }

// A user's own links cannot be hidden from the login page. The base's read
// code is not looked at.
struct LinkItem::Fields {
  using L = LinkItem;
  static bool loginoff_kept(const L& r) { return r.keeps_loginoff(); }

  static constexpr FieldSpec<L> kSpecs[] = {
      base_part<L, NamedEntry, ReadFailure::Ignored>(),
      field<&L::url_>("Url"),
      field<&L::target_>("target"),
      field<&L::off_>("off"),
      field<&L::loginoff_>("loginoff").written_if(loginoff_kept).read_if(loginoff_kept),
  };
};

int LinkItem::set_field(const char* key, const char* text) { return FieldTable<Fields::kSpecs>::set(*this, key, text); }

void LinkItem::clear() { FieldTable<Fields::kSpecs>::clear(*this); }

int LinkItem::path(std::string& out) const {
  // Without an id there is no file to name, so out is left untouched.
  if (id() == 0) return kNoOwner;
  // The owner picks the directory: web link 5 of owner 12 is user/12/wlink/5, and with owner
  // number 0 it is wlink/5.
  if (owner().as_int() != 0) {
    out = std::string("user/") + owner().c_str() + "/" + kind() + "/" + id_text();
  } else {
    out = std::string(kind()) + "/" + id_text();
  }
  return 0;
}

int LinkItem::write_fields(DataFile& file) { return FieldTable<Fields::kSpecs>::write(*this, file); }

int LinkItem::read_fields(DataFile& file) { return FieldTable<Fields::kSpecs>::read(*this, file); }

// ---- WebLinkItem ----------------------------------------------------------------

WebLinkItem::WebLinkItem() { winh_.reset(); }

// The address is required once the link's own keys are written.
struct WebLinkItem::Fields {
  using W = WebLinkItem;
  // The height is stored first and judged afterwards, so a zero or negative number that set
  // accepts stays in the value although kWindowHeightNotPositive is returned.
  static int set_winh(W& r, const char* text) {
    if (int rc = r.winh_.set(text); rc != 0) return rc;
    return r.winh_.as_int() <= 0 ? kWindowHeightNotPositive : 0;
  }

  // The address check has a write step alone, so a file without an address can still be read; only
  // writing it back is refused.
  static constexpr FieldSpec<W> kSpecs[] = {
      base_part<W, LinkItem>(),
      part<W>({.write = [](W& r, DataFile&) { return r.url().is_empty() ? kRequiredEmpty : 0; }}),
      field<&W::urlopen_>("urlopen"),
      field<&W::winh_>("winh").set_by(set_winh),
  };
};

int WebLinkItem::set_field(const char* key, const char* text) {
  return FieldTable<Fields::kSpecs>::set(*this, key, text);
}

void WebLinkItem::clear() { FieldTable<Fields::kSpecs>::clear(*this); }

int WebLinkItem::write_fields(DataFile& file) { return FieldTable<Fields::kSpecs>::write(*this, file); }

int WebLinkItem::read_fields(DataFile& file) { return FieldTable<Fields::kSpecs>::read(*this, file); }

// Virtual so that the add, update and delete code here also serves tabs, which supply their own
// list. A null result becomes kNoMemory in with_order.
std::unique_ptr<DataObjectList> WebLinkItem::new_order_list() {
  return std::unique_ptr<DataObjectList>(new (std::nothrow) WebLinkOrder());
}

// Works from the item's own id_text(), so the item must hold its id by the time this runs.
int WebLinkItem::sync_order(DataObjectList& order, DataStore& store, bool listed) {
  int rc = listed ? store.add_index_text_and_save(order, id_text(), false)
                  : store.remove_item_and_rewrite(order, id_text(), false);
  // The order list lives only for this call: its file is done with here.
  if (rc == 0 && order.store_slot() >= 0) rc = store.close(order);
  return rc;
}

namespace {
// Makes the order list before any file is touched, so a lack of memory changes nothing on disk.
// The entry and the list share one store. delete_order_list is called on success alone; after a
// failure the unique_ptr frees the list.
template <typename F>
int with_order(WebLinkItem& item, DataStore* store, F&& f) {
  std::unique_ptr<DataObjectList> order = item.new_order_list();
  if (!order) return kNoMemory;
  int rc = with_store(store, [&](DataStore& s) { return f(*order, s); });
  if (rc == 0) item.delete_order_list(std::move(order));
  return rc;
}
}  // namespace

int WebLinkItem::add(DataObject& index, DataStore* store) {
  return with_order(*this, store, [&](DataObjectList& order, DataStore& s) {
    if (int rc = NamedEntry::add(index, &s); rc != 0) return rc;
    // A new link that is off was never listed, so there is nothing to take out.
    return is_off() ? 0 : sync_order(order, s, true);
  });
}

int WebLinkItem::update(int id, DataStore* store) {
  return with_order(*this, store, [&](DataObjectList& order, DataStore& s) {
    if (int rc = NamedEntry::update(id, &s); rc != 0) return rc;
    // Unlike add, an off link must be handled here, since it may have been listed before:
    // switching off link 5 takes 5 out of the order, and switching it on puts it back.
    return sync_order(order, s, !is_off());
  });
}

int WebLinkItem::delete_entry(int id, DataObject& index, DataStore* store) {
  return with_order(*this, store, [&](DataObjectList& order, DataStore& s) {
    // If the entry cannot be deleted, the order list keeps its id, so a link that remains is not
    // lost from the display.
    if (int rc = NamedEntry::delete_entry(id, index, &s); rc != 0) return rc;
    return sync_order(order, s, false);
  });
}

// ---- TabWindowItem --------------------------------------------------------------

TabWindowItem::TabWindowItem() {
  // Must come before the clear, whose reset_kind goes back to this default.
  rights_.set_default_kind("1");
  TabWindowItem::clear();
}

// A clear leaves the domain and the rights' lists; a refused sign-on value
// read ends the read, the rights' read code is not looked at.
struct TabWindowItem::Fields {
  using T = TabWindowItem;

  static constexpr FieldSpec<T> kSpecs[] = {
      base_part<T, WebLinkItem, ReadFailure::Ignored>(),
      field<&T::sso_>("sso"),
      field<&T::ssodomain_>("ssodomain", Put::Value, Clear::Keep),
      part<T>({.clear = [](T& r) { r.rights_.reset_kind(); },
               .write = [](T& r, DataFile& f) { return r.rights_.write_to_record(f); },
               .read = [](T& r, DataFile& f) {
                 r.rights_.read_from_record(f);
                 return 0;
               }}),
  };
};

int TabWindowItem::set_field(const char* key, const char* text) {
  return FieldTable<Fields::kSpecs>::set(*this, key, text);
}

void TabWindowItem::clear() { FieldTable<Fields::kSpecs>::clear(*this); }

int TabWindowItem::path(std::string& out) const {
  if (id() == 0) return kNoOwner;
  out = std::string(kind()) + "/" + id_text();
  return 0;
}

int TabWindowItem::write_fields(DataFile& file) { return FieldTable<Fields::kSpecs>::write(*this, file); }

int TabWindowItem::read_fields(DataFile& file) { return FieldTable<Fields::kSpecs>::read_checked(*this, file); }

std::unique_ptr<DataObjectList> TabWindowItem::new_order_list() {
  return std::unique_ptr<DataObjectList>(new (std::nothrow) TabWindowOrder());
}

// ---- Link lists -----------------------------------------------------------------

int LinkList::path_part(std::string& out) const {
  if (has_owner()) {
    out = std::string("user/") + owner().c_str() + "/" + kind() + "/index";
  } else {
    out = std::string(kind()) + "/index";
  }
  return 0;
}

// One field of the index is not an item: 6 fields mean 5 items.
int LinkList::index_item_count(DataFile& file) { return file.field_count() - 1; }

std::unique_ptr<LinkItem> LinkList::make_link() const {
  return std::unique_ptr<LinkItem>(new (std::nothrow) LinkItem());
}

std::unique_ptr<DataObject> LinkList::new_item() {
  std::unique_ptr<LinkItem> link = make_link();
  if (!link) return nullptr;
  // The owner decides the item's path, so it is set before the item is handed out. A refused owner
  // frees the link and gives null, the same result as a lack of memory.
  if (has_owner() && link->set_owner(owner().c_str()) != 0) return nullptr;
  return link;
}

std::unique_ptr<LinkItem> WebLinkList::make_link() const {
  return std::unique_ptr<LinkItem>(new (std::nothrow) WebLinkItem());
}

// ---- TabWindowList ----------------------------------------------------------------

int TabWindowList::path_part(std::string& out) const {
  out = "tabwin/index";
  return 0;
}

std::unique_ptr<LinkItem> TabWindowList::make_link() const {
  return std::unique_ptr<LinkItem>(new (std::nothrow) TabWindowItem());
}

std::unique_ptr<DataObject> TabWindowList::new_item() { return make_link(); }

// Needs a user, which load checks before calling. The index gives the sequence and the order list
// only filters: with index 3, 1, 2 and order 2, 3, tabs 3 and 2 remain if the user may see them.
int TabWindowList::keep_shown(const DataObjectList& order) {
  return no_throw([&]() -> int {
    std::vector<std::unique_ptr<DataObject>> kept;
    for (std::unique_ptr<DataObject>& member : items()) {
      auto* tab = dynamic_cast<TabWindowItem*>(member.get());
      if (tab == nullptr || order.not_contains(tab->id())) continue;
      // The items came from the index without their details, so the file must be read before the
      // off flag and the rights can be tested.
      const int rc = tab->load_by_id(tab->id());
      // An index entry whose file is gone is passed over; any other failure empties the whole
      // list, so that no half-filtered one is left.
      if (rc == kMissing) continue;
      if (rc != 0) {
        kept.clear();
        clear();
        return rc;
      }
      if (tab->is_off() || !tab->rights().allows(0, 1, user_->id_text(), user_, false)) continue;
      // Moving leaves a null pointer in items(), so the old list is cleared after the loop and
      // replaced by the kept items.
      kept.push_back(std::move(member));
    }
    clear();
    items() = std::move(kept);
    return 0;
  });
}

int TabWindowList::load() {
  DataStore store;
  // With no user set, the index is loaded unfiltered, and a missing file counts as an empty list.
  if (user_ == nullptr) {
    const int rc = store.load_first(*this);
    return rc == kMissing ? 0 : rc;
  }
  TabWindowOrder order;
  if (int rc = order.load(); rc != 0 && rc != kMissing) return rc;
  // Nothing is listed for display, so the index need not be read.
  if (order.count() == 0) {
    clear();
    return 0;
  }
  // Spares loading every tab's file here: keep_shown loads those in the order list itself.
  set_load_details(false);
  if (int rc = store.load_first(*this); rc != 0 && rc != kMissing) return rc;
  return keep_shown(order);
}

int WebLinkOrder::path(std::string& out) const {
  out = "wlink/dispindex";
  return 0;
}

int TabWindowOrder::path(std::string& out) const {
  out = "tabwin/dispindex";
  return 0;
}

// ---- WebLinkSetting ---------------------------------------------------------------

// The keys are taken with their case only; the base's keys are not this
// record's. The list "mopen" is read, never written: it is changed in the
// file itself. Codes but sopen's put are not looked at.
struct WebLinkSetting::Fields {
  using S = WebLinkSetting;

  // The first part borrows the base's clear alone, so the paging values are reset but their keys
  // are neither set, read nor written here.
  static constexpr FieldSpec<S> kSpecs[] = {
      part<S>({.clear = [](S& r) { r.PagedListSetting::clear(); }}),
      field<&S::sopen_>("sopen").case_sensitive().read_by_get(),
      id_list<&S::mopen_>("mopen", false, ReadFailure::Ignored, Settable::No).written_if(never<S>),
      field<&S::bpage_>("bpage").case_sensitive().read_by_get().written_if(never<S>),
      part<S>({.write = [](S& r, DataFile& file) {
        // The field entry for bpage never writes, so this is its only put. Its code is dropped,
        // while a failed put of sopen is still reported.
        file.put_value("bpage", r.bpage_);
        return 0;
      }}),
  };
};

int WebLinkSetting::set_field(const char* key, const char* text) {
  return FieldTable<Fields::kSpecs>::set(*this, key, text);
}

void WebLinkSetting::clear() { FieldTable<Fields::kSpecs>::clear(*this); }

int WebLinkSetting::path(std::string& out) const {
  if (is_system_record()) {
    out = "wlink/setting";
  } else {
    out = std::string("user/") + owner().c_str() + "/wlink/setting";
  }
  return 0;
}

int WebLinkSetting::write_fields(DataFile& file) { return FieldTable<Fields::kSpecs>::write(*this, file); }

int WebLinkSetting::read_fields(DataFile& file) { return FieldTable<Fields::kSpecs>::read(*this, file); }

}  // namespace tlv
