/*
 * Runs small templates through the two sub-window filters and compares the page output, with the
 * help files written below the test's base directory. The filters keep their state for the whole
 * process, so tests that render several templates reset them before each one. Some tests call the
 * form filter or the path function directly, where no render is needed.
 */
#include "page/help_filter.h"

#include <string>

#include "page/widgets_test_support.h"

namespace tlv {
namespace {

class HelpFilterTest : public page_test::PageTest {
 protected:
  void write(const std::string& rel, const std::string& text) {
    const std::string path = base_ + "/" + rel;
    store_test::fs::create_directories(store_test::fs::path(path).parent_path());
    // Binary mode keeps the line ends exactly as the test gives them.
    std::ofstream(path, std::ios::binary) << text;
  }
  // Renders a whole template through the filter; the page output with LF.
  int render(const std::string& text, TemplateLineFilter filter, std::string& out) {
    // The same file is overwritten by each call, so a test can render many templates in turn.
    write("page/sub.html", text);
    tpl_set_line_filter(std::move(filter));
    const int rc = tpl_render(base_ + "/page/sub.html", vars_, -1, -1);
    out.clear();
    for (char c : take_output()) {
      // Dropping the carriage returns lets the expected texts be written with plain line feeds.
      if (c != '\r') out += c;
    }
    return rc;
  }
  TemplateVars vars_;
};

TEST_F(HelpFilterTest, FormOnlyKeepsWhatLiesInsideTheFirstForm) {
  struct Case {
    const char* text;
    const char* out;
  } cases[] = {
      {"<HTML>\n<FORM method=\"post\">\nlink 1\nlink 2\n</FORM>\nafter\n<form>\nagain\n</form>\n", "link 1\nlink 2\n"},
      {"<html>\n<form>\na\n</form>\n", "a\n"},
      {"<HTML>\nno form here\n</HTML>\n", ""},
      // Both on one line: dropped, and what follows passes up to the next end.
      {"<FORM></FORM>\nkept\n</FORM>\ngone\n", "kept\n"},
  };
  for (const Case& c : cases) {
    // Without this, the state left by the case before would decide which lines pass.
    chrome_reset_sub_window_filters();
    std::string out;
    EXPECT_EQ(render(c.text, chrome_filter_form_only, out), 0);
    EXPECT_EQ(out, c.out) << c.text;
  }
}

TEST_F(HelpFilterTest, FormOnlyWaitsForAWholeTemplate) {
  std::string line = "<FORM>";
  // A first line of 3 marks a partial render; the later call with -1 stands for a whole template.
  // The form line seen here must not open the block for that call.
  EXPECT_EQ(chrome_filter_form_only(3, 9, 3, vars_, line), 0);
  EXPECT_EQ(line, "");
  line = "inside?";
  chrome_filter_form_only(-1, -1, 4, vars_, line);
  EXPECT_EQ(line, "");  // the form line of a partial render did not count
}

constexpr char kHelpTemplate[] = "<HTML>\n<HEAD></HEAD>\n<BODY bgcolor=\"#ffffff\">\nbody line\n</BODY>\n</HTML>\n";
constexpr char kBoxHead[] = "<TABLE border=\"0\" cellspacing=\"0\" width=\"180\" cellpadding=\"3\">\n<TR>\n<TD>\n";
constexpr char kBoxTail[] = "</TD>\n</TR>\n</TABLE>\n";

TEST_F(HelpFilterTest, HelpBoxHoldsTheCommandsHelpFile) {
  // The BODY line in the help text must pass as it is, which holds only while the filter knows
  // that it is rendering help.
  write("help/convv42convert", "Help for $who$\n<BODY>\n");
  write("help.en/convv42convert", "English help\n");
  vars_.add("who", "a<b", false);
  struct Case {
    const char* language;
    const char* box;
  } cases[] = {
      {"", "Help for a&#60;b\n<BODY>\n"},  // its own BODY lines are not special
      {"en", "English help\n"},
  };
  for (const Case& c : cases) {
    chrome_reset_sub_window_filters();
    ASSERT_EQ(cfg_->command.set("convv42convert"), 0);
    ASSERT_EQ(cfg_->language.set(c.language), 0);
    std::string out;
    EXPECT_EQ(render(kHelpTemplate, chrome_filter_help_body, out), 0);
    EXPECT_EQ(out, std::string("body line\n") + kBoxHead + c.box + kBoxTail) << c.language;
  }
}

TEST_F(HelpFilterTest, NoHelpFileGivesTheEmptyBox) {
  put("app", "object 1\r\ncid=1\r\nend\r\n");
  write("help/app", "must not be read\n");
  // "nohelp" is a well-formed command without a file; the others fail the word check. Both ways
  // must end in the same box with a line break in it.
  for (const char* command : {"nohelp", "../data/app", "..", "", "a/b", "x.y", "help\\app"}) {
    chrome_reset_sub_window_filters();
    ASSERT_EQ(cfg_->command.set(command), 0);
    std::string out;
    EXPECT_EQ(render(kHelpTemplate, chrome_filter_help_body, out), 0) << command;
    EXPECT_EQ(out, std::string("body line\n") + kBoxHead + "<BR>" + kBoxTail) << command;
  }
  // This command has a help file, so the empty path can come only from the refused language.
  ASSERT_EQ(cfg_->command.set("app"), 0);
  ASSERT_EQ(cfg_->language.set("../help"), 0);  // a language that leaves the folder
  EXPECT_EQ(chrome_help_file_path(), "");
}

TEST_F(HelpFilterTest, HelpPathsBesideTheDataDirectory) {
  ASSERT_EQ(cfg_->command.set("convv42convert"), 0);
  EXPECT_EQ(chrome_help_file_path(), base_ + "/help/convv42convert");
  ASSERT_EQ(cfg_->language.set("en"), 0);
  EXPECT_EQ(chrome_help_file_path(), base_ + "/help.en/convv42convert");
}

TEST_F(HelpFilterTest, TemplateWithoutBodyWritesNothing) {
  ASSERT_EQ(cfg_->command.set("x"), 0);
  std::string out;
  // With no body line the filter stays in its first state, so it empties all lines and does not
  // reach the help box.
  EXPECT_EQ(render("<HTML>\nplain\n</HTML>\n", chrome_filter_help_body, out), 0);
  EXPECT_EQ(out, "");
}

TEST_F(HelpFilterTest, FailingHelpRenderEndsTheTemplate) {
  ASSERT_EQ(cfg_->command.set("broken"), 0);
  write("help/broken", "<INPUT type=\"text\" name=\"missing\">\n");
  // The variable exists but has no value, and the INPUT line that names it makes the nested render
  // fail. That failure must become the result of the outer render.
  vars_.add("missing", std::nullopt, false);
  std::string out;
  EXPECT_EQ(render(kHelpTemplate, chrome_filter_help_body, out), kTemplateRenderFailed);
  EXPECT_EQ(out.find("</HTML>"), std::string::npos);
}

}  // namespace
}  // namespace tlv
