// Shared by the cgi tests: a fresh temporary directory, the CGI environment,
// standard input and captured standard output, all reset between tests.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cgi/escape.h"
#include "cgi/form_input.h"
#include "cgi/process_state_test_support.h"
#include "cgi/response.h"
#include "cgi/template.h"
#include "platform/platform.h"
#include "platform/platform_test_util.h"
#include "platform/scratch_dir_test_support.h"
#include "records/catalog.h"
#include "store/trace_log.h"

namespace tlv::cgitest {

using Env = std::vector<std::pair<std::string, std::string>>;

inline std::string read_bytes(const std::string& path) {
  return platform_test::file_bytes(path);
}

inline void write_bytes(const std::string& path, std::string_view data) {
  std::ofstream out(path, std::ios::binary);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// What the page output looks like on the wire: every LF as CR LF.
inline std::string wire(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

inline std::vector<std::string> dir_entries(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

class CgiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::testing::reset_process_state();
    ASSERT_TRUE(scratch_.make("tlvcgi"));
    dir_ = scratch_.path();
    platform::testing::capture_stdout(&out_);
  }
  void TearDown() override {
    platform::testing::reset_process_state();
    scratch_.remove();
  }
  void env(Env vars) { platform::testing::set_env(std::move(vars)); }
  void body(std::string data) { platform::testing::set_stdin(std::move(data)); }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  // Page output so far, CR LF as written; taking it empties the capture.
  std::string take_output() { return std::exchange(out_, std::string()); }

  platform_test::ScratchDir scratch_;
  std::string dir_;
  std::string out_;
};

// Points standard output at a pipe nobody reads, for as long as it lives.
class BrokenStdout {
 public:
  BrokenStdout() {
    saved_ = dup(STDOUT_FILENO);
    int fds[2];
    if (pipe(fds) == 0) {
      close(fds[0]);
      dup2(fds[1], STDOUT_FILENO);
      close(fds[1]);
    }
  }
  ~BrokenStdout() {
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
  }
  BrokenStdout(const BrokenStdout&) = delete;
  BrokenStdout& operator=(const BrokenStdout&) = delete;

 private:
  int saved_;
};

// A multipart/form-data body as browsers send it.
class MultipartBody {
 public:
  explicit MultipartBody(std::string boundary = "----tlvBoundary7MA4YWxkTrZu0gW")
      : boundary_(std::move(boundary)) {}
  MultipartBody& field(const std::string& name, const std::string& value) {
    body_ += "--" + boundary_ + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
    return *this;
  }
  MultipartBody& file(const std::string& name, const std::string& file_name, const std::string& type,
                      const std::string& data) {
    body_ += "--" + boundary_ + "\r\nContent-Disposition: form-data; name=\"" + name + "\"; filename=\"" +
             file_name + "\"\r\nContent-Type: " + type + "\r\n\r\n" + data + "\r\n";
    return *this;
  }
  MultipartBody& raw(const std::string& text) {
    body_ += text;
    return *this;
  }
  std::string build() const { return body_ + "--" + boundary_ + "--\r\n"; }
  std::string unfinished() const { return body_; }
  const std::string& boundary() const { return boundary_; }
  // The CGI variables of a POST of this body (built whole) or of length bytes.
  Env env(std::optional<std::size_t> length = std::nullopt) const {
    return {{"REQUEST_METHOD", "POST"},
            {"CONTENT_TYPE", "multipart/form-data; boundary=" + boundary_},
            {"CONTENT_LENGTH", std::to_string(length.value_or(build().size()))}};
  }

 private:
  std::string boundary_;
  std::string body_;
};

}  // namespace tlv::cgitest
