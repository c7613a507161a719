#include "store/trace_log.h"

#include <cstdarg>
#include <cstdio>

#include "platform/platform.h"
#include "store/text_format.h"

namespace tlv {

namespace {

std::string format_time(const char* format, const platform::LocalTime& t) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, t.year, t.month, t.day, t.hour, t.minute, t.second);
  return buf;
}

// The file is written on the day its name names only.
bool names_today(const std::string& name, const platform::LocalTime& t) {
  return name.find(format_time("%04d%02d%02d", t)) != std::string::npos;
}

void append_crlf(std::string& out, std::string_view text) {
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
}

// Names a path an open refused: a link where a file was expected is
// somebody's doing, for the administrator to look at.
void report_refused_link(const std::string& path) {
  static bool reporting = false;  // the log's own file may be the link
  if (reporting) return;
  reporting = true;
  trace_log("symbolic link refused, not opened: [%s]\n", path.c_str());
  reporting = false;
}

}  // namespace

TraceLogState& trace_log_state() {
  static TraceLogState state;
  return state;
}

void trace_log_reset() { trace_log_state() = TraceLogState{}; }

void trace_log_set_file(std::string_view name) {
  TraceLogState& state = trace_log_state();
  state.file_name = std::string(name);
  state.on = !name.empty();
  if (state.on) platform::set_link_refusal_report(report_refused_link);
}

void trace_log(const char* format, ...) {
  const TraceLogState& state = trace_log_state();
  if (!state.on) return;
  platform::LocalTime t = platform::local_now();
  if (!names_today(state.file_name, t)) return;

  va_list args;
  va_start(args, format);
  std::string text = str_vformat(format, args);
  va_end(args);
  std::string line = format_time("%02d/%02d/%02d %02d:%02d:%02d ", t);
  append_crlf(line, text);

  platform::File file;
  if (platform::open_file(state.file_name, platform::Share::Us, platform::Disposition::OpenAlways, file) !=
      platform::Err::None)
    return;
  std::int64_t end = file.size();
  if (end < 0 || file.seek(end) != platform::Err::None) return;
  // A line the log cannot take has nowhere else to go.
  (void)file.write_all(line.data(), line.size());
}

}  // namespace tlv
