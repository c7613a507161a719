// Shared by the memo and forum tests: a fresh installation with an empty
// catalog per test, users written as files, every data file of the tree
// read as bytes, and datafile.py as the independent writer of the format.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "records/group_test_support.h"
#include "records/process_state_test_support.h"
#include "store/data_object_list.h"
#include "store/data_file_test_support.h"
#include "platform/platform_test_util.h"

namespace tlv::memo_test {

using users_test::crlf;

// The ids of a list's items, in list order.
inline std::vector<int> ids_of(const DataObjectList& list) {
  std::vector<int> out;
  for (int i = 0; i < list.count(); ++i) {
    if (const DataObject* item = list.item(i)) out.push_back(item->id());
  }
  return out;
}

class MemoTest : public users_test::UsersTest {
 protected:
  void user(int id, int level = 0) {
    put("user/" + std::to_string(id) + "/info",
        crlf({"object " + std::to_string(id), "Name=u" + std::to_string(id), "level=" + std::to_string(level),
              "end"}));
  }

  // Every file below the data directory with its bytes, the store's backups
  // (data/tmp) left out.
  std::map<std::string, std::string> tree() const {
    std::map<std::string, std::string> out;
    const std::filesystem::path root = base_ + "/data";
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      const std::string rel = it->path().lexically_relative(root).string();
      if (it->is_regular_file() && rel.rfind("tmp/", 0) != 0) out[rel] = get_abs(it->path());
    }
    return out;
  }

  // What datafile.py writes for the records it reads in the file.
  std::string canon(const std::string& rel) const {
    const std::string tool = datafile_test::datafile_tool();
    const std::string out_path = base_ + "/canon.out";
    const std::string command =
        std::string(TLV_PYTHON) + " " + tool + " canon " + data(rel) + " > " + out_path + " 2>/dev/null";
    if (std::system(command.c_str()) != 0) return "(datafile.py failed)";
    return get_abs(out_path);
  }

  // The data files that datafile.py check does not find canonical, one per
  // line (one Python run for the whole tree).
  std::string not_canonical() const {
    const std::string script = base_ + "/check.py";
    std::ofstream(script) << "import contextlib, importlib.util, io, sys\n"
                             "spec = importlib.util.spec_from_file_location('datafile', sys.argv[1])\n"
                             "m = importlib.util.module_from_spec(spec)\n"
                             "spec.loader.exec_module(m)\n"
                             "for f in open(sys.argv[2]).read().split('\\n'):\n"
                             "    if not f: continue\n"
                             "    with contextlib.redirect_stdout(io.StringIO()):\n"
                             "        rc = m.main(['datafile.py', 'check', f])\n"
                             "    if rc: print(f)\n";
    std::string list;
    for (const auto& entry : tree()) list += data(entry.first) + "\n";
    std::ofstream(base_ + "/check.list") << list;
    const std::string out_path = base_ + "/check.out";
    const std::string command = std::string(TLV_PYTHON) + " " + script + " " + datafile_test::datafile_tool() +
                                " " + base_ + "/check.list > " + out_path + " 2>&1";
    if (std::system(command.c_str()) != 0) return "(datafile.py failed)";
    return get_abs(out_path);
  }

 private:
  static std::string get_abs(const std::filesystem::path& p) {
    return platform_test::file_bytes(p);
  }
};

}  // namespace tlv::memo_test
