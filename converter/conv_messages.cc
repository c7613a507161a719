/*
 * Turns the converter's codes, status records and steps into the texts its pages show, and reads
 * from a posted form which button was pressed. Nothing is kept between calls: each result follows
 * from the arguments and a constant table. The result text and the step list are built as HTML
 * with their messages and step texts escaped, while the step names and the rerun note come back
 * without markup.
 */
#include "converter/conv_messages.h"

#include "cgi/escape.h"
#include "cgi/form_input.h"
#include "converter/conversion_run.h"
#include "converter/conversion_status.h"
#include "store/ascii_case.h"
#include "store/field_value.h"
#include "store/sjis.h"

namespace tlv {

namespace {

struct ConvMessage {
  int code;
  const char* text;
  bool warning;
};

// Searched from the top and the first match wins, so each code should stand here once; the order
// is otherwise free.
constexpr ConvMessage kMessages[] = {
    {kConvWrongInstallation,
     "Tolvane'sのインストール先、またはデータコンバートツールのインストール先が間違っている可能性があります。",
     false},
    {kConvLocalFileFailed, "ローカルファイルのオープンに失敗しました。", false},
    {kConvNothingChosen, "データコンバートを行う機能を選択してください。", true},
    {kConvRunInProgress,
     "ただいまTolvane'sV41へのデータコンバートを行っています。しばらく待ってから再度実行してください。",
     true},
    {kConvCrossSiteRefused, "他のサイトのページから送られた要求のため、データコンバートを行いませんでした。", false},
    {kConvDiskWriteFailed,
     "コンバートしたデータをディスクに書き込めませんでした。ディスクの空きと状態を確かめてから、もう一度データコンバートを実行してください。",
     false},
    {kConvSourceUnknown,
     "送信元のページを確かめられない要求のため、データコンバートを行いませんでした。"
     "ブラウザーがOriginまたはRefererを送る設定で、もう一度実行してください。",
     false},
};

// What a result line names after its message: the conversion of the
// record; nothing for the run's own record, whose message says it all.
// None for a record of no meaning to the page.
std::optional<std::string> line_name(int record) {
  // An empty string and no value mean different things to conv_result_text: the first keeps the
  // line without a suffix, the second skips the record.
  if (record == kRunOwnRecord) return std::string();
  const ConversionStep* step = conversion_step_of(record);
  if (!step) return std::nullopt;
  return " (" + std::string(step->name) + ")";
}

// What the convert page says a second run does to a step's files, as the
// stem that "ます" or a comma follows.
const char* rerun_stem(StepWrites writes) {
  switch (writes) {
    case StepWrites::Rewrites: return "書き直され";
    case StepWrites::CreatesMissing: return "足りないものだけが作られ";
  }
  return "";
}

}  // namespace

// A null out ends the call with warning left as it was. For a code not in the table, out is empty
// and warning false, so an empty text tells the caller to look elsewhere.
void conv_error_message(int code, std::string* out, bool* warning) {
  if (!out) return;
  out->clear();
  if (warning) *warning = false;
  for (const ConvMessage& m : kMessages) {
    if (m.code != code) continue;
    *out = m.text;
    if (warning) *warning = m.warning;
    return;
  }
}

std::string conv_convert_state(const ConversionStatusList& list) {
  for (int i = 0; i < list.count(); ++i) {
    const ConversionStatus* status = list.status_at(i);
    // One finished conversion is enough, even when other records failed.
    if (status && status->status().as_int() == kConversionDone) return "済";
  }
  return "未";
}

// Lists the negative codes, one line each. Only when no line was made does it say whether anything
// was converted, so a failure hides the successes beside it. last_failed gets the code of the last
// failure reached and is left untouched when there is none.
std::string conv_result_text(const ConversionStatusList& list,
                             const std::function<std::string(int)>& message_of,
                             int& last_failed) {
  bool converted = false;
  std::string text;
  for (int i = 0; i < list.count(); ++i) {
    const ConversionStatus* status = list.status_at(i);
    const std::optional<std::string> name = status ? line_name(status->id()) : std::nullopt;
    if (!name) continue;
    int code = status->status().as_int();
    if (code == kConversionDone) converted = true;
    if (code >= 0) continue;
    last_failed = code;
    std::string message = message_of(code);
    const ConversionStep* step = conversion_step_of(status->id());
    if (step && step->shows_msg) message += " " + std::string(status->msg().c_str());
    // Cut before escaping, and after the record's own message is added: the limit then covers both
    // parts, and an entity such as &#38; cannot be split.
    sjis_truncate(message, kResultMessageMax);
    std::string line = std::string(text.empty() ? "" : "<BR>") + "・" + html_escaped(message) + *name;
    // A line that no longer fits is left out whole, never cut into its markup.
    if (text.size() + line.size() > kResultTextMax) break;
    text += line;
  }
  if (!text.empty()) return text;
  return converted ? "コンバート済み" : "コンバートなし";
}

std::string conv_step_list(std::span<const ConversionStep> steps) {
  std::string out;
  for (const ConversionStep& step : steps) {
    if (!out.empty()) out += "\n";
    out += "<LI>" + html_escaped(step.name) + "（" + html_escaped(step.contents) + "）</LI>";
  }
  return out;
}

std::string conv_step_names(std::span<const ConversionStep> steps) {
  std::string out;
  for (const ConversionStep& step : steps) out += (out.empty() ? "" : "、") + std::string(step.name);
  return out;
}

// For steps A and C that rewrite and B that creates what is missing, in the order A, B, C, the
// note has two clauses: A and C together, then B. At C the inner loop finds A's way of writing
// again and skips it.
std::string conv_rerun_note(std::span<const ConversionStep> steps) {
  // One clause per way of writing, where its first step stands, naming
  // every step that writes so.
  std::string out;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const StepWrites writes = steps[i].writes;
    bool named_before = false;
    for (std::size_t j = 0; j < i; ++j) named_before = named_before || steps[j].writes == writes;
    if (named_before) continue;
    std::string names;
    for (const ConversionStep& step : steps) {
      if (step.writes == writes) names += (names.empty() ? "" : "と") + std::string(step.name);
    }
    out += (out.empty() ? "" : "、") + names + "は" + rerun_stem(writes);
  }
  // The clauses end in a stem, so the verb ending is added once at the close; an empty list stays
  // empty instead of giving a bare ending.
  return out.empty() ? out : out + "ます";
}

// Buttons are known by the start of their name, in any case, because an image button posts names
// such as s_ok.x and s_ok.y; their values are not read. The name id must match exactly, and if it
// comes more than once the last one counts.
ConvSubmit conv_read_submit(const FormInput& form) {
  ConvSubmit submit;
  for (int i = 0; i < form.count(); ++i) {
    const std::string& name = form.names[i];
    if (ascii_starts_with_nocase(name, "s_ok")) {
      submit.ok = true;
    } else if (ascii_starts_with_nocase(name, "s_cancel")) {
      submit.cancel = true;
    } else if (name == "id") {
      submit.id = int_reading(form.values[i].c_str());
    }
  }
  return submit;
}

}  // namespace tlv
