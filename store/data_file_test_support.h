// Shared by the data file tests: files in a fresh temporary directory opened
// into a DataFile, the canonical fixture, and the independent reader
// (datafile.py) run on what the C++ code wrote.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "store/codes.h"
#include "store/data_file.h"
#include "store/data_format.h"
#include "store/field_value.h"
#include "store/process_state_test_support.h"
#include "store/sjis_test_support.h"

namespace tlv::datafile_test {

using testsupport::read_text;
using testsupport::TempDir;
using testsupport::to_hex;
using testsupport::write_text;

// Records 3, 9, 5 and an index record 1, written by the writer's rules:
// "=" in values, continuation lines (one beginning with a TAB of its own),
// Shift_JIS whose trail bytes are "\\" (hyou, so), named and unnamed
// sub-objects, an empty value and an empty record.
inline const std::string kCanonical =
    "object 3\r\n"
    "Name=\x95\x5C\x83\x5C\r\n"  // hyou so
    "memo=a=b=c\r\n"
    "note=line1\r\n"
    "\tline2 \x83\x5C\r\n"  // so
    "\t\tindented\r\n"
    "empty=\r\n"
    "object attach\r\n"
    "_item=file1.txt\r\n"
    "_item=\x95\x5C.doc\r\n"  // hyou
    "end\r\n"
    "end\r\n"
    "object 9\r\n"
    "title=\xB1\xB2 \x82\xA0\r\n"  // half-width a i, hiragana a
    "object \r\n"
    "_item=7\r\n"
    "end\r\n"
    "end\r\n"
    "object 5\r\n"
    "end\r\n"
    "object 1\r\n"
    "_lastid=12\r\n"
    "_item=3\r\n"
    "_item=9\r\n"
    "_item=5\r\n"
    "end\r\n";

// The same records with LF line ends, blank lines between records and
// blanks before lines.
inline const std::string kLfVariant =
    "\n"
    "  object 3\n"
    "Name=\x95\x5C\x83\x5C\n"
    "   memo=a=b=c\n"
    "note=line1\n"
    "  \tline2 \x83\x5C\n"
    "\t\tindented\n"
    "empty=\n"
    "\n"
    " object attach\n"
    "_item=file1.txt\n"
    "  _item=\x95\x5C.doc\n"
    " end\n"
    "end\n"
    "\n"
    "\n"
    "object 9\n"
    "title=\xB1\xB2 \x82\xA0\n"
    "object\n"
    "_item=7\n"
    "end\n"
    "    end\n"
    "object 5\n"
    "end\n"
    "\n"
    "object 1\n"
    "_lastid=12\n"
    "_item=3\n"
    "\n"
    "_item=9\n"
    "_item=5\n"
    "end\n";


// A text with its control bytes made visible.
inline std::string show(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      out += c;
    }
  }
  return out;
}

// What the records hold, without their offsets.
inline std::string content(const DataFile& file) {
  std::string out;
  for (const DataRecord& r : file.records()) {
    out += "[" + show(r.id) + "]";
    for (const DataField& f : r.fields()) out += " " + show(f.key) + "=" + show(f.value);
    for (const DataSubObject& s : r.subs()) {
      out += " {" + show(s.name) + ":";
      for (const DataItem& i : s.items) out += " " + show(i.value);
      out += "}";
    }
    out += "\n";
  }
  return out;
}

// The text `get` stores for key ("" when the key is missing).
inline std::string field_text(DataFile& file, std::string_view key) {
  FieldValue value;
  file.get(key, value);
  return value.c_str();
}

// --- The independent reader ------------------------------------------------------------

inline std::string datafile_tool() {
  for (const char* rel : {"/../shared/tools/datafile.py", "/../../shared/tools/datafile.py"}) {
    std::string p = std::string(TLV_SOURCE_DIR) + rel;
    if (platform::exists(p)) return p;
  }
  return {};
}

#define TLV_NEED_DATAFILE_TOOL()                                            \
  do {                                                                      \
    if (::tlv::datafile_test::datafile_tool().empty())                      \
      GTEST_SKIP() << "datafile.py not found beside the source tree";       \
  } while (0)

// The C++ reading as JSON, texts as hex (the Python side decodes them as
// datafile.py does).
inline std::string records_json(const DataFile& file) {
  std::string out = "[";
  bool first_record = true;
  for (const DataRecord& r : file.records()) {
    out += first_record ? "" : ",";
    first_record = false;
    out += "{\"id\":\"" + to_hex(r.id) + "\",\"fields\":[";
    for (std::size_t i = 0; i < r.fields().size(); ++i) {
      out += (i ? "," : "") + std::string("[\"") + to_hex(r.fields()[i].key) + "\",\"" +
             to_hex(r.fields()[i].value) + "\"]";
    }
    out += "],\"subs\":[";
    for (std::size_t i = 0; i < r.subs().size(); ++i) {
      out += (i ? "," : "") + std::string("{\"name\":\"") + to_hex(r.subs()[i].name) + "\",\"items\":[";
      for (std::size_t j = 0; j < r.subs()[i].items.size(); ++j) {
        out += (j ? "," : "") + std::string("\"") + to_hex(r.subs()[i].items[j].value) + "\"";
      }
      out += "]}";
    }
    out += "],\"start\":" + std::to_string(r.start) + ",\"end\":" + std::to_string(r.end) + "}";
  }
  return out + "]";
}

// Each job line: "dump FILE JSON" (datafile.py dump of FILE equals the C++
// reading in JSON) or "check FILE" (datafile.py check passes).
constexpr std::string_view kPythonJobs = R"PY(
import contextlib, importlib.util, io, json, sys
tool, jobs = sys.argv[1:3]
spec = importlib.util.spec_from_file_location('datafile', tool)
datafile = importlib.util.module_from_spec(spec)
spec.loader.exec_module(datafile)
def run(kind, data):  # the tool's own command line, in this process
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        rc = datafile.main(['datafile.py', kind, data])
    return rc, out.getvalue()
def t(h):
    return bytes.fromhex(h).decode('cp932', errors='backslashreplace')
bad = 0
for job in open(jobs).read().split('\n'):
    if not job:
        continue
    kind, data, *rest = job.split(' ')
    rc, out = run(kind, data)
    if kind == 'check':
        if rc != 0:
            bad += 1
            print(data, 'not canonical:', out)
        continue
    py = json.loads(out)
    cpp = [{'id': t(r['id']), 'fields': [[t(k), t(v)] for k, v in r['fields']],
            'subs': [{'name': t(s['name']), 'items': [t(i) for i in s['items']]} for s in r['subs']],
            'start': r['start'], 'end': r['end']} for r in json.load(open(rest[0]))]
    if cpp != py:
        bad += 1
        for i in range(max(len(cpp), len(py))):
            a = cpp[i] if i < len(cpp) else None
            b = py[i] if i < len(py) else None
            if a != b:
                print(data, 'record', i, '\n C++:   ', a, '\n Python:', b)
                break
sys.exit(1 if bad else 0)
)PY";

inline int run_python(const TempDir& dir, const std::string& args, std::string& output) {
  std::string out_path = dir.file("python.out");
  std::string command = std::string(TLV_PYTHON) + " " + args + " > " + out_path + " 2>&1";
  int status = std::system(command.c_str());
  output = read_text(out_path);
  return status;
}

// A temporary directory and DataFiles opened on files in it. Files handed
// to check_with_python are read again by datafile.py when the test ends
// (one Python run per test).
class DataFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::testing::reset_process_state();
    ASSERT_FALSE(dir_.path().empty());
  }
  void TearDown() override {
    platform::testing::reset_process_state();
    if (jobs_.empty()) return;
    std::string tool = datafile_tool();
    if (tool.empty()) {
      std::cout << "datafile.py not found beside the source tree: independent reading skipped\n";
      return;
    }
    write_text(dir_.file("jobs.txt"), jobs_);
    write_text(dir_.file("jobs.py"), kPythonJobs);
    std::string output;
    EXPECT_EQ(run_python(dir_, dir_.file("jobs.py") + " " + tool + " " + dir_.file("jobs.txt"), output), 0)
        << output;
  }

  std::string path(std::string_view name) const { return dir_.file(name); }
  void put(std::string_view name, std::string_view data) const { write_text(path(name), data); }
  std::string get(std::string_view name) const { return read_text(path(name)); }

  // Opens the file for update into `file`.
  void open(DataFile& file, std::string_view name) const {
    platform::File handle;
    ASSERT_EQ(platform::open_file(path(name), platform::Share::U, platform::Disposition::OpenAlways,
                                  handle),
              platform::Err::None);
    file.set_handle(std::move(handle));
    file.set_data_path(path(name));
  }
  // Writes data to the file, opens and reads it (want_id: one record).
  int load(DataFile& file, std::string_view name, std::string_view data, std::string_view want_id = {},
           FieldReading fields = FieldReading::AtOnce) {
    put(name, data);
    open(file, name);
    return read_data_file(file, want_id, fields);
  }

  // Has datafile.py read the file as it is now and compare its records with
  // the C++ reading (and, when canonical, find it in its canonical form).
  void check_with_python(std::string_view name, bool canonical = false) {
    std::string snapshot = dir_.file("snap" + std::to_string(++snapshots_));
    std::string bytes = get(name);  // read past any share lock the test holds
    write_text(snapshot, bytes);
    DataFile file;
    int rc = read_data_text(file, bytes);
    EXPECT_TRUE(rc == 0 || rc == kMissing) << rc;
    write_text(snapshot + ".json", records_json(file));
    jobs_ += "dump " + snapshot + " " + snapshot + ".json\n";
    if (canonical) jobs_ += "check " + snapshot + "\n";
  }

  TempDir dir_;

 private:
  std::string jobs_;
  int snapshots_ = 0;
};

}  // namespace tlv::datafile_test
