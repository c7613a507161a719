#include "converter/conversion_run.h"

#include "converter/conversion_status.h"
#include "records/app_config.h"
#include "platform/platform.h"
#include "records/catalog.h"
#include "store/backup_file.h"
#include "store/data_store.h"
#include "store/install_paths.h"

namespace tlv {

namespace {

// The run ends the request's use of the catalog and the configuration.
void release_request_globals() {
  msg_free_catalog();
  app_unload_config();
}

// The outcome as the held file's one record, written and committed at once:
// that commit is the run's answer.
int record_outcome(DataStore& store, ConversionStatus& status, int record, int code) {
  int rc = status.status().set_int(code);
  if (rc == 0) rc = store.append_record(status, record);
  if (rc != 0) {
    store.mark_failed();
    return rc;
  }
  if (rc = store.commit_all(); rc != 0) return rc;
  release_request_globals();
  return 0;
}

// One step, with its stores' syncs deferred to the run's where its files
// are only created.
int make_step(Converter& converter, const ConversionStep& step, ConversionStatus& status) {
  const bool deferred = step.writes == StepWrites::CreatesMissing;
  if (deferred) defer_syncs(true);
  const int code = converter.run_step(step, status);
  if (deferred) defer_syncs(false);
  return code;
}

}  // namespace

int Converter::sync_data_disk() {
  return platform::sync_file_system(app_data_path("")) == platform::Err::None ? 0 : kConvDiskWriteFailed;
}

int Converter::run_step(const ConversionStep& step, ConversionStatus& status) { return step.convert(*this, status); }

int Converter::run_conversions() {
  DataStore store;
  ConversionStatus status;
  if (status.is_locked()) {
    release_request_globals();
    return 0;
  }
  // A failure here cannot be recorded: the file is not held. Its code is
  // the answer, and the old outcome is put back when the store closes.
  if (int rc = store.remove_file(status); rc != 0) return rc;
  if (int rc = status.open_for_update(store); rc != 0) {
    store.mark_failed();
    return rc;
  }
  // The hold's first open may miss the removed file: that is no failure.
  store.commit();
  int record = kDoneRecord;
  int code = 0;
  for (const ConversionStep& step : kConversionSteps) {
    record = record_number(step.kind);
    if (code = make_step(*this, step, status); code != 0) break;
  }
  // The files whose syncs were deferred reach the disk here; this sync
  // alone orders the outcome after them.
  if (code == 0) code = sync_data_disk();
  if (code == 0) {
    record = kDoneRecord;
    code = kConversionDone;
  }
  // A disk that does not take the files fails the run, not a conversion.
  if (code == kConvDiskWriteFailed) record = kRunOwnRecord;
  return record_outcome(store, status, record, code);
}

}  // namespace tlv
