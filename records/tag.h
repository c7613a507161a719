// Tags: a user's markers on items of the modules (a schedule entry, a ToDo, a
// memo), each a record of its own file user/<uid>/tag/<id>/info listed in the
// index user/<uid>/tag/index. The same record serves as the tag part of the
// module records, or, where a record keeps only the colour, TagColour.
// TempTagRecord is the tag window's flag, user/<uid>/tmp/tag.
#pragma once

#include <memory>
#include <string>

#include "records/setting_values.h"
#include "store/data_object.h"
#include "store/data_object_list.h"
#include "store/field_value.h"

namespace tlv {

class DataFile;
class DataStore;
class TagList;

// The tag part of a module record that stores only the tag's colour
// ("tagcolor"); the rest of the tag lives in the tag's own file.
struct TagColour {
  // "tagcolor" (ASCII case ignored) through its setter; kUnknownKey for other keys.
  int set_field(const char* key, const char* text);
  void clear() { tagcolor.reset(); }

  OptionalColourThemeValue tagcolor;
};

class TagItem : public DataObject {
 public:
  TagItem() = default;

  // Keys ignore ASCII case. "subids" adds an id once (an id listed already
  // answers its position, from 0); "subcolor" always adds. kUnknownKey for others.
  int set_field(const char* key, const char* text) override;
  // Every field empty; the owner stays.
  void clear() override;
  // user/<owner>/tag/<id>/info; kNoOwner without an owner.
  int path(std::string& out) const override;
  int write_fields(DataFile& file) override;
  // Always 0.
  int read_fields(DataFile& file) override;

  // A new tag of the user, its id the index's "_lastid" + 1, taken while the
  // index is held for update. Without a list or store, local ones are used.
  // kMissingArgument without a user id.
  int tag_add(int module, const char* user_id, TagList* list, DataStore* store);
  // Rewrites tag <id> of the user in place. kMissingArgument without a user id.
  int tag_save(int module, int id, const char* user_id, DataStore* store);
  // Sub-entry 0 or less: the whole tag and its index entry go. Otherwise the
  // sub-entry and its colour leave tag <id>; a tag or sub-entry that is not
  // there is no error (0, nothing written). kMissingArgument without a user id.
  int tag_remove_sub(int id, const char* user_id, TagList* list, DataStore* store, int sub_id);

  int set_owner(const char* user_id) { return owner.set(user_id); }

  IntegerValue mid;  // the module number
  OptionalColourThemeValue tagcolor;
  FieldValue url;
  FieldValue date;
  FieldValue subject;
  FieldValue substr;
  IdValue did;  // the tagged item's id
  IdList subids;
  IdList subcolor;  // one colour per sub-entry, at the same position
  IdValue owner;
};

// A user's tags: the index user/<owner>/tag/index.
class TagList : public DataObjectList {
 public:
  TagList() = default;

  // user/<owner>/tag/index; kNoOwner without an owner.
  int path(std::string& out) const override;
  // A TagItem of the list's owner; none when the owner is refused.
  std::unique_ptr<DataObject> new_item() override;

  IdValue owner;

 protected:
  FieldValue* owner_value() override { return &owner; }
};

// The tag window's flag of a user.
class TempTagRecord : public DataObject {
 public:
  TempTagRecord() { clear(); }

  void clear() override;
  // user/<owner>/tmp/tag; kNoOwner without an owner.
  int path(std::string& out) const override;
  int write_fields(DataFile& file) override;
  int read_fields(DataFile& file) override;

  int record_set_user_id(const char* user_id) { return owner.set(user_id); }
  // tag becomes "1", saved as record 1 of the user's file (created when missing).
  int set_flag(const char* user_id);
  // Whether the logged-in user's record holds tag 1; read once. False for a
  // guest and when the file is missing or cannot be read.
  bool is_set();

  FieldValue tag;
  IdValue owner;
};

}  // namespace tlv
