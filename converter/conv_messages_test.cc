/*
 * Checks the texts that the converter's pages show, comparing whole strings so that a change of
 * wording, mark or blank fails a test. The tests of error codes, form fields and step lists call
 * their functions directly with tables of input and expected output. The result page's tests go
 * through the disk instead: they put a status file in place, load it into a ConversionStatusList
 * and hand that list to conv_convert_state and conv_result_text. Message texts come from a
 * function each such test passes in, so no message catalog is needed.
 */
#include "converter/codes.h"
#include "converter/conv_messages.h"

#include <span>
#include <string>

#include <gtest/gtest.h>

#include "cgi/form_input.h"
#include "converter/conversion_run.h"
#include "converter/conversion_status.h"
#include "converter/converter_test_support.h"

namespace tlv {
namespace {

using converter_test::ConverterTest;
using converter_test::record;

TEST(ConvErrorMessageTest, OwnCodesHaveTheirTextsAndWarnings) {
  struct Case {
    int code;
    const char* text;
    bool warning;
  } cases[] = {
      {kConvWrongInstallation,
       "Tolvane'sのインストール先、またはデータコンバートツールのインストール先が間違っている可能性があります。",
       false},
      {kConvLocalFileFailed, "ローカルファイルのオープンに失敗しました。", false},
      {kConvNothingChosen, "データコンバートを行う機能を選択してください。", true},
      {kConvRunInProgress,
       "ただいまTolvane'sV41へのデータコンバートを行っています。しばらく待ってから再度実行してください。",
       true},
      {kMissing, "", false},
      {0, "", false},
      {kConvCrossSiteRefused, "他のサイトのページから送られた要求のため、データコンバートを行いませんでした。", false},
      {kConvDiskWriteFailed,
       "コンバートしたデータをディスクに書き込めませんでした。ディスクの空きと状態を確かめてから、もう一度データコンバートを実行してください。",
       false},
      {kConvSourceUnknown,
       "送信元のページを確かめられない要求のため、データコンバートを行いませんでした。"
       "ブラウザーがOriginまたはRefererを送る設定で、もう一度実行してください。",
       false},
      {-100008, "", false},
  };
  for (const Case& c : cases) {
    // Both outputs start with values that the empty cases don't expect, so a code without a text
    // passes only if the function really clears them.
    std::string out = "old";
    bool warning = true;
    conv_error_message(c.code, &out, &warning);
    EXPECT_EQ(out, c.text) << c.code;
    EXPECT_EQ(warning, c.warning) << c.code;
  }
  conv_error_message(kConvNothingChosen, nullptr, nullptr);  // no output: nothing to do
  // A missing warning pointer must not stop the text from being written.
  std::string out;
  conv_error_message(kConvRunInProgress, &out, nullptr);
  EXPECT_FALSE(out.empty());
}

// An "id" field that is present always gives a number: " 12abc" reads as 12 and "x" as 0, while no
// exact "id" leaves the kind unset. With "2" followed by "0" the result is 0, so a zero replaces
// an earlier choice.
TEST(ConvReadSubmitTest, ButtonsByPrefixAnyCaseAndTheLastExactId) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> fields;
    bool ok, cancel;
    std::optional<int> id;
  } cases[] = {
      {{}, false, false, std::nullopt},
      {{{"s_ok", "x"}, {"id", "1"}}, true, false, 1},
      {{{"S_OK.x", "3"}, {"s_ok.y", "4"}}, true, false, std::nullopt},
      {{{"s_cancel", "x"}, {"s_ok", "x"}}, true, true, std::nullopt},
      {{{"ID", "1"}, {"id ", "2"}}, false, false, std::nullopt},
      {{{"id", "2"}, {"id", "0"}}, false, false, 0},
      {{{"id", " 12abc"}}, false, false, 12},
      {{{"id", "x"}}, false, false, 0},
      {{{"s_okay", ""}, {"s_cancelled", ""}}, true, true, std::nullopt},
  };
  for (const Case& c : cases) {
    // names and values are parallel lists, so each pair must be pushed to both to keep the indexes
    // matching.
    FormInput form;
    for (const auto& [n, v] : c.fields) {
      form.names.push_back(n);
      form.values.push_back(v);
    }
    ConvSubmit s = conv_read_submit(form);
    EXPECT_EQ(s.ok, c.ok) << testing::PrintToString(c.fields);
    EXPECT_EQ(s.cancel, c.cancel) << testing::PrintToString(c.fields);
    EXPECT_EQ(s.id, c.id) << testing::PrintToString(c.fields);
  }
}

// What the index and convert pages say of a list of steps: each in order,
// and one clause per way of writing where its first step stands.
TEST(ConvStepTextsTest, PagesNameTheStepsInOrderAndGroupHowTheyWrite) {
  // The two rewriting steps stand apart with a creating one between them, so the note has to
  // gather A and C into one clause. B carries markup characters to show which texts are escaped:
  // the list is, the names and the note are not.
  const ConversionStep steps[] = {
      {ConversionKind::MenuSettings, "A", "a", StepWrites::Rewrites, false, nullptr},
      {ConversionKind::Users, "B<", "b&", StepWrites::CreatesMissing, true, nullptr},
      {ConversionKind::WeekHolidays, "C", "c", StepWrites::Rewrites, false, nullptr},
  };
  EXPECT_EQ(conv_step_list(steps), "<LI>A（a）</LI>\n<LI>B&#60;（b&#38;）</LI>\n<LI>C（c）</LI>");
  EXPECT_EQ(conv_step_names(steps), "A、B<、C");
  EXPECT_EQ(conv_rerun_note(steps), "AとCは書き直され、B<は足りないものだけが作られます");
  // A single clause takes the closing verb form "書き直されます", not the joining form "書き直され、" seen
  // above.
  EXPECT_EQ(conv_rerun_note(std::span(steps, 1)), "Aは書き直されます");
  // The braces make an empty span; they do not select the default argument, so the run's own steps
  // stay out.
  EXPECT_EQ(conv_step_list({}), "");
  EXPECT_EQ(conv_rerun_note({}), "");
}

// The pages' texts of the run itself name every step of it, in run order.
TEST(ConvStepTextsTest, TheRunsTextsNameEachOfItsSteps) {
  const std::string list = conv_step_list();
  const std::string names = conv_step_names();
  const std::string note = conv_rerun_note();
  // Each search starts where the previous one matched, so a step out of run order is not found.
  // Once a search fails, the position is npos and the later ones fail too.
  std::size_t in_list = 0;
  std::size_t in_names = 0;
  for (const ConversionStep& step : kConversionSteps) {
    SCOPED_TRACE(step.name);
    // The name and contents are searched for unescaped, so a step holding a character that the
    // list escapes would not match here.
    in_list = list.find(std::string("<LI>") + step.name + "（" + step.contents + "）</LI>", in_list);
    EXPECT_NE(in_list, std::string::npos);
    in_names = names.find(step.name, in_names);
    EXPECT_NE(in_names, std::string::npos);
    // Searched from the start each time, because the note groups steps by how they write and need
    // not follow run order.
    EXPECT_NE(note.find(step.name), std::string::npos);
  }
}

class ConvStatusTextTest : public ConverterTest {
 protected:
  // The texts of the status file's content: the convert page's mark, the
  // result text and the last failed code (1 when none).
  struct Texts {
    std::string state, result;
    int last_failed = 1;
  };
  Texts texts(const std::string& content) {
    // Empty content writes nothing and leaves an earlier case's file in place, so the case without
    // a file has to come first in a table.
    if (!content.empty()) put("cvv41status", content);
    ConversionStatusList list;
    int rc = list.load();
    EXPECT_TRUE(rc == 0 || rc == kMissing) << rc;
    Texts t;
    t.state = conv_convert_state(list);
    // Codes other than kMissing come back as "no[code]", so the expected line shows which code was
    // asked for.
    t.result = conv_result_text(
        list, [](int code) { return code == kMissing ? std::string("見つかりません") : "no[" + std::to_string(code) + "]"; },
        t.last_failed);
    return t;
  }
};

// The mark and the result text judge differently: a record of an unknown number with status 1
// gives "済" but still "コンバートなし". A failed user step without a msg keeps the blank before it, hence
// two blanks in a row.
TEST_F(ConvStatusTextTest, OutcomesOfTheStatusFile) {
  const std::string unknown = std::to_string(converter_test::unknown_record_number());
  struct Case {
    std::string content;
    const char* state;
    const char* result;
    int last_failed;
  } cases[] = {
      {"", "未", "コンバートなし", 1},
      {record("1", {"status=1", "pid=0"}), "済", "コンバート済み", 1},
      {record("1", {"status=0", "pid=0"}), "未", "コンバートなし", 1},
      {record("3", {"status=-110", "pid=0", "msg=ユーザーID[12]"}), "未",
       "・見つかりません ユーザーID[12] (ユーザー情報)", kMissing},
      {record("3", {"status=-110", "pid=0"}), "未", "・見つかりません  (ユーザー情報)", kMissing},
      {record("1", {"status=-1073", "pid=0"}) + record("2", {"status=-10007", "pid=0"}), "未",
       "・no[-1073] (初期表示メニュー設定)<BR>・no[-10007] (週間休日設定)", kNotAllowed},
      // Records of other numbers are no conversion kind; a converted kind 1
      // beside a failed one still shows only the failure.
      {record("1", {"status=1", "pid=0"}) + record("2", {"status=-104", "pid=0"}) +
           record(unknown, {"status=-5", "pid=0"}),
       "済", "・no[-104] (週間休日設定)", kWriteFailed},
      {record(unknown, {"status=1", "pid=0"}), "済", "コンバートなし", 1},
      // The run's own failure names no conversion kind.
      {record("4", {"status=-100006", "pid=0"}), "未", "・no[-100006]", kConvDiskWriteFailed},
      {record("3", {"status=-110", "pid=0"}) + record("4", {"status=-100006", "pid=0"}), "未",
       "・見つかりません  (ユーザー情報)<BR>・no[-100006]", kConvDiskWriteFailed},
      // What the status file names reaches the page escaped.
      {record("3", {"status=-110", "pid=0", "msg=<b>&\"</b>"}), "未",
       "・見つかりません &#60;b&#62;&#38;&#34;&#60;/b&#62; (ユーザー情報)", kMissing},
  };
  for (const Case& c : cases) {
    Texts t = texts(c.content);
    EXPECT_EQ(t.state, c.state) << c.content;
    EXPECT_EQ(t.result, c.result) << c.content;
    EXPECT_EQ(t.last_failed, c.last_failed) << c.content;
  }
}

TEST_F(ConvStatusTextTest, LongMessagesAreCutOnCharactersAndTheTextStaysBounded) {
  std::string msg;
  for (int i = 0; i < 200; ++i) msg += "ユーザー";  // 1,600 bytes
  put("cvv41status", record("3", {"status=-110", "pid=0", "msg=" + msg}));
  ConversionStatusList list;
  ASSERT_EQ(list.load(), 0);
  int last = 0;
  // The code's text alone exceeds kResultMessageMax: of 1,500 a's 1,023 remain, so neither 表 nor
  // the record's msg reaches the line.
  std::string long_text(1500, 'a');
  std::string text = conv_result_text(list, [&](int) { return long_text + "表"; }, last);
  EXPECT_LE(text.size(), kResultTextMax);
  // 1,023 bytes of message: the a's, the two bytes of 表, a blank and whole
  // characters of the name; never half a character.
  std::string head = "・";
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
  ASSERT_EQ(text.rfind(head, 0), 0u);
  std::string tail = " (ユーザー情報)";
  // Keeps the unsigned subtraction below from wrapping round.
  ASSERT_GT(text.size(), tail.size());
  // The step's name survives whole because the cut applies to the message before the name is
  // added.
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  std::string message = text.substr(head.size(), text.size() - head.size() - tail.size());
  EXPECT_EQ(message, std::string(1023, 'a'));
}

}  // namespace
}  // namespace tlv
