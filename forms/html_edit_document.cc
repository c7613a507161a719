#include "forms/html_edit_document.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <utility>
#include <new>
#include <vector>

#include "forms/html_clean.h"
#include "forms/html_text.h"
#include "forms/html_tokenizer.h"
#include "store/codes.h"
#include "store/sjis.h"

namespace tlv {

namespace {

constexpr std::size_t npos = std::string_view::npos;

// Bytes stepped over or copied, see htmledit_bytes_scanned.
std::uint64_t bytes_scanned = 0;
void scanned(std::size_t from, std::size_t to) { bytes_scanned += to > from ? to - from : 0; }

// "<NAME>" or "<NAME " at `at`.
bool is_open(std::string_view s, std::size_t at, std::string_view name) {
  if (at >= s.size() || s[at] != '<' || !html_starts_nocase(s, at + 1, name)) return false;
  const std::size_t after = at + 1 + name.size();
  return after < s.size() && (s[after] == '>' || s[after] == ' ');
}

bool is_close(std::string_view s, std::size_t at, std::string_view name) {
  return html_starts_nocase(s, at, "</") && html_starts_nocase(s, at + 2, name) && at + 2 + name.size() < s.size() &&
         s[at + 2 + name.size()] == '>';
}

bool is_br(std::string_view s, std::size_t at) { return html_starts_nocase(s, at, "<BR>"); }

bool is_block_open(std::string_view s, std::size_t at) {
  return is_open(s, at, "DIV") || is_open(s, at, "P") || is_open(s, at, "TABLE");
}

bool visible(std::string_view s, std::size_t from, std::size_t to) {
  to = std::min(to, s.size());
  for (std::size_t i = from; i < to; ++i) {
    if (!html_is_space(s[i])) {
      scanned(from, i + 1);
      return true;
    }
  }
  scanned(from, to);
  return false;
}

std::size_t skip_space(std::string_view s, std::size_t at) {
  const std::size_t from = at;
  while (at < s.size() && html_is_space(s[at])) ++at;
  scanned(from, at);
  return at;
}

// "</DIV>" once trailing white space is cut.
bool is_lone_div_close(std::string_view b) {
  const std::size_t last = b.find_last_not_of(" \t\r\n");
  return last == 5 && is_close(b, 0, "DIV");
}

std::size_t next_lt(std::string_view s, std::size_t from) {
  if (from >= s.size()) return npos;
  const std::size_t at = sjis_find(s.substr(from), '<');
  scanned(0, at == npos ? s.size() - from : at + 1);
  return at == npos ? npos : from + at;
}

// The position of the ">" that ends the tag at `at`.
std::size_t tag_end(std::string_view s, std::size_t at) {
  const std::size_t e = html_tag_end(s.substr(at));
  scanned(at, e == npos ? s.size() : at + e + 1);
  return e == npos ? npos : at + e;
}

std::size_t comment_end(std::string_view s, std::size_t at) {
  const std::size_t e = html_comment_end(s.substr(at));
  scanned(at, e == npos ? s.size() : at + e + 1);
  return e == npos ? npos : at + e;
}

std::string run_text(std::string_view run) {
  scanned(0, run.size());
  std::optional<std::string> text;
  if (int rc = html_text_run(std::string(run).c_str(), &text); rc != 0) throw std::bad_alloc();
  return text ? *text : std::string();
}

void prefetch(const void* p, std::size_t size) {
  if (!p) return;
  const char* c = static_cast<const char*>(p);
  for (std::size_t off = 0; off < size; off += 64) __builtin_prefetch(c + off);
}

// The escaped line text of lines and their templates, one line after
// another.
struct LineJoiner {
  std::string text;
  std::string html;
  bool after_div = false;
  std::string escaped;
  FieldValue tmpl;

  int add(HtmlEditLine& line) {
    htmledit_escape_line(html_repair_sjis(line.Name.c_str()).c_str(), escaped);
    text += escaped;
    text += '\n';
    // The template made from the line's formatting, never text kept from
    // the HTML it was parsed from.
    if (int rc = line.render(&tmpl, true); rc != 0) return rc;
    const bool has_div = sjis_find(std::string_view(tmpl.c_str()), "</DIV>") != npos;
    if (!has_div && !after_div && line.has_br()) html += "<BR>";
    html += tmpl.c_str();
    html += '\n';
    after_div = has_div;
    return 0;
  }
};

}  // namespace

// ---- Blocks -----------------------------------------------------------------------

HtmlEditDocument::~HtmlEditDocument() {
  // A long document's lines lie far apart in memory: the lines a few places
  // on, and then their texts, are fetched while one is freed.
  auto& lines = items();
  const std::size_t n = lines.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (i + 8 < n) prefetch(lines[i + 8].get(), sizeof(HtmlEditLine));
    if (i + 4 < n) {
      if (const auto* next = dynamic_cast<const HtmlEditLine*>(lines[i + 4].get())) {
        __builtin_prefetch(next->htmlparts.c_str());
        __builtin_prefetch(next->Name.c_str());
      }
    }
    lines[i].reset();
  }
  clear_items();
}

std::unique_ptr<FormPart> HtmlEditDocument::new_part() {
  std::unique_ptr<FormPart> p(new (std::nothrow) HtmlEditLine());
  if (p) pass_settings(*p);
  return p;
}

int HtmlEditDocument::set_html(const char* text) {
  try {
    source_ = html_repair_sjis(text ? text : "");
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
  scan_.reset();
  last_div_close_.reset();
  return 0;
}

int HtmlEditDocument::take_html(std::string text) {
  scanned(0, text.size());
  html_repair_sjis_in_place(text);
  source_ = std::move(text);
  scan_.reset();
  last_div_close_.reset();
  return 0;
}

const char* HtmlEditDocument::html() {
  if (source_.empty()) build_html();
  return source_.c_str();
}

const char* HtmlEditDocument::give_block(std::size_t from, std::size_t to, std::size_t scan, BlockEnd end) {
  block_.assign(source_, from, to - from);
  scanned(from, to);
  scan_ = scan;
  after_block = end.element;
  block_open_ = end.open;
  block_kind_ = end.kind;
  block_table_depth_ = end.table_depth;
  return block_.c_str();
}

const char* HtmlEditDocument::next_block() {
  try {
    block_.clear();
    const std::string_view s = source_;
    if (!scan_) {
      after_block = false;
      open_divs = 0;
      std::size_t p = 0;
      while (s.substr(p, 4) == "<BR>") p += 4;
      scan_ = p;
    }
    std::size_t pos = *scan_;
    if (pos >= s.size()) return nullptr;
    std::size_t start = pos;
    for (;;) {
      const std::size_t lt = next_lt(s, pos);
      if (lt == npos) break;
      if (!visible(s, start, lt)) start = lt;
      if (is_br(s, lt)) {
        // After a DIV or P element a line break is an empty line of its own.
        if (after_block && lt == start) return give_block(lt, lt + 4, lt + 4, {});
        if (start < lt) return give_block(start, lt, lt, {});
        pos = lt + 4;
        continue;
      }
      if (is_block_open(s, lt)) {
        if (start < lt) return give_block(start, lt, lt, {});
        return element_block(lt);
      }
      if (open_divs > 0 && is_close(s, lt, "DIV")) {
        --open_divs;
        pos = lt + 6;
        if (start < lt) return give_block(start, lt, pos, {});
        start = pos;
        continue;
      }
      const std::size_t e = tag_end(s, lt);
      if (e == npos) break;
      pos = e + 1;
    }
    if (!visible(s, start, s.size())) {
      scan_ = s.size();
      return nullptr;
    }
    return give_block(start, s.size(), s.size(), {.open = true});
  } catch (const std::bad_alloc&) {
    block_.clear();
    return nullptr;
  }
}

// The DIV, P or TABLE element at start.
const char* HtmlEditDocument::element_block(std::size_t start) {
  const std::string_view s = source_;
  const std::size_t open_end = tag_end(s, start);
  if (open_end == npos) return give_block(start, s.size(), s.size(), {.open = true});
  if (is_open(s, start, "P")) {
    std::size_t end = npos;
    for (std::size_t c = next_lt(s, open_end + 1); c != npos; c = next_lt(s, c + 1)) {
      if (is_close(s, c, "P")) {
        end = c + 4;
        break;
      }
    }
    if (end == npos) return give_block(start, s.size(), s.size(), {.element = true, .open = true, .kind = 'p'});
    return give_block(start, end, end, {.element = true});
  }
  if (is_open(s, start, "TABLE")) {
    std::size_t end = npos;
    int depth = 0;
    for (std::size_t pos = open_end + 1;;) {
      const std::size_t t = next_lt(s, pos);
      const std::size_t te = t == npos ? npos : tag_end(s, t);
      if (te == npos) break;
      if (is_open(s, t, "TABLE")) {
        ++depth;
      } else if (is_close(s, t, "TABLE") && depth-- == 0) {
        end = te + 1;
        break;
      }
      pos = te + 1;
    }
    if (end == npos) return give_block(start, s.size(), s.size(), {.open = true, .kind = 'T', .table_depth = depth});
    return give_block(start, end, end, {});
  }
  return div_block(start, open_end);
}

std::size_t HtmlEditDocument::last_div_close() {
  if (!last_div_close_) {
    last_div_close_ = npos;
    for (std::size_t at = source_.rfind('<'); at != npos; at = at == 0 ? npos : source_.rfind('<', at - 1)) {
      if (is_close(source_, at, "DIV")) {
        last_div_close_ = at;
        break;
      }
    }
    scanned(last_div_close_ == npos ? 0 : *last_div_close_, source_.size());
  }
  return *last_div_close_ == npos ? 0 : *last_div_close_;
}

// A DIV element: cut before the first P or DIV element that follows text,
// or after its first P element; a DIV that only wraps another DIV gives way
// to the inner one (its tags blanked out in the source).
const char* HtmlEditDocument::div_block(std::size_t start, std::size_t open_end) {
  std::string& src = source_;
  std::size_t ref = open_end + 1;
  std::size_t cut = npos;
  std::size_t last_p = npos;
  bool wrapper = false;
  int depth = 0;
  for (std::size_t pos = open_end + 1;;) {
    const std::size_t t = next_lt(src, pos);
    const std::size_t te = t == npos ? npos : tag_end(src, t);
    if (te == npos) break;
    if (is_open(src, t, "P")) {
      if (cut == npos && visible(src, ref, t)) cut = t;
      last_p = te + 1;
    } else if (is_close(src, t, "P")) {
      last_p = te + 1;
      if (cut == npos) cut = te + 1;
    } else if (is_open(src, t, "DIV")) {
      if (cut == npos) {
        if (visible(src, ref, t)) {
          cut = t;
          ++open_divs;
        } else {
          std::fill(src.begin() + static_cast<std::ptrdiff_t>(start), src.begin() + static_cast<std::ptrdiff_t>(t),
                    ' ');
          start = t;
          ref = te + 1;
          wrapper = true;
        }
      }
      ++depth;
    } else if (is_close(src, t, "DIV")) {
      if (depth > 0) {
        --depth;
      } else {
        if (wrapper) {
          const bool br = last_p != npos && visible(src, last_p, t);
          src.replace(t, 6, br ? "<BR>  " : "      ");
        }
        if (cut == npos) cut = te + 1;
        break;
      }
    }
    // Once cut, only a wrapper's closing tag is still to be found, and none
    // lies past the source's last one.
    if (cut != npos && (!wrapper || te > last_div_close())) break;
    pos = te + 1;
  }
  const std::size_t end = cut == npos ? src.size() : cut;
  return give_block(start, end, end, {.element = true, .open = cut == npos, .kind = 'd'});
}

namespace {

// One DIV element per block of the HTML into out (see htmledit_normalize).
int normalize_into(std::string html, std::string& out) {
  html_repair_sjis_in_place(html);
  HtmlEditDocument doc;
  if (int rc = doc.take_html(html_strip_active(html, false)); rc != 0) return rc;
  html = std::string();
  out.clear();
  out.reserve(doc.source().size() + doc.source().size() / 4);
  while (const char* block = doc.next_block()) {
    std::string_view b = block;
    if (b.empty()) continue;
    std::size_t p = skip_space(b, 0);
    if (is_br(b, p)) p += 4;
    std::string_view rest = b.substr(p);
    if (!is_open(rest, 0, "DIV") && !is_open(rest, 0, "P")) {
      const std::size_t keep = rest.find_last_not_of(" \r\n");
      rest = keep == npos ? std::string_view() : rest.substr(0, keep + 1);
      if (rest.size() >= 4 && is_br(rest, rest.size() - 4)) rest.remove_suffix(4);
      out += "<DIV>";
      if (rest.empty()) {
        out += "&nbsp;";
      } else {
        out += rest;
      }
      out += "</DIV>";
    } else {
      out += rest;
    }
    out += '\n';
  }
  return 0;
}

}  // namespace

// ---- Lines --------------------------------------------------------------------------

int HtmlEditDocument::parse(const char* text) {
  clear_items();
  if (!text || !*text) return 0;
  try {
    // The lines and the source hold what a browser may be given, from the
    // start.
    if (int rc = take_html(html_strip_active(html_repair_sjis(text), true)); rc != 0) return rc;
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
  std::unique_ptr<FormPart> made = new_part();
  auto* scratch = dynamic_cast<HtmlEditLine*>(made.get());
  if (!scratch) return kNoMemory;
  int rc = 0;
  try {
    // The block is read in place: nothing below moves on to the next one.
    while (rc == 0 && next_block()) rc = parse_block(*scratch, block_);
  } catch (const std::bad_alloc&) {
    rc = kNoMemory;
  }
  scan_.reset();
  return rc;
}

namespace {

// Whether [from, to) of clean HTML holds only comments, tags that neither
// end nor cut the last block (as its rule reads them) and text that reads as
// blanks: added to HTML whose last block runs to its end, it leaves that
// HTML's plain text as it was. last's table depth follows the tables.
bool adds_no_text(std::string_view b, std::size_t from, std::size_t to, HtmlLastBlock& last) {
  for (std::size_t p = from; p < to;) {
    std::size_t lt = next_lt(b, p);
    if (lt == npos || lt > to) lt = to;
    if (lt > p) {
      scanned(p, lt);
      std::optional<std::string> run;
      if (html_text_run(std::string(b.substr(p, lt - p)).c_str(), &run) != 0) throw std::bad_alloc();
      if (run && run->find_first_not_of(' ') != std::string::npos) return false;
    }
    if (lt == to) return true;
    const bool comment = b.compare(lt, 4, "<!--") == 0;
    // A clean comment holds no "<": it is passed over whole.
    const std::size_t te = comment ? comment_end(b, lt) : tag_end(b, lt);
    if (te == npos || te >= to) return false;
    p = te + 1;
    if (comment) continue;
    auto any = [&](auto test) {
      for (std::string_view name : {"DIV", "P", "TABLE"}) {
        if (test(name)) return true;
      }
      return false;
    };
    switch (last.kind) {
      case 'p':  // up to the first P closing tag
        if (is_close(b, lt, "P")) return false;
        break;
      case 'T':  // up to the matching TABLE closing tag
        if (is_open(b, lt, "TABLE")) ++last.table_depth;
        if (is_close(b, lt, "TABLE") && last.table_depth-- == 0) return false;
        break;
      case 'd':  // P and DIV tags cut or end it
        if (is_open(b, lt, "P") || is_close(b, lt, "P") || is_open(b, lt, "DIV") || is_close(b, lt, "DIV")) {
          return false;
        }
        break;
      default:  // text: a line break and the block tags cut it
        if (is_br(b, lt) || any([&](std::string_view n) { return is_open(b, lt, n) || is_close(b, lt, n); })) {
          return false;
        }
        break;
    }
  }
  return true;
}

// The plain text of a segment that grows at its end while it makes no line:
// when what it gains adds no text to a last block that stays open, the text
// is known without reading the segment again, so a long run of such pieces
// costs its length once.
class SegmentText {
 public:
  // The text of b[from, to): 0, or an error of the conversion.
  int of(std::string_view b, std::size_t from, std::size_t to, std::optional<std::string>* plain) {
    if (from == from_ && empty_ && last_.open && to >= to_) {
      HtmlLastBlock grown = last_;
      if (adds_no_text(b, to_, to, grown)) {
        last_ = grown;
        to_ = to;
        plain->reset();
        return 0;
      }
    }
    if (int rc = html_text_of_clean(b.substr(from, to - from), plain, &last_); rc != 0) return rc;
    from_ = from;
    to_ = to;
    empty_ = !*plain || (*plain)->empty();
    return 0;
  }

 private:
  std::size_t from_ = npos;
  std::size_t to_ = 0;
  bool empty_ = false;
  HtmlLastBlock last_;
};

}  // namespace

int HtmlEditDocument::add_line(HtmlEditLine& scratch, std::string_view segment,
                               const std::optional<std::string>& plain, bool starts) {
  if (count() >= htmledit_max_lines()) return kTooManyLines;
  if (int rc = scratch.Name.set(plain ? plain->c_str() : ""); rc != 0) return rc;
  std::unique_ptr<FormPart> made = new_part();
  auto* line = dynamic_cast<HtmlEditLine*>(made.get());
  if (!line) return kNoMemory;
  if (int rc = line->set_id(count() + 1); rc != 0) return rc;
  items().push_back(std::move(made));
  if (int rc = scratch.htmlparts.set(std::string(segment).c_str()); rc != 0) return rc;
  if (int rc = scratch.parse_html(); rc != 0) return rc;
  if (int rc = line->copy_values(scratch); rc != 0) return rc;
  if (int rc = line->inskind.set(starts ? "1" : "2"); rc != 0) return rc;
  return scratch.apply_closing_tags();
}

namespace {

// Whether the block's first DIV tag centres or right-aligns it: an aligned
// block is one line. scratch is left cleared.
int block_is_aligned(HtmlEditLine& scratch, const std::string& b, bool* aligned) {
  scratch.clear();
  for (std::size_t t = next_lt(b, 0); t != npos; t = next_lt(b, t + 1)) {
    if (!is_open(b, t, "DIV")) continue;
    const std::size_t te = tag_end(b, t);
    if (te != npos) {
      if (int rc = scratch.htmlparts.set(b.substr(t, te - t + 1).c_str()); rc != 0) return rc;
      if (int rc = scratch.parse_html(); rc != 0) return rc;
    }
    break;
  }
  *aligned = scratch.arrange.is_center() || scratch.arrange.is_right();
  scratch.clear();
  return 0;
}

// What the tags passed over so far tell the next line.
struct SegmentMarks {
  bool closed = false;     // a closing tag follows the segment's text
  bool comment = false;    // a comment was seen in the block (it stays seen)
  bool br = false;         // a line break starts the next line
  bool block_tag = false;  // a DIV or P opening tag starts the next line
};

// Where one segment of a block ends.
struct SegmentEnd {
  std::size_t end = 0;
  std::size_t resume = npos;  // where a segment that makes no line goes on scanning
  bool last = false;          // the block's last segment
  bool before_tag = false;    // the segment stops before a tag
};

// Scans from `scan` over the tags that neither end nor cut a segment (comments,
// line breaks, invisible tags, a first closing tag), noting them in marks, to
// where the segment ends.
SegmentEnd find_segment_end(std::string_view b, std::size_t& scan, SegmentMarks& marks) {
  for (;;) {
    SegmentEnd at;
    at.end = b.size();
    const std::size_t lt = next_lt(b, scan);
    const bool is_comment = lt != npos && b.compare(lt, 4, "<!--") == 0;
    const std::size_t te = lt == npos ? npos : is_comment ? comment_end(b, lt) : tag_end(b, lt);
    if (lt == npos) {
      at.last = true;
      return at;
    }
    if (te == npos) {
      at.end = lt;  // the rest is dropped
      at.last = true;
      at.before_tag = true;
      return at;
    }
    if (is_comment) {
      scan = te + 1;
      marks.comment = true;
      continue;
    }
    if (b[lt + 1] == '/') {
      if (!marks.closed || !visible(b, scan, lt)) {
        marks.closed = true;
        scan = te + 1;
        continue;
      }
      at.end = scan;
      return at;
    }
    if (marks.closed) {
      at.end = scan;
      return at;
    }
    if (is_br(b, lt)) {
      marks.br = true;
      scan = te + 1;
      continue;
    }
    if (is_open(b, lt, "DIV") || is_open(b, lt, "P")) marks.block_tag = true;
    if (!visible(b, scan, lt)) {
      scan = te + 1;
      continue;
    }
    at.end = lt;
    at.resume = te + 1;
    at.before_tag = true;
    return at;
  }
}

}  // namespace

int HtmlEditDocument::parse_block(HtmlEditLine& scratch, const std::string& b) {
  if (b.empty() || is_lone_div_close(b)) return 0;
  bool aligned = false;
  if (int rc = block_is_aligned(scratch, b, &aligned); rc != 0) return rc;
  bool first_line = true;
  SegmentMarks marks;
  std::size_t seg = skip_space(b, 0);
  std::size_t scan = seg;
  SegmentText text;
  for (;;) {
    SegmentEnd at;
    if (aligned) {
      at.end = b.size();
      at.last = true;
    } else {
      at = find_segment_end(b, scan, marks);
    }
    std::optional<std::string> plain;
    if (int rc = text.of(b, seg, at.end, &plain); rc != 0) return rc;
    const bool empty = !plain || plain->empty();
    const bool no_line = empty && !marks.br && (marks.comment || (at.before_tag && !marks.closed));
    // A segment's end leaves its closing tags behind.
    marks.closed = false;
    if (!no_line) {
      const std::string_view segment = std::string_view(b).substr(seg, at.end - seg);
      const bool starts = first_line || marks.block_tag || html_starts_nocase(segment, 0, "<BR>");
      if (int rc = add_line(scratch, segment, plain, starts); rc != 0) return rc;
      marks.br = marks.block_tag = first_line = false;
    }
    if (at.last) return 0;
    if (!no_line) {
      seg = skip_space(b, at.end);
      scan = seg;
    } else {
      scan = at.resume != npos ? at.resume : at.end;
    }
  }
}

int HtmlEditDocument::parse_and_store(const char* text) {
  if (int rc = parse(text); rc != 0) return rc;
  return copy_from(this, 5, false);
}

int HtmlEditDocument::build_html() {
  source_.clear();
  scan_.reset();
  last_div_close_.reset();
  if (count() == 0) return 0;
  try {
    LineJoiner joiner;
    const int n = count();
    for (int i = 0; i < n; ++i) {
      // A long document's lines lie far apart in memory: the next one is
      // fetched while this one is joined.
      if (i + 1 < n) prefetch(part(i + 1), sizeof(HtmlEditLine));
      if (HtmlEditLine* l = line(i)) {
        if (int rc = joiner.add(*l); rc != 0) return rc;
      }
    }
    std::string normal;
    if (int rc = normalize_into(std::move(joiner.html), normal); rc != 0) return rc;
    std::optional<std::string> filled;
    if (int rc = htmledit_fill_template(joiner.text.c_str(), normal.c_str(), true, &filled); rc != 0) return rc;
    if (filled) source_ = std::move(*filled);
    return 0;
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
}

// ---- Free functions ---------------------------------------------------------------

std::uint64_t htmledit_bytes_scanned() { return bytes_scanned; }

void htmledit_reset_bytes_scanned() { bytes_scanned = 0; }

int htmledit_join_lines(HtmlEditLine* const* lines, int count, std::string* text, std::string* html) {
  if (!text || !html) return kMissingArgument;
  LineJoiner joiner;
  joiner.text.swap(*text);
  joiner.html.swap(*html);
  int rc = 0;
  try {
    for (int i = 0; rc == 0 && lines && i < count; ++i) {
      if (lines[i]) rc = joiner.add(*lines[i]);
    }
  } catch (const std::bad_alloc&) {
    rc = kNoMemory;
  }
  // What was joined so far stays with the caller, as does what it held.
  text->swap(joiner.text);
  html->swap(joiner.html);
  return rc;
}

int htmledit_normalize(const char* html, std::optional<std::string>* out) {
  if (!out) return kMissingArgument;
  out->reset();
  if (!html || !*html) return 0;
  try {
    std::string result;
    if (int rc = normalize_into(html, result); rc != 0) return rc;
    *out = std::move(result);
    return 0;
  } catch (const std::bad_alloc&) {
    out->reset();
    return kNoMemory;
  }
}

int html_to_text(const char* html, std::optional<std::string>* out) {
  if (!out) return kMissingArgument;
  out->reset();
  if (!html || !*html) return 0;
  try {
    HtmlLastBlock last;
    return html_text_of_clean(html_strip_active(html_repair_sjis(html), true), out, &last);
  } catch (const std::bad_alloc&) {
    out->reset();
    return kNoMemory;
  }
}

int html_text_of_clean(std::string_view html, std::optional<std::string>* out, HtmlLastBlock* last) {
  if (!out) return kMissingArgument;
  out->reset();
  *last = HtmlLastBlock{};
  if (html.empty()) return 0;
  try {
    std::string_view start = html;
    while (start.substr(0, 4) == "<BR>") start.remove_prefix(4);
    HtmlEditDocument doc;
    if (int rc = doc.take_html(std::string(start)); rc != 0) return rc;
    std::string result;
    bool first = true;
    while (const char* block = doc.next_block()) {
      const std::string_view b = block;
      // The closing tag of an outer DIV is no line, as in parse.
      const bool counted = !b.empty() && !is_lone_div_close(b);
      *last = HtmlLastBlock{counted && doc.block_open_, doc.block_kind_, doc.block_table_depth_};
      if (!counted) continue;
      if (!first) result += '\n';
      first = false;
      std::size_t p = skip_space(b, 0);
      if (is_br(b, p)) p += 4;
      int breaks = 0;
      bool taken = false;
      for (bool more = true; more;) {
        // White space and tags before the next text.
        while (p < b.size()) {
          if (html_is_space(b[p])) {
            ++p;
            continue;
          }
          if (b[p] != '<') break;
          const bool is_comment = b.compare(p, 4, "<!--") == 0;
          const std::size_t e = is_comment ? comment_end(b, p) : tag_end(b, p);
          if (e == npos) {
            more = false;
            break;
          }
          if (!is_comment && (is_br(b, p) || (taken && (is_open(b, p, "DIV") || is_open(b, p, "P"))))) ++breaks;
          p = e + 1;
        }
        if (!more || p >= b.size()) break;
        std::size_t q = next_lt(b, p);
        if (q == npos) q = b.size();
        const std::string run = run_text(b.substr(p, q - p));
        taken = true;
        p = q;
        // A run of blanks alone ("&nbsp;", the editor's empty line) is no
        // text: its line breaks wait for the next run.
        if (!run.empty() && run.find_first_not_of(' ') == std::string::npos) continue;
        result.append(static_cast<std::size_t>(breaks), '\n');
        result += run.empty() ? std::string(" ") : run;
        breaks = 0;
      }
    }
    *out = std::move(result);
    return 0;
  } catch (const std::bad_alloc&) {
    out->reset();
    return kNoMemory;
  }
}

}  // namespace tlv
