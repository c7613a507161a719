/*
 * Checks the request parser of cgi/form_input.h end to end: the fixtures set the CGI variables and
 * standard input, call cgi_parse_request and compare the result code and the fields. The fixture
 * for URL-encoded bodies builds on the one for queries, so both parse into one form_ that lives
 * through a whole test, and each parse has to release what the one before left. Most tests are
 * tables whose rows run in order, with SCOPED_TRACE naming the failing row. The limits are one
 * object for the process, so a test sets them before the parse they should govern.
 */
#include "cgi/form_input.h"

#include <fcntl.h>
#include <unistd.h>

#include <functional>

#include "cgi/cgi_test_support.h"

namespace tlv {
namespace {

using cgitest::CgiTest;
using cgitest::Env;
using Fields = std::vector<std::pair<std::string, std::string>>;

// Pairs the parallel arrays by index, so a comparison covers request order, duplicates and empty
// names, not just the set of fields.
Fields fields_of(const FormInput& form) {
  Fields out;
  for (int i = 0; i < form.count(); ++i) out.emplace_back(form.names[i], form.values[i]);
  return out;
}

class QueryTest : public CgiTest {
 protected:
  int get(const std::string& query) {
    env({{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", query}});
    return cgi_parse_request(form_, dir_ + "/");
  }
  FormInput form_;
};

TEST_F(QueryTest, SplitsAtAmpersandThenDecodesThenSplitsAtEquals) {
  struct Case {
    const char* query;
    Fields fields;
  };
  // Splitting at "&" comes before decoding, so %26 ends up as a plain "&" in a value. Splitting at
  // "=" comes after: "n%3Dx=1" decodes to "n=x=1" and its first "=" gives name n, value "x=1".
  // Only values lose trailing blanks: "name+=v++" keeps the blank in its name. %00 and broken
  // escapes such as "%4" stay as written.
  const Case cases[] = {
      {"a=1&&b=%41+B&n%3Dx=1&c=%26", {{"a", "1"}, {"", ""}, {"b", "A B"}, {"n", "x=1"}, {"c", "&"}}},
      {"a=1&b=%41+B", {{"a", "1"}, {"b", "A B"}}},
      {"a=1&", {{"a", "1"}}},
      {"a=1&&b=2", {{"a", "1"}, {"", ""}, {"b", "2"}}},
      {"x", {{"x", ""}}},
      {"&", {{"", ""}}},
      {"a=b=c", {{"a", "b=c"}}},
      {"name+=v++", {{"name ", "v"}}},
      {"v=%0D%0Atext%20%20%0D%0A", {{"v", "\r\ntext"}}},
      {"z=%81%40%81%40", {{"z", ""}}},
      {"z=%81%40x", {{"z", "\x81@x"}}},
      {"z=%00x", {{"z", "%00x"}}},
      {"p=%4", {{"p", "%4"}}},
      {"a=%G=x", {{"a", "%G=x"}}},
      {"a=%G=%G:&b=%zz", {{"a", "%G=%G:"}, {"b", "%zz"}}},
      {"k=%95%5C", {{"k", "\x95\x5C"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(get(c.query), static_cast<int>(c.fields.size()));
    EXPECT_EQ(fields_of(form_), c.fields);
    EXPECT_FALSE(form_.has_file_info());
  }
}

TEST_F(QueryTest, MethodsOtherThanExactGetAndPostGiveNoFields) {
  const char* methods[] = {"HEAD", "get", "post", "PUT", ""};
  for (const char* m : methods) {
    SCOPED_TRACE(m);
    // Both a query and a body of the stated length are on offer, so a parser that took either one
    // for these methods would report a field.
    env({{"REQUEST_METHOD", m}, {"QUERY_STRING", "a=1"}, {"CONTENT_LENGTH", "3"}});
    body("a=1");
    EXPECT_EQ(cgi_parse_request(form_, dir_ + "/"), 0);
    EXPECT_EQ(form_.count(), 0);
  }
  env({{"QUERY_STRING", "a=1"}});
  EXPECT_EQ(cgi_parse_request(form_, dir_ + "/"), 0);
  env({{"REQUEST_METHOD", "GET"}});
  EXPECT_EQ(cgi_parse_request(form_, dir_ + "/"), 0);
  EXPECT_EQ(get(""), 0);
}

// The second field matches "cmd" exactly, yet index 0 wins: order decides, not the closer
// spelling. "pag" shows that a prefix is no match.
TEST_F(QueryTest, FindFieldIgnoresCaseAndTakesTheFirst) {
  ASSERT_EQ(get("CMD=x&cmd=y&Page=1"), 3);
  EXPECT_EQ(cgi_find_field("cmd", form_), 0);
  EXPECT_EQ(cgi_find_field("PAGE", form_), 2);
  EXPECT_EQ(cgi_find_field("pag", form_), -1);
  EXPECT_EQ(cgi_find_field("", form_), -1);
}

class PostTest : public QueryTest {
 protected:
  // The stated length is separate from the data so that a test can make them disagree; a null
  // length leaves CONTENT_LENGTH out altogether.
  int post(const char* length, std::string data, const char* type = "application/x-www-form-urlencoded") {
    Env e{{"REQUEST_METHOD", "POST"}, {"CONTENT_TYPE", type}};
    if (length) e.push_back({"CONTENT_LENGTH", length});
    env(e);
    body(std::move(data));
    return cgi_parse_request(form_, dir_ + "/");
  }
};

TEST_F(PostTest, BodyLengthCodes) {
  std::string big = "a=" + std::string(5000, 'x');
  struct Case {
    const char* length;
    std::string data;
    int result;
  };
  // A length counts only as a bare positive number: a leading blank or trailing letter is treated
  // like none at all. With "3" and "a=1&b=2" only "a=1" is read, hence one field. A body that ends
  // early gives kInputShort at a stated 2048 but kInputEnded at 6000, so the code depends on the
  // stated size.
  const Case cases[] = {
      {nullptr, "a=1", kNoContentLength},
      {"0", "a=1", kNoContentLength},
      {"-5", "a=1", kNoContentLength},
      {"abc", "a=1", kNoContentLength},
      {"3", "a=1", 1},
      {"3", "a=1&b=2", 1},
      {"10", "a=1", kInputShort},
      {"2048", std::string(2047, 'x'), kInputShort},
      {"5002", big, 1},
      {"6000", big, kInputEnded},
      {"99999999999999", "a=1", kRequestTooLarge},
      {" 3", "a=1", kNoContentLength},
      {"3x", "a=1", kNoContentLength},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length ? c.length : "(none)");
    EXPECT_EQ(post(c.length, c.data), c.result);
    EXPECT_EQ(form_.count(), c.result > 0 ? c.result : 0);
  }
  // Parsed again because the later rows of the table have replaced the form's contents.
  ASSERT_EQ(post("5002", big), 1);
  EXPECT_EQ(form_.values[0].size(), 5000u);
}

TEST_F(PostTest, ReadErrorOnLargeBodyGivesMinusFour) {
  // A directory on standard input fails every read.
  int saved = dup(STDIN_FILENO);
  int d = open(dir_.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(d, 0);
  dup2(d, STDIN_FILENO);
  close(d);
  // The same failing read is tried with two stated lengths: 4000 bytes report the read error
  // itself, 40 bytes only a short body.
  env({{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", "4000"}});
  int large = cgi_parse_request(form_, dir_ + "/");
  env({{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", "40"}});
  int small = cgi_parse_request(form_, dir_ + "/");
  // Standard input is restored before the expectations, so a failed one cannot leave the directory
  // in place for later tests.
  dup2(saved, STDIN_FILENO);
  close(saved);
  EXPECT_EQ(large, kInputReadFailed);
  EXPECT_EQ(small, kInputShort);
}

// The last field counts however short it is: one byte after the last "&"
// is a field of its own; only a final "&" adds none.
TEST_F(PostTest, BodyWhoseLastFieldIsOneByteAfterAnAmpersand) {
  struct Case {
    std::string body;
    Fields fields;
  };
  const Case cases[] = {
      {"a=1&b", {{"a", "1"}, {"b", ""}}},
      {"&b", {{"", ""}, {"b", ""}}},
      {"a=1&b&", {{"a", "1"}, {"b", ""}}},
      {"a=1&=", {{"a", "1"}, {"", ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(post(std::to_string(c.body.size()).c_str(), c.body), static_cast<int>(c.fields.size()));
    EXPECT_EQ(fields_of(form_), c.fields);
  }
}

TEST_F(PostTest, BodyOverItsLimitIsRefusedUnread) {
  // The limit is inclusive: 10 bytes pass and 11 are refused.
  cgi_request_limits().encoded_body = 10;
  EXPECT_EQ(post("10", "a=12345678"), 1);
  EXPECT_EQ(post("11", "a=123456789"), kRequestTooLarge);
  EXPECT_EQ(form_.count(), 0);
  char rest[16];
  // All 11 bytes are still waiting, which proves the refusal came from CONTENT_LENGTH alone. The
  // buffer is larger than the body so that a surplus would show too.
  EXPECT_EQ(platform::stdin_read(rest, sizeof rest), 11);
}

// A refused or broken body is read to its stated end before the answer, and
// never past it: what follows belongs to nobody the program knows.
TEST_F(PostTest, DrainReadsWhatIsLeftOfTheBodyAndNoMore) {
  struct Case {
    const char* label;
    const char* length;
    std::string data;
    const char* type;
    long long drained;
  };
  const std::string multipart = "multipart/form-data; boundary=zz";
  const Case cases[] = {
      {"over the limit, unread", "20", std::string(20, 'a') + "next", "application/x-www-form-urlencoded", 20},
      {"read whole", "3", "a=1next", "application/x-www-form-urlencoded", 0},
      {"malformed multipart", "200000", "--zz\r\nContent-Disposition: bogus\r\n\r\n" + std::string(200000, 'b'),
       multipart.c_str(), -1},  // -1: some, left where the parser stopped
      {"no length", nullptr, "a=1", "application/x-www-form-urlencoded", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Ten bytes refuse the 20-byte body but let the 3-byte one through; the multipart row falls
    // under upload_body instead.
    cgi_request_limits().encoded_body = 10;
    post(c.length, c.data, c.type);
    const long long before = platform::stdin_bytes_read();
    const long long drained = cgi_drain_request_body();
    // The multipart reader fills its buffer with up to 10240 bytes at a time, so how much it took
    // before meeting the bad header is not fixed; only that something of the 200000 is left.
    if (c.drained >= 0) {
      EXPECT_EQ(drained, c.drained);
    } else {
      EXPECT_GT(drained, 0);
    }
    EXPECT_EQ(before + drained, platform::stdin_bytes_read());
    if (c.length) {
      // Parser and drain together consume exactly the stated length, so "next" after the 20-byte
      // body stays unread.
      EXPECT_EQ(platform::stdin_bytes_read(), std::stoll(c.length));
    }
    EXPECT_EQ(cgi_drain_request_body(), 0);
  }
}

TEST_F(PostTest, LimitsComeFromTheServersEnvironment) {
  struct Case {
    const char* upload;
    const char* post;
    const char* field;
    const char* fields;
    const char* files;
    RequestLimits want;
  };
  const RequestLimits d;
  // The first row sets all five limits. The next two hold what must be ignored: zero, negatives,
  // an exponent, an empty text, blanks before or after the number, an overflowing number and a
  // letter. A null upload in the last row stands for all five variables being unset.
  const Case cases[] = {
      {"1000", "20", "5", "7", "3", {1000, 20, 5, 7, 3}},
      {"0", "-1", "1e3", "0", "-2", d},
      {"", " 20", "99999999999999999999", "1 ", "x", d},
      {nullptr, nullptr, nullptr, nullptr, nullptr, d},
  };
  EXPECT_EQ(d.fields, 10000u);
  EXPECT_EQ(d.file_parts, 100u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.upload ? c.upload : "(none)");
    // Without this reset a rejected value would leave the limits of the row before, not the
    // defaults the row expects.
    cgi_reset_request_limits();
    Env e;
    if (c.upload) {
      e = {{"TLV_MAX_UPLOAD", c.upload}, {"TLV_MAX_POST", c.post}, {"TLV_MAX_FIELD", c.field},
           {"TLV_MAX_FIELDS", c.fields}, {"TLV_MAX_FILES", c.files}};
    }
    env(e);
    cgi_limits_from_environment();
    EXPECT_EQ(cgi_request_limits().upload_body, c.want.upload_body);
    EXPECT_EQ(cgi_request_limits().encoded_body, c.want.encoded_body);
    EXPECT_EQ(cgi_request_limits().plain_field, c.want.plain_field);
    EXPECT_EQ(cgi_request_limits().fields, c.want.fields);
    EXPECT_EQ(cgi_request_limits().file_parts, c.want.file_parts);
  }
}

// Tiny fields within the byte bounds cost memory per field, not per byte:
// past the count nothing is made, not even the room for the fields.
TEST_F(PostTest, FieldsPastTheirCountAreRefusedBeforeAnyIsMade) {
  // A text of n fields "a&a&..." is 2n-1 bytes long: 19,999 bytes hold 10,000 fields, 20,000 bytes
  // end in "&" and still hold 10,000, and 20,001 bytes hold 10,001. Even the full 39,999 bytes are
  // far below the byte limit, so only the count can refuse them.
  std::string many;
  for (int i = 0; i < 20000; ++i) many += i == 0 ? "a" : "&a";
  struct Case {
    const char* what;
    std::function<int()> parse;
    int result;
  };
  const Case cases[] = {
      {"20,000 in a body", [&] { return post(std::to_string(many.size()).c_str(), many); }, kRequestTooLarge},
      {"20,000 in a query", [&] { return get(many); }, kRequestTooLarge},
      {"10,000 in a body", [&] { return post("19999", many.substr(0, 19999)); }, 10000},
      {"10,001 in a query", [&] { return get(many.substr(0, 20001)); }, kRequestTooLarge},
      {"a final & adds none", [&] { return get(many.substr(0, 20000)); }, 10000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new form is needed because clearing a vector keeps its capacity; the checks for zero below
    // would otherwise see room from an earlier row.
    form_ = FormInput();
    EXPECT_EQ(c.parse(), c.result);
    EXPECT_EQ(form_.count(), std::max(c.result, 0));
    if (c.result < 0) {
      EXPECT_EQ(form_.names.capacity(), 0u);
      EXPECT_EQ(form_.values.capacity(), 0u);
    }
  }
  cgi_request_limits().fields = 2;
  EXPECT_EQ(get("a=1&b=2"), 2);
  EXPECT_EQ(get("a=1&b=2&c"), kRequestTooLarge);
}

TEST_F(PostTest, MultipartWithoutSemicolonIsUrlEncoded) {
  EXPECT_EQ(post("7", "a=1&b=2", "multipart/form-data"), 2);
  EXPECT_EQ(fields_of(form_), (Fields{{"a", "1"}, {"b", "2"}}));
  // The type is matched with regard to case: a capital M makes even a header with a semicolon
  // URL-encoded.
  EXPECT_EQ(post("7", "a=1&b=2", "Multipart/form-data; boundary=x"), 2);
}

TEST(TrimValue, RemovesTrailingLineEndsAndBlanksAndFullWidthOnlyTexts) {
  struct Case {
    const char* in;
    bool full_width;
    const char* out;
  };
  // Line ends and blanks go first, then the full-width test, so "\x81\x40 \r\n" becomes empty.
  // Full-width blanks go only when nothing else remains: after an "a" they stay. The literals are
  // split before "a" because a hex escape would otherwise swallow it as another digit.
  const Case cases[] = {
      {"abc  \r\n", true, "abc"},      {" a b ", true, " a b"},
      {"\x81\x40\x81\x40", true, ""}, {"\x81\x40\x81\x40", false, "\x81\x40\x81\x40"},
      {"\x81\x40" "a", true, "\x81\x40" "a"}, {"a\x81\x40", true, "a\x81\x40"},
      {"\x81\x40 \r\n", true, ""},    {"\r\n\r\n", true, ""},
      {"\x81", true, "\x81"},         {"", true, ""},
  };
  for (const Case& c : cases) {
    std::string t = c.in;
    cgi_trim_value(t, c.full_width);
    EXPECT_EQ(t, c.out) << cgitest::wire(c.in);
  }
}

TEST_F(QueryTest, MacFileNamesAreDecodedOnlyForMozillaOnMacintosh) {
  struct Case {
    const char* agent;
    const char* result;
  };
  // The second agent contains both Mozilla and Macintosh, so only its MSIE keeps the name encoded;
  // the third lacks Macintosh.
  const Case cases[] = {
      {"Mozilla/5.0 (Macintosh; U; PPC Mac OS X) Gecko", "a b.txt"},
      {"Mozilla/4.0 (compatible; MSIE 5.2; Macintosh)", "a%20b.txt"},
      {"Mozilla/5.0 (Windows NT 5.1)", "a%20b.txt"},
  };
  for (const Case& c : cases) {
    env({{"HTTP_USER_AGENT", c.agent}});
    std::string name = "a%20b.txt";
    cgi_decode_mac_file_name(name);
    EXPECT_EQ(name, c.result) << c.agent;
  }
}

}  // namespace
}  // namespace tlv
