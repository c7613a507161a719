// The schedule's own consistency over a snapshot of the installation: every
// copy names a source that lists it at the copy's place, every copy a source
// names is there, the owners' indexes hold the last ids given out, and the
// alarm spool, its minute indexes and the users' alarm indexes agree.
#pragma once

#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "schedule/schedule_test_support.h"
#include "store/data_file.h"
#include "store/data_format.h"

namespace tlv::schedule_test {

// The records of a data file's bytes: id -> field texts and list items.
struct Parsed {
  std::map<std::string, std::string> fields;
  std::map<std::string, std::vector<std::string>> lists;
};
inline std::map<std::string, Parsed> parse_records(const std::string& bytes) {
  std::map<std::string, Parsed> out;
  DataFile file;
  if (read_data_text(file, bytes) != 0) return out;
  for (const DataRecord& r : file.records()) {
    Parsed& p = out[r.id];
    for (const DataField& f : r.fields()) p.fields[f.key] = f.value;
    for (const DataSubObject& s : r.subs()) {
      for (const DataItem& i : s.items) p.lists[s.name].push_back(i.value);
    }
  }
  return out;
}

inline std::string field(const Parsed& p, const std::string& key) {
  auto it = p.fields.find(key);
  return it == p.fields.end() ? "" : it->second;
}
inline std::vector<std::string> list(const Parsed& p, const std::string& key) {
  auto it = p.lists.find(key);
  return it == p.lists.end() ? std::vector<std::string>{} : it->second;
}

// The schedule file of a participant named by kind letter and id, from an owner's entry.
inline std::string participant_file(char kind, const std::string& id, const std::string& owner) {
  if (kind == 'u') return "data/user/" + id + "/schedule";
  if (kind == 'p') return "data/setubi/plant/" + id + "/schedule";
  if (!id.empty() && id[0] == '-') return "data/user/" + owner + "/group/" + id.substr(1) + "/schedule";
  return "data/group/" + id + "/schedule";
}

// The owner kind and id of a schedule file's path, or kind 0.
inline std::pair<char, std::string> owner_of(const std::string& rel) {
  auto cut = [&](const std::string& head) {
    return rel.rfind(head, 0) == 0 && rel.size() > head.size() + 9 && rel.ends_with("/schedule")
               ? rel.substr(head.size(), rel.size() - head.size() - 9)
               : std::string();
  };
  if (std::string id = cut("data/user/"); !id.empty() && id.find('/') == std::string::npos) return {'u', id};
  if (std::string id = cut("data/setubi/plant/"); !id.empty()) return {'p', id};
  if (std::string id = cut("data/group/"); !id.empty()) return {'g', id};
  return {0, ""};
}

// Every copy names a source that lists it at the copy's place, every
// source's copies exist, the indexes hold the last ids given out, and the
// alarm spool, its minute indexes and the user's alarm index agree.
inline void expect_spool_consistent(const Snapshot& files);

inline void expect_consistent(const Snapshot& files, const std::string& what) {
  SCOPED_TRACE(what);
  std::map<std::string, std::map<std::string, Parsed>> schedules;
  for (const auto& [rel, bytes] : files) {
    if (owner_of(rel).first != 0) schedules[rel] = parse_records(bytes);
  }
  const char* pairs[][3] = {{"u", "otherto", "otherscheduleid"}, {"g", "gids", "gsids"}, {"p", "pids", "psids"}};
  for (const auto& [rel, records] : schedules) {
    const auto [kind, owner] = owner_of(rel);
    for (const auto& [id, rec] : records) {
      // A source: each copy it names is there and names it back.
      for (const auto& pair : pairs) {
        const auto ids = list(rec, pair[1]);
        const auto copies = list(rec, pair[2]);
        if (field(rec, "srctype").empty()) {
          EXPECT_EQ(ids.size(), copies.size()) << rel << " " << id;
        }
        for (std::size_t i = 0; i < ids.size() && i < copies.size() && field(rec, "srctype").empty(); ++i) {
          const std::string file = participant_file(pair[0][0], ids[i], owner);
          auto found = schedules.find(file);
          ASSERT_TRUE(found != schedules.end() && found->second.count(copies[i]) == 1)
              << rel << " " << id << " names copy " << copies[i] << " in " << file;
          const Parsed& copy = found->second.at(copies[i]);
          EXPECT_EQ(field(copy, "srcsid"), id) << file;
          EXPECT_EQ(field(copy, "srctarget"), owner) << file;
        }
      }
      // A copy: its source is there and lists it.
      if (!field(rec, "srctype").empty()) {
        const std::string source_file = participant_file(field(rec, "srctype")[0], field(rec, "srctarget"), "");
        auto found = schedules.find(source_file);
        ASSERT_TRUE(found != schedules.end() && found->second.count(field(rec, "srcsid")) == 1)
            << rel << " " << id << " names a missing source";
        const Parsed& source = found->second.at(field(rec, "srcsid"));
        bool listed = false;
        for (const auto& pair : pairs) {
          if (pair[0][0] != kind) continue;
          const auto ids = list(source, pair[1]);
          const auto copies = list(source, pair[2]);
          for (std::size_t i = 0; i < ids.size() && i < copies.size(); ++i) {
            listed = listed || (ids[i] == owner && copies[i] == id);
          }
        }
        EXPECT_TRUE(listed) << rel << " " << id << " is not listed by its source";
      }
    }
    // The owner's index holds at least the highest id of the file.
    const std::string index_rel = rel.substr(0, rel.size() - 8) + "sch/schindex";
    if (!records.empty()) {
      ASSERT_TRUE(files.count(index_rel)) << index_rel;
      const int last = std::atoi(field(parse_records(files.at(index_rel))["1"], "_lastid").c_str());
      for (const auto& [id, rec] : records) EXPECT_LE(std::atoi(id.c_str()), last) << rel;
    }
  }
  expect_spool_consistent(files);
}
inline void expect_spool_consistent(const Snapshot& files) {
  std::set<std::string> spooled;  // moment_type_id of every spool entry
  for (const auto& [rel, bytes] : files) {
    if (!rel.starts_with("data/scheduler/alarm/") || !rel.ends_with("/2")) continue;
    const std::string dir = rel.substr(0, rel.size() - 1);
    ASSERT_TRUE(files.count(dir + "index")) << rel << " has no minute index";
    const int last = std::atoi(field(parse_records(files.at(dir + "index"))["1"], "_lastid").c_str());
    // data/scheduler/alarm/YYYY/MMDD/hh/mm/
    const std::string d = dir.substr(21);
    const std::string moment = d.substr(0, 4) + d.substr(5, 4) + d.substr(10, 2) + d.substr(13, 2) + "00";
    std::set<std::string> ids;
    for (std::size_t at = 0; at < bytes.size();) {
      const std::size_t end = bytes.find('\n', at);
      const std::string line = bytes.substr(at, end == std::string::npos ? std::string::npos : end - at);
      at = end == std::string::npos ? bytes.size() : end + 1;
      if (line.empty() || line[0] == '\t') continue;
      const std::string id = line.substr(0, line.find('\t'));
      EXPECT_TRUE(ids.insert(id).second) << rel << ": id " << id << " twice";
      EXPECT_LE(std::atoi(id.c_str()), last) << rel << ": id beyond the minute's index";
      spooled.insert(moment + "_2_" + id);
    }
  }
  std::set<std::string> indexed;  // the same of every key of a user's alarm index
  for (const auto& [rel, bytes] : files) {
    if (!rel.starts_with("data/user/") || !rel.ends_with("/alarm/index")) continue;
    for (std::size_t at = 0; (at = bytes.find("_item=", at)) != std::string::npos; at += 6) {
      const std::string key = bytes.substr(at + 6, bytes.find('\r', at) - at - 6);
      const std::size_t third = key.find('_', key.find('_', 15) + 1);
      indexed.insert(key.substr(0, third));
    }
  }
  EXPECT_EQ(indexed, spooled) << "the alarm index and the spool differ";
}

}  // namespace tlv::schedule_test
