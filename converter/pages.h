// The converter's pages: index, convert (its OK starts the run), finish and
// result, on one base that writes their templates and the converter's own
// error page.
#pragma once

#include <string>

#include "converter/conversions.h"
#include "page/page.h"

namespace tlv {

inline constexpr char kConverterProgram[] = "tlvconvv42.exe";
inline constexpr char kErrorTemplate[] = "cv42xerror.html";

class ConverterPage : public Page {
 public:
  ConverterPage();
  ~ConverterPage() override;

  // Writes template_file with the table and the texts of the run's steps
  // ("kindlist", "kindnames", "rerunnote"): 0, or -10000 when it cannot be
  // rendered.
  int write_page(FormInput& form, TemplateVars& vars) override;
  // The converter's error page for every message; always 0.
  int write_message_page(FormInput& form, TemplateVars& vars, const std::string& text,
                         const std::string& template_name, bool warning) override;
  // The converter's own text of message_code, else the catalog's.
  int message_text(std::string& out, bool& warning) override;

  // Shows code on the error page; when the page cannot even be prepared,
  // a plain page still carries the message. The return fields are blanked
  // either way, so that nothing follows. Always 0.
  int display_message(FormInput& form, int code);

  // The error page offers the way back to the menu.
  bool menu_button = true;

 protected:
  // Shows message_code on the error page without the menu button; the
  // page's return fields are blanked by it, so the submit's result is 0.
  int show_message(FormInput& form, int code);
};

// "funcmenubtn": the error page's button back to the menu; kMissingArgument without a page.
int conv_print_menu_button(ConverterPage* page);

// The plain page for a message that no template could show.
void conv_print_plain_message(const std::string& text);

class ConvertIndexPage : public ConverterPage {
 public:
  ConvertIndexPage();
};

class ConvertPage : public ConverterPage, public Converter {
 public:
  ConvertPage();
  // OK with a chosen kind runs the conversions and continues at the finish
  // page; cancel goes back.
  int process(FormInput& form, std::string& extra_query) override;
  int write_page(FormInput& form, TemplateVars& vars) override;
};

class ConvertFinishPage : public ConverterPage {
 public:
  ConvertFinishPage();
  int process(FormInput& form, std::string& extra_query) override;
};

class ConvertResultPage : public ConverterPage {
 public:
  ConvertResultPage();
  int process(FormInput& form, std::string& extra_query) override;
  int write_page(FormInput& form, TemplateVars& vars) override;
};

}  // namespace tlv
