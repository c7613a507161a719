// What a user has read of the forums: per forum the ids of the articles the
// user has read (user/<uid>/discussion/<forum id>/index), and the forums the
// user took off his own display (user/<uid>/discussion/index); and the
// count of forums that hold an article the user has not read, which the
// page header's forum indicator shows.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "memo/forum.h"
#include "memo/forum_article.h"
#include "store/data_object_list.h"

namespace tlv {

class UserRecord;

class ForumReadMarks : public ForumArticleList {
 public:
  int set_user(const char* user_id) { return user_id_.set(user_id); }
  // user/<uid>/discussion/<forum id>/index; kNoOwner without either id.
  int path(std::string& out) const override;

 private:
  IdValue user_id_;
};

class UserForumList : public DataObjectList {
 public:
  // user/<uid>/discussion/index; kNoOwner without a user id.
  int path(std::string& out) const override;
  std::unique_ptr<DataObject> new_item() override;

 protected:
  FieldValue* owner_value() override { return &user_id_; }

 private:
  IdValue user_id_;
};

// Counts the forums in which the user has an unread article: forums that
// are neither stopped nor paused, that the user may see (may_access), and
// whose newest unread article exists. A forum or article whose file holds
// another record counts as missing. With `collected`, the newest unread article of
// each counted forum is handed out too (owned by the caller), newest first,
// each with its "id" set to its forum. An index with an id of 0 is loaded
// here for the user (ids only, the user's forum list applied); another is
// taken as the caller loaded it. 0; kMissingArgument without a user or index; kNoMemory; or
// the failing store or setter code, with the outputs untouched.
int forum_unread(const UserRecord* user, ForumIndex* index,
                 std::vector<std::unique_ptr<ForumArticle>>* collected, int* count);

}  // namespace tlv
