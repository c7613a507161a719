/*
 * Checks that a user's record survives loading and saving without loss, and that the user index
 * lists its members. Most tests put a file into the store, load it by id, change fields by key,
 * save and compare the whole text, so key order, unknown lines and line ends are checked along
 * with the values. The request language decides whether the English names take part, so it is set
 * before the record is used. Scrambled words are made with the scrambler itself, and helpers cut
 * them out of the file text for comparison. The index tests load the list as bare ids and as whole
 * users.
 */
#include "records/user_record.h"

#include <gtest/gtest.h>

#include <string>

#include "records/codes.h"
#include "records/group_record.h"
#include "records/group_test_support.h"
#include "records/password_scrambler.h"

namespace tlv {
namespace {

using users_test::crlf;

// Expected words are produced here rather than written out, so the tests do not depend on what a
// scramble looks like.
std::string scrambled(const char* plain) {
  PasswordScrambler scrambler(plain);
  return scrambler.scrambled();
}

// The marker for a refused word keeps a failure apart from a word that unscrambles to the empty
// text.
std::string unscrambled(const std::string& text) {
  PasswordScrambler scrambler;
  if (scrambler.set_scrambled(text) != 0 || scrambler.unscramble() != 0) return "<refused>";
  return scrambler.plain();
}

// The file without its "_word" line.
std::string without_word(std::string file) {
  // The line break in front makes the key match only at the start of a line.
  const std::size_t at = file.find("\r\n_word=");
  // Removes the break before the key and the line itself, but not the break after it:
  // "\r\n_word=x\r\nKana" becomes "\r\nKana". The search for the end starts at + 2 to step over
  // the first break; from at it would find that same break and erase nothing.
  if (at != std::string::npos) file.erase(at, file.find("\r\n", at + 2) - at);
  return file;
}

// The "_word" value of a user file, or "<none>".
std::string word_of(const std::string& file) {
  const std::size_t at = file.find("\r\n_word=");
  if (at == std::string::npos) return "<none>";
  // Eight bytes are skipped: two for the line break and six for "_word=".
  const std::size_t start = at + 8;
  return file.substr(start, file.find("\r\n", start) - start);
}

// Adds to the shared fixture a complete user file and the load-then-save step that the round-trip
// tests repeat.
class UserRecordTest : public users_test::UsersTest {
 protected:
  // Every key the record writes, in its order, with the word given.
  static std::string full_user(const std::string& word) {
    // The order has to follow the record's key table, since new files are compared with this text
    // as well. FirstName, MiddleName and LastName are absent because they are written only in the
    // English installation.
    return crlf({"object 25",
                 "Name=山田 太郎",
                 "UserID=taro.yamada",
                 "Mail=taro@example.com",
                 "level=1",
                 "Group=3",
                 "_word=" + word,
                 "Kana=やまだ たろう",
                 "Office=本社",
                 "Dept1=営業部",
                 "Dept2=表計算ソフト課",
                 "Post=課長",
                 "postcode=100-0001",
                 "Tel1=03-1111-1111",
                 "Tel2=03-2222-2222",
                 "Naisen=123",
                 "TelFax=03-3333-3333",
                 "TelHome=03-4444-4444",
                 "TelOther=03-5555-5555",
                 "TelHand=090-1111-2222",
                 "mobileid=m-25",
                 "mailmobile=taro@mobile.example.com",
                 "mailprivate=taro@home.example.com",
                 "mailother=taro@other.example.com",
                 "mailclosecorp=0",
                 "mailclosemobile=1",
                 "mailcloseprivate=0",
                 "mailcloseother=1",
                 "mailusecorp=1",
                 "mailusemobile=0",
                 "mailuseprivate=1",
                 "mailuseother=0",
                 "object assigngroup",
                 "_item=3",
                 "_item=7",
                 "end",
                 "end"});
  }

  // Loads user 25 from the file text given, then rewrites it in place.
  std::string load_and_save(const std::string& file, UserRecord& user) {
    // The caller passes the record in so that it can look at the loaded values afterwards. The
    // checks are EXPECT because gtest's ASSERT cannot be used in a function that returns a value.
    put("user/25/info", file);
    EXPECT_EQ(user.load_by_id(25), 0);
    EXPECT_EQ(save(user, 25), 0);
    return get("user/25/info");
  }
};

TEST_F(UserRecordTest, RoundTripsEveryKeyByteForByte) {
  const std::string file = full_user(scrambled("secret"));
  UserRecord user;
  // The word comes back unchanged because the password still equals what reading made of it, so
  // write_password puts the stored text back.
  EXPECT_EQ(load_and_save(file, user), file);
  EXPECT_STREQ(user.name().c_str(), "山田 太郎");
  EXPECT_STREQ(user.login_id().c_str(), "taro.yamada");
  EXPECT_STREQ(user.password().c_str(), "secret");
  EXPECT_STREQ(user.dept2().c_str(), "表計算ソフト課");
  EXPECT_TRUE(user.is_administrator());
  ASSERT_EQ(user.assigngroup().count(), 2);
  EXPECT_EQ(user.assigngroup().item(1)->id(), 7);

  UserRecord again;
  EXPECT_EQ(load_and_save(file, again), file);
}

TEST_F(UserRecordTest, NewRecordWritesItsKeysInItsOrder) {
  UserRecord user;
  // Set in another order than the file's; the file keeps the record's order.
  for (auto [key, text] : std::initializer_list<std::pair<const char*, const char*>>{
           {"mailuseother", "0"}, {"mailuseprivate", "1"}, {"mailusemobile", "0"},
           {"mailusecorp", "1"}, {"mailcloseother", "1"}, {"mailcloseprivate", "0"},
           {"mailclosemobile", "1"}, {"mailclosecorp", "0"}, {"mailother", "taro@other.example.com"},
           {"mailprivate", "taro@home.example.com"}, {"mailmobile", "taro@mobile.example.com"},
           {"assigngroup", "3"}, {"assigngroup", "7"}, {"mobileid", "M-25"},
           {"TelHand", "090-1111-2222"}, {"TelOther", "03-5555-5555"}, {"TelHome", "03-4444-4444"},
           {"TelFax", "03-3333-3333"}, {"Naisen", "123"}, {"Tel2", "03-2222-2222"},
           {"Tel1", "03-1111-1111"}, {"postcode", "100-0001"}, {"Post", "課長"},
           {"Dept2", "表計算ソフト課"}, {"Dept1", "営業部"}, {"Office", "本社"},
           {"Kana", "やまだ たろう"}, {"Group", "3"}, {"level", "1"},
           {"Mail", "taro@example.com"}, {"UserID", "Taro.Yamada"}, {"Name", "山田 太郎"}}) {
    // assigngroup comes up twice and adds a group each time, while the other keys replace a value.
    // "M-25" and "Taro.Yamada" are expected in lower case in the file.
    EXPECT_EQ(user.set_field(key, text), 0) << key;
  }
  ASSERT_EQ(save_new(user, 25), 0);
  const std::string file = get("user/25/info");
  // No password was set, so the new file has no "_word" line at all, not an empty one.
  EXPECT_EQ(file, without_word(full_user("")));
}

TEST_F(UserRecordTest, KeepsKeysItDoesNotKnowWhereTheyStand) {
  UserRecord user;
  // The notes sub-object is as unknown to the record as photo and theme, and its _item must not be
  // taken for an assigned group.
  put("user/25/info", crlf({"object 25", "photo=me.jpg", "Name=A", "Kana=old", "theme=3", "object notes",
                            "_item=1", "end", "end"}));
  ASSERT_EQ(user.load_by_id(25), 0);
  ASSERT_EQ(user.set_field("kana", "new"), 0);
  ASSERT_EQ(user.set_field("Tel1", "1"), 0);
  ASSERT_EQ(save(user, 25), 0);
  // Known keys are replaced in place, missing ones appended after the last
  // field; the level is "0" by default.
  EXPECT_EQ(get("user/25/info"),
            crlf({"object 25", "photo=me.jpg", "Name=A", "Kana=new", "theme=3", "level=0", "Tel1=1",
                  "object notes", "_item=1", "end", "object assigngroup", "end", "end"}));
}

TEST_F(UserRecordTest, SetFieldMatchesKeysWithoutCaseAndMapsIdentifierCodes) {
  struct Case {
    const char* key;
    const char* text;
    int code;
  };
  // 127 digits are already too long for Tel1, which is a TextValue127.
  const std::string long_tel(127, '1');
  // The three identifiers turn kNotAllowed into codes of their own, while level and mailusecorp
  // pass it on as it is. "_words" shows that the whole key is compared, not just its beginning.
  for (const Case& c : std::initializer_list<Case>{
           {"userid", "taro yamada", kBadLoginId},
           {"USERID", "山田", kBadLoginId},
           {"Postcode", "100 0001", kBadPostcode},
           {"MOBILEID", "a,b", kBadMobileId},
           {"name", "", kRequiredEmpty},
           {"Level", "2", kNotAllowed},
           {"mailusecorp", "yes", kNotAllowed},
           {"Tel1", long_tel.c_str(), kTooLong},
           {"nosuchkey", "x", kUnknownKey},
           {"_words", "x", kUnknownKey},
           {"Group", "x", kNotNumber},
       }) {
    // A fresh record for each case keeps a refused value from affecting the next one.
    UserRecord user;
    EXPECT_EQ(user.set_field(c.key, c.text), c.code) << c.key << " " << c.text;
  }
  UserRecord user;
  EXPECT_EQ(user.set_field("userid", "Taro@Example.COM"), 0);
  EXPECT_STREQ(user.login_id().c_str(), "taro@example.com");
  EXPECT_EQ(user.set_field("_WORD", "plain text"), 0);
  EXPECT_STREQ(user.password().c_str(), "plain text");
  EXPECT_EQ(user.set_field("ASSIGNGROUP", "12"), 0);
  // Adding an id that is already there also answers 0, but the list does not grow: three calls
  // leave the two groups counted below.
  EXPECT_EQ(user.set_field("assigngroup", "12"), 0);
  // The text is read as a number up to the first character that does not fit, so "5x" adds group
  // 5.
  EXPECT_EQ(user.set_field("assigngroup", "5x"), 0);
  ASSERT_EQ(user.assigngroup().count(), 2);
  EXPECT_EQ(user.assigngroup().item(0)->id(), 12);
  EXPECT_EQ(user.assigngroup().item(1)->id(), 5);
}

TEST_F(UserRecordTest, RefusedValuesInTheFileLoadAsTheirSettersLeaveThem) {
  UserRecord user;
  // Four of these values are refused, yet the load answers 0: read_fields does not pass on
  // refusals, so one bad line cannot make a user unloadable.
  put("user/25/info", crlf({"object 25", "Name=A", "level=2", "UserID=has blank", "mailusecorp=x",
                            "mailclosecorp=1", "Group=abc", "end"}));
  EXPECT_EQ(user.load_by_id(25), 0);
  // A refused level ends as "0", so a damaged line does not make the user an administrator.
  EXPECT_STREQ(user.level().c_str(), "0");
  EXPECT_STREQ(user.login_id().c_str(), "");
  // mailusecorp ends as "1", the same value that clear gives, whereas the login id and the group
  // end empty.
  EXPECT_STREQ(user.mailusecorp().c_str(), "1");
  EXPECT_STREQ(user.group().c_str(), "");
  EXPECT_FALSE(user.is_administrator());
}

TEST_F(UserRecordTest, ClearGivesTheDefaultsAndKeepsTheOwnGroup) {
  UserRecord user;
  // The own group is not part of the user's file, so neither the load nor the clear below may
  // change it.
  user.own_group().name().set("Sales");
  put("user/25/info", full_user(scrambled("pw")));
  ASSERT_EQ(user.load_by_id(25), 0);
  user.clear();
  EXPECT_STREQ(user.name().c_str(), "");
  EXPECT_STREQ(user.password().c_str(), "");
  EXPECT_STREQ(user.level().c_str(), "0");
  // mailclosecorp is the one flag of the eight that clears to empty. The record uses that to tell
  // whether mail flags are to be written, so a default here would add flags to files that have
  // none.
  EXPECT_STREQ(user.mailclosecorp().c_str(), "");
  EXPECT_STREQ(user.mailclosemobile().c_str(), "1");
  EXPECT_STREQ(user.mailcloseprivate().c_str(), "1");
  EXPECT_STREQ(user.mailcloseother().c_str(), "1");
  EXPECT_STREQ(user.mailusecorp().c_str(), "1");
  EXPECT_STREQ(user.mailusemobile().c_str(), "0");
  EXPECT_STREQ(user.mailuseprivate().c_str(), "0");
  EXPECT_STREQ(user.mailuseother().c_str(), "0");
  EXPECT_EQ(user.assigngroup().count(), 0);
  EXPECT_STREQ(user.own_group().name().c_str(), "Sales");
}

TEST_F(UserRecordTest, MissingUserLoadsAsMinus110AndStaysCleared) {
  UserRecord user;
  // The value left over shows that the record is cleared even when the load then finds no file.
  user.set_field("Name", "left over");
  EXPECT_EQ(user.load_by_id(8), kMissing);
  EXPECT_STREQ(user.name().c_str(), "");
  // The file exists now, but it holds record 9; a record under another number counts as missing,
  // and its Name must not get in.
  put("user/8/info", crlf({"object 9", "Name=other", "end"}));
  EXPECT_EQ(user.load_by_id(8), kMissing);
}

TEST_F(UserRecordTest, WithoutMailCloseCorpTheEightMailFlagsAreNotWritten) {
  UserRecord user;
  // With no mailclosecorp in the file the field stays empty, and the write condition shared by all
  // eight flags fails. The stored mailcloseother=0 stays as a line the write passes over, and
  // defaults such as mailclosemobile=1 are not added.
  const std::string file = crlf({"object 25", "Name=A", "level=0", "mailcloseother=0", "end"});
  EXPECT_EQ(load_and_save(file, user),
            crlf({"object 25", "Name=A", "level=0", "mailcloseother=0", "object assigngroup", "end", "end"}));
  EXPECT_STREQ(user.mailclosecorp().c_str(), "");
  EXPECT_STREQ(user.mailcloseother().c_str(), "0");
}

TEST_F(UserRecordTest, EmptyLevelLeavesTheStoredLevel) {
  UserRecord user;
  put("user/25/info", crlf({"object 25", "Name=A", "level=1", "end"}));
  ASSERT_EQ(user.load_by_id(25), 0);
  // The empty text is accepted, but level_given is then false and the write skips the key, so the
  // file keeps level=1.
  ASSERT_EQ(user.set_field("level", ""), 0);
  ASSERT_EQ(save(user, 25), 0);
  EXPECT_EQ(get("user/25/info"), crlf({"object 25", "Name=A", "level=1", "object assigngroup", "end", "end"}));
}

TEST_F(UserRecordTest, EmptyNameRefusesTheWrite) {
  UserRecord user;
  user.set_id(25);
  // A first name alone does not help here: Name is composed from it only under an English request.
  user.set_field("FirstName", "Taro");
  DataStore store;
  ASSERT_EQ(store.open_update_or_create(user), 0);
  // The refusal comes from the step before Name in the key table, which answers kRequiredEmpty
  // when Name is still empty.
  EXPECT_EQ(store.append_record(user, 25), kRequiredEmpty);
}

TEST_F(UserRecordTest, EnglishRequestComposesNameFromFirstAndLastName) {
  // Has to come before the save and the load, because the conditions on the three names ask for
  // the language each time they run.
  set_request_language("en");
  UserRecord user;
  user.set_field("FirstName", "Taro");
  user.set_field("MiddleName", "Q");
  user.set_field("LastName", "Yamada");
  ASSERT_EQ(save_new(user, 25), 0);
  // The middle name is stored under its own key but does not go into the composed Name.
  EXPECT_EQ(get("user/25/info"),
            crlf({"object 25", "FirstName=Taro", "MiddleName=Q", "LastName=Yamada", "Name=Taro Yamada",
                  "level=0", "object assigngroup", "end", "end"}));
  UserRecord read;
  ASSERT_EQ(read.load_by_id(25), 0);
  EXPECT_STREQ(read.first_name().c_str(), "Taro");
  EXPECT_STREQ(read.last_name().c_str(), "Yamada");

  // Only a first name: Name is the first name alone.
  UserRecord first_only;
  first_only.set_field("FirstName", "Hanako");
  ASSERT_EQ(save_new(first_only, 26), 0);
  EXPECT_NE(get("user/26/info").find("\r\nName=Hanako\r\n"), std::string::npos);
}

TEST_F(UserRecordTest, EnglishNameTooLongForNameIsCutOnACharacterBoundary) {
  set_request_language("us");
  UserRecord user;
  // 253 bytes, a blank, then a two-byte character that would end at 256.
  user.set_field("FirstName", std::string(253, 'a').c_str());
  // "us" counts as English too. The composed text is 253 + 1 + 2 + 1 = 257 bytes.
  user.set_field("LastName", "表b");
  ASSERT_EQ(save_new(user, 25), 0);
  // The two-byte character does not fit whole, so it is dropped rather than halved, and the b
  // after it goes as well. What remains is 253 letters and the blank, 254 bytes.
  EXPECT_EQ(user.name().length(), 254u);
  EXPECT_EQ(std::string(user.name().c_str()), std::string(253, 'a') + " ");
  UserRecord read;
  // Loading again shows that the shortened Name is accepted by its own setter.
  ASSERT_EQ(read.load_by_id(25), 0);
  EXPECT_EQ(read.name().length(), 254u);
}

TEST_F(UserRecordTest, OtherLanguagesNeitherReadNorWriteTheNames) {
  // "EN" and "english" are in the list because the language has to match exactly; neither is taken
  // for "en".
  for (const char* language : {"jp", "EN", "english"}) {
    set_request_language(language);
    UserRecord user;
    put("user/25/info", crlf({"object 25", "FirstName=Taro", "LastName=Yamada", "Name=N", "end"}));
    ASSERT_EQ(user.load_by_id(25), 0);
    EXPECT_STREQ(user.first_name().c_str(), "") << language;
    // Setting by key works in any language; it is the write that leaves the name out, so the file
    // below still has Taro, not Jiro.
    user.set_field("FirstName", "Jiro");
    // With Name emptied, the save could succeed only if Name were composed from "Jiro", which must
    // not happen here.
    user.name().reset();
    DataStore store;
    ASSERT_EQ(store.open_update_record(user, 25), 0);
    // The refused save leaves the store open and usable: the same record is saved through it once
    // it has a Name.
    EXPECT_EQ(store.save_record(user, 25, nullptr), kRequiredEmpty) << language;
    user.set_field("Name", "M");
    EXPECT_EQ(store.save_record(user, 25, nullptr), 0);
    store.commit();
    EXPECT_EQ(store.close(user), 0);
    EXPECT_EQ(get("user/25/info"), crlf({"object 25", "FirstName=Taro", "LastName=Yamada", "Name=M", "level=0",
                                         "object assigngroup", "end", "end"}))
        << language;
  }
}

TEST_F(UserRecordTest, PasswordIsUnscrambledOnLoadAndKeptByteForByteUnlessChanged) {
  const std::string word = scrambled("secret");
  UserRecord user;
  EXPECT_EQ(word_of(load_and_save(full_user(word), user)), word);
  EXPECT_STREQ(user.password().c_str(), "secret");

  // The form's mask means "unchanged" too.
  ASSERT_EQ(user.set_field("_word", "***************"), 0);
  ASSERT_EQ(save(user, 25), 0);
  // The record's password is now the fifteen asterisks themselves. write_password recognises them
  // and returns before it touches the key, so the stored line stays.
  EXPECT_EQ(word_of(get("user/25/info")), word);

  ASSERT_EQ(user.set_field("_word", "new secret"), 0);
  ASSERT_EQ(save(user, 25), 0);
  const std::string changed = word_of(get("user/25/info"));
  // The new password differs from what the stored word reads as, so this time a new scramble is
  // written.
  EXPECT_NE(changed, word);
  // The plain text must not be visible in the file.
  EXPECT_EQ(changed.find("new"), std::string::npos);
  EXPECT_EQ(unscrambled(changed), "new secret");

  // Setting the word by key marks it as given. Given and empty together mean removal, whereas an
  // empty password that was merely read does not.
  ASSERT_EQ(user.set_field("_word", ""), 0);
  ASSERT_EQ(save(user, 25), 0);
  EXPECT_EQ(word_of(get("user/25/info")), "<none>");
}

TEST_F(UserRecordTest, StoredWordThatDoesNotReadAsAPasswordSurvivesASave) {
  // Not the scrambler's characters; and the scramble of a text too long for
  // the password.
  for (const std::string& word : {std::string("!!not-a-scramble!!"), scrambled(std::string(64, 'p').c_str())}) {
    UserRecord user;
    // Both words read as the empty password: the first is refused by the scrambler, the second
    // unscrambles to 64 characters, which a TextValue64 does not take. The comparison on writing
    // makes the same empty reading from the stored word, finds no change and puts the word back.
    EXPECT_EQ(word_of(load_and_save(full_user(word), user)), word);
    EXPECT_STREQ(user.password().c_str(), "");
    // Cleared on purpose, it goes like any other.
    ASSERT_EQ(user.set_field("_word", ""), 0);
    // The password is empty as it was before the first save; what differs is that it was now given
    // by key, and that alone removes the line.
    ASSERT_EQ(save(user, 25), 0);
    EXPECT_EQ(word_of(get("user/25/info")), "<none>");
  }
}

TEST_F(UserRecordTest, DisplayTextFallsBackToTheCatalogAndKeepsIt) {
  UserRecord user;
  // Without a catalog entry there is nothing to fill in, and Name stays empty, so the next call
  // can still pick up the entry.
  EXPECT_STREQ(user.display_text(), "");
  load_catalog("comdatanothing (no name)\n");
  EXPECT_STREQ(user.display_text(), "(no name)");
  // The fallback is put into Name itself, not just returned, so from here on the record counts as
  // having a Name.
  EXPECT_STREQ(user.name().c_str(), "(no name)");
  user.set_field("Name", "Taro");
  EXPECT_STREQ(user.display_text(), "Taro");
}

TEST_F(UserRecordTest, PathNamesTheUsersOwnFile) {
  UserRecord user;
  std::string path;
  // Without an id the method returns before it assigns the path.
  EXPECT_EQ(user.path(path), kNoOwner);
  user.set_id(25);
  EXPECT_EQ(user.path(path), 0);
  EXPECT_EQ(path, "user/25/info");
}

class UserIndexListTest : public users_test::UsersTest {};

TEST_F(UserIndexListTest, LoadsUsersListedInTheIndex) {
  // The _lastid line is a field like the _item lines, so the index has three fields but two
  // members; index_count_without_lastid takes the one off.
  put("user/index", crlf({"object 1", "_lastid=5", "_item=3", "_item=5", "end"}));
  put("user/3/info", crlf({"object 3", "Name=Three", "end"}));
  UserIndexList ids;
  ASSERT_EQ(ids.load(), 0);
  ASSERT_EQ(ids.count(), 2);
  EXPECT_EQ(ids.item(0)->id(), 3);
  EXPECT_EQ(ids.item(1)->id(), 5);
  // Name is empty although user/3/info has one: without the load-details flag the members carry
  // just their ids and the users' files are not read.
  EXPECT_STREQ(dynamic_cast<UserRecord*>(ids.item(0))->name().c_str(), "");

  // Whole users; a user whose file is missing stays with the defaults.
  UserIndexList whole;
  // Must be set before load, which decides by it whether to read each user's file.
  whole.set_load_details(true);
  ASSERT_EQ(whole.load(), 0);
  ASSERT_EQ(whole.count(), 2);
  EXPECT_STREQ(dynamic_cast<UserRecord*>(whole.item(0))->name().c_str(), "Three");
  EXPECT_STREQ(dynamic_cast<UserRecord*>(whole.item(1))->name().c_str(), "");
  // User 5 has no file, but the member keeps its place and its id; the failed load does not
  // shorten the list.
  EXPECT_EQ(whole.item(1)->id(), 5);

  std::string path;
  EXPECT_EQ(whole.path(path), 0);
  EXPECT_EQ(path, "user/index");
}

TEST_F(UserIndexListTest, IndexWithoutLastIdLosesNoUser) {
  // Here the two fields are both members. Taking one off without looking for _lastid would give 1
  // and drop user 5.
  put("user/index", crlf({"object 1", "_item=3", "_item=5", "end"}));
  UserIndexList list;
  ASSERT_EQ(list.load(), 0);
  EXPECT_EQ(list.count(), 2);
}

TEST_F(UserIndexListTest, MissingIndexIsMinus110) {
  UserIndexList list;
  EXPECT_EQ(list.load(), kMissing);
  // A missing index leaves an empty list along with the code, so a loop over the members simply
  // does nothing.
  EXPECT_EQ(list.count(), 0);
}

}  // namespace
}  // namespace tlv
