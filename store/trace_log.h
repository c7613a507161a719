// The trace log: an optional diagnostic file, written only on the day whose
// date (YYYYMMDD) its file name holds.
#pragma once

#include <string>
#include <string_view>

namespace tlv {

// Process-wide state of the trace log.
struct TraceLogState {
  bool on = false;
  std::string file_name;
};
TraceLogState& trace_log_state();
// Switches the log off and forgets the name (tests).
void trace_log_reset();

// A non-empty name switches the log on with that file; an empty one switches it off.
// While it is on, every open refused at a symbolic link is named in it.
void trace_log_set_file(std::string_view name);

// Appends "YYYY/MM/DD hh:mm:ss " and the formatted text to the log file, every
// LF written as CR LF; the caller's format ends the line. Does nothing while
// the log is off, on any day its name does not hold, or when the file cannot
// be opened.
void trace_log(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace tlv
