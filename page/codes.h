// Codes of request start-up, the pages and their chrome, by meaning. The
// header band and indicators above answer only the common codes.
#pragma once

#include "cgi/codes.h"

namespace tlv {

// Start-up: the request parser's codes as start-up answers them.
inline constexpr int kRequestParseFailed = -11000;  // any parser failure not listed below
inline constexpr int kCookieReadFailed = -11001;    // the login's session cookie could not be read
inline constexpr int kBodyEndedEarly = -11010;      // kInputEnded
inline constexpr int kNoBodyLength = -11011;        // kNoContentLength
inline constexpr int kBodyReadError = -11012;       // kInputReadFailed
inline constexpr int kShortBody = -11013;           // kInputShort

// Answered where a login is needed (a pending form kept or restored, the
// "User" cookie read for a link) and there is none.
inline constexpr int kNotLoggedIn = -11002;
// A request that would change stored data, refused: nothing was changed.
inline constexpr int kRequestFromOtherSite = -11020;  // it came from another site's page
inline constexpr int kRequestSourceUnknown = -11021;  // it told nothing of the page it came from
// A page or sub-window template that cannot be rendered.
inline constexpr int kTemplateRenderFailed = -10000;

// Header search.
inline constexpr int kNoSearchKeywords = -53000;    // no non-empty comma-separated keyword
inline constexpr int kNoSearchModule = -53002;      // no module, or one the search table lacks

// The base page's answer for what only a page class of its own provides:
// its page, its sub-window, its menu sub-window.
inline constexpr int kPageHasNone = -99;

// Widgets.
inline constexpr int kNoSuchField = -1;             // the request has no field of that name
inline constexpr int kTokenDoesNotFit = -99;        // the tag window token needs the whole buffer or more

}  // namespace tlv
