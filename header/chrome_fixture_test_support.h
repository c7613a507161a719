// The chrome's fixture, shared by the golden page test and the test site
// program: the common catalog texts, the indicator modules and a user with
// something new in every module, as data file lines (LF-free, CR LF added by
// whoever writes them).
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tlv::header_fixture {

inline constexpr const char kCatalog[] =
    "comxpeltoshort Portal\ncomxsearch Search\ncomxselect Choose\ncomxsearchall All\ncomxmenu Menu\n"
    "comxnmngo Go\ncomxlogout Logout\ncomxsetprivate Settings\ncomxdmntoday Today \ncomxtimeymdwhm2 %Y/%m/%d\n"
    "comxmemoplace Where\ncomxmemoplacein In\ncomxmemoplaceout Out\ncomxmemoplaceleave Left\n"
    "comxmemoplacemod Set\ncomxdmntag Tags\ncomxdmntagother Other\ncomxdmntagsame Same\n"
    "comxsettagpopup Up\ncomxsettagpopdown Down\ncomdatanothing (none)\n";

inline constexpr const char kOfficeName[] = "A&B <Office>";
inline constexpr const char kOfficeMail[] = "office@example.jp";

// Every indicator module, in the module list's order: its id and the key
// its name ("M<key>") and top page ("<key>top") are made of.
struct ModuleRow {
  int id;
  const char* key;
};
inline constexpr ModuleRow kModules[] = {{5, "memo"}, {-1, "forum"}, {11, "circle"}, {10, "mail"},
                                         {-8, "repo"}, {7, "todo"},   {9, "work"},    {-13, "enq"}};

inline std::string module_name(const ModuleRow& m) { return std::string("M<") + m.key + ">"; }
inline std::string module_toppage(const ModuleRow& m) { return std::string(m.key) + "top"; }

using DataFileLines = std::vector<std::pair<std::string, std::vector<std::string>>>;

// The data files (relative to the data directory) of a user with something
// new in every module, and of the forum and top menu they read.
inline DataFileLines busy_user_files(int id) {
  const std::string u = "user/" + std::to_string(id);
  DataFileLines files;
  for (const char* dir : {"tlvreport", "tlvcircle", "tlvflow", "tlvenquete"}) {
    files.push_back({u + "/" + dir + "/1/noread", {"object 1", "_item=4", "_item=5", "end"}});
  }
  files.push_back({u + "/todo/todo", {"object 1", "subject=a", "complete=0", "end"}});
  files.push_back({u + "/memo/memo", {"object 1", "whom=a", "read=0", "open=0", "end",  //
                                      "object 2", "whom=b", "read=0", "open=0", "confidential=1", "entry=99", "end"}});
  files.push_back({u + "/memo/where", {"object 1", "where=Out", "wmode=2", "end"}});
  files.push_back({u + "/mail/count", {"object 1", "count=2", "end"}});
  files.push_back({"topmenu/step3", {"object 3", "_item=10", "end"}});
  files.push_back({"discussion/index", {"object 1", "_item=1", "end"}});
  files.push_back({"discussion/1/info", {"object 1", "fstatus=1", "ftype=2", "end"}});
  files.push_back({"discussion/1/index", {"object 1", "_item=1", "end"}});
  files.push_back({"discussion/1/1", {"object 1", "cretime=20261201000000", "title=t", "end"}});
  return files;
}

}  // namespace tlv::header_fixture
