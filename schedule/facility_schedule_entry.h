// A facility's reservation: one record of setubi/plant/<id>/schedule. Here
// only what a participant copy of a facility needs: its file, its index and
// that a facility is never double-booked.
#pragma once

#include <memory>
#include <string>

#include "schedule/schedule_entry.h"

namespace tlv {

// Codes of a facility participant.
inline constexpr int kFacilityCopyOverlaps = -2121;

class FacilityScheduleEntry : public ScheduleEntry {
 public:
  FacilityScheduleEntry() = default;

  int read_fields(DataFile& file) override;
  int write_fields(DataFile& file) override;
  // setubi/plant/<owner>/schedule; -71 without an owner.
  int path(std::string& out) const override;
  int attachment_dir(std::string& out) const override;
  bool allows_overlap() override { return false; }
  bool copy_allows_overlap(int) override { return false; }
  std::unique_ptr<DataObject> new_empty() const override;
  std::unique_ptr<DataObject> new_index() const override;
  char owner_kind() const override { return 'p'; }
  int make_copy(std::unique_ptr<ScheduleEntry>& holder, const char* kind, bool fill, bool keep) override;
};

}  // namespace tlv
