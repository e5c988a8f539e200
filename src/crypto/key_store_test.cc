#include "crypto/key_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <regex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/time.h"
#include "crypto/der.h"
#include "crypto/pem.h"
#include "crypto/test_util.h"
#include "tests/support/files.h"

namespace crypto {
namespace {

namespace fs = std::filesystem;
using crypto::testkit::opensslKey;
using crypto::testkit::permsOf;
using crypto::testkit::shell;
using testsupport::readAll;
using testsupport::TempDir;
using testsupport::writeAll;

// The SubjectPublicKeyInfo DER openssl derives from a private key file.
std::string opensslSpki(const TempDir& tmp, const std::string& keyFile) {
  const std::string out = tmp.file("pub.der");
  EXPECT_TRUE(shell("openssl ec -in '" + keyFile + "' -pubout -outform DER -out '" + out + "'"));
  return readAll(out);
}

bool spkiEndsWithPoint(const std::string& spki, const PublicKeyPoint& p) {
  const std::string point = "\x04" + p.x + p.y;
  return spki.size() > point.size() && spki.ends_with(point);
}

TEST(KeyStore, DefaultKeyPath) { EXPECT_EQ(getDefaultKeyPath(), "/opt/korvanet/zelk-agent/keys"); }

TEST(KeyStore, GeneratesPairOnceThenReusesIt) {
  TempDir tmp;
  const std::string dir = tmp.file("a/b/keys");  // parents are missing too
  const std::string priv = dir + "/private_key.pem";
  const std::string pub = dir + "/public_key.pem";

  base::StringOutput printed;
  auto st = checkAndGenerateKeys(dir, printed);
  const std::string out = printed.text();
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_EQ(out, "Check keys in " + dir + "...\n" + "generating new key pairs in:  " + dir + "\n" +
                     "ECDSA keys generated and saved successfully to " + dir + "\n");

  // An independent implementation accepts both files and writes them back
  // byte for byte as we did: SEC 1 with named curve and point, SPKI, and
  // 64-character PEM lines.
  EXPECT_TRUE(shell("openssl ec -in '" + priv + "' -noout -check"));
  const std::string again = tmp.file("again.pem");
  const std::string pubAgain = tmp.file("pub-again.pem");
  ASSERT_TRUE(shell("openssl ec -in '" + priv + "' -out '" + again + "'"));
  ASSERT_TRUE(shell("openssl ec -in '" + priv + "' -pubout -out '" + pubAgain + "'"));
  const std::string privText = readAll(priv);
  const std::string pubText = readAll(pub);
  EXPECT_TRUE(privText.starts_with("-----BEGIN EC PRIVATE KEY-----\n"));
  EXPECT_TRUE(pubText.starts_with("-----BEGIN PUBLIC KEY-----\n"));
  EXPECT_EQ(privText, readAll(again));
  EXPECT_EQ(pubText, readAll(pubAgain));
  EXPECT_FALSE(fs::exists(priv + ".tmp"));
  EXPECT_FALSE(fs::exists(pub + ".tmp"));

  auto key = LoadPrivateKey(dir);
  ASSERT_TRUE(key) << key.error().text();
  EXPECT_EQ(key->curve(), Curve::kP256);
  EXPECT_EQ(key->curveName(), "P-256");

  base::StringOutput second;
  st = checkAndGenerateKeys(dir, second);
  EXPECT_EQ(second.text(), "Check keys in " + dir + "...\nkeys already exist\n");
  ASSERT_TRUE(st);
  EXPECT_EQ(readAll(priv), privText);
  EXPECT_EQ(readAll(pub), pubText);
}

// Runs with the working folder changed to `dir`, and changes it back.
class InFolder {
 public:
  explicit InFolder(const std::string& dir) : old_(fs::current_path()) { fs::current_path(dir); }
  ~InFolder() { fs::current_path(old_); }
  InFolder(const InFolder&) = delete;
  InFolder& operator=(const InFolder&) = delete;

 private:
  fs::path old_;
};

TEST(KeyStore, EmptyFolderIsTheWorkingFolder) {
  TempDir tmp;
  const InFolder in(tmp.path());
  base::StringOutput printed;
  auto st = checkAndGenerateKeys("", printed);
  const std::string out = printed.text();
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_EQ(out,
            "Check keys in ...\ngenerating new key pairs in:  \n"
            "ECDSA keys generated and saved successfully to \n");
  EXPECT_TRUE(fs::is_regular_file(tmp.file("private_key.pem")));
  EXPECT_TRUE(fs::is_regular_file(tmp.file("public_key.pem")));
  EXPECT_EQ(fileExist("public_key.pem"), true);
  auto key = LoadPrivateKey("");
  ASSERT_TRUE(key) << key.error().text();
  auto same = LoadPrivateKey(tmp.path());
  ASSERT_TRUE(same);
  EXPECT_EQ(key->publicPoint(), same->publicPoint());

  base::StringOutput second;
  ASSERT_TRUE(checkAndGenerateKeys("", second));
  EXPECT_EQ(second.text(), "Check keys in ...\nkeys already exist\n");
}

// A folder others can write to may hold links where the temporary files go.
// Whatever they point at stays as it was, and the key files are new files.
TEST(KeyStore, PlantedLinksAreNeverWrittenThrough) {
  TempDir keys, elsewhere;
  const std::string victim = elsewhere.file("victim");
  writeAll(victim, "precious");
  fs::permissions(victim, fs::perms(0644));
  fs::create_symlink(victim, keys.file("private_key.pem.tmp"));
  fs::create_symlink(elsewhere.file("created-through-link"), keys.file("public_key.pem.tmp"));

  base::StringOutput out;
  auto st = generateECDSAKeys(keys.path(), out);
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_EQ(readAll(victim), "precious");
  EXPECT_EQ(permsOf(victim), fs::perms(0644));
  EXPECT_FALSE(fs::exists(elsewhere.file("created-through-link")));
  for (const char* name : {"private_key.pem", "public_key.pem"}) {
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(keys.file(name)))) << name;
    EXPECT_FALSE(fs::exists(fs::symlink_status(keys.file(std::string(name) + ".tmp")))) << name;
  }
  EXPECT_EQ(permsOf(keys.file("private_key.pem")), fs::perms(0600));
  EXPECT_TRUE(LoadPrivateKey(keys.path()));

  // The same with someone planting the link again and again, also between
  // the removal of a stale one and the creation: a run may then fail, but
  // never writes through the link.
  std::atomic<bool> stop{false};
  std::thread planter([&] {
    std::error_code ec;
    while (!stop.load()) {
      fs::create_symlink(victim, keys.file("private_key.pem.tmp"), ec);
      std::this_thread::yield();
    }
  });
  for (int run = 0; run < 50; ++run) {
    auto again = generateECDSAKeys(keys.path(), out);
    if (!again) {
      EXPECT_EQ(again.error().text(), "failed to create private key file: open " +
                                          keys.file("private_key.pem.tmp") + ": file exists");
    }
    if (readAll(victim) != "precious") {
      ADD_FAILURE() << "run " << run << " wrote through the link";
      break;
    }
  }
  stop = true;
  planter.join();
  EXPECT_EQ(readAll(victim), "precious");
  EXPECT_EQ(permsOf(victim), fs::perms(0644));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(keys.file("private_key.pem"))));
  EXPECT_TRUE(LoadPrivateKey(keys.path()));
}

TEST(KeyStore, FileModesFollowTheUmaskExceptForThePrivateKey) {
  TempDir tmp;
  // What the process's umask makes of 0666 files and 0777 folders.
  const std::string refFile = tmp.file("ref");
  writeAll(refFile, "x");
  fs::create_directory(tmp.file("refdir"));

  const std::string dir = tmp.file("keys");
  // A private key file with wider bits is already there (and is kept aside).
  const std::string sub = tmp.file("keys2");
  fs::create_directory(sub);
  writeAll(sub + "/private_key.pem", "old");
  fs::permissions(sub + "/private_key.pem", fs::perms(0666));

  for (const std::string& d : {dir, sub}) {
    base::StringOutput out;
    auto st = checkAndGenerateKeys(d, out);
    ASSERT_TRUE(st) << st.error().text();
    EXPECT_EQ(permsOf(d + "/private_key.pem"), fs::perms(0600)) << d;
    EXPECT_EQ(permsOf(d + "/public_key.pem"), permsOf(refFile)) << d;
  }
  EXPECT_EQ(permsOf(dir), permsOf(tmp.file("refdir")));
}

TEST(KeyStore, OrphanPrivateKeyIsKeptAside) {
  TempDir tmp;
  const std::string dir = tmp.path();
  const std::string priv = dir + "/private_key.pem";
  opensslKey("prime256v1", priv);
  fs::permissions(priv, fs::perms(0644));
  const std::string old = readAll(priv);
  // Names for the next few seconds are taken, so a suffix is needed.
  const int64_t now = base::unixNow();
  for (int64_t t = now - 1; t <= now + 5; ++t) {
    writeAll(priv + ".bak." + std::to_string(t), "taken");
  }

  base::StringOutput printed;
  auto st = checkAndGenerateKeys(dir, printed);
  const std::string out = printed.text();
  ASSERT_TRUE(st) << st.error().text();

  std::smatch m;
  ASSERT_TRUE(std::regex_search(out, m, std::regex("existing private key saved to (\\S+)\n")))
      << out;
  const std::string saved = m[1];
  EXPECT_TRUE(std::regex_match(saved, std::regex(".*/private_key\\.pem\\.bak\\.[0-9]+\\.1")))
      << saved;
  EXPECT_EQ(readAll(saved), old);
  EXPECT_EQ(permsOf(saved), fs::perms(0600));
  for (int64_t t = now - 1; t <= now + 5; ++t) {
    EXPECT_EQ(readAll(priv + ".bak." + std::to_string(t)), "taken");
  }
  EXPECT_NE(readAll(priv), old);
  EXPECT_TRUE(out.ends_with("ECDSA keys generated and saved successfully to " + dir + "\n"));
}

TEST(KeyStore, UncleanFolderNamesGiveTheSameFiles) {
  TempDir tmp;
  const std::string clean = tmp.file("keys");
  const std::string messy = tmp.path() + "//./keys/";
  base::StringOutput printed;
  ASSERT_TRUE(checkAndGenerateKeys(messy, printed));
  const std::string out = printed.text();
  EXPECT_TRUE(out.starts_with("Check keys in " + messy + "...\n"));
  EXPECT_TRUE(fs::exists(clean + "/private_key.pem"));
  EXPECT_TRUE(fs::exists(clean + "/public_key.pem"));
  auto a = LoadPrivateKey(clean);
  auto b = LoadPrivateKey(tmp.file("keys/../keys/."));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->publicPoint(), b->publicPoint());
}

TEST(KeyStore, FolderThatCannotBeMade) {
  TempDir tmp;
  writeAll(tmp.file("plain"), "");
  const std::string dir = tmp.file("plain/keys");
  base::StringOutput out;
  auto st = checkAndGenerateKeys(dir, out);
  EXPECT_EQ(out.text(), "Check keys in " + dir + "...\n");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "mkdir " + dir + " error");
}

TEST(KeyStore, KeyFilesThatCannotBeCreated) {
  // A folder in the way of the temporary file stands for any create failure
  // (permission bits do not stop the superuser, who runs these tests too).
  struct Case {
    const char* blocked;
    const char* prefix;
    bool privateWritten;
  };
  const Case cases[] = {
      {"private_key.pem.tmp", "failed to create private key file: open ", false},
      {"public_key.pem.tmp", "failed to create public key file: open ", true},
  };
  for (const Case& c : cases) {
    TempDir tmp;
    fs::create_directories(tmp.file(std::string(c.blocked) + "/x"));
    base::StringOutput printed;
    auto st = checkAndGenerateKeys(tmp.path(), printed);
    const std::string out = printed.text();
    ASSERT_FALSE(st) << c.blocked;
    EXPECT_TRUE(st.error().text().starts_with(c.prefix)) << st.error().text();
    EXPECT_TRUE(out.ends_with("generate keys error:  " + st.error().text() + "\n")) << out;
    EXPECT_EQ(fs::exists(tmp.file("private_key.pem")), c.privateWritten) << c.blocked;
    EXPECT_FALSE(fs::exists(tmp.file("public_key.pem"))) << c.blocked;
    if (c.privateWritten) {
      EXPECT_TRUE(LoadPrivateKey(tmp.path()));
    }
  }
}

TEST(KeyStore, FileExist) {
  TempDir tmp;
  writeAll(tmp.file("f"), "");
  fs::create_symlink(tmp.file("nowhere"), tmp.file("dangling"));
  EXPECT_EQ(fileExist(tmp.file("f")), true);
  EXPECT_EQ(fileExist(tmp.path()), true);
  EXPECT_EQ(fileExist(tmp.file("missing")), false);
  EXPECT_EQ(fileExist(tmp.file("dangling")), false);
  auto underFile = fileExist(tmp.file("f/x"));  // not "does not exist": an error
  ASSERT_FALSE(underFile);
  EXPECT_NE(underFile.error().text().find(tmp.file("f/x")), std::string::npos);
}

TEST(KeyStore, LoadErrors) {
  TempDir tmp;
  const std::string p256 = tmp.file("p256.pem");
  opensslKey("prime256v1", p256);
  const std::string pkcs8 = tmp.file("pkcs8.pem");
  ASSERT_TRUE(shell("openssl pkcs8 -topk8 -nocrypt -in '" + p256 + "' -out '" + pkcs8 + "'"));
  const std::string explicitParams = tmp.file("explicit.pem");
  ASSERT_TRUE(
      shell("openssl ec -in '" + p256 + "' -param_enc explicit -out '" + explicitParams + "'"));
  const std::string pub = tmp.file("pub.pem");
  ASSERT_TRUE(shell("openssl ec -in '" + p256 + "' -pubout -out '" + pub + "'"));
  // A scalar equal to the P-256 order is not a key.
  const std::string order(
      "\xff\xff\xff\xff\x00\x00\x00\x00\xff\xff\xff\xff\xff\xff\xff\xff"
      "\xbc\xe6\xfa\xad\xa7\x17\x9e\x84\xf3\xb9\xca\xc2\xfc\x63\x25\x51",
      32);
  const std::string badScalar = encodePem(
      "EC PRIVATE KEY",
      der::sequence({der::element(der::kInteger, "\x01"), der::element(der::kOctetString, order),
                     der::element(der::explicitTag(0),
                                  der::element(der::kObjectIdentifier,
                                               *der::encodeOid("1.2.840.10045.3.1.7")))}));

  struct Case {
    const char* name;
    std::string content;  // what private_key.pem holds
    std::string want;     // the error's beginning
  };
  const Case cases[] = {
      {"empty", "", "decoding pem data error"},
      {"no block", "not a key\n", "decoding pem data error"},
      {"pkcs8", readAll(pkcs8),
       "parsing ec private key error: PKCS #8 structure, want a SEC 1 EC PRIVATE KEY"},
      {"explicit curve", readAll(explicitParams), "parsing ec private key error: "},
      {"public key", readAll(pub), "parsing ec private key error: "},
      {"scalar out of range", badScalar, "parsing ec private key error: invalid private key"},
  };
  for (const Case& c : cases) {
    writeAll(tmp.file("private_key.pem"), c.content);
    auto key = LoadPrivateKey(tmp.path());
    ASSERT_FALSE(key) << c.name;
    EXPECT_TRUE(key.error().text().starts_with(c.want)) << c.name << ": " << key.error().text();
    if (c.want == "decoding pem data error") {
      EXPECT_EQ(key.error().text(), c.want);
    }
  }

  // Keys present by the presence rule, but no private key file.
  TempDir only;
  writeAll(only.file("public_key.pem"), readAll(pub));
  auto key = LoadPrivateKey(only.path());
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error().text(), "reading pem file error: open " + only.file("private_key.pem") +
                                    ": no such file or directory");
  base::StringOutput out;
  EXPECT_TRUE(checkAndGenerateKeys(only.path(), out));
  EXPECT_TRUE(out.text().ends_with("keys already exist\n"));
}

// Runs `body` on a thread of its own. Should it still run after 10 s (a
// reader stuck opening the FIFO at `fifo`), a writer opens the FIFO to free
// it and the test fails.
template <class Body>
auto freedFromFifo(const std::string& fifo, Body body) {
  auto result = std::async(std::launch::async, body);
  if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "blocked opening the FIFO " << fifo;
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  }
  return result.get();
}

// Only a regular file of at most 64 KiB is read as the private key, and
// without blocking: anything else is a read error. What counts as present
// (any entry at public_key.pem) does not change.
TEST(KeyStore, OnlySmallRegularFilesAreReadAsKeys) {
  TempDir tmp;
  const std::string real = tmp.file("real.pem");
  opensslKey("prime256v1", real);
  const std::string key = readAll(real);
  const std::string padded = std::string(kMaxKeyFileBytes - key.size(), '#') + "\n";
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> make;
    std::string error;  // after "reading pem file error: read <path>: "; empty: loads
  };
  const Case cases[] = {
      {"regular file", [&](const std::string& p) { writeAll(p, key); }, ""},
      {"link to a regular file", [&](const std::string& p) { fs::create_symlink(real, p); }, ""},
      {"64 KiB with text before the key",
       [&](const std::string& p) { writeAll(p, padded.substr(1) + key); }, ""},
      {"one byte over 64 KiB", [&](const std::string& p) { writeAll(p, padded + key); },
       "larger than 65536 bytes"},
      {"FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       "not a regular file"},
      {"link to /dev/null", [](const std::string& p) { fs::create_symlink("/dev/null", p); },
       "not a regular file"},
      {"folder", [](const std::string& p) { fs::create_directory(p); }, "is a directory"},
  };
  for (const Case& c : cases) {
    TempDir keys;
    const std::string priv = keys.file("private_key.pem");
    c.make(priv);
    auto loaded = freedFromFifo(priv, [&] { return LoadPrivateKey(keys.path()); });
    if (c.error.empty()) {
      EXPECT_TRUE(loaded) << c.name << ": " << loaded.error().text();
    } else if (loaded) {
      ADD_FAILURE() << c.name << ": loaded";
    } else {
      EXPECT_EQ(loaded.error().text(), "reading pem file error: read " + priv + ": " + c.error)
          << c.name;
    }
    // The same entry as the public key counts as present.
    c.make(keys.file("public_key.pem"));
    EXPECT_EQ(fileExist(keys.file("public_key.pem")), true) << c.name;
  }

  // register with a FIFO where an orphan private key would be: it cannot be
  // kept aside, so nothing is overwritten, and nothing blocks.
  TempDir orphan;
  const std::string fifo = orphan.file("private_key.pem");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  base::StringOutput out;
  auto st = freedFromFifo(fifo, [&] { return checkAndGenerateKeys(orphan.path(), out); });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(),
            "failed to back up private key file: read " + fifo + ": not a regular file");
  EXPECT_EQ(fs::status(fifo).type(), fs::file_type::fifo);
}

TEST(KeyStore, LoadsEveryNamedCurveAndDerivesThePoint) {
  TempDir tmp;
  const std::pair<const char*, Curve> curves[] = {
      {"secp224r1", Curve::kP224},
      {"prime256v1", Curve::kP256},
      {"secp384r1", Curve::kP384},
      {"secp521r1", Curve::kP521},
  };
  for (const auto& [name, curve] : curves) {
    const std::string file = tmp.file(std::string(name) + ".pem");
    opensslKey(name, file);
    auto key = parsePrivateKeyPem(readAll(file));
    ASSERT_TRUE(key) << name << ": " << key.error().text();
    EXPECT_EQ(key->curve(), curve);
    EXPECT_EQ(key->publicPoint().x.size(), curveInfo(curve).fieldSize);
    EXPECT_TRUE(spkiEndsWithPoint(opensslSpki(tmp, file), key->publicPoint())) << name;
  }
}

TEST(KeyStore, LenientAboutTheTextAroundTheKey) {
  TempDir tmp;
  const std::string file = tmp.file("k.pem");
  opensslKey("prime256v1", file);
  const std::string pem = readAll(file);
  auto want = parsePrivateKeyPem(pem);
  ASSERT_TRUE(want);
  const std::string noPublic = tmp.file("nopub.pem");
  ASSERT_TRUE(shell("openssl ec -in '" + file + "' -no_public -out '" + noPublic + "'"));

  std::string relabelled = pem;
  relabelled.replace(relabelled.find("EC PRIVATE KEY"), 14, "ANYTHING");
  relabelled.replace(relabelled.find("EC PRIVATE KEY"), 14, "ANYTHING");
  for (const std::string& text : {"Comment line\nanother one\n" + pem, relabelled,
                                  readAll(noPublic), pem + "trailing text\n"}) {
    auto key = parsePrivateKeyPem(text);
    ASSERT_TRUE(key) << text << key.error().text();
    EXPECT_EQ(key->publicPoint(), want->publicPoint());
  }
}

TEST(KeyStore, EveryLoadReadsTheFileAfresh) {
  TempDir tmp;
  opensslKey("prime256v1", tmp.file("private_key.pem"));
  auto first = LoadPrivateKey(tmp.path());
  opensslKey("prime256v1", tmp.file("private_key.pem"));
  auto second = LoadPrivateKey(tmp.path());
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->publicPoint(), second->publicPoint());
}

}  // namespace
}  // namespace crypto
