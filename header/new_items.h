// The new-item indicators of the page header: per module whether its icon is
// drawn and how many new items it has, counted from the module's own records
// (the unread lists the sibling programs keep, the forum's read marks, open
// ToDo records and the cached or refreshed mail count).
#pragma once

#include <string>

#include "records/module_ids.h"
#include "store/codes.h"
#include "store/data_object_list.h"
#include "store/field_value.h"

namespace tlv {


// One indicator's data; every place may be absent.
struct IndicatorPlaces {
  bool* show = nullptr;
  std::string* program = nullptr;
  std::string* command = nullptr;
  std::string* name = nullptr;
  int* count = nullptr;
  int* second_count = nullptr;
};

// The ids a sibling program lists as unread for a user: the first record's
// "_item" lines. This system only reads them.
class UnreadList : public DataObjectList {
 public:
  UnreadList() { set_load_details(false); }
  int path(std::string& out) const override;
  void set_numeric_path(bool on) { numeric_path_ = on; }
  // The owner's list by DataStore::load_first: the setter's or the load's
  // code (kMissing for a missing file).
  int load_for_user(const char* user_id);

 protected:
  virtual const char* data_dir() const = 0;
  FieldValue* owner_value() override { return &owner_; }

 private:
  IntegerValue owner_;
  bool numeric_path_ = false;
};

class ReportUnreadList : public UnreadList {
  const char* data_dir() const override { return "tlvreport"; }
};
class WorkflowUnreadList : public UnreadList {
  const char* data_dir() const override { return "tlvflow"; }
};
class CirculationUnreadList : public UnreadList {
  const char* data_dir() const override { return "tlvcircle"; }
};
class EnqueteUnreadList : public UnreadList {
  const char* data_dir() const override { return "tlvenquete"; }
};

// The number of ids in the user's unread list (0 without a file), kMissingArgument
// without a user id, or the load's code.
int report_unread_count(const char* user_id);
int workflow_unread_count(const char* user_id);
int circulation_unread_count(const char* user_id);
int enquete_unread_count(const char* user_id);

// The module's entry of the request's module list: shown (not off, and for
// mail only while mail may be used), program, top page and escaped name.
// Every given place is cleared first.
void chrome_module_entry(int module, bool* show, std::string* program, std::string* command, std::string* name);

void chrome_count_new_reports(const IndicatorPlaces& out);
void chrome_count_new_circulations(const IndicatorPlaces& out);
void chrome_count_new_workflows(const IndicatorPlaces& out);
void chrome_count_new_forum(const IndicatorPlaces& out);
void chrome_count_new_todos(const IndicatorPlaces& out);
void chrome_count_new_enquetes(const IndicatorPlaces& out);
// The cached count of user/<uid>/mail/count; the POP3 servers are asked only
// when that cannot be read or refresh is set, and the new total is cached.
void chrome_count_new_mail(const IndicatorPlaces& out, bool no_count, bool refresh);

}  // namespace tlv
