// Every part type's three renderings (the designer's sample, a form being
// filled in, read-only display) read by Python's html.parser: the elements
// balance and the texts and values it reads back are the stored ones.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "forms/choice_parts.h"
#include "forms/date_part.h"
#include "forms/forms_test_support.h"
#include "forms/html_peer_test_support.h"
#include "forms/label_part.h"
#include "forms/text_parts.h"

namespace tlv {
namespace {

// Markup characters and Shift_JIS whose second bytes are "\\" and "|".
const std::string kTricky = "a<b&c\"d'e> 表|ソ\\ポ";

using forms_test::Parsed;
using forms_test::read_with_python;

enum class Mode { Sample, Live, Display };
const char* mode_name(Mode m) { return m == Mode::Sample ? "sample" : m == Mode::Live ? "live" : "display"; }

// One rendering waiting for the parser, with the check to run on what was read from it.
struct Case {
  std::string what;
  std::string html;
  std::function<void(const Parsed&)> check;
};

// Gathers renderings through add and hands them to Python together in run, so one reading serves
// all of them. No check takes place before run, and results are matched to cases by position.
class HtmlPeerTest : public forms_test::FormsTest {
 protected:
  // Renders the part fully in the mode; the check runs on what Python read.
  void add(const std::string& what, FormPart& part, Mode mode, std::function<void(const Parsed&)> check) {
    // Sample is the mode with both flags off. The two are set anew each time because the same part
    // object passes through all modes.
    part.live = mode == Mode::Live;
    part.display_only = mode == Mode::Display;
    // Without this the part could hand back the HTML it built for the mode before.
    part.html_cache.reset();
    FieldValue out;
    ASSERT_EQ(part.render(&out, true), 0);
    cases_.push_back({what + " " + mode_name(mode), out.c_str(), std::move(check)});
  }
  void run() {
    std::vector<std::string> fragments;
    for (const Case& c : cases_) fragments.push_back(c.html);
    const std::vector<Parsed> parsed = read_with_python(fragments);
    // The loop below indexes both lists alike, so their sizes must agree. When Python reports
    // something unexpected, it arrives as an additional entry, and the last entry's problem is
    // shown as the reason.
    ASSERT_EQ(parsed.size(), cases_.size()) << (parsed.empty() ? "" : parsed.back().problem);
    for (std::size_t i = 0; i < cases_.size(); ++i) {
      SCOPED_TRACE(cases_[i].what + ": " + cases_[i].html);
      EXPECT_EQ(parsed[i].problem, "ok");
      cases_[i].check(parsed[i]);
    }
  }
  // Gives the part a visible caption full of markup characters, so each type has to escape its
  // name as well as its value.
  static void caption(FormPart& part) {
    part.set_field("Name", kTricky.c_str());
    part.set_field("namehide", "0");
    part.set_field("hissuchk", "1");
  }

  std::vector<Case> cases_;
};

TEST_F(HtmlPeerTest, EveryTypeAndRenderingReadsBackItsValues) {
  app_load_config();
  const Mode modes[] = {Mode::Sample, Mode::Live, Mode::Display};

  for (int type : {1, 2}) {
    FormLabelPart label(type);
    label.set_field("Name", kTricky.c_str());
    label.set_field("fcolor", "\"><i>");
    label.set_field("bold", "1");
    label.set_field("underline", "1");
    label.set_field("arrange", "center");
    for (Mode m : modes) {
      add("label " + std::to_string(type), label, m, [](const Parsed& p) {
        EXPECT_TRUE(p.has_text(kTricky));
        EXPECT_TRUE(p.has_value("font", "color", "\"><i>"));
      });
    }
  }

  FormTextPart text;
  text.set_id(3);
  caption(text);
  text.set_field("preval", kTricky.c_str());
  text.set_field("maxlen", "20");
  for (Mode m : modes) {
    // The mode is captured by value because the check runs in run, long after this loop has ended.
    // The field name "fp3" comes from the id set above and is expected only in the live form.
    add("text", text, m, [m](const Parsed& p) {
      EXPECT_TRUE(p.has_text(kTricky));
      EXPECT_TRUE(p.has_value("input", "value", kTricky));
      if (m == Mode::Live) {
        EXPECT_TRUE(p.has_value("input", "name", "fp3"));
      }
    });
  }

  FormTextAreaPart area;
  area.set_id(4);
  caption(area);
  // A value of two lines must come back as one text with its newline intact.
  area.set_field("preval", (kTricky + "\n" + kTricky).c_str());
  for (Mode m : modes) {
    add("text area", area, m, [](const Parsed& p) {
      EXPECT_TRUE(p.has_text(kTricky));
      EXPECT_TRUE(p.has_text(kTricky + "\n" + kTricky));
    });
  }

  FormNumberPart number;
  number.set_id(5);
  caption(number);
  number.set_field("unit", kTricky.c_str());
  // The preset value is not a number on purpose: it has to be shown escaped, whatever it holds.
  number.set_field("preval", kTricky.c_str());
  for (Mode m : modes) {
    add("number", number, m, [](const Parsed& p) {
      EXPECT_TRUE(p.has_text(kTricky));  // caption and unit
      EXPECT_TRUE(p.has_value("input", "value", kTricky));
    });
    // Set after the first add, so the sample is rendered with the default unit position and the
    // other two modes with the unit on the right.
    number.set_field("unitarrange", "right");
  }

  FormDatePart date;
  date.set_id(6);
  caption(date);
  // Month, day, year: 03, 15, 2024.
  ASSERT_EQ(date.set_value("03152024"), 0);
  for (Mode m : modes) {
    add("date", date, m, [m](const Parsed& p) {
      EXPECT_TRUE(p.has_text(kTricky));
      EXPECT_TRUE(p.has_value("input", "value", "2024"));
      // Read-only display writes month and day as inputs with their leading zero. The other modes
      // offer them as options, whose values have none: "3", not "03".
      if (m == Mode::Display) {
        EXPECT_TRUE(p.has_value("input", "value", "03"));
        EXPECT_TRUE(p.has_value("input", "value", "15"));
      } else {
        // values() leaves out attributes without a value, so a bare "selected" counts as zero
        // here, while selected="..." would be found.
        EXPECT_EQ(p.values("option", "selected").size(), 0u);  // a flag without value
        EXPECT_TRUE(p.has_value("option", "value", "3"));
      }
    });
  }

  FormCheckboxPart box;
  box.set_id(7);
  caption(box);
  box.set_field("selval", kTricky.c_str());
  box.set_field("preval", kTricky.c_str());
  for (Mode m : modes) {
    add("check box", box, m, [m](const Parsed& p) {
      EXPECT_TRUE(p.has_text(kTricky));
      // Display mode is held only to the text; no input value is expected of it.
      if (m != Mode::Display) {
        EXPECT_TRUE(p.has_value("input", "value", kTricky));
      }
    });
  }

  FormRadioPart radio;
  radio.set_id(8);
  caption(radio);
  radio.set_field("selval", kTricky.c_str());
  // Setting selval again adds a second choice and does not replace the first. The check below
  // expects both, in this order.
  radio.set_field("selval", "B");
  radio.set_field("preval", kTricky.c_str());
  for (Mode m : modes) {
    add("radio", radio, m, [m](const Parsed& p) {
      EXPECT_TRUE(p.has_text(kTricky));
      EXPECT_TRUE(p.has_text("B"));
      if (m != Mode::Display) {
        EXPECT_EQ(p.values("input", "value"), (std::vector<std::string>{kTricky, "B"}));
      }
    });
  }

  FormSelectPart select;
  select.set_id(9);
  caption(select);
  select.set_field("selval", kTricky.c_str());
  select.set_field("selval", "B");
  select.set_field("preval", kTricky.c_str());
  for (Mode m : modes) {
    add("select", select, m, [m](const Parsed& p) {
      // The text of an option may include the newline written after it, so both forms are accepted
      // here, and "B\n" is expected below.
      EXPECT_TRUE(p.has_text(kTricky) || p.has_text(kTricky + "\n"));
      if (m != Mode::Display) {
        EXPECT_EQ(p.values("option", "value"), (std::vector<std::string>{kTricky, "B"}));
        EXPECT_TRUE(p.has_text("B\n"));
      }
    });
  }
  // Only now does Python read the renderings and do the checks run.
  run();
}

}  // namespace
}  // namespace tlv
