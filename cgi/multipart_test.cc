/*
 * Plays whole CGI requests to cgi_parse_request: the tests set the environment variables, put a
 * body on standard input and parse. They then compare the returned field count or negative error
 * code, the parallel vectors of the FormInput, and the files really present in the upload
 * directory. cgi_free_request ends a request and deletes its uploads, so the directory is often
 * listed on both sides of that call. The request limits and the count of platform calls are
 * process-wide and are reset where a test needs a fresh start. Two tests leave the process, one
 * forking a child to kill, the other running a Python script.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>

#include "cgi/cgi_test_support.h"
#include "cgi/form_input.h"

namespace tlv {
namespace {

using cgitest::CgiTest;
using cgitest::dir_entries;
using cgitest::MultipartBody;
using cgitest::read_bytes;

// Holds one upload directory and one form per test. The form is reused by successive parses within
// a test, so anything a failed parse left in it would show up in the checks that follow.
class MultipartTest : public CgiTest {
 protected:
  void SetUp() override {
    CgiTest::SetUp();
    // The slash at the end matters: the parser puts the file name straight behind this string,
    // giving ".../up/tmp1.<pid>".
    uploads_ = dir_ + "/up/";
    std::filesystem::create_directory(uploads_);
  }
  // States exactly the size of data as the body's length, so a body cut short here is a complete
  // request with broken contents, not one whose client stopped sending. Tests that need the length
  // and the bytes to differ call env and body themselves.
  int parse(const MultipartBody& m, const std::string& data) {
    env(m.env(data.size()));
    body(data);
    return cgi_parse_request(form_, uploads_);
  }
  int parse(const MultipartBody& m) { return parse(m, m.build()); }
  // Uploads are named "tmp", a running number, a dot and the process id, so process 4711 makes
  // tmp1.4711 first.
  std::string pid_suffix() const { return std::string(".").append(std::to_string(platform::process_id())); }

  std::string uploads_;
  FormInput form_;
};

TEST_F(MultipartTest, PlainFieldsAreTrimmedAndLoseLeadingEmptyLines) {
  MultipartBody m;
  // The memo loses its two leading empty lines and its trailing blanks and line end, while the
  // empty line in the middle stays. The bytes 81 40 are the double-byte blank of Shift_JIS, so a
  // value of two of them is trimmed to nothing.
  m.field("a", "1").field("memo", "\r\n\r\nfirst\r\n\r\nthird  \r\n").field("blank", "\x81\x40\x81\x40").field("e", "");
  ASSERT_EQ(parse(m), 4);
  EXPECT_EQ(form_.names, (std::vector<std::string>{"a", "memo", "blank", "e"}));
  EXPECT_EQ(form_.values, (std::vector<std::string>{"1", "first\r\n\r\nthird", "", ""}));
  EXPECT_EQ(form_.file_names, (std::vector<std::string>{"", "", "", ""}));
  EXPECT_EQ(form_.content_types.size(), 4u);
  EXPECT_TRUE(dir_entries(uploads_).empty());
}

TEST_F(MultipartTest, FilesGoToNumberedTemporaryFilesDeletedAtRelease) {
  MultipartBody m;
  // The number counts files made, not parts: of these four parts only the first two get a file. A
  // file part with an empty file name, as a browser sends when nothing was chosen, yields an empty
  // value and an empty content type.
  m.file("f1", "a.txt", "text/plain", "\r\nstarts with an empty line")
      .file("f2", "b.bin", "application/octet-stream", std::string("\0\1\2", 3))
      .field("t", "x")
      .file("nofile", "", "application/octet-stream", "");
  ASSERT_EQ(parse(m), 4);
  EXPECT_EQ(form_.values[0], uploads_ + "tmp1" + pid_suffix());
  EXPECT_EQ(form_.values[1], uploads_ + "tmp2" + pid_suffix());
  EXPECT_EQ(form_.file_names, (std::vector<std::string>{"a.txt", "b.bin", "", ""}));
  EXPECT_EQ(form_.content_types, (std::vector<std::string>{"text/plain", "application/octet-stream", "", ""}));
  EXPECT_EQ(form_.values[3], "");
  // File contents are kept byte for byte; the trimming of leading empty lines applies to plain
  // fields only.
  EXPECT_EQ(read_bytes(form_.values[0]), "\r\nstarts with an empty line");
  // The length is given because the literal starts with a NUL, at which a plain C string would
  // end.
  EXPECT_EQ(read_bytes(form_.values[1]), std::string("\0\1\2", 3));
  EXPECT_EQ(dir_entries(uploads_), (std::vector<std::string>{"tmp1" + pid_suffix(), "tmp2" + pid_suffix()}));
  cgi_free_request(form_);
  EXPECT_TRUE(dir_entries(uploads_).empty());
  EXPECT_EQ(form_.count(), 0);
  EXPECT_TRUE(form_.uploads.empty());
}

TEST_F(MultipartTest, ReleaseDeletesOnlyTheFilesTheParserCreated) {
  std::string keep = dir_ + "/precious";
  cgitest::write_bytes(keep, "do not delete");
  MultipartBody m;
  m.file("f", "a.txt", "text/plain", "content");
  ASSERT_EQ(parse(m), 1);
  // Remembered before the value is replaced, since afterwards the form's values no longer name the
  // file that release has to delete.
  std::string upload = form_.values[0];
  form_.values[0] = keep;  // a page may have put another path there
  cgi_free_request(form_);
  EXPECT_EQ(read_bytes(keep), "do not delete");
  EXPECT_FALSE(std::filesystem::exists(upload));
}

TEST_F(MultipartTest, StaleFileOfTheSameNameIsNeitherOverwrittenNorFollowed) {
  std::string stale = uploads_ + "tmp1" + pid_suffix();
  cgitest::write_bytes(dir_ + "/target", "outside");
  // The link sits at the very name the parser tries first. Opening it for writing would change the
  // target outside the directory, so the parser has to notice the name is taken and add ".1" to
  // it.
  std::filesystem::create_symlink(dir_ + "/target", stale);
  MultipartBody m;
  m.file("f", "a.txt", "text/plain", "new content");
  ASSERT_EQ(parse(m), 1);
  EXPECT_EQ(form_.values[0], stale + ".1");
  EXPECT_EQ(read_bytes(form_.values[0]), "new content");
  EXPECT_EQ(read_bytes(dir_ + "/target"), "outside");
  cgi_free_request(form_);
  // Release removes the new file alone; the link was there before the request and stays.
  EXPECT_TRUE(std::filesystem::is_symlink(stale));
  EXPECT_EQ(dir_entries(uploads_), (std::vector<std::string>{"tmp1" + pid_suffix()}));
}

TEST_F(MultipartTest, MissingUploadDirectoryIsCreated) {
  // Several levels are missing here, not just the last one, so the parser must create the whole
  // path before it opens the first file.
  uploads_ = dir_ + "/user/12/tmp/";
  MultipartBody m;
  m.file("f", "a.txt", "text/plain", "abc");
  ASSERT_EQ(parse(m), 1);
  EXPECT_EQ(read_bytes(uploads_ + "tmp1" + pid_suffix()), "abc");
}

TEST_F(MultipartTest, BrokenBodiesFailAndLeaveNothing) {
  MultipartBody m;
  m.field("a", "1").file("f", "a.txt", "text/plain", std::string(5000, 'z')).file("g", "b.txt", "text/plain", "tail");
  const std::string whole = m.build();
  // One byte more than a field name may have, the smallest length that must fail.
  std::string long_name(kFieldNameMax + 1, 'n');
  struct Case {
    const char* what;
    std::string data;
  };
  const Case cases[] = {
      {"cut inside a file", whole.substr(0, whole.size() - 40)},
      {"cut inside the first file", whole.substr(0, whole.size() / 2)},
      {"cut after a boundary line", m.unfinished() + "--" + m.boundary() + "\r\n"},
      {"cut inside a value", MultipartBody().field("a", "12345").build().substr(0, 80)},
      {"cut in a header", whole.substr(0, 60)},
      {"not a form-data part", "--" + m.boundary() + "\r\nContent-Type: text/plain\r\n\r\nx\r\n--" + m.boundary() + "--\r\n"},
      {"name too long", MultipartBody().field(long_name, "v").build()},
      {"unquoted name", "--b\r\nContent-Disposition: form-data; name=a\r\n\r\nx\r\n--b--\r\n"},
      {"unclosed name", "--b\r\nContent-Disposition: form-data; name=\"a\r\n\r\nx\r\n--b--\r\n"},
      {"empty name", "--b\r\nContent-Disposition: form-data; name=\"\"\r\n\r\nx\r\n--b--\r\n"},
      {"first line without CR LF", "--b"},
      {"empty boundary", "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nx\r\n"},
      {"header line over its limit",
       "--b\r\nContent-Disposition: form-data; name=\"a\"; filename=\"" + std::string(1100, 'f') +
           "\"\r\n\r\nx\r\n--b--\r\n"},
  };
  // A case that cuts the body after a finished file part also proves that files already written
  // are removed again, not merely that no new one is begun.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(parse(m, c.data), kBadRequest);
    EXPECT_EQ(form_.count(), 0);
    EXPECT_TRUE(form_.uploads.empty());
    EXPECT_TRUE(dir_entries(uploads_).empty());
  }
  // The uncut body parses after all those failures, which shows that the cuts caused them and that
  // a failed parse does not spoil the form for the next.
  EXPECT_EQ(parse(m, whole), 3);
  // A length of zero has its own error code, distinct from that of a malformed body.
  EXPECT_EQ(parse(m, ""), kNoContentLength);  // no body length
}

TEST_F(MultipartTest, ReadsNoFurtherThanContentLength) {
  MultipartBody m;
  m.field("a", "value");
  const std::string whole = m.build();
  // Ends the body after "val", in the middle of the value, while the full text is still waiting on
  // standard input.
  const std::string cut = whole.substr(0, whole.find("value") + 3);
  // The server may keep the pipe open or send more: only the stated length counts.
  env(m.env(cut.size()));
  body(whole);
  EXPECT_EQ(cgi_parse_request(form_, uploads_), kBadRequest);
  char rest[64];
  // The bytes after the stated length must still be there to read, so a parser that read ahead in
  // larger blocks would fail here even if it returned the right code.
  EXPECT_EQ(std::string(rest, static_cast<std::size_t>(platform::stdin_read(rest, sizeof rest))),
            whole.substr(cut.size()));
  env(m.env(whole.size()));
  // Bytes beyond the length do no harm to a body that is complete within it.
  body(whole + "next request's bytes");
  ASSERT_EQ(cgi_parse_request(form_, uploads_), 1);
  EXPECT_EQ(form_.values[0], "value");
}

TEST_F(MultipartTest, BodiesAndPlainFieldsOverTheirLimitsAreRefused) {
  cgi_request_limits().upload_body = 4000;
  cgi_request_limits().plain_field = 100;
  struct Case {
    const char* what;
    MultipartBody m;
    int result;
  };
  // The line end between two lines of a field counts towards its limit: 49 + 2 + 49 is exactly 100
  // and passes, 49 + 2 + 50 is 101 and is refused. The field limit does not bind files, so 3,000
  // bytes pass, while 4,000 bytes plus the part's headers exceed the body limit.
  Case cases[] = {
      {"field at its limit", MultipartBody().field("a", std::string(100, 'v')), 1},
      {"field over its limit", MultipartBody().file("f", "a.txt", "text/plain", "x").field("a", std::string(101, 'v')),
       kRequestTooLarge},
      {"field of many lines", MultipartBody().field("a", std::string(60, 'v') + "\r\n" + std::string(60, 'w')),
       kRequestTooLarge},
      {"field of many lines at its limit",
       MultipartBody().field("a", std::string(49, 'v') + "\r\n" + std::string(49, 'w')), 1},
      {"field of many lines one over", MultipartBody().field("a", std::string(49, 'v') + "\r\n" + std::string(50, 'w')),
       kRequestTooLarge},
      {"file over the field limit", MultipartBody().file("f", "a.txt", "text/plain", std::string(3000, 'z')), 1},
      {"body over its limit", MultipartBody().file("f", "a.txt", "text/plain", std::string(4000, 'z')),
       kRequestTooLarge},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(parse(c.m), c.result);
    // Error codes are negative, so the maximum with zero expects an empty form after a refusal and
    // the full count otherwise.
    EXPECT_EQ(form_.count(), std::max(c.result, 0));
    cgi_free_request(form_);
    EXPECT_TRUE(dir_entries(uploads_).empty());
  }
  // Refused on its length alone: not a byte of it is read.
  MultipartBody big;
  // The stated length is above 4,000, yet only six bytes are supplied; all six must still be
  // unread afterwards.
  big.field("a", std::string(5000, 'v'));
  env(big.env());
  body("unread");
  EXPECT_EQ(cgi_parse_request(form_, uploads_), kRequestTooLarge);
  char rest[16];
  EXPECT_EQ(platform::stdin_read(rest, sizeof rest), 6);
}

// Every part costs memory and every file part a file, however small: past
// their counts the parse ends and nothing of it stays, and never more files
// than the count are made on the way.
TEST_F(MultipartTest, FieldsAndFilesPastTheirCountsAreRefused) {
  // File parts count as fields too: two files and three plain fields make five parts, one over the
  // limit of four, although the file limit of two is kept.
  cgi_request_limits().fields = 4;
  cgi_request_limits().file_parts = 2;
  const auto files = [](int n) {
    MultipartBody m;
    for (int i = 0; i < n; ++i) m.file("f" + std::to_string(i), "a.txt", "text/plain", "x");
    return m;
  };
  const auto fields = [](int n) {
    MultipartBody m;
    for (int i = 0; i < n; ++i) m.field("a" + std::to_string(i), "");
    return m;
  };
  struct Case {
    const char* what;
    MultipartBody m;
    int result;
    int files_made;
  };
  const Case cases[] = {
      {"fields at the count", fields(4), 4, 0},
      {"a field past the count", fields(5), kRequestTooLarge, 0},
      {"files at the count", files(2), 2, 2},
      {"a file past the count", files(3), kRequestTooLarge, 2},
      {"a field past the count after files", files(2).field("a", "1").field("b", "2").field("c", "3"),
       kRequestTooLarge, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts the count of open calls afresh, as files_made is the number for one case alone.
    platform::testing::reset_faults();
    EXPECT_EQ(parse(c.m), c.result);
    // Counting the opens catches a file that was made and deleted again, which the directory
    // listing after the parse could not show.
    EXPECT_EQ(platform::testing::calls(platform::testing::Op::Open), c.files_made);
    EXPECT_EQ(form_.count(), std::max(c.result, 0));
    cgi_free_request(form_);
    EXPECT_TRUE(dir_entries(uploads_).empty());
  }
  // 120,000 file parts within the byte bound make no more than the count.
  cgi_reset_request_limits();
  platform::testing::reset_faults();
  EXPECT_EQ(parse(files(120000)), kRequestTooLarge);
  // A body over its byte limit would return the same code without opening anything, so the 100
  // opens prove that the count of files ended this parse.
  EXPECT_EQ(platform::testing::calls(platform::testing::Op::Open), 100);
  EXPECT_TRUE(dir_entries(uploads_).empty());
}

// An upload stays held while its request lives: the start-up of another
// request removes only those no handle holds any more, named as uploads.
TEST_F(MultipartTest, DeadUploadsGoLiveOnesStay) {
  MultipartBody m;
  m.file("f", "a.txt", "text/plain", "live");
  ASSERT_EQ(parse(m), 1);
  const std::string live = form_.values[0];
  bool held = false;
  // Being held is what tells a living request's upload from one left behind; the file must
  // nevertheless stay readable by name, as the next lines check.
  ASSERT_EQ(platform::probe_held(live, held), platform::Err::None);
  EXPECT_TRUE(held);
  EXPECT_EQ(read_bytes(live), "live");
  std::string read_back;
  EXPECT_EQ(platform::read_file(live, read_back), platform::Err::None);  // the pages read it
  EXPECT_EQ(read_back, "live");
  // Both forms of upload name are covered: number and process id, and the longer one with a
  // further number that is used when the first name is taken.
  for (const char* dead : {"tmp1.99999", "tmp3.4.2"}) cgitest::write_bytes(uploads_ + dead, "dead");
  // Each of these misses part of the pattern: no number after "tmp", another prefix, no process
  // id, or nothing in common with it.
  for (const char* other : {"tmp.5", "temp12.3", "tmp9", "backup"}) cgitest::write_bytes(uploads_ + other, "other");
  // A directory and a symbolic link stay even though their names fit, since only regular files
  // count as uploads.
  std::filesystem::create_directory(uploads_ + "tmp5.6");
  std::filesystem::create_symlink(dir_ + "/elsewhere", uploads_ + "tmp7.8");
  EXPECT_EQ(cgi_remove_dead_uploads(uploads_), 2);
  std::vector<std::string> left{"backup", "temp12.3", "tmp1" + pid_suffix(), "tmp.5", "tmp5.6", "tmp7.8", "tmp9"};
  std::sort(left.begin(), left.end());
  EXPECT_EQ(dir_entries(uploads_), left);
  // A directory that does not exist counts as having nothing to remove, not as an error.
  EXPECT_EQ(cgi_remove_dead_uploads(dir_ + "/missing/"), 0);
  cgi_free_request(form_);
  EXPECT_FALSE(std::filesystem::exists(live));
}

// A request cut off half-way through an upload: a server's SIGTERM takes
// the file along at once; after SIGKILL it stays until the next request's
// start-up finds it unheld.
TEST_F(MultipartTest, UploadOfARequestEndedBySignalGoes) {
  ::signal(SIGPIPE, SIG_IGN);
  MultipartBody m;
  m.raw("--" + m.boundary() + "\r\nContent-Disposition: form-data; name=\"f\"; filename=\"big.bin\"\r\n\r\n");
  const std::string head = m.unfinished();
  const std::string half(256 * 1024, 'z');
  for (int sig : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(strsignal(sig));
    // Promises two halves but only one is ever sent, so the child has stored part of the file and
    // then waits for more, and the signal always meets it in mid-upload.
    env(m.env(head.size() + 2 * half.size()));
    int body_pipe[2], told[2];
    ASSERT_EQ(::pipe(body_pipe), 0);
    ASSERT_EQ(::pipe(told), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(body_pipe[1]);
      ::close(told[0]);
      ::dup2(body_pipe[0], STDIN_FILENO);
      // The first write to the upload: it is there, held, and growing.
      platform::testing::set_call_hook([fd = told[1]](platform::testing::Op op) {
        // Only the first write reports; the parent reads a single byte and needs no more.
        static bool said = false;
        if (op != platform::testing::Op::Write || said) return;
        said = true;
        if (::write(fd, "w", 1) != 1) ::_exit(3);
      });
      FormInput form;
      cgi_parse_request(form, uploads_);
      ::_exit(2);  // the body never ends: not reached
    }
    ::close(body_pipe[0]);
    ::close(told[1]);
    ASSERT_EQ(::write(body_pipe[1], head.data(), head.size()), static_cast<ssize_t>(head.size()));
    // The half is larger than a pipe usually holds, so a write can block until the child has read
    // some and may take only part of the data; the loop carries on from there.
    for (std::size_t at = 0; at < half.size();) {
      const ssize_t n = ::write(body_pipe[1], half.data() + at, half.size() - at);
      ASSERT_GT(n, 0);
      at += static_cast<std::size_t>(n);
    }
    char c = 0;
    // Waits until the upload has begun. The parent closed its own writing end before, so if the
    // child dies early this read returns 0 and the test fails instead of hanging.
    ASSERT_EQ(::read(told[0], &c, 1), 1);
    EXPECT_EQ(dir_entries(uploads_).size(), 1u);
    ::kill(pid, sig);
    int status = 0;
    // The child must be gone before the directory is examined: until then its clean-up may still
    // be running, or the file may still be held.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // Even where SIGTERM first removes the file, the process must end by that signal and not by a
    // normal exit, so that the server sees the true cause.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    ::close(body_pipe[1]);
    ::close(told[0]);
    EXPECT_EQ(dir_entries(uploads_).size(), sig == SIGKILL ? 1u : 0u);
    EXPECT_EQ(cgi_remove_dead_uploads(uploads_), sig == SIGKILL ? 1 : 0);
    EXPECT_TRUE(dir_entries(uploads_).empty());
  }
}

TEST_F(MultipartTest, FormWithoutFieldsAndEpilogue) {
  MultipartBody m;
  // A closing boundary alone is a valid form with no fields and returns 0, not an error.
  EXPECT_EQ(parse(m, "--" + m.boundary() + "--\r\n"), 0);
  m.field("a", "1");
  EXPECT_EQ(parse(m, m.build() + "an epilogue the client added\r\n"), 1);
}

TEST_F(MultipartTest, HeadersBeyondTheFirstAreSkipped) {
  MultipartBody m;
  // The headers vary on purpose: no blank after the colon or semicolon, two blanks elsewhere, a
  // lower-case name, and a header the parser has no use for.
  m.raw("--" + m.boundary() +
        "\r\nContent-Disposition:form-data;name=\"f\";  filename=\"x.gif\"\r\nContent-Transfer-Encoding: binary\r\n"
        "content-type:  image/gif; x=y\r\n\r\nGIF89a\r\n")
      .raw("--" + m.boundary() + "\r\nContent-Disposition: form-data; name=\"t\"\r\nContent-Type: text/plain\r\n\r\nv\r\n")
      .file("g", "noType.bin", "", "data");
  ASSERT_EQ(parse(m), 3);
  EXPECT_EQ(read_bytes(form_.values[0]), "GIF89a");
  // The type ends at the first blank, so the semicolon before the parameter stays part of it.
  EXPECT_EQ(form_.content_types[0], "image/gif;");
  EXPECT_EQ(form_.values[1], "v");
  EXPECT_EQ(read_bytes(form_.values[2]), "data");
  EXPECT_EQ(form_.content_types[2], "");
}

TEST_F(MultipartTest, BoundaryTextInsideALongLineIsContent) {
  MultipartBody m;
  // A piece of a long line that starts with the boundary is no boundary.
  std::string data = std::string(1021, 'x') + "--" + m.boundary() + "--\r\nafter";
  // The 1,021 letters and the two dashes make 1,023 bytes, one full unit of the line reader, so
  // the next piece begins with the boundary's text. It must be stored as content because it does
  // not begin a line.
  m.file("f", "a.txt", "text/plain", data);
  ASSERT_EQ(parse(m), 1);
  EXPECT_EQ(read_bytes(form_.values[0]), data);
}

TEST_F(MultipartTest, MacMsieBoundaryRunIntoTheNextHeader) {
  // MSIE on a Mac: the boundary line runs on into the next part's header.
  std::string b = "-----mac";
  // In the second boundary line a single X stands where the line end belongs, and the header
  // follows at once; the parser must still find the field "t" in it.
  std::string data = "--" + b + "\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a%20b\"\r\n"
                     "Content-Type: text/plain\r\n\r\nbody\r\n--" + b + "XContent-Disposition: form-data; name=\"t\"\r\n\r\nv\r\n--" + b + "--\r\n";
  auto e = MultipartBody(b).env(data.size());
  // The agent contains both "MSIE" and "Mac", the two words http_is_mac_msie looks for.
  e.push_back({"HTTP_USER_AGENT", "Mozilla/4.0 (compatible; MSIE 5.23; Mac_PowerPC)"});
  env(e);
  body(data);
  ASSERT_EQ(cgi_parse_request(form_, uploads_), 2);
  EXPECT_EQ(read_bytes(form_.values[0]), "body");
  // For this browser the name is kept as sent, whereas the Mozilla agent of the next test has its
  // percent signs decoded.
  EXPECT_EQ(form_.file_names[0], "a%20b");
  EXPECT_EQ(form_.names[1], "t");
  EXPECT_EQ(form_.values[1], "v");
}

TEST_F(MultipartTest, MozillaOnMacSendsEncodedFileNames) {
  MultipartBody m;
  m.file("f", "a%20b%95%5C.txt", "text/plain", "x");
  auto e = m.env();
  e.push_back({"HTTP_USER_AGENT", "Mozilla/5.0 (Macintosh; U; PPC Mac OS X; ja-JP) Gecko/20030624"});
  env(e);
  body(m.build());
  ASSERT_EQ(cgi_parse_request(form_, uploads_), 1);
  // %95%5C becomes one Shift_JIS character whose second byte equals a backslash; it has to come
  // through whole.
  EXPECT_EQ(form_.file_names[0], "a b\x95\x5C.txt");
}

TEST_F(MultipartTest, ReadErrorFailsAndLeavesNothing) {
  MultipartBody m;
  env(m.env());
  int saved = dup(STDIN_FILENO);
  // Reading from a directory fails, which makes standard input report an error instead of an end
  // of data.
  int d = open(dir_.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(d, 0);
  dup2(d, STDIN_FILENO);
  close(d);
  // The result is kept and checked only after standard input is restored, so that a failure cannot
  // leave later tests reading from the directory.
  int rc = cgi_parse_request(form_, uploads_);
  dup2(saved, STDIN_FILENO);
  close(saved);
  EXPECT_EQ(rc, kBadRequest);
}

// Line-reader edges: every split of a file's bytes across the 1,023-byte
// unit must give the file back byte for byte.
TEST_F(MultipartTest, FilesAroundTheLineUnitComeBackByteForByte) {
  std::vector<std::string> files;
  // The sizes lie around one unit and around two (2,046). With 1,022 letters and a CR LF, for
  // example, the CR is the last byte of the first unit and the LF the first of the next.
  for (std::size_t n : {1019u, 1020u, 1021u, 1022u, 1023u, 1024u, 1025u, 2045u, 2046u, 2047u}) {
    for (const char* tail : {"\r\n", "\r", "\n", "\r\r\n", ""}) {
      // The first variant has the line end inside the file, the second at its very end, directly
      // before the CR LF that belongs to the boundary and must not be stored.
      files.push_back(std::string(n, 'a') + tail + "b");
      files.push_back(std::string(n, 'a') + tail);
    }
  }
  // Ten sizes, five tails and two variants make 100 files, sent as ten requests of ten.
  for (std::size_t i = 0; i < files.size(); i += 10) {
    MultipartBody m;
    for (std::size_t k = i; k < i + 10 && k < files.size(); ++k)
      m.file(std::string("f").append(std::to_string(k)), "x.bin", "application/octet-stream", files[k]);
    ASSERT_GT(parse(m), 0);
    for (int k = 0; k < form_.count(); ++k)
      EXPECT_EQ(read_bytes(form_.values[k]), files[i + k]) << "file " << i + k;
    cgi_free_request(form_);
  }
}

// Turns pairs of hex digits into bytes, so "4142" gives "AB". A lone "-" stands for the empty
// string, which would otherwise vanish when the manifest line is split at blanks.
std::string unhex(const std::string& hex) {
  if (hex == "-") return {};
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// Bodies made by Python's tooling and by curl -F, with awkward binary files.
TEST_F(MultipartTest, BodiesFromPythonAndCurlGiveTheirSourcesBack) {
  std::string work = dir_ + "/gen";
  std::filesystem::create_directory(work);
  // The script's error output goes to a file so that a failed run can show it in the test's
  // message.
  std::string command = std::string(TLV_PYTHON) + " " + TLV_SOURCE_DIR + "/cgi/testdata/make_multipart.py " + work +
                        " 2> " + dir_ + "/py.err";
  ASSERT_EQ(std::system(command.c_str()), 0) << read_bytes(dir_ + "/py.err");
  // Maps each body's file name to its parts in manifest order, which must be the order of the
  // parts in the body.
  std::map<std::string, std::vector<std::vector<std::string>>> expected;
  std::istringstream manifest(read_bytes(work + "/manifest.txt"));
  for (std::string line; std::getline(manifest, line);) {
    std::istringstream tokens(line);
    std::vector<std::string> t;
    for (std::string x; tokens >> x;) t.push_back(unhex(x));
    // A line holds the body's name, the kind, the field's name and then the value; for a file the
    // fourth entry is the source file and the fifth the file name sent.
    if (t.size() >= 4) expected[t[0]].push_back(t);
  }
  // Without these checks an empty manifest would leave the loop nothing to do and the test would
  // pass.
  ASSERT_TRUE(expected.count("hand.body"));
  ASSERT_TRUE(expected.count("email.body"));
  for (const auto& [body_name, fields] : expected) {
    SCOPED_TRACE(body_name);
    std::string data = read_bytes(work + "/" + body_name);
    env({{"REQUEST_METHOD", "POST"},
         {"CONTENT_TYPE", "multipart/form-data; boundary=x"},
         {"CONTENT_LENGTH", std::to_string(data.size())}});
    body(data);
    ASSERT_EQ(cgi_parse_request(form_, uploads_), static_cast<int>(fields.size()));
    for (std::size_t i = 0; i < fields.size(); ++i) {
      const auto& f = fields[i];
      EXPECT_EQ(form_.names[i], f[2]);
      if (f[1] == "file") {
        EXPECT_EQ(form_.file_names[i], f[4]);
        // Compared inside EXPECT_TRUE so that a mismatch prints the source's name and not two
        // binary files.
        EXPECT_TRUE(read_bytes(form_.values[i]) == read_bytes(work + "/" + f[3])) << f[3];
      } else {
        EXPECT_EQ(form_.values[i], f[3]);
      }
    }
    cgi_free_request(form_);
    EXPECT_TRUE(dir_entries(uploads_).empty());
  }
}

}  // namespace
}  // namespace tlv
