// The cost of preparing one signed manager request: the identity and the
// signature each read and parse the private key file afresh, then the body
// is encoded. Run by hand:
//   signed_request_bench --benchmark_min_time=2
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <random>

#include "base/time.h"
#include "crypto/digest.h"
#include "crypto/identity.h"
#include "crypto/key_store.h"
#include "crypto/signature.h"
#include "mgrclient/wire.h"

namespace {

// One key folder for the whole run, removed at exit.
const std::string& keyFolder() {
  static const std::string path = [] {
    std::random_device rd;
    auto dir = std::filesystem::temp_directory_path() / ("zelk-bench-keys-" + std::to_string(rd()));
    std::filesystem::create_directories(dir);
    if (!crypto::generateECDSAKeys(dir.string(), base::stdoutOutput())) std::abort();
    static struct Cleanup {
      std::filesystem::path dir;
      ~Cleanup() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
      }
    } cleanup{dir};
    return dir.string();
  }();
  return path;
}

mgrclient::Task sampleTask() {
  mgrclient::Task t;
  t.ID = "6f1c2a9e-5b7d-4c1e-9a0b-3d2f1e0c9b8a";
  t.Executor = std::string(112, 'M');
  t.CreatedAt = base::nowLocal();
  t.FinishedAt = base::nowLocal();
  t.Content = "Why is the sky blue? Answer in three sentences & keep it <short>.";
  t.Score = 123456;
  t.Status = 2;
  return t;
}

void BM_GetIdentity(benchmark::State& state) {
  const std::string& keys = keyFolder();
  for (auto _ : state) benchmark::DoNotOptimize(crypto::GetIdentity(keys));
}
BENCHMARK(BM_GetIdentity);

void BM_SignTimestamp(benchmark::State& state) {
  const std::string& keys = keyFolder();
  const std::string ts = std::to_string(base::unixNow());
  for (auto _ : state) benchmark::DoNotOptimize(crypto::SignBase64(keys, ts));
}
BENCHMARK(BM_SignTimestamp);

void BM_EncodePushBody(benchmark::State& state) {
  mgrclient::PushTaskResultRequest req{std::string(112, 'M'), base::unixNow(), sampleTask(),
                                       std::string(96, 'S')};
  for (auto _ : state) {
    benchmark::DoNotOptimize(crypto::sha256(mgrclient::encodeTask(req.Task)));
    benchmark::DoNotOptimize(mgrclient::encodeRequest(req));
  }
}
BENCHMARK(BM_EncodePushBody);

// Everything a heartbeat does before the network: identity, timestamp,
// signature, body.
void BM_SignedHeartbeatBody(benchmark::State& state) {
  const std::string& keys = keyFolder();
  for (auto _ : state) {
    mgrclient::HeartbeatRequest req;
    req.Identity = *crypto::GetIdentity(keys);
    req.Timestamp = base::unixNow();
    req.Signature = *crypto::SignBase64(keys, std::to_string(req.Timestamp));
    benchmark::DoNotOptimize(mgrclient::encodeRequest(req));
  }
}
BENCHMARK(BM_SignedHeartbeatBody);

// The same for a push, with the digest of the task text.
void BM_SignedPushBody(benchmark::State& state) {
  const std::string& keys = keyFolder();
  const mgrclient::Task task = sampleTask();
  for (auto _ : state) {
    mgrclient::PushTaskResultRequest req;
    req.Identity = *crypto::GetIdentity(keys);
    req.Task = task;
    req.Timestamp = base::unixNow();
    const auto digest = crypto::sha256(mgrclient::encodeTask(req.Task));
    req.Signature = *crypto::SignBase64(
        keys, std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
    benchmark::DoNotOptimize(mgrclient::encodeRequest(req));
  }
}
BENCHMARK(BM_SignedPushBody);

}  // namespace

BENCHMARK_MAIN();
