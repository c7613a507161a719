/*
 * Draws a list of attachments as HTML with download links, and moves attachments between a record
 * and the user's pending form. html_attachment_list walks the entries, has html_attachment_link
 * build the link of a drawn name, and falls back to a catalog text when nothing was drawn. Saving
 * and merging each load a TempAttachRecord of their own, so two requests meet in the stored form
 * and not in memory. A save under a user id and sub name comes first, merges under the same pair
 * read it back, and a delete ends the cycle.
 */
#include "page/attachment_html.h"

#include <array>
#include <cstdint>
#include <new>
#include <vector>

#include "cgi/escape.h"
#include "cgi/form_input.h"
#include "cgi/temp_store.h"
#include "page/widgets.h"
#include "store/ascii_case.h"
#include "store/attachment_list.h"
#include "store/data_file.h"
#include "store/file_util.h"
#include "store/record_bases.h"
#include "store/sjis.h"
#include "store/url_coding.h"

namespace tlv {

namespace {

// Both limits are checked before the parameter is joined on, so the finished query may be longer
// than 2,047 bytes: at most 8 + 127 + 1 + 2,047 = 2,183.
constexpr std::size_t kSessionValueMax = 127;
constexpr std::size_t kSessionQueryMax = 2047;

// Compares the extension alone and ignores ASCII case, so "photo.JPG" counts as an image. The
// contents of the file play no part.
bool is_image_name(std::string_view name) {
  static constexpr std::array<std::string_view, 5> kImages{".jpg", ".jpeg", ".jpe", ".png", ".gif"};
  const std::string ext = path_extension(name);
  for (std::string_view image : kImages) {
    if (ascii_equals_nocase(ext, image)) return true;
  }
  return false;
}

// "(<KB>KB)" of the stored file, tried without its last extension too;
// empty when there is no path or no size.
std::string size_text(const AttachmentList& list, const FileRef& entry, std::string_view directory,
                      bool small) {
  // The list's own directory wins; the caller's is a fallback for lists that name none.
  std::string_view dir = list.dir();
  if (dir.empty()) dir = directory;
  if (dir.empty()) return {};
  std::string path = std::string(dir) + "/" + entry.file_name.c_str();
  std::int64_t size = file_size(path);
  // A negative size means the file was not found under that name. For "attach00002.doc" the second
  // try looks for "attach00002".
  if (size < 0) size = file_size(path_strip_extension(path));
  if (size < 0) return {};
  // Rounded up, so 1 byte shows as 1KB and 1,025 bytes as 2KB, while an empty file shows as 0KB.
  const std::string kb = "(" + str_format_thousands(int_ceil_div(size, 1024)) + "KB)";
  return small ? "<FONT size=\"2\">" + kb + "</FONT>" : kb;
}

// An extra query keeps its pairs ("&", "=") and the escapes it already
// holds ("%"); every other byte that could end the attribute or the URL
// is escaped.
std::string encoded_query_part(std::string_view query) { return cgi_url_escape_except(query, "&=%+-_.~/:,*!()"); }

// A failed encoding becomes an empty value, so the link is still built with its parameter present
// but blank.
std::string url_encoded_or_empty(std::string_view text) { return cgi_url_encode(text).value_or(std::string()); }

}  // namespace

int html_attachment_list(const AttachmentList& list, std::string_view command, std::string_view program,
                         std::string_view extra_query, std::string& result, std::string_view pending_form,
                         std::string_view directory, const AttachmentListStyle& style) {
  return no_throw([&] {
    // The value is encoded here in full, "&" and "=" included, so it cannot add parameters of its
    // own. The link builder escapes this part again but keeps "%" and "+", so nothing is encoded
    // twice.
    const std::string pending = pending_form.empty() ? std::string() : "&tmpm=" + url_encoded_or_empty(pending_form);
    std::string html = style.inline_list ? "" : "<table>\n";
    int drawn = 0;
    for (int i = 0; i < list.count(); ++i) {
      const FileRef* entry = list.entry(i);
      if (entry == nullptr) continue;
      if (style.inline_list && i > 0) {
        html += "\n";
        html += style.separator.empty() ? std::string_view("&nbsp;&nbsp;") : style.separator;
      }
      // An entry without a display name goes by its stored name, and the image test below then
      // looks at that name as well.
      const std::string_view name =
          entry->display_name.is_empty() ? entry->file_name.c_str() : entry->display_name.c_str();
      if (!style.all_files && is_image_name(name)) continue;
      if (!style.inline_list) html += "<tr><td valign=\"top\">";
      // Names come from the users who attached the files: always escaped.
      const std::string shown = html_escaped(name);
      const std::string text = style.small ? "<font size=\"-1\">" + shown + "</font>" : shown;
      if (!program.empty()) {
        // The link carries the name itself, encoded; the escaped form is
        // only for the text shown.
        std::string link;
        // The number is the entry's place in the whole list, counted from 1. Images left out still
        // use up theirs: after one skipped image the first link carries fno=2.
        if (int rc = html_attachment_link(i + 1, program, command, name, pending, extra_query, link); rc != 0) {
          return rc;
        }
        html += "<a href=\"" + link + "\" target=\"attach\">" + text + "</a>";
      } else {
        html += text;
      }
      if (!style.inline_list) html += "</td><td width=\"10\"><br></td>";
      const std::string size = size_text(list, *entry, directory, style.small);
      html += style.inline_list ? " " + size : "<td>" + size + "</td></tr>\n";
      ++drawn;
    }
    if (!style.inline_list) html += "</table>\n";
    // Also reached when the list holds nothing but skipped images. The text replaces the markup
    // built so far, so no empty table is left behind.
    if (drawn == 0) {
      const std::string none = msg_text_or_empty("comnoattach");
      html = style.small ? "<FONT size=\"2\">" + none + "</FONT>" : none;
    }
    // Handed over at the very end, so a failed link leaves the caller's string as it was.
    result = std::move(html);
    return 0;
  });
}

int html_attachment_link(int number, std::string_view program, std::string_view command,
                         std::string_view name, std::string_view pending_part, std::string_view extra_query,
                         std::string& out) {
  if (program.empty()) return kMissingArgument;
  return no_throw([&] {
    std::string encoded;
    // A name whose encoded form reaches 1,281 bytes comes back empty. The link is then still made,
    // with both name places blank and fno left to identify the file.
    attach_encode_name(name, encoded, kAttachmentLinkNameSize);
    // No "&" is put before the pending part or the extra query, so each must bring its own, as in
    // "&tmpm=3" or "&id=4".
    out = std::string(program) + "/" + encoded + "?cmd=" + url_encoded_or_empty(command) + "&fno=" +
          std::to_string(number) + encoded_query_part(pending_part) + encoded_query_part(extra_query) +
          "&filename=" + encoded;
    return 0;
  });
}

int attach_encode_name(std::string_view name, std::string& out, std::size_t size) {
  std::string work(name);
  // Must come before the encoding: afterwards it would turn the "%" of each escape into "_" and
  // make "%2E" into "_2E".
  attach_sanitize_name(work);
  out = cgi_format_url_encoded(size, "%s", work.c_str());
  return 0;
}

void attach_sanitize_name(std::string& name) {
  for (char& c : name) {
    // Going byte by byte is sound for Shift_JIS because these four characters lie below 0x40,
    // where its trail bytes begin.
    if (c == ' ' || c == '#' || c == '%' || c == '?') c = '_';
  }
}

namespace {

// Null alone counts as not given; an empty string passes.
bool given(const char* text) { return text != nullptr; }

// The pending form of the sub name, loaded without handing its pairs out.
int load_pending(TempAttachRecord& store, const char* user_id, const char* sub) {
  std::vector<std::string> names;
  std::vector<std::string> values;
  return store.load_values(user_id, names, values, {}, 0, sub);
}

}  // namespace

int attach_merge_temp(AttachedRecord* record, const char* user_id, const char* sub, bool* merged,
                      AttachmentList* list) {
  if (record == nullptr || !given(user_id) || !given(sub)) return kMissingArgument;
  return no_throw([&] {
    TempAttachRecord store;
    const int loaded = load_pending(store, user_id, sub);
    // A missing form is an ordinary case, handled below like a data-only one. Any other failure
    // ends the call before the list is touched.
    if (loaded != 0 && loaded != kMissing) return loaded;
    AttachmentList& target = list != nullptr ? *list : record->attachments();
    if (loaded == kMissing || store.is_data_only()) {
      if (merged != nullptr) *merged = false;
    } else {
      // Cleared only once the form has loaded and is known to hold copies. If an add fails later,
      // the list keeps the entries added up to then.
      target.clear();
      const AttachmentList& held = store.attachments();
      for (int i = 0; i < held.count(); ++i) {
        const FileRef* e = held.entry(i);
        const int rc = list != nullptr
                           ? list->add(e->file_name.c_str(), e->display_name.c_str(), e->mime_type.c_str(), true)
                           : record->add_attachment(e->file_name.c_str(), e->display_name.c_str(),
                                                    e->mime_type.c_str(), false);
        if (rc != 0) return rc;
      }
      if (merged != nullptr) *merged = true;
    }
    // Runs in both cases, so a list whose entries were kept still gets the pending form's
    // directory, which may be empty.
    return target.set_dir(store.attachments().dir());
  });
}

int attach_save_temp(AttachedRecord* record, const char* user_id, const char* sub, const char* copy_sub,
                     bool data_only, AttachmentList* list) {
  if (record == nullptr || !given(user_id) || !given(sub)) return kMissingArgument;
  return no_throw([&] {
    TempAttachRecord store;
    const int loaded = load_pending(store, user_id, sub);
    if (loaded != 0 && loaded != kMissing) return loaded;
    if (loaded == kMissing || store.is_data_only()) {
      // Drops the references of a data-only form, so the entries added next do not pile up on old
      // ones.
      store.clear();
      const AttachmentList& source = list != nullptr ? *list : record->attachments();
      if (int rc = attach_copy_from_temp(source, store, nullptr, user_id, data_only, sub); rc != 0) return rc;
    }
    // Comes after the save, so the second sub name also gets what this call has just stored. With
    // a form that already held copies, this is the one step that runs.
    if (copy_sub != nullptr) store.copy_record(user_id, sub, copy_sub);
    return 0;
  });
}

int attach_copy_from_temp(const AttachmentList& source, TempAttachRecord& store, const FormInput* pairs,
                          const char* user_id, bool data_only, const char* sub) {
  for (int i = 0; i < source.count(); ++i) {
    const FileRef* e = source.entry(i);
    if (e == nullptr) continue;
    if (int rc = store.add_attachment(e->file_name.c_str(), e->display_name.c_str(), e->mime_type.c_str());
        rc != 0) {
      return rc;
    }
  }
  // With pairs given, even an empty list goes on to the save, because the form fields still have
  // to be kept.
  if (source.count() == 0 && pairs == nullptr) return 0;
  const FormInput none;
  const FormInput& fields = pairs != nullptr ? *pairs : none;
  const int rc = store.save_with_dir(fields, user_id, source.dir(), data_only, sub);
  // Only a failed file copy is worth another try; success and other failures go straight back to
  // the caller.
  if (rc != kCopyFailed) return rc;
  // A stored file may have lost its extension: try the names without it.
  for (int i = 0; i < store.attachments().count() && i < source.count(); ++i) {
    // Store and source are matched by index, so the store has to be empty when this function is
    // called, as attach_save_temp sees to. The display name keeps its extension; just the stored
    // name loses it.
    const std::string bare = path_strip_extension(source.entry(i)->file_name.c_str());
    if (int set = store.attachments().entry(i)->file_name.set(bare.c_str()); set != 0) return set;
  }
  return store.save_with_dir(fields, user_id, source.dir(), data_only, sub);
}

void attach_delete_temp(const char* user_id, const char* sub) {
  if (!given(user_id) || !given(sub)) return;
  no_throw([&] {
    TempAttachRecord store;
    store.purge(user_id, sub);
    return 0;
  });
}

int attach_session_user(std::string& out) {
  out.clear();
  std::vector<std::string> values;
  if (cgi_cookie_values("User", values) < 0) return kNoMemory;
  // Empty values are passed over, so "User=; User=K3y" gives "K3y".
  for (const std::string& value : values) {
    if (!value.empty()) {
      out = value;
      return 0;
    }
  }
  return kNotLoggedIn;
}

int attach_add_session_param(std::string& query, bool leading) {
  return no_throw([&] {
    std::string session;
    if (int rc = attach_session_user(session); rc != 0) return rc;
    if (session.size() > kSessionValueMax || query.size() > kSessionQueryMax) return kTooLong;
    // With leading, nothing is put between the value and the query, so a query that is not empty
    // should start with "&" itself.
    query = leading ? "&attssid=" + session + query : "attssid=" + session + "&" + query;
    return 0;
  });
}

}  // namespace tlv
