#include "cgi/response.h"

#include "cgi/cgi_test_support.h"

namespace tlv {
namespace {

using cgitest::CgiTest;
using cgitest::Env;

class ResponseTest : public CgiTest {};

constexpr const char* kNoCache = "Expires: 0\r\nPragma: no-cache\r\nCache-Control: no-store\r\n";
constexpr const char* kContentType = "Content-Type: text/html\r\n\r\n";

TEST_F(ResponseTest, ContentTypeAddsNoCacheLinesOnlyForOldBrowsers) {
  struct Case {
    const char* agent;  // nullptr: not set
    int no_cache_lines;
  };
  const Case cases[] = {
      {nullptr, 0},
      {"Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)", 0},
      {"Mozilla/2.0 (compatible; MSIE 3.02; Windows 95)", 1},
      {"Mozilla/4.0 (compatible; MSIE 4.01; Mac_PowerPC)", 1},
      {"Mozilla/4.0 (compatible; MSIE 4.01; Windows 98)", 0},
      {"MSIE 3.0 MSIE 4.0 Mac", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.agent ? c.agent : "(no agent)");
    http_reset_headers();
    env(c.agent ? Env{{"HTTP_USER_AGENT", c.agent}} : Env{});
    EXPECT_EQ(http_print_content_type(), 0);
    std::string expected;
    for (int i = 0; i < c.no_cache_lines; ++i) expected += kNoCache;
    expected += kContentType;
    EXPECT_EQ(take_output(), expected);
  }
}

TEST_F(ResponseTest, HeadersGoOutOncePerResponse) {
  EXPECT_EQ(http_print_content_type(), 0);
  EXPECT_EQ(http_print_content_type(), 0);
  EXPECT_EQ(http_print_redirect("x.exe"), 0);
  EXPECT_EQ(http_print_no_cache(), 0);
  EXPECT_EQ(take_output(), kContentType);
  EXPECT_TRUE(http_headers_sent());

  http_reset_headers();
  EXPECT_EQ(http_print_redirect("a.exe"), 0);
  EXPECT_EQ(http_print_content_type(), 0);
  EXPECT_EQ(take_output(), "Status: 302 Moved Temporarily\r\nLocation: a.exe\r\n\r\n");
}

TEST_F(ResponseTest, RedirectBuildsTargetFromPrefixUrlAndQuery) {
  struct Case {
    const char* extra;
    const char* url;
    const char* software;  // nullptr: not set
    const char* script;    // nullptr: not set
    const char* location;
  };
  const Case cases[] = {
      {"page=x", "tlvn.exe?cmd=a", nullptr, nullptr, "tlvn.exe?cmd=a&page=x"},
      {"page=x", "tlvn.exe?", nullptr, nullptr, "tlvn.exe?page=x"},
      {"page=x", "", nullptr, nullptr, "?page=x"},
      {"page=x", "tlvn.exe", nullptr, nullptr, "tlvn.exe&page=x"},
      {"", "tlvn.exe?cmd=a", nullptr, nullptr, "tlvn.exe?cmd=a"},
      {"", "", nullptr, nullptr, ""},
      {"page=x", "tlvconvv42.exe?", "iPlanet-WebServer-Enterprise/6.0", "/cgi-bin/x/tlvconvv42.exe",
       "/cgi-bin/x/tlvconvv42.exe?page=x"},
      {"", "a.exe", "Netscape-Enterprise/4.1", "/cgi/a.exe", "/cgi/a.exe"},
      {"", "a.exe", "Oracle HTTP Web Server", "/o/p/a.exe", "/o/p/a.exe"},
      {"", "a.exe", "iPlanet", "noslash.exe", "a.exe"},
      {"", "a.exe", "iPlanet", nullptr, "a.exe"},
      {"", "a.exe", "Netscape-FastTrack/3.0", "/cgi/a.exe", "a.exe"},
      {"", "a.exe", "Microsoft-IIS/6.0", "/cgi/a.exe", "a.exe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.url) + " + " + c.extra);
    http_reset_headers();
    Env e;
    if (c.software) e.push_back({"SERVER_SOFTWARE", c.software});
    if (c.script) e.push_back({"SCRIPT_NAME", c.script});
    env(e);
    EXPECT_EQ(http_redirect(c.extra, c.url), 0);
    EXPECT_EQ(take_output(), std::string("Status: 302 Moved Temporarily\r\nLocation: ") + c.location + "\r\n\r\n");
  }
}

TEST_F(ResponseTest, RedirectTargetIsDataNotFormat) {
  EXPECT_EQ(http_redirect("", "a.exe?x=%s%n%d"), 0);
  EXPECT_EQ(take_output(), "Status: 302 Moved Temporarily\r\nLocation: a.exe?x=%s%n%d\r\n\r\n");
}

TEST_F(ResponseTest, RedirectTargetIsCutWithoutSplittingACharacter) {
  std::string url(kRedirectTargetMax - 1, 'a');
  url += "\x95\x5C";  // a two-byte character across the limit
  EXPECT_EQ(http_redirect("", url), 0);
  EXPECT_EQ(take_output(), "Status: 302 Moved Temporarily\r\nLocation: " + std::string(kRedirectTargetMax - 1, 'a') +
                               "\r\n\r\n");
  http_reset_headers();
  EXPECT_EQ(http_redirect("", std::string(kRedirectTargetMax, 'b')), 0);
  EXPECT_EQ(take_output(), "Status: 302 Moved Temporarily\r\nLocation: " + std::string(kRedirectTargetMax, 'b') +
                               "\r\n\r\n");
}

TEST_F(ResponseTest, RedirectWithLineBreakOrToAnotherHostIsRefused) {
  for (const char* target : {"a\r\nSet-Cookie: x=y", "//evil.example/", "/\\evil.example", "\\/evil.example",
                             " \t//evil.example"}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(http_print_redirect(target), kUnsafeRedirect);
    EXPECT_EQ(take_output(), "");
    EXPECT_FALSE(http_headers_sent());
  }
  // An absolute address the program built itself (an outside search) stays.
  EXPECT_EQ(http_print_redirect("https://search.example/?q=a"), 0);
  EXPECT_EQ(take_output(), "Status: 302 Moved Temporarily\r\nLocation: https://search.example/?q=a\r\n\r\n");
}

class RedirectToFieldTest : public ResponseTest {
 protected:
  // Parses the query into form the way a request arrives.
  void request(const std::string& query) {
    env({{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", query}});
    ASSERT_GE(cgi_parse_request(form_, dir_ + "/"), 0);
  }
  FormInput form_;
};

TEST_F(RedirectToFieldTest, UsesFirstFieldOfThatNameInAnyCase) {
  request("LC=first.exe%3Fa%3D1&lc=second.exe");
  EXPECT_EQ(http_redirect_to_field(form_, "lc", "page=x"), 0);
  EXPECT_EQ(take_output(), "Status: 302 Moved Temporarily\r\nLocation: first.exe?a=1&page=x\r\n\r\n");
}

TEST_F(RedirectToFieldTest, MissingFieldWritesNothing) {
  request("cmd=a");
  EXPECT_EQ(http_redirect_to_field(form_, "lcs", ""), 0);
  EXPECT_EQ(take_output(), "");
}

TEST_F(RedirectToFieldTest, TargetsThatLeaveTheSiteOrSplitHeadersAreAbsent) {
  const char* unsafe[] = {
      "lc=x%0D%0ASet-Cookie:a=b", "lc=https://elsewhere.example/", "lc=//elsewhere.example/",
      "lc=%2F%5Celsewhere.example", "lc=%5C%5Celsewhere.example", "lc=javascript:alert(1)",
      "lc=+//elsewhere.example",  "lc=a%09b",                     "lc=HTTP:x",
  };
  for (const char* q : unsafe) {
    SCOPED_TRACE(q);
    request(q);
    EXPECT_EQ(http_redirect_to_field(form_, "lc", "page=x"), 0);
    EXPECT_EQ(take_output(), "");
    EXPECT_FALSE(http_headers_sent());
  }
}

// A server that resolves the Location against its root gets the program's
// directory in front: with the program at the root a path of "/x/" would
// become "//x/", another host.
TEST_F(RedirectToFieldTest, TargetIsCheckedAgainOnceThePrefixStandsInFront) {
  struct Case {
    const char* query;
    const char* script;
    const char* location;  // empty: nothing written
  };
  const Case cases[] = {
      {"lc=%2Fevil.example%2F", "/tlvconvv42.exe", ""},
      {"lc=%5Cevil.example%2F", "/tlvconvv42.exe", ""},
      {"lc=%2Fevil.example%2F", "/cgi-bin/tlvconvv42.exe", "/cgi-bin//evil.example/&page=x"},
      {"lc=tlvconvv42.exe%3F", "/tlvconvv42.exe", "/tlvconvv42.exe?page=x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.query) + " under " + c.script);
    http_reset_headers();
    request(c.query);
    env({{"SERVER_SOFTWARE", "iPlanet-WebServer-Enterprise/6.0"}, {"SCRIPT_NAME", c.script}});
    EXPECT_EQ(http_redirect_to_field(form_, "lc", "page=x"), 0);
    const std::string want =
        *c.location == '\0' ? "" : std::string("Status: 302 Moved Temporarily\r\nLocation: ") + c.location + "\r\n\r\n";
    EXPECT_EQ(take_output(), want);
  }
}

TEST_F(RedirectToFieldTest, RelativeTargetsAreFollowed) {
  const std::pair<const char*, const char*> safe[] = {
      {"lc=tlvn.exe%3Fcmd%3Da", "tlvn.exe?cmd=a"},
      {"lc=%2Fcgi-bin%2Ftlvn.exe", "/cgi-bin/tlvn.exe"},
      {"lc=%3Fpage%3Dy", "?page=y"},
      {"lc=a.exe%3Fu%3Dhttp%3A%2F%2Fx", "a.exe?u=http://x"},
      {"lc=", ""},
  };
  for (const auto& [q, location] : safe) {
    SCOPED_TRACE(q);
    http_reset_headers();
    request(q);
    EXPECT_EQ(http_redirect_to_field(form_, "lc", ""), 0);
    EXPECT_EQ(take_output(), std::string("Status: 302 Moved Temporarily\r\nLocation: ") + location + "\r\n\r\n");
  }
}

TEST_F(ResponseTest, BrowserAndServerTests) {
  struct Case {
    const char* agent;
    const char* software;
    bool mac_msie, iis6, msie_not_opera, ns67, opera, ns4;
  };
  const Case cases[] = {
      {"Mozilla/4.0 (compatible; MSIE 5.0; Mac_PowerPC)", "Microsoft-IIS/6.0", true, true, true, false, false, false},
      {"Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0) Opera 7.0", "Microsoft-IIS/5.0", false, false, false,
       false, true, false},
      {"Mozilla/5.0 (Windows; U) Netscape6/6.2", "Apache/1.3", false, false, false, true, false, false},
      {"Mozilla/5.0 (Windows; U) Netscape/7.1", "Microsoft-IIS/10.0", false, true, false, true, false, false},
      {"Mozilla/4.76 [en] (Win98; U)", "Microsoft-IIS", false, false, false, false, false, true},
      {"", "IIS", false, false, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.agent) + " / " + c.software);
    env({{"HTTP_USER_AGENT", c.agent}, {"SERVER_SOFTWARE", c.software}});
    EXPECT_EQ(http_is_mac_msie(), c.mac_msie);
    EXPECT_EQ(http_is_iis_above_5(), c.iis6);
    EXPECT_EQ(http_is_msie_not_opera(), c.msie_not_opera);
    EXPECT_EQ(http_is_netscape6_or_7(), c.ns67);
    EXPECT_EQ(http_is_opera(), c.opera);
    EXPECT_EQ(http_is_netscape4(), c.ns4);
  }
  env({});
  EXPECT_FALSE(http_is_mac_msie());
  EXPECT_FALSE(http_is_iis_above_5());
  EXPECT_FALSE(http_is_netscape4());
}

TEST_F(ResponseTest, RequestSourceIsToldByOriginThenReferer) {
  constexpr RequestSource kSame = RequestSource::SameSite;
  constexpr RequestSource kOther = RequestSource::OtherSite;
  constexpr RequestSource kUnknown = RequestSource::Unknown;
  struct Case {
    const char* origin;   // null: not sent
    const char* referer;
    const char* host;
    RequestSource source;
  };
  const Case cases[] = {
      {nullptr, nullptr, "conv.example:8042", kUnknown},  // a script, or a page that dropped both
      {"", "", "conv.example:8042", kUnknown},
      {"http://conv.example:8042", nullptr, "conv.example:8042", kSame},
      {"http://CONV.example:8042", "http://evil.example/", "conv.example:8042", kSame},  // Origin decides
      {"http://evil.example", "http://conv.example:8042/x", "conv.example:8042", kOther},
      {nullptr, "http://conv.example:8042/tlvconvv42.exe?page=x", "conv.example:8042", kSame},
      {nullptr, "http://evil.example/page", "conv.example:8042", kOther},
      {nullptr, "http://conv.example:8042@evil.example/", "conv.example:8042", kOther},
      {nullptr, "http://conv.example:8042\\@evil.example/", "conv.example:8042", kOther},
      {"http://conv.example:8043", nullptr, "conv.example:8042", kOther},
      {"http://conv.example.evil.example:8042", nullptr, "conv.example:8042", kOther},
      {"https://conv.example:443", nullptr, "conv.example", kSame},
      {"http://conv.example", nullptr, "conv.example:80", kSame},
      {"https://conv.example", nullptr, "conv.example:443", kSame},
      {"http://conv.example", nullptr, "conv.example:443", kOther},
      {"http://conv.example:080", nullptr, "conv.example:80", kSame},
      {"http://conv.example:99999999999999999999", nullptr, "conv.example:80", kOther},
      {"http://conv.example:x", nullptr, "conv.example", kOther},
      {"null", nullptr, "conv.example", kOther},
      {"file:///tmp/x.html", nullptr, "conv.example", kOther},
      {"", "http://evil.example/", "conv.example", kOther},  // an empty Origin counts as none
      // A host passed without its port (a proxy's "Host $host"): the hosts alone.
      {"http://conv.example:8042", nullptr, "conv.example", kSame},
      {nullptr, "http://conv.example:8042/tlvconvv42.exe", "CONV.example", kSame},
      {"http://evil.example:8042", nullptr, "conv.example", kOther},
      {"http://conv.example.evil.example:8042", nullptr, "conv.example", kOther},
      {"http://conv.example:8042@evil.example", nullptr, "conv.example", kOther},
      {"http://[::1]:8042", nullptr, "[::1]", kSame},
      {"http://[::2]:8042", nullptr, "[::1]", kOther},
      {"http://[::1]:8043", nullptr, "[::1]:8042", kOther},
      // A port the request names counts, the default one too.
      {"http://conv.example:8042", nullptr, "conv.example:80", kOther},
      {"http://conv.example", nullptr, "", kOther},  // no site of its own to compare with
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.origin ? c.origin : "-") + " " + (c.referer ? c.referer : "-") + " at " + c.host);
    cgitest::Env e{{"HTTP_HOST", c.host}};
    if (c.origin) e.push_back({"HTTP_ORIGIN", c.origin});
    if (c.referer) e.push_back({"HTTP_REFERER", c.referer});
    env(e);
    EXPECT_EQ(http_request_source(), c.source);
  }
  // Without HTTP_HOST the server's own name and port stand for the host.
  env({{"SERVER_NAME", "conv.example"}, {"SERVER_PORT", "8042"}, {"HTTP_ORIGIN", "http://conv.example:8042"}});
  EXPECT_EQ(http_request_source(), kSame);
  env({{"SERVER_NAME", "conv.example"}, {"SERVER_PORT", "8042"}, {"HTTP_ORIGIN", "http://other.example:8042"}});
  EXPECT_EQ(http_request_source(), kOther);
  for (const char* method : {"GET", "post", "HEAD", ""}) {
    env({{"REQUEST_METHOD", method}});
    EXPECT_FALSE(http_request_is_post()) << method;
  }
  env({{"REQUEST_METHOD", "POST"}});
  EXPECT_TRUE(http_request_is_post());
}

// Where the server tells the scheme, a page of the site by the other scheme
// is another site: http:// does not pass for an https:// site.
TEST_F(ResponseTest, SchemeCountsWhereTheServerTellsIt) {
  struct Case {
    std::vector<std::pair<const char*, const char*>> told;
    const char* origin;
    RequestSource source;
  };
  const Case cases[] = {
      {{{"HTTPS", "on"}}, "https://conv.example", RequestSource::SameSite},
      {{{"HTTPS", "on"}}, "http://conv.example", RequestSource::OtherSite},
      {{{"HTTPS", "ON"}, {"REQUEST_SCHEME", "http"}}, "http://conv.example", RequestSource::OtherSite},
      {{{"REQUEST_SCHEME", "https"}}, "http://conv.example", RequestSource::OtherSite},
      {{{"REQUEST_SCHEME", "http"}}, "https://conv.example", RequestSource::OtherSite},
      {{{"REQUEST_SCHEME", "http"}}, "http://conv.example", RequestSource::SameSite},
      {{{"HTTPS", "off"}, {"REQUEST_SCHEME", "http"}}, "http://conv.example", RequestSource::SameSite},
      {{}, "https://conv.example", RequestSource::SameSite},  // not told: the host decides
      {{}, "http://conv.example", RequestSource::SameSite},
  };
  for (const Case& c : cases) {
    cgitest::Env e{{"HTTP_HOST", "conv.example"}, {"HTTP_ORIGIN", c.origin}};
    std::string told;
    for (const auto& [k, v] : c.told) {
      e.push_back({k, v});
      told += std::string(k) + "=" + v + " ";
    }
    SCOPED_TRACE(told + c.origin);
    env(e);
    EXPECT_EQ(http_request_source(), c.source);
  }
}

TEST_F(ResponseTest, MacMsieSearchSkipsTwoByteCharacters) {
  // "Mac" hidden behind a lead byte is no match for the boundary-aware search.
  env({{"HTTP_USER_AGENT", "MSIE \x81Mac"}});
  EXPECT_FALSE(http_is_mac_msie());
  env({{"HTTP_USER_AGENT", "MSIE \x81xMac"}});
  EXPECT_TRUE(http_is_mac_msie());
}

TEST_F(ResponseTest, PrintfAndWriteGoToThePageInTextMode) {
  EXPECT_EQ(cgi_printf("<%s>%d\n", "a", 5), 0);
  EXPECT_EQ(cgi_write("x\ny", 3), 0);
  EXPECT_EQ(cgi_write(std::string_view("")), 0);
  EXPECT_EQ(take_output(), "<a>5\r\nx\r\ny");
}

TEST_F(ResponseTest, WritingToAClosedReaderReportsFailure) {
  platform::testing::capture_stdout(nullptr);
  int write_rc, printf_rc, header_rc;
  {
    cgitest::BrokenStdout broken;
    write_rc = cgi_write("data");
    printf_rc = cgi_printf("%s", "data");
    header_rc = http_print_content_type();
  }
  EXPECT_EQ(write_rc, kShortWrite);
  EXPECT_EQ(printf_rc, kShortWrite);
  EXPECT_EQ(header_rc, kShortWrite);
}

TEST(StrCopyBounded, RefusesTextsThatDoNotFit) {
  std::string out = "old";
  EXPECT_EQ(str_copy_bounded("abcd", out, 4), kDoesNotFit);
  EXPECT_EQ(out, "old");
  EXPECT_EQ(str_copy_bounded("abc", out, 4), 0);
  EXPECT_EQ(out, "abc");
  EXPECT_EQ(str_copy_bounded("", out, 1), 0);
  EXPECT_EQ(out, "");
}

}  // namespace
}  // namespace tlv
