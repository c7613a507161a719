// Request parsing speed: a 100 MB multipart upload read from standard input
// (beside cat of the same body into a file), and URL-encoded queries of
// growing field counts (the time per field must stay flat).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "cgi/form_input.h"
#include "platform/platform.h"

namespace {

// Times request parsing against a copy of the same bytes. One workspace, built on first use and
// shared by the copy and upload benchmarks, holds the body file; the upload benchmark puts that
// file on standard input and describes it through the request environment. The query benchmark
// needs only an environment, so running it alone writes no body.
constexpr std::size_t kUploadBytes = 100 * 1024 * 1024;

// A temporary directory holding the upload body, removed at exit.
struct Workspace {
  Workspace() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tlvcgibenchXXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    dir = pattern;
    uploads = dir + "/up/";
    std::filesystem::create_directory(uploads);
    body = dir + "/body";
    std::string data;
    // The extra 512 bytes hold the closing delimiter, so the string does not reallocate while it
    // is filled.
    data.reserve(kUploadBytes + 512);
    const std::string boundary = "----benchBoundary1234567890";
    data += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"f\"; filename=\"big.bin\"\r\n";
    data += "Content-Type: application/octet-stream\r\n\r\n";
    // A fixed seed gives the same body in every run.
    std::mt19937 rng(1);
    while (data.size() < kUploadBytes) data += static_cast<char>(rng());
    // The fill loop counts the part headers too, so the body ends 35 bytes over kUploadBytes:
    // 104,857,635 in all.
    data += "\r\n--" + boundary + "--\r\n";
    if (platform::write_file(body, data) != platform::Err::None) std::abort();
    body_size = data.size();
  }
  ~Workspace() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::string dir, uploads, body;
  std::size_t body_size = 0;
};

Workspace& workspace() {
  static Workspace w;
  return w;
}

void BM_CatBodyIntoFile(benchmark::State& state) {
  Workspace& w = workspace();
  std::string command = "cat " + w.body + " > " + w.dir + "/cat.out";
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) state.SkipWithError("cat failed");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * w.body_size));
}
// The copying happens in a child process, whose work this process's CPU time would miss, hence
// real time.
BENCHMARK(BM_CatBodyIntoFile)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MultipartUploadFromStdin(benchmark::State& state) {
  Workspace& w = workspace();
  platform::testing::set_env({{{"REQUEST_METHOD", "POST"},
                               {"CONTENT_TYPE", "multipart/form-data; boundary=x"},
                               {"CONTENT_LENGTH", std::to_string(w.body_size)}}});
  int saved = dup(STDIN_FILENO);
  for (auto _ : state) {
    // Reopened in each iteration so that parsing starts at offset 0; descriptor 0 stays open after
    // fd is closed.
    int fd = open(w.body.c_str(), O_RDONLY);
    dup2(fd, STDIN_FILENO);
    close(fd);
    tlv::FormInput form;
    if (tlv::cgi_parse_request(form, w.uploads) != 1) state.SkipWithError("parse failed");
    // Only the explicit release is left out of the timing.
    state.PauseTiming();
    tlv::cgi_free_request(form);
    state.ResumeTiming();
  }
  // Gives the process its own standard input back for whatever runs next.
  dup2(saved, STDIN_FILENO);
  close(saved);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * w.body_size));
}
BENCHMARK(BM_MultipartUploadFromStdin)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_QueryFields(benchmark::State& state) {
  std::string query;
  // For two fields this builds field0=value%200&field1=value%201, so each value has one escape to
  // decode.
  for (int64_t i = 0; i < state.range(0); ++i)
    query += (i ? "&" : "") + std::string("field") + std::to_string(i) + "=value%20" + std::to_string(i);
  platform::testing::set_env({{{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", query}}});
  for (auto _ : state) {
    tlv::FormInput form;
    if (tlv::cgi_parse_request(form, "/nonexistent/") != state.range(0)) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(form);
  }
  // Items are fields, so a flat cost per field shows as a steady items-per-second figure.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_QueryFields)->RangeMultiplier(10)->Range(10, 10000)->Arg(3000)->Arg(30000)->Arg(100000);

}  // namespace

BENCHMARK_MAIN();
