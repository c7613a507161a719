/*
 * Turns the keywords from the header's search box into a URL for an outside engine, or into a
 * handover to an installed module's search page. The two URL builders share one path: the keywords
 * are cut, URL-encoded, then joined to the engine's address or set into the catalog's pattern. The
 * module path finds its row in a constant table by the prefix of the module's top page command and
 * writes into the caller's forms and strings. No state is kept between calls.
 */
#include "page/header_search.h"

#include <array>
#include <optional>

#include "cgi/escape.h"
#include "cgi/form_input.h"
#include "cgi/response.h"
#include "page/widgets.h"
#include "records/app_config.h"
#include "records/catalog.h"
#include "records/module_list.h"
#include "records/search_engine.h"
#include "store/ascii_case.h"
#include "store/data_file.h"
#include "store/field_value.h"
#include "store/sjis.h"
#include "store/url_coding.h"

namespace tlv {

namespace {

// The handover of all modules goes under "scarchall", as the search program
// reads it.
constexpr std::array<SearchAllRow, 21> kSearchAll = {{
    {"searchall", "searchalldisp", "scarchall"},
    {"sch", "schsearch", "schsrch"},
    {"plant", "plantsearch", "plantsrch"},
    {"addr", "addrrunsearch", "addrsrch"},
    {"info", "infosearch", "infosrch"},
    {"todo", "todosearch", "todosrch"},
    {"tcard", "tcardsearch", "tcardsrch"},
    {"flow", "flowsearch", "flowsrch"},
    {"mail", "mailrunsearch", "mailsrch"},
    {"circle", "circlesearch", "circlesrch"},
    {"forum", "forumsearch", "forumsrch"},
    {"doc", "docsearch", "docsrch"},
    {"koubai", "koubaisearch", "koubaisrch"},
    {"prj", "prjsearch", "prjsrch"},
    {"pay", "paysearch", "paysrch"},
    {"stock", "stocksearch", "stocksrch"},
    {"report", "reportsearch", "reportsrch"},
    {"agent", "agentsearch", "agentsrch"},
    {"memp", "mempsearch", "mempsrch"},
    {"cab", "cabsearch", "cabsrch"},
    {"uset", "usetsearch", "usetsrch"},
}};

constexpr const char* kSearchAllProgram = "tlvsearch";
constexpr std::size_t kSearchUrlMax = 2047;

// Leaves it to the list parser to say whether there is anything to search for, so "," and ",,"
// count as empty just as "" does.
bool has_keyword_item(const char* keywords) {
  CommaListValue list;
  if (list.set(keywords) != 0) return false;
  return list.next() != nullptr;
}

// The keywords as the engine and outside searches take them, URL-encoded.
int encoded_keywords(std::string_view keywords, std::string& out) {
  // Unlike the module search, this refuses just the empty text: a lone "," goes on and is encoded
  // as "%2C".
  if (keywords.empty()) return kNoSearchKeywords;
  return no_throw([&] {
    std::string cut(keywords);
    // The cut comes before the encoding, so the limit counts raw bytes: 1022 single bytes and a
    // two-byte character make 1024, and 1022 are kept.
    sjis_truncate(cut, kSearchKeywordsMax);
    std::optional<std::string> encoded = cgi_url_encode(cut);
    if (!encoded) return kNoMemory;
    out = std::move(*encoded);
    return 0;
  });
}

// Appends the encoded keywords up to the URL limit, never cutting inside a
// "%XX" escape.
void append_within_limit(std::string& url, std::string_view encoded) {
  // An address that already fills the limit takes no keywords. Returning here also keeps the
  // unsigned subtraction below from wrapping.
  if (url.size() >= kSearchUrlMax) {
    sjis_truncate(url, kSearchUrlMax);
    return;
  }
  std::size_t room = kSearchUrlMax - url.size();
  if (encoded.size() > room) {
    // With "ab%95" and room for 4 bytes, the '%' stands two places before the cut, so the cut
    // moves back to 2 and "ab" is added.
    std::size_t at = room;
    if (at >= 1 && encoded[at - 1] == '%') {
      at -= 1;
    } else if (at >= 2 && encoded[at - 2] == '%') {
      at -= 2;
    }
    encoded = encoded.substr(0, at);
  }
  url.append(encoded);
}

}  // namespace

void search_engine_lookup(int id, std::string& url, bool& found) {
  // Cleared first, so that the early return reports a miss; url is written only once an engine has
  // been selected.
  found = false;
  SearchEngineList engines;
  if (engines.load() != 0 || !engines.select_by_id(id) || engines.current() == nullptr) return;
  found = no_throw([&] {
            url = engines.current()->url().c_str();
            return 0;
          }) == 0;
}

const SearchAllRow& search_all_row(int index) {
  // An index outside the table, such as -1 or 21, gives row 0, so the reference is valid for any
  // argument.
  return kSearchAll[index >= 0 && index < static_cast<int>(kSearchAll.size()) ? index : 0];
}

const SearchAllRow* search_all_row_for(std::string_view toppage) {
  // No key begins another key, so the row order does not matter now. A new key that begins an
  // existing one would have to stand after it.
  for (const SearchAllRow& row : kSearchAll) {
    if (ascii_starts_with_nocase(toppage, row.key)) return &row;
  }
  return nullptr;
}

int search_all_dispatch(FormInput& handover, FormInput* request, const char* module_id,
                        const char* keywords, std::string& extra_query, std::string& search_key) {
  // Keywords are checked before the module, so a call lacking both answers kNoSearchKeywords. All
  // refusals come before the first write to the caller's objects.
  if (!has_keyword_item(keywords)) return kNoSearchKeywords;
  if (module_id == nullptr || *module_id == '\0') return kNoSearchModule;
  const int id = int_reading(module_id);
  // An id that reads as 0 keeps this row and the program above, without a look at the module list.
  const SearchAllRow* row = &kSearchAll[0];
  std::string program = kSearchAllProgram;
  if (id != 0) {
    const ModuleEntry* module = app_module_entry(id);
    if (module == nullptr) return kNoSearchModule;
    row = search_all_row_for(module->toppage().c_str());
    if (row == nullptr) return kNoSearchModule;
    program = module_program_name(*module);
  }
  return no_throw([&] {
    const std::string url = program + ".exe?cmd=" + row->command;
    if (request != nullptr) {
      // An "lc" already in the request is replaced, so the request still holds one.
      if (int rc = params_append("lc", url, request, false); rc != 0) return rc;
    }
    if (int rc = params_append("srch_key", keywords, &handover, false); rc != 0) return rc;
    search_key = row->form_key;
    extra_query = "s_hsearch=1";
    return 0;
  });
}

int search_engine_url(std::string_view engine_url, std::string_view keywords, std::string& out) {
  std::string encoded;
  if (int rc = encoded_keywords(keywords, encoded); rc != 0) return rc;
  return no_throw([&] {
    out.assign(engine_url);
    // The address goes in first and whole; when the URL grows too long, the keywords are shortened
    // before the address is.
    append_within_limit(out, encoded);
    return 0;
  });
}

int search_other_url(std::string_view keywords, std::string& out) {
  std::string encoded;
  if (int rc = encoded_keywords(keywords, encoded); rc != 0) return rc;
  return no_throw([&] {
    out.clear();
    // The pattern is the catalog's own; only its "%s" takes the keywords.
    if (msg_format("comxsearchotherurl", encoded.c_str(), out, static_cast<int>(kSearchUrlMax + 1)) == nullptr) {
      // The result is still 0 here, so a caller notices the missing pattern by the empty URL
      // alone.
      out.clear();
    }
    return 0;
  });
}

}  // namespace tlv
