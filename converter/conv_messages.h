// The converter's own messages and the texts its pages build from the
// status file: the convert page's state mark and the result page's lines.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>

#include "converter/codes.h"
#include "converter/conversion_run.h"

namespace tlv {

struct FormInput;
class ConversionStatusList;

// The result text and each line's message stop at these lengths.
inline constexpr std::size_t kResultTextMax = 2047;
inline constexpr std::size_t kResultMessageMax = 1023;

// Writes the text of one of the converter's codes into out and sets warning
// for kConvNothingChosen and kConvRunInProgress (kConvCrossSiteRefused is an
// error); any other code leaves out empty and warning false. Nothing without
// an output.
void conv_error_message(int code, std::string* out, bool* warning);

// "済" when a record of the list has the status 1, else "未".
std::string conv_convert_state(const ConversionStatusList& list);

// The result page's text as markup: one line per failed conversion (its
// message, for a step that shows_msg also the record's msg, and the step's
// name) and one for a failure of the run itself (its message alone), every
// stored or catalog text escaped, lines joined by "<BR>"; else
// "コンバート済み" or "コンバートなし". message_of gives a code's message text.
// last_failed receives the status of the last failed step (untouched when
// none failed).
std::string conv_result_text(const ConversionStatusList& list,
                             const std::function<std::string(int)>& message_of,
                             int& last_failed);

// The converter pages' texts of the run's steps (tests give others): the
// index page's list as markup ("<LI>name（contents）</LI>" lines), the
// names in run order joined by "、", and what a second run does, such as
// "AとBは書き直され、Cは足りないものだけが作られます".
std::string conv_step_list(std::span<const ConversionStep> steps = kConversionSteps);
std::string conv_step_names(std::span<const ConversionStep> steps = kConversionSteps);
std::string conv_rerun_note(std::span<const ConversionStep> steps = kConversionSteps);

// The buttons and the chosen kind of a submitted converter form: buttons by
// name prefix without regard to case (an image button's coordinates count),
// the last field named exactly "id" for the kind.
struct ConvSubmit {
  bool ok = false;
  bool cancel = false;
  std::optional<int> id;
};
ConvSubmit conv_read_submit(const FormInput& form);

}  // namespace tlv
