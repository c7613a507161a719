/*
 * Builds the relative path of the schindex file for the different kinds of owner. A path() answers
 * 0 with the text in out, or kNoOwner with out untouched when an id it needs is empty.
 */
#include "schedule/schedule_index.h"

#include "store/codes.h"
#include "store/data_file.h"

namespace tlv {

namespace {

int index_path(const char* head, const FieldValue& owner, std::string& out) {
  if (owner.is_empty()) return kNoOwner;
  return no_throw([&] {
    out = std::string(head) + owner.c_str() + "/sch/schindex";
    return 0;
  });
}

}  // namespace

int ScheduleIndex::path(std::string& out) const { return index_path("user/", owner(), out); }
int GroupScheduleIndex::path(std::string& out) const { return index_path("group/", owner(), out); }
int SyncGroupScheduleIndex::path(std::string& out) const { return index_path("gsync/group/", owner(), out); }
int FacilityScheduleIndex::path(std::string& out) const { return index_path("setubi/plant/", owner(), out); }

int UserGroupScheduleIndex::path(std::string& out) const {
  if (owner().is_empty() || user_.is_empty()) return kNoOwner;
  const char* group = owner().c_str();
  // One leading sign is dropped, so "-12" becomes group/12; a sign with nothing behind it is
  // refused like an empty owner.
  if (*group == '-' || *group == '+') ++group;
  if (*group == '\0') return kNoOwner;
  return no_throw([&] {
    out = std::string("user/") + user_.c_str() + "/group/" + group + "/sch/schindex";
    return 0;
  });
}

}  // namespace tlv
