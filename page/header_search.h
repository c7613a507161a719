// The header's search box: keywords sent to one of the installation's search
// engines, to an outside search site, or handed over to a module's own search
// page (or the search over all modules) through the user's temporary form store.
#pragma once

#include <string>
#include <string_view>

#include "page/codes.h"

namespace tlv {

struct FormInput;

// One row of the search-all table: a module by the prefix of its top page
// command, the command of its search page, the form key of the handover.
struct SearchAllRow {
  const char* key;
  const char* command;
  const char* form_key;
};

// Row 0 (all modules), then the module rows.
const SearchAllRow& search_all_row(int index);
// The first row whose key begins the top page command, ASCII case ignored;
// null when none does.
const SearchAllRow* search_all_row_for(std::string_view toppage);


// Prepares a module search: sets the request's "lc" to the module's search
// page (when a request is given), puts "srch_key" into the handover request,
// puts the row's form key into search_key and makes the extra query exactly
// "s_hsearch=1". 0, kNoSearchKeywords without a non-empty comma-separated keyword,
// kNoSearchModule for no or an unknown module, kNoMemory.
int search_all_dispatch(FormInput& handover, FormInput* request, const char* module_id,
                        const char* keywords, std::string& extra_query, std::string& search_key);

// Longest keywords taken by the engine and outside searches; longer ones are
// cut on a character boundary.
inline constexpr std::size_t kSearchKeywordsMax = 1023;

// The "Url" of the search engine with that id in module/sengine. found
// false when no engine has it; a list that cannot be read has no engines.
void search_engine_lookup(int id, std::string& url, bool& found);

// The engine's URL followed by the URL-encoded keywords. kNoSearchKeywords for empty
// keywords, kNoMemory.
int search_engine_url(std::string_view engine_url, std::string_view keywords, std::string& out);
// The catalog's outside search pattern "comxsearchotherurl" with the encoded
// keywords for its "%s"; empty when the catalog lacks it. kNoSearchKeywords, kNoMemory.
int search_other_url(std::string_view keywords, std::string& out);

}  // namespace tlv
