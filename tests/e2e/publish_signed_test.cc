// tools/publish-update with a signing key: the signature beside the version
// record verifies with the release key, the record carries its expiry, the
// reference manager serves the signature, and a key that does not belong to
// the agents' public key, or a signature that does not check out, stops the
// release before its version record is written.
#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "base/time.h"
#include "crypto/pem.h"
#include "tests/support/agent_process.h"
#include "tests/support/fake_tools.h"
#include "tests/support/files.h"
#include "tests/support/run_agent.h"
#include "update/signed_record.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kKeys = ZELK_SOURCE_DIR "/tests/data/update_keys";
const std::string kDevManager = ZELK_BINARY_DIR "/tools/devmanager/zelk-devmanager";

using testsupport::readAll;

// The DER bytes of a public key PEM file.
std::string publicKeyDer(const std::string& pemPath) {
  auto block = crypto::decodeFirstPemBlock(readAll(pemPath));
  EXPECT_TRUE(block && block->label == "PUBLIC KEY") << pemPath;
  return block ? block->bytes : "";
}

class PublishSigned : public testing::Test {
 protected:
  void SetUp() override {
    std::string exe;
    for (int i = 0; i < 20000; ++i) exe += static_cast<char>((i * 7919) % 251);
    std::ofstream(dir_.file("old"), std::ios::binary) << exe;
    exe.replace(5000, 4, "NEW!");
    std::ofstream(dir_.file("new"), std::ios::binary) << exe;
  }

  testsupport::RunOutput publish(std::vector<std::string> options,
                                 const std::string& pathPrefix = "") {
    std::vector<std::string> args = {ZELK_SOURCE_DIR "/tools/publish-update", "--platform",
                                     "linux-amd64"};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {dir_.file("out"), "2.0", dir_.file("new"), "1.0", dir_.file("old")});
    return testsupport::runAgent(args,
                                 {.set = {{"ZELK_BSPATCH", ZELK_BINARY_DIR "/tools/zelk-bspatch"}},
                                  .pathPrefix = pathPrefix,
                                  .exe = "/bin/bash"});
  }

  std::string record() const { return readAll(dir_.file("out/zelk-agent/linux-amd64.json")); }
  std::string signature() const {
    return readAll(dir_.file("out/zelk-agent/linux-amd64.json.sig"));
  }
  bool wroteRecord() const {
    return fs::exists(dir_.file("out/zelk-agent/linux-amd64.json")) ||
           fs::exists(dir_.file("out/zelk-agent/linux-amd64.json.sig"));
  }

  // Seconds from now to the record's Expires time.
  int64_t expiresIn() const {
    const auto j = nlohmann::json::parse(record(), nullptr, false);
    EXPECT_TRUE(j.contains("Expires")) << record();
    auto t = base::parseRFC3339(j.value("Expires", ""));
    EXPECT_TRUE(t.has_value()) << record();
    return t ? t->unixSeconds - base::unixNow() : 0;
  }

  testsupport::TempDir dir_;
};

TEST_F(PublishSigned, SignatureVerifiesWithTheReleaseKeyAndIsServed) {
  auto published = publish({"--sign-key", kKeys + "/release.pem", "--pubkey",
                            kKeys + "/release.pub.pem", "--expires", "2h"});
  ASSERT_EQ(published.status, 0) << published.out << published.err;
  EXPECT_NE(published.out.find("signature        "), std::string::npos) << published.out;
  const std::string rec = record(), sig = signature();
  EXPECT_TRUE(update::verifyRecordSignature(publicKeyDer(kKeys + "/release.pub.pem"), rec, sig));
  EXPECT_FALSE(update::verifyRecordSignature(publicKeyDer(kKeys + "/other.pub.pem"), rec, sig));
  EXPECT_NEAR(expiresIn(), 2 * 3600, 120);

  // The reference manager hands out the signature beside the record.
  auto manager = std::make_unique<testsupport::AgentProcess>(
      testsupport::AgentLaunch{kDevManager, {"--updates", dir_.file("out")}});
  ASSERT_TRUE(manager->waitStdout("\n", 10s)) << manager->err();
  std::smatch m;
  const std::string first = manager->out().substr(0, manager->out().find('\n'));
  ASSERT_TRUE(std::regex_match(first, m, std::regex(R"(listening on http://127\.0\.0\.1:(\d+))")))
      << first;
  httplib::Client client("127.0.0.1", std::stoi(m[1]));
  auto res = client.Get("/reved/endpoint/v1/agentupdates/zelk-agent/linux-amd64.json.sig");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, sig);
  manager->signal(SIGTERM);
  EXPECT_EQ(manager->wait(10s), 0);

  // Without --expires the record lasts 30 days; without --pubkey the key's
  // own public half checks the signature.
  published = publish({"--sign-key", kKeys + "/release.pem"});
  ASSERT_EQ(published.status, 0) << published.out << published.err;
  EXPECT_NEAR(expiresIn(), 30 * 86400, 120);
  EXPECT_TRUE(update::verifyRecordSignature(publicKeyDer(kKeys + "/release.pub.pem"), record(),
                                            signature()));
}

// The signed record names the platform and program it is for and the time
// it was signed, which agents check; two releases published one after the
// other have distinct, ordered times. An unsigned record stays as it was.
TEST_F(PublishSigned, RecordNamesItsPlatformProgramAndSigningTime) {
  auto published = publish({"--sign-key", kKeys + "/release.pem", "--cmd", "zelk agent"});
  ASSERT_EQ(published.status, 0) << published.out << published.err;
  const std::string firstPath = dir_.file("out/zelk+agent/linux-amd64.json");
  const std::string first = readAll(firstPath);
  auto origin = update::decodeRecordOrigin(first);
  ASSERT_TRUE(origin) << origin.error().text();
  EXPECT_TRUE(update::checkRecordOrigin(*origin, "linux-amd64", "zelk agent")) << first;
  ASSERT_TRUE(origin->Issued) << first;
  EXPECT_NEAR(static_cast<double>(origin->Issued->unixSeconds - base::unixNow()), 0, 120);
  EXPECT_EQ(origin->Issued->offsetSeconds, 0);
  EXPECT_TRUE(update::verifyRecordSignature(publicKeyDer(kKeys + "/release.pub.pem"), first,
                                            readAll(firstPath + ".sig")));

  published = publish({"--sign-key", kKeys + "/release.pem", "--cmd", "zelk agent"});
  ASSERT_EQ(published.status, 0) << published.out << published.err;
  auto second = update::decodeRecordOrigin(readAll(firstPath));
  ASSERT_TRUE(second && second->Issued);
  EXPECT_FALSE(update::checkNotOlder(*origin->Issued, second->Issued));
  EXPECT_TRUE(update::checkNotOlder(*second->Issued, origin->Issued));

  published = publish({});
  ASSERT_EQ(published.status, 0) << published.out << published.err;
  const auto unsigned_ = nlohmann::json::parse(record(), nullptr, false);
  EXPECT_EQ(unsigned_.size(), 2u) << record();
}

TEST_F(PublishSigned, RefusesBeforeWritingTheRecord) {
  const std::string p256 = dir_.file("p256.pem");
  ASSERT_EQ(testsupport::runAgent({"genpkey", "-algorithm", "EC", "-pkeyopt",
                                   "ec_paramgen_curve:P-256", "-out", p256},
                                  {.exe = "/usr/bin/openssl"})
                .status,
            0);
  const struct {
    const char* name;
    std::vector<std::string> options;
    std::string error;
  } cases[] = {
      {"key of another pair",
       {"--sign-key", kKeys + "/other.pem", "--pubkey", kKeys + "/release.pub.pem"},
       "does not belong to --pubkey"},
      {"not an Ed25519 key", {"--sign-key", p256}, "is not an Ed25519 key"},
      {"public key as signing key",
       {"--sign-key", kKeys + "/release.pub.pem"},
       "not a private key openssl can read"},
      {"private key as --pubkey",
       {"--sign-key", kKeys + "/release.pem", "--pubkey", kKeys + "/release.pem"},
       "not a public key openssl can read"},
      {"bad duration",
       {"--sign-key", kKeys + "/release.pem", "--expires", "30"},
       "--expires 30: want a whole number"},
      {"zero duration",
       {"--sign-key", kKeys + "/release.pem", "--expires", "0d"},
       "--expires 0d: want a whole number"},
      {"--pubkey alone", {"--pubkey", kKeys + "/release.pub.pem"}, "go with --sign-key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = publish(c.options);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    EXPECT_FALSE(wroteRecord());
  }
}

TEST_F(PublishSigned, SignatureThatDoesNotCheckOutStopsTheRelease) {
  // An openssl whose signing step writes 64 zero bytes: the check that reads
  // the written signature back must catch it.
  testsupport::FakeBin bin;
  bin.writeScript("openssl",
                  "case \" $* \" in *' -sign '*)\n"
                  "  while [ $# -gt 0 ]; do [ \"$1\" = -out ] && out=$2; shift; done\n"
                  "  head -c 64 /dev/zero >\"$out\"; exit 0 ;;\n"
                  "esac\n"
                  "exec /usr/bin/openssl \"$@\"\n");
  auto r = publish({"--sign-key", kKeys + "/release.pem"}, bin.dir());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("check failed: the signature does not verify"), std::string::npos) << r.err;
  EXPECT_FALSE(wroteRecord());
}

}  // namespace
