/*
 * Works out which item ids a portal shows. A load reads the list's own file, tops a short list up
 * from the portal's defaults and then merges it with the system's list. The merge builds a
 * PortalIndex for the same portal and loads it by the same steps; that class's own merge does
 * nothing, which ends the recursion. The portal number must be set before a load, since the path
 * depends on it.
 */
#include "records/portal_index.h"

#include "records/codes.h"
#include "records/topmenu_index.h"
#include "store/install_paths.h"
#include "store/record_bases.h"

namespace tlv {

// ---- PortalIndexBase --------------------------------------------------------------

int PortalIndexBase::renumber_and_save() {
  // Handed over as a callable, since for portals 3 and 4 item_count() reloads and empties this
  // very list.
  return tlv::renumber_and_save(*this, [this] { return item_count(); });
}

// ---- UserPortalIndex --------------------------------------------------------------

void UserPortalIndex::clear() {
  DataObjectList::clear();
  added_.clear();
}

int UserPortalIndex::path(std::string& out) const {
  if (user_id_.is_empty() || portal_number_.is_empty()) return kNoOwner;
  out = str_path_with_id("user", user_id_.as_int()) + "/topmenu/portalindex" + portal_number_.c_str();
  return 0;
}

int UserPortalIndex::item_count() {
  switch (portal_number_.as_int()) {
    case 1:
    case 6:
      return 2;
    case 2:
      return 3;
    case 5:
      return 1;
    case 3:
    case 4: {
      if (int rc = load_ids(); rc < 0) return rc;
      if (int rc = merge_with_system(); rc != 0) return rc;
      const int n = count();
      // The list served as scratch space for counting, so ids the caller held in it are gone.
      clear();
      return n;
    }
    default:
      return 0;
  }
}

void UserPortalIndex::set_entry_list(const PortalEntryList* entries) { entries_ = entries; }

int UserPortalIndex::set_user_id(const char* text) { return user_id_.set(text); }

bool UserPortalIndex::default_ids(std::vector<int>& out) const {
  const int portal = portal_number_.as_int();
  switch (portal) {
    case 1:
      out = {6, 8};  // info, tcard
      return true;
    case 2:
      out = {1, 100010, 100011};  // sch and two of its items
      return true;
    case 3:
      out = {10, 5, 9, 11, -13, -4, -1};  // mail, memo, flow, circle, enq, koubai, forum
      return true;
    case 4:
      out = {7, -10, -11, -8};  // todo, memp, cab, report
      return true;
    case 5:
      out = {1004};
      return true;
    case 6:
      out = {1002, 1003};
      return true;
    default:
      break;
  }
  if (entries_ == nullptr) return false;
  out.clear();
  for (const PortalEntry& entry : *entries_) {
    // Assignment replaces the earlier match, so the last entry wins. With no match the defaults
    // are empty, yet the result is still true.
    if (entry.portal_number().as_int() == portal) out = {entry.id()};
  }
  return true;
}

int UserPortalIndex::load_with_defaults() {
  // The qualified call bypasses the load() override, which would come straight back here.
  const int rc = DataObject::load();
  if (rc != 0 && rc != kMissing) return rc;
  if (rc == kMissing && !user_id_.is_empty()) return merge_with_system();
  std::vector<int> defaults;
  if (!default_ids(defaults)) return 0;
  // A list as long as the defaults, or longer, is taken as it is.
  if (rc == 0 && count() >= static_cast<int>(defaults.size())) return merge_with_system();
  for (int id : defaults) {
    // An id already present is not doubled: 5, 10 for portal 3 becomes 5, 10, 9, 11, -13, -4, -1.
    if (int added = add_id(id, false); added != 0) return added;
  }
  return rc == kMissing ? 0 : merge_with_system();
}

int UserPortalIndex::merge_with_system() {
  PortalIndex system;
  if (int rc = system.set_portal_number(portal_number_.c_str()); rc != 0) return rc;
  system.set_entry_list(entries_);
  if (int rc = system.load_with_defaults(); rc != 0 && rc != kMissing) return rc;
  if (count() != 0) return merge_with_system_list(*this, system, added_);
  for (int i = 0; i < system.count(); ++i) {
    const DataObject* member = system.item(i);
    if (member == nullptr || !is_user_defined_item(member->id())) continue;
    if (int rc = added_.add_id(member->id(), false); rc != 0) return rc;
  }
  return append_all(system);
}

// ---- PortalIndex ----------------------------------------------------------------------

int PortalIndex::path(std::string& out) const {
  if (portal_number().is_empty()) return kNoOwner;
  out = std::string("topmenu/portalindex") + portal_number().c_str();
  return 0;
}

// The user id must stay empty: load_with_defaults() would otherwise skip the defaults when the
// system's file is missing.
int PortalIndex::set_user_id(const char*) { return 0; }

int PortalIndex::merge_with_system() { return 0; }

}  // namespace tlv
