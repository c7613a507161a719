// Form part type 10: files attached to a form. The entries are list
// sub-objects of the part's record; the files lie in a directory of the
// part's own beside the part file ("attfm" or, for the hidden list,
// "attfmhide", then the file suffix and the part id).
#pragma once

#include <string>

#include "forms/form_part.h"
#include "store/attachment_list.h"

namespace tlv {

class FormAttachmentPart : public FormPart {
 public:
  FormAttachmentPart();

  void clear() override;
  int write_fields(DataFile& file) override;
  int read_fields(DataFile& file) override;
  // The record, then the part's attachment directory with its files.
  int remove(int id) override;
  // kRequiredEmpty for a required, display-only part without files.
  int check() override;
  // The caption and the required mark, then the list and the control.
  const char* cached_html() override;
  int render(FieldValue* out, bool full) override;
  int parse_html() override { return 0; }
  int make_value_text() override;

  // Link settings of the owner of the form; the cached HTML is dropped.
  virtual void set_attach_links(const char* program, const char* command, const char* query, int control);
  // The attachment directory, absolute: kNoOwner for id 0 or an unusable suffix.
  virtual int attachment_dir(std::string& out) const;
  // The list and the control appended to html_cache.
  virtual int attachment_html();

  int set_attach_dir(const char* path) { return attachments.set_dir(path ? path : ""); }
  // Copies the files of the list's source directory into destination (its
  // old tree removed first): 0, kCopyFailed when the copy fails, kNoDirs when the
  // destination cannot be made.
  int store_files(const std::string& destination);

  AttachmentList attachments;
  bool write_list = true;
  bool copy_files = false;
  std::string att_program;
  std::string att_command;
  std::string att_query;
  int att_control = 0;
};

}  // namespace tlv
