// POP3 receive speed against a private dovecot, beside curl fetching the
// same messages: RETR of one 10 MB message, and a receive run of 1,000
// small messages. Each benchmark reports both throughputs and their ratio
// (the client should reach at least half of curl's).
#include <benchmark/benchmark.h>
#include <time.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "mail/mailbox_sync.h"
#include "mail/pop3_client.h"
#include "mail/pop3_test_support.h"
#include "bench/bench_support.h"

namespace {

using tlv_bench::seconds_now;

using tlv::pop3_test::run;
using tlv::pop3_test::ScratchDir;

struct Mailbox {
  tlv::pop3_test::Dovecot server;
  ScratchDir work;
  bool ok = false;
  std::size_t bytes = 0;
  int count = 0;
  Mailbox(const std::vector<std::string>& messages) {
    ok = server.start() && server.deliver(messages);
    for (const std::string& m : messages) bytes += m.size();
    count = static_cast<int>(messages.size());
  }
  std::string url(int n) const {
    return "pop3://tuser:secret@127.0.0.1:" + std::to_string(server.port()) + "/" + std::to_string(n);
  }
  // curl fetching every message over one connection.
  bool curl_all() const {
    std::string config = work.file("curl.cfg");
    FILE* f = std::fopen(config.c_str(), "w");
    for (int i = 1; i <= count; ++i) std::fprintf(f, "url = \"%s\"\noutput = \"%s/c%d\"\n", url(i).c_str(), work.path().c_str(), i);
    std::fclose(f);
    return run("curl -s -K " + config) == 0;
  }
  int client_sync() const {
    std::string folder = work.file("inbox");
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    if (tlv::pop3_init("1", "127.0.0.1", std::to_string(server.port()), "tuser", "secret", folder, folder, 0, 30, 0) != 0)
      return -1;
    int added = 0, unseen = 0;
    int rc = tlv::pop3_sync(0, added, unseen, -1);
    tlv::pop3_shut();
    return rc == 0 && added == count ? 0 : -1;
  }
};

void compare(benchmark::State& state, Mailbox& box) {
  if (!box.ok) {
    state.SkipWithError("dovecot did not start");
    return;
  }
  double client = 0, curl = 0;
  for (auto _ : state) {
    double t0 = seconds_now();
    if (box.client_sync() != 0) state.SkipWithError("receive run failed");
    double t1 = seconds_now();
    if (!box.curl_all()) state.SkipWithError("curl failed");
    client += t1 - t0;
    curl += seconds_now() - t1;
  }
  double n = static_cast<double>(state.iterations());
  state.counters["client_MB_per_s"] = static_cast<double>(box.bytes) * n / client / 1e6;
  state.counters["curl_MB_per_s"] = static_cast<double>(box.bytes) * n / curl / 1e6;
  state.counters["ratio_to_curl"] = curl / client;
}

void BM_Retr10MB(benchmark::State& state) {
  std::string big = "Subject: big\r\n\r\n";
  while (big.size() < (10u << 20)) big += std::string(76, static_cast<char>('a' + big.size() % 26)) + "\r\n";
  static Mailbox box({big});
  compare(state, box);
}
BENCHMARK(BM_Retr10MB)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_Sync1000Small(benchmark::State& state) {
  std::vector<std::string> messages;
  for (int i = 0; i < 1000; ++i) {
    messages.push_back("Subject: m" + std::to_string(i) + "\r\nFrom: a@example.com\r\n\r\n" +
                       std::string(400, 'x') + "\r\n");
  }
  static Mailbox box(messages);
  compare(state, box);
}
BENCHMARK(BM_Sync1000Small)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
