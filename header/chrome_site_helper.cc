// A test site for the page chrome: a module program of its own that installs
// the header's hooks and serves a page with the chrome on, over a throw-away
// installation holding the chrome's fixture.
//   chrome_site_helper setup <dir>          writes the installation
//   chrome_site_helper login <dir> <user>   saves a session, prints its cookie value
//   (no arguments)                          one CGI request:
//     as tlvn.exe:      page=hdtest the test page; cmd=hdcmdtest its submit
//                       (the whereabouts selector, the header search)
//     as tlvsearch.exe: cmd=searchalldisp answers the header search with
//                       the keywords the submit handed over
// Every module program installs the hooks at start-up as main does here.
#include <optional>
#include <string>
#include <vector>

#include "cgi/form_input.h"
#include "cgi/response.h"
#include "cgi/template.h"
#include "header/chrome_fixture_test_support.h"
#include "header/chrome_hooks.h"
#include "page/header_search.h"
#include "page/page.h"
#include "page/page_support.h"
#include "page/startup.h"
#include "platform/platform.h"
#include "records/catalog.h"
#include "records/session.h"
#include "store/file_util.h"
#include "store/install_paths.h"
#include "store/sjis.h"

namespace {

using namespace tlv;

constexpr const char kTestCommand[] = "hdcmdtest";
constexpr const char kSearchAnswerCommand[] = "searchalldisp";
constexpr const char kSearchFormKey[] = "scarchall";
constexpr int kUser = 3;

// --- The installation -------------------------------------------------------------

const std::vector<std::string> kTestTemplate = {
    "<HTML><HEAD><TITLE>Chrome test</TITLE>",
    "</HEAD>",
    "<BODY>",
    "<FORM name=\"_form\" method=\"post\">",
    "<INPUT type=\"hidden\" name=\"cmd\"><INPUT type=\"hidden\" name=\"lc\"><INPUT type=\"hidden\" name=\"lcs\">",
    "<CENTER>",
    "<BR>",
    "<P id=\"body\">Test page of the chrome</P>",
    "</CENTER>",
    "</FORM>",
    "</BODY></HTML>",
};

const std::vector<std::string> kSearchTemplate = {
    "<HTML><HEAD><TITLE>Search</TITLE>",
    "</HEAD>",
    "<BODY>",
    "<FORM name=\"_form\" method=\"post\">",
    "<INPUT type=\"hidden\" name=\"cmd\">",
    "<CENTER>",
    "<BR>",
    "<P id=\"answer\">Searched for: <B id=\"keywords\">$srch_key$</B></P>",
    "</CENTER>",
    "</FORM>",
    "</BODY></HTML>",
};

const std::vector<std::string> kMessageTemplate = {
    "<HTML><HEAD><TITLE>Message</TITLE>",
    "</HEAD>",
    "<BODY>",
    "<FORM name=\"_form\" method=\"post\">",
    "<BR>",
    "<CENTER>",
    "<BR>",
    "<P id=\"message\">$msg$</P>",
    "<!--funclist-->",
    "</CENTER>",
    "</FORM>",
    "</BODY></HTML>",
};

int put(const std::string& path, const std::string& bytes) {
  (void)file_make_dirs(path);  // whether it did is told by the write
  return platform::write_file(path, bytes) == platform::Err::None ? 0 : 1;
}

int put_lines(const std::string& path, const std::vector<std::string>& lines, const char* end) {
  std::string text;
  for (const std::string& l : lines) text += l + end;
  return put(path, text);
}

int setup(const std::string& dir) {
  app_set_directories(dir);
  int failed = 0;
  // Data files end their lines with CR LF.
  auto data_file = [&](const std::string& rel, const std::vector<std::string>& lines) {
    failed += put_lines(dir + "/data/" + rel, lines, "\r\n");
  };
  for (const auto& [rel, lines] : header_fixture::busy_user_files(kUser)) data_file(rel, lines);
  const std::string id = std::to_string(kUser);
  data_file("user/" + id + "/info", {"object " + id, "Name=User" + id, "level=0", "end"});
  // Text buttons: the image directory is not served.
  data_file("user/" + id + "/setting", {"object 1", "imageuse=0", "end"});
  data_file("user/" + id + "/mail/setting", {"object 1", "mailuse=1", "end"});
  data_file("office", {"object 1", std::string("Name=") + header_fixture::kOfficeName,
                       std::string("mail=") + header_fixture::kOfficeMail, "end"});
  std::vector<std::string> index = {"object 1"};
  for (const header_fixture::ModuleRow& m : header_fixture::kModules) {
    const std::string module = std::to_string(m.id);
    index.push_back("_item=" + module);
    data_file("module/" + module, {"object " + module, "Name=" + header_fixture::module_name(m),
                                   "toppage=" + header_fixture::module_toppage(m), "end"});
  }
  // The system's module index closes with the last id it gave.
  index.push_back("_lastid=13");
  index.push_back("end");
  data_file("module/index", index);
  failed += put(dir + "/local.jp/com", header_fixture::kCatalog);
  failed += put_lines(dir + "/page/hdxtest.html", kTestTemplate, "\n");
  failed += put_lines(dir + "/page/hdxsearch.html", kSearchTemplate, "\n");
  for (const char* name : {"xcommsgnomenu.html", "xcommsg.html", "xcomconfirm.html"}) {
    failed += put_lines(dir + "/page/" + name, kMessageTemplate, "\n");
  }
  return failed == 0 ? 0 : 1;
}

int login(const std::string& dir, const std::string& user) {
  app_set_directories(dir);
  SessionRecord session;
  int rc = session.create();
  if (rc == 0) rc = session.user_id().set(user.c_str());
  if (rc == 0) rc = session.save();
  platform::stdout_write(rc == 0 ? std::string(session.session_key().c_str()) + "\n"
                                 : "failed " + std::to_string(rc) + "\n");
  return rc == 0 ? 0 : 1;
}

// --- The pages --------------------------------------------------------------------

int write_template(const std::string& name, TemplateVars& vars) {
  http_print_content_type();
  return tpl_render(app_page_path(name), vars, kWholeTemplate, kWholeTemplate) == 0 ? 0 : kTemplateRenderFailed;
}

class ChromeTestPage : public Page {
 public:
  ChromeTestPage() {
    page_name = kTestCommand;
    template_file = "hdxtest.html";
  }
  int write_page(FormInput&, TemplateVars& vars) override { return write_template(template_file, vars); }
  // The page comes back to its display, not to its submit.
  int current_page_link(FormInput&, std::string& out) override {
    out = program + "?page=hdtest";
    return 0;
  }
  int process(FormInput& form, std::string& extra_query) override {
    // The chrome's commands change the user's records: only a posted form
    // (the standard commands take it from this site's pages only).
    if (!http_request_is_post()) return 1;
    return Page::process(form, extra_query);
  }
};

// The search program's answer: the keywords the header search handed over.
class SearchAnswerPage : public Page {
 public:
  SearchAnswerPage() {
    program = "tlvsearch";
    page_name = kSearchAnswerCommand;
    template_file = "hdxsearch.html";
  }
  int write_page(FormInput&, TemplateVars& vars) override {
    UserRecord* user = nullptr;
    if (int rc = current_user(&user); rc != 0) return rc;
    Owned<TempFormStore> store;
    if (int rc = page_new_form_store(store); rc != 0) return rc;
    const int rc = page_load_pending_form(*store, vars, {}, kSearchFormKey);
    if (rc != 0 && rc != kMissing) return rc;
    page_remove_pending_form(*store, kSearchFormKey);
    if (tpl_find_variable("srch_key", vars) < 0) vars.add("srch_key", "", false);
    return write_template(template_file, vars);
  }
};

// After a submit: on to its return address, unless the page wrote the
// response itself; never an empty response.
int submit_test_page(FormInput& form) {
  std::string extra_query;
  int rc;
  {
    ChromeTestPage page;
    rc = page.process(form, extra_query);
  }
  if (http_headers_sent() || (rc != 0 && rc != 1)) return rc;
  rc = http_redirect_to_field(form, rc == 0 ? "lc" : "lcs", extra_query);
  if (http_headers_sent()) return rc;
  ChromeTestPage page;
  return page.display(form);
}

int dispatch(const std::string& program, const std::string& command, FormInput& form) {
  if (program == "tlvsearch.exe") {
    SearchAnswerPage page;
    if (command != kSearchAnswerCommand) page.message_code = kNoSearchModule;
    return page.display(form);
  }
  if (command == kTestCommand) return submit_test_page(form);
  ChromeTestPage page;
  return page.display(form);
}

int serve(int argc, char** argv) {
  header_install_chrome_hooks();
  FormInput form;
  std::string user_id, command;
  int rc = app_bootstrap_request(argc, argv, user_id, command, form);
  if (rc == 0) rc = msg_load_catalog("com");
  if (rc == 0) {
    const std::optional<std::string> script = platform::get_env("SCRIPT_FILENAME");
    rc = dispatch(script ? path_base_name(*script) : std::string(), command, form);
  }
  if (rc < 0 && !http_headers_sent()) {
    ChromeTestPage page;
    page.message_code = rc;
    page.display(form);
  }
  app_shutdown_request(form);
  return rc < 0 ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "setup" && argc == 3) return setup(argv[2]);
  if (mode == "login" && argc == 4) return login(argv[2], argv[3]);
  if (argc > 1) return 2;
  platform::stdout_collect();
  const int rc = serve(argc, argv);
  platform::stdout_flush();
  return rc;
}
