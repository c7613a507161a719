#include "records/timecard_setting.h"

#include "records/codes.h"
#include "store/data_file.h"
#include "store/install_paths.h"

namespace tlv {

// ---- TimecardSetting ------------------------------------------------------------

TimecardSetting::TimecardSetting() { TimecardSetting::clear(); }

int TimecardSetting::set_field(const char* key, const char* text) {
  int rc = set_keyed_field(key, text,
                           {{"timecardform", &timecardform_},
                            {"timeunit", &timeunit_},
                            {"revision", &revision_},
                            {"smonth", &smonth_},
                            {"closedate", &closedate_},
                            {"ip", &ip_},
                            {"ipflg", &ipflg_},
                            {"other", &other_}});
  if (rc != kUnknownKey) return rc;
  rc = work_system_.set_field(key, text);
  return rc == kUnknownKey ? PagedListSetting::set_field(key, text) : rc;
}

void TimecardSetting::clear() {
  PagedListSetting::clear();
  timecardform_.set("4");
  timeunit_.set_int(10);
  revision_.set("1");
  smonth_.set_int(4);
  ip_.reset();
  work_system_.clear();
  closedate_.set_int(28);
  ipflg_.set("1");
  other_.set("1");
}

int TimecardSetting::path(std::string& out) const {
  out = owner_empty() ? "timecard/setting" : str_path_with_id("user", owner().as_int()) + "/timecard/setting";
  return 0;
}

int TimecardSetting::write_fields(DataFile& file) {
  if (owner_empty()) {
    int rc = file.put_value("timecardform", timecardform_);
    if (rc == 0) rc = file.put_int("timeunit", timeunit_.as_int());
    if (rc == 0) rc = file.put_value("revision", revision_);
    if (rc == 0) rc = file.put_int("smonth", smonth_.as_int());
    if (rc == 0) rc = file.put_int("closedate", closedate_.as_int());
    if (rc == 0) rc = put_keyed_fields(file, {{"ip", &ip_}, {"ipflg", &ipflg_}});
    if (rc == 0) rc = work_system_.write_fields(file);
    if (rc == 0) rc = file.put_value("other", other_);
    if (rc != 0) return rc;
  }
  return PagedListSetting::write_fields(file);
}

int TimecardSetting::read_fields(DataFile& file) {
  if (owner_empty()) {
    get_keyed_fields(file, {{"timecardform", &timecardform_},
                            {"timeunit", &timeunit_},
                            {"revision", &revision_},
                            {"smonth", &smonth_},
                            {"closedate", &closedate_},
                            {"ip", &ip_},
                            {"ipflg", &ipflg_}});
    if (int rc = work_system_.read_fields(file); rc != 0) return rc;
    file.get("other", other_);
  }
  return PagedListSetting::read_fields(file);
}

// ---- TimecardWeekSetting --------------------------------------------------------

TimecardWeekSetting::TimecardWeekSetting() { weekrest_.reset(); }

void TimecardWeekSetting::clear() {
  TimecardSetting::clear();
  weekrest_.reset();
}

int TimecardWeekSetting::read_fields(DataFile& file) {
  if (owner().is_empty()) file.get("weekrest", weekrest_);
  return TimecardSetting::read_fields(file);
}

}  // namespace tlv
