/*
 * Keeps the files attached to a form part together with the part's record, and turns them into
 * HTML or plain value text. Writing either copies the files into the part's own directory or
 * records only the list; reading points the list back at that directory, and removal deletes it.
 * For display, cached_html first renders the caption into html_cache, then attachment_html appends
 * the control and the list to it. Changing the link settings empties that cache.
 */
#include "forms/attachment_part.h"

#include <cstring>

#include "forms/codes.h"
#include "page/attachment_html.h"
#include "page/startup.h"
#include "page/widgets.h"
#include "platform/platform.h"
#include "records/app_config.h"
#include "records/catalog.h"
#include "store/codes.h"
#include "store/data_file.h"
#include "store/file_util.h"
#include "store/install_paths.h"

namespace tlv {

namespace {

// Null gives an empty string, and longer text is shortened to n bytes without any report.
std::string cut(const char* text, std::size_t n) {
  std::string s = text ? text : "";
  if (s.size() > n) s.resize(n);
  return s;
}

}  // namespace

FormAttachmentPart::FormAttachmentPart() { FormAttachmentPart::clear(); }

// Resets the base, the type and the list. The write flags and the link settings keep their values,
// so a reused part still writes and links as before.
void FormAttachmentPart::clear() {
  FormPart::clear();
  type.set("10");
  attachments.clear();
}

// Takes the directory from the part file's own path, so an owner's part keeps its files under that
// owner: owner 5, suffix "ab" and id 3 give "user/5/tmp/attfmab3" below the data root. The output
// is emptied first and stays empty for id 0.
int FormAttachmentPart::attachment_dir(std::string& out) const {
  out.clear();
  if (id() == 0) return kNoOwner;
  return no_throw([&] {
    std::string part_file;
    if (int rc = path(part_file); rc != 0) return rc;
    // Either kind of slash ends the directory, and the slash is kept so that the folder name can
    // be appended directly.
    const std::size_t slash = part_file.find_last_of("/\\");
    const std::string dir = slash == std::string::npos ? std::string() : part_file.substr(0, slash + 1);
    out = app_data_path(dir + (hidden_list ? "attfmhide" : "attfm") + file_suffix() + std::to_string(id()));
    return 0;
  });
}

int FormAttachmentPart::write_fields(DataFile& file) {
  if (int rc = FormPart::write_fields(file); rc != 0) return rc;
  // copy_files takes precedence over write_list. With both off, the record is written without any
  // attachment entries.
  if (copy_files) {
    std::string dir;
    if (int rc = attachment_dir(dir); rc != 0) return rc;
    return attachments.write(file, dir, false);
  }
  if (write_list) return attachments.write(file, "", true);
  return 0;
}

int FormAttachmentPart::read_fields(DataFile& file) {
  if (int rc = FormPart::read_fields(file); rc != 0) return rc;
  // Set again after the base has read its fields, so the part is type 10 whatever the record held.
  type.set("10");
  set_load_details(true);
  std::string dir;
  if (int rc = attachment_dir(dir); rc != 0) return rc;
  const int rc = attachments.read(file, dir);
  // A record without an attachment list is a part with no files, not a failed read.
  return rc == kNoSubObject ? 0 : rc;
}

int FormAttachmentPart::remove(int record_id) {
  // A missing record does not stop the removal, so a folder left by an earlier, half-finished
  // removal can still be deleted. The folder name comes from id(), not from record_id, so the
  // object must carry the same id.
  if (int rc = FormPart::remove(record_id); rc != 0 && rc != kMissing) return rc;
  std::string dir;
  if (int rc = attachment_dir(dir); rc != 0) return rc;
  // The part's record is gone: a folder left is reached by nothing.
  if (!dir.empty()) (void)file_remove_tree(dir);
  return 0;
}

int FormAttachmentPart::check() {
  // A part that is not display-only passes even when it is required and has no files.
  if (display_only && hissuchk.compare("1") == 0 && attachments.count() == 0) return kRequiredEmpty;
  return 0;
}

int FormAttachmentPart::store_files(const std::string& destination) {
  // With no source directory, this returns before the removal below, and an existing destination
  // stays as it was.
  if (*attachments.dir() == '\0' || destination.empty()) return 0;
  (void)file_remove_tree(destination);  // what stays fails the copy below
  // Here the old tree is already gone, so a list without files leaves no destination behind.
  if (attachments.count() == 0) return 0;
  if (file_copy_tree(attachments.dir(), destination) == 0) return 0;
  // A destination whose parents are missing is made and tried once more.
  if (platform::is_dir(destination)) return kCopyFailed;
  // The directory is tested again after a failed make, so one that exists by then still counts.
  if (file_make_dirs(destination + "/") != 0 && !platform::is_dir(destination)) return kNoDirs;
  return file_copy_tree(attachments.dir(), destination) == 0 ? 0 : kCopyFailed;
}

// The limits are 31, 63 and 255 bytes. The cache has to go because its links were built from the
// old values.
void FormAttachmentPart::set_attach_links(const char* program, const char* command, const char* query, int control) {
  att_program = cut(program, 31);
  att_command = cut(command, 63);
  att_query = cut(query, 255);
  att_control = control;
  html_cache.reset();
}

// Gives only the caption and the mark, or nothing when full is false; the files come from
// attachment_html.
int FormAttachmentPart::render(FieldValue* out, bool full) {
  return render_into(out, [&] { return full ? caption_html() + required_mark_html() : std::string(); });
}

const char* FormAttachmentPart::cached_html() {
  // An empty result is not remembered as built: a part that renders to nothing is rendered again
  // on each call.
  if (html_cache.is_empty()) {
    render(&html_cache, true);
    attachment_html();
  }
  return html_cache.c_str();
}

int FormAttachmentPart::attachment_html() {
  // With no control, no files and a hidden name there is nothing to show, so even the "no
  // attachment" text is left out.
  if (att_control != 1 && att_control != 2 && attachments.count() == 0 && namehide.compare("1") == 0) {
    html_cache.reset();
    return 0;
  }
  return no_throw([&] {
    const std::string control = "s_attpt" + (id() != 0 ? std::to_string(id()) : std::string());
    // Links need both a program and a command; with either missing, the files are listed without
    // them.
    const bool links = !att_program.empty() && !att_command.empty();
    std::string query;
    if (links) {
      // The links append the query to their own, so it starts with "&" and
      // the session value is a parameter of its own.
      query = att_query + "&id=" + std::to_string(id());
      if (query[0] != '&') query.insert(0, "&");
      if (int rc = attach_add_session_param(query, true); rc != 0) return rc;
    }
    std::string list_html;
    AttachmentListStyle style;
    style.inline_list = true;
    style.all_files = true;
    style.small = true;
    if (attachments.count() == 0) {
      list_html = form_catalog_text("comnoattach");
    } else if (int rc = html_attachment_list(attachments, links ? att_command : "", links ? att_program : "", query,
                                             list_html, "", attachments.dir(), style);
               rc != 0) {
      return rc;
    }
    // The new HTML starts from the caption already in the cache. Errors above return before this
    // line, so they leave that caption untouched.
    std::string html = html_cache.c_str();
    if (att_control == 1) {
      std::string button;  // after the caption and the required mark
      html_format_button(button, control, "comxattachalt", "s_attach.gif", "", false, "");
      html += button;
    } else if (att_control == 2) {
      const std::string alt = form_escaped(form_catalog_text("comxattachalt"));
      const char* image_dir = app_image_dir();
      if (app_image_use()) {
        html += "<IMG name=\"" + control + "\" alt=\"" + alt + "\" src=\"/" + (image_dir ? image_dir : "") +
                "/common/s_attach.gif\" border=\"0\">";
      } else {
        html += "<INPUT type=\"button\" name=\"" + control + "\" value=\"" + alt + "\">";
      }
    }
    html += list_html;
    return html_cache.set(html.c_str());
  });
}

// No program or command is passed, so the text carries no links.
int FormAttachmentPart::make_value_text() {
  if (attachments.count() == 0) return value_cache.reset();
  return no_throw([&] {
    std::string text;
    AttachmentListStyle style;
    style.inline_list = true;
    style.all_files = true;
    style.separator = "\n,";
    if (int rc = html_attachment_list(attachments, "", "", "", text, "", attachments.dir(), style); rc != 0) return rc;
    return value_cache.set(text.c_str());
  });
}

}  // namespace tlv
