// Page ranges as users write them: "1-3,5,8-" (1-based; "8-" runs to the
// last page; spaces are ignored).
//
// Pure functions, any thread.
#pragma once

#include <string>
#include <vector>

namespace tovu::tools {

// True when |text| has the form above (numbers not checked against a page
// count).
bool RangesSyntaxValid(const std::string& text);

// The ranges of |text| as [first, last] pairs, 1-based, against a document
// of |page_count| pages; empty |text| is the whole document. False with
// |error| (plain words) when the text is malformed, a page is 0 or past the
// end, or a range runs backwards.
bool ParseRanges(const std::string& text, int page_count,
                 std::vector<std::pair<int, int>>* ranges, std::string* error);

// The pages (1-based, in written order, repeats kept) of |text|.
bool ParsePages(const std::string& text, int page_count, std::vector<int>* pages,
                std::string* error);

}  // namespace tovu::tools
