// Client certificates: what is issued, which files are written, and what each failure leaves alone.
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "include/fetchrig_openssl.h"
#include "tests/support/cert_fixture.h"
#include "tests/support/cert_place.h"
#include "tests/support/pki.h"

namespace fs = std::filesystem;

namespace {

constexpr int key_bits = 1024;

class ClientCert : public testing::Test {
 protected:
  ClientCert() {
    root_ = test::make_identity("Root", test::new_rsa_key(2048), {.extensions = test::ca_extensions});
    ca_cert_ = place_.write("ca.pem", test::pem_of(root_.certificate.get()));
    ca_key_ = place_.write("ca.key", test::pem_of(root_.key.get()));
    dl_set_option(DL_OPT_KEY_SEED, "factory seed");
  }

  int generate(const char* subject, int bits = key_bits) {
    place_.forget_log();
    return dl_generate_client_cert(ca_cert_.c_str(), ca_key_.c_str(), key_file().c_str(), cert_file().c_str(),
                                   subject, bits);
  }

  std::string key_file() const { return place_.path("key.pem"); }
  std::string cert_file() const { return place_.path("client.pem"); }
  std::shared_ptr<X509> issued() const { return test::certificate_in(place_.read("client.pem")); }
  std::string issued_modulus() const { return test::modulus_of(X509_get0_pubkey(issued().get())); }

  test::cert_place place_;
  test::identity root_;
  std::string ca_cert_;
  std::string ca_key_;
};

std::string bytes_of(const ASN1_STRING* text) {
  return {reinterpret_cast<const char*>(ASN1_STRING_get0_data(text)),
          static_cast<std::size_t>(ASN1_STRING_length(text))};
}

std::string one_line(const X509_NAME* name) {
  char* text = X509_NAME_oneline(name, nullptr, 0);
  const std::string copy = text;
  OPENSSL_free(text);
  return copy;
}

mode_t mode_of(const std::string& path) {
  struct stat status = {};
  EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

TEST_F(ClientCert, HasTheFieldsOfItsKind) {
  ASSERT_EQ(generate("/O=Acme/CN=0011AB"), 0);
  const auto certificate = issued();
  ASSERT_NE(certificate, nullptr);
  const X509* x = certificate.get();
  EXPECT_EQ(X509_get_version(x), 2);
  EXPECT_EQ(bytes_of(X509_get0_serialNumber(x)), "0011AB");
  EXPECT_EQ(X509_get_signature_nid(x), NID_md5WithRSAEncryption);
  EXPECT_EQ(one_line(X509_get_issuer_name(x)), "/O=Test/CN=Root");
  EXPECT_EQ(one_line(X509_get_subject_name(x)), "/O=Acme/CN=0011AB");
  EXPECT_EQ(X509_get0_notBefore(x)->type, V_ASN1_UTCTIME);
  EXPECT_EQ(bytes_of(X509_get0_notBefore(x)), "140301000000Z");
  EXPECT_EQ(X509_get0_notAfter(x)->type, V_ASN1_UTCTIME);
  EXPECT_EQ(bytes_of(X509_get0_notAfter(x)), "340224000000Z");
  EXPECT_EQ(X509_get_ext_count(x), 0);
  EXPECT_EQ(EVP_PKEY_get_bits(X509_get0_pubkey(x)), key_bits);
  EXPECT_EQ(X509_verify(certificate.get(), root_.key.get()), 1);
}

TEST_F(ClientCert, FilesHoldCertificateAndKeyForTheOwnerAlone) {
  ASSERT_EQ(generate("/CN=a"), 0);
  const std::string key = place_.read("key.pem");
  EXPECT_EQ(place_.read("client.pem"), test::pem_of(issued().get()) + key);
  EXPECT_TRUE(key.starts_with("-----BEGIN PRIVATE KEY-----\n"));
  EXPECT_EQ(X509_check_private_key(issued().get(), test::key_in(key).get()), 1);
  EXPECT_EQ(mode_of(key_file()), 0600u);
  EXPECT_EQ(mode_of(cert_file()), 0600u);
}

TEST_F(ClientCert, OldFilesAreReplacedNotFollowed) {
  const std::string precious = place_.write("precious", "precious");
  fs::create_symlink(precious, cert_file());
  place_.write("key.pem", "no key");
  chmod(key_file().c_str(), 0644);
  ASSERT_EQ(generate("/CN=a"), 0);
  EXPECT_EQ(place_.read("precious"), "precious");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(cert_file())));
  EXPECT_EQ(mode_of(key_file()), 0600u);
}

struct serial_case {
  const char* subject;
  std::string content;
};

TEST_F(ClientCert, SerialNumberIsTheRawCommonName) {
  const serial_case cases[] = {
      {"/CN=0011AB", "0011AB"},
      {"/O=Acme/CN=ab\\/cd", "ab\\"},
      {"/CN=x/O=Acme", "x"},
      {"/O=Acme", "\x01"},
      {"/CN=/O=x", ""},
      {"/CN=\xe9t\xe9", "\xe9t\xe9"},
      {"/CN=a name with more than twenty characters in it", "a name with more than twenty characters in it"},
  };
  for (const serial_case& row : cases) {
    SCOPED_TRACE(row.subject);
    fs::remove(key_file());
    ASSERT_EQ(generate(row.subject, 512), 0);
    const auto certificate = issued();
    ASSERT_NE(certificate, nullptr) << "it must parse again";
    const std::string zero(1, '\0');  // how DER writes an INTEGER without content
    EXPECT_EQ(bytes_of(X509_get0_serialNumber(certificate.get())), row.content.empty() ? zero : row.content);
  }
}

TEST_F(ClientCert, KeyFollowsFromCommonNameAndSeedAlone) {
  const auto fresh = [&](const char* subject, const char* seed) {
    fs::remove(key_file());
    dl_set_option(DL_OPT_KEY_SEED, seed);
    EXPECT_EQ(generate(subject), 0);
    return issued_modulus();
  };
  const std::string key = fresh("/O=Acme/CN=0011AB", "seed");
  EXPECT_EQ(fresh("/CN=0011AB/OU=x", "seed"), key);
  EXPECT_NE(fresh("/O=Acme/CN=0011AC", "seed"), key);
  EXPECT_NE(fresh("/O=Acme/CN=0011AB", "Seed"), key);
  EXPECT_NE(fresh("/O=Acme", "seed"), key);
  EXPECT_EQ(fresh("/O=Acme/CN=0011AB", "seed"), key);
}

TEST_F(ClientCert, KeyFileIsReusedAsItIs) {
  const auto own_key = test::new_rsa_key(1024);
  const std::string held = "a comment\n" + test::pem_of(own_key.get()) + "and more\n";
  place_.write("key.pem", held);
  chmod(key_file().c_str(), 0640);
  ASSERT_EQ(generate("/CN=a"), 0);
  EXPECT_EQ(place_.read("key.pem"), held);
  EXPECT_EQ(mode_of(key_file()), 0640u);
  EXPECT_EQ(issued_modulus(), test::modulus_of(own_key.get()));
  EXPECT_FALSE(place_.logged("prikey err,create new\n"));
}

TEST_F(ClientCert, KeyFileWithoutAReadableKeyIsReplaced) {
  ASSERT_EQ(generate("/CN=a"), 0);
  const std::string generated = place_.read("key.pem");
  const std::string contents[] = {"",
                                  "garbage\n",
                                  generated.substr(0, generated.size() / 2),
                                  test::pem_of(root_.certificate.get()),
                                  test::der_of(root_.key.get()),
                                  test::pem_of(root_.key.get(), "secret"),
                                  std::string(1 << 20, '-')};
  for (const std::string& content : contents) {
    SCOPED_TRACE(content.substr(0, 40));
    place_.write("key.pem", content);
    EXPECT_EQ(generate("/CN=a"), 0);
    EXPECT_TRUE(place_.logged("prikey err,create new\n"));
    EXPECT_EQ(place_.read("key.pem"), generated);
  }
}

TEST_F(ClientCert, KeyFileThatCannotBeReadIsKept) {
  fs::create_directory(key_file());
  EXPECT_EQ(generate("/CN=a"), -1);
  EXPECT_TRUE(place_.logged("dl_cert_build_rsa_key() fail\n"));
  EXPECT_TRUE(fs::is_directory(key_file()));
  fs::remove(key_file());

  fs::create_symlink(key_file(), key_file());  // a link to itself
  EXPECT_EQ(generate("/CN=a"), -1);
  EXPECT_TRUE(fs::is_symlink(key_file()));
  fs::remove(key_file());

  if (geteuid() == 0) return;  // may read everything
  place_.write("key.pem", "secret");
  chmod(key_file().c_str(), 0);
  EXPECT_EQ(generate("/CN=a"), -1);
  chmod(key_file().c_str(), 0600);
  EXPECT_EQ(place_.read("key.pem"), "secret");
}

TEST_F(ClientCert, SpecialFilesAreWrittenToAndStay) {
  const int rc =
      dl_generate_client_cert(ca_cert_.c_str(), ca_key_.c_str(), "/dev/null", "/dev/null", "/CN=a", 512);
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

TEST_F(ClientCert, UnwritableTargetsAreLogged) {
  const std::string missing = place_.path("missing/client.pem");
  EXPECT_EQ(dl_generate_client_cert(ca_cert_.c_str(), ca_key_.c_str(), key_file().c_str(), missing.c_str(),
                                    "/CN=a", 512),
            0);
  EXPECT_TRUE(place_.logged("Can't write " + missing));
  EXPECT_NE(test::key_in(place_.read("key.pem")), nullptr) << "the key is written all the same";
  EXPECT_EQ(dl_cert_write_key(missing.c_str(), 0, root_.key.get(), -1), 0);
  EXPECT_EQ(dl_cert_write_key(nullptr, 0, root_.key.get(), -1), -1);

  const std::string directory = place_.path("directory");
  fs::create_directory(directory);
  EXPECT_EQ(dl_cert_write_key(directory.c_str(), 0, root_.key.get(), -1), 0);
  EXPECT_TRUE(fs::is_directory(directory)) << "an empty directory is no old file";
}

struct failure_case {
  const char* name;
  const char* ca_cert;
  const char* ca_key;
  const char* subject;
  int bits;
  const char* logged;  // null: nothing
};

const failure_case failure_cases[] = {
    {"no CA file", "absent", "ca.key", "/CN=a", 512, "Bio_new_file error root ca\n"},
    {"CA file is garbage", "garbage", "ca.key", "/CN=a", 512, "unable to load certificate filename\n"},
    {"CA file is a directory", ".", "ca.key", "/CN=a", 512, "unable to load certificate filename\n"},
    {"no CA key", "ca.pem", "absent", "/CN=a", 512, "Bio_new_file error filename\n"},
    {"CA key is garbage", "ca.pem", "garbage", "/CN=a", 512,
     "CA certificate and CA private key do not match\n"},
    {"CA key of another", "ca.pem", "other.key", "/CN=a", 512,
     "CA certificate and CA private key do not match\n"},
    {"CA key encrypted", "ca.pem", "locked.key", "/CN=a", 512,
     "CA certificate and CA private key do not match\n"},
    {"CA cannot sign with MD5", "ed.pem", "ed.key", "/CN=a", 512, "Can't sign the client certificate\n"},
    {"subject without slash", "ca.pem", "ca.key", "CN=a", 512, nullptr},
    {"empty last value", "ca.pem", "ca.key", "/CN=", 512, nullptr},
    {"common name too long", "ca.pem", "ca.key",
     "/CN=12345678901234567890123456789012345678901234567890123456789012345", 512, nullptr},
    {"key too short", "ca.pem", "ca.key", "/CN=a", 100, "dl_cert_build_rsa_key() fail\n"},
    {"negative length", "ca.pem", "ca.key", "/CN=a", -1, "dl_cert_build_rsa_key() fail\n"},
    {"key too long", "ca.pem", "ca.key", "/CN=a", 1 << 30, "dl_cert_build_rsa_key() fail\n"},
};

TEST_F(ClientCert, FailuresLeaveTheFilesAlone) {
  const auto ed_key =
      std::shared_ptr<EVP_PKEY>(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free);
  const test::identity ed = test::make_identity("Ed", ed_key, {.digest = nullptr});
  place_.write("ed.pem", test::pem_of(ed.certificate.get()));
  place_.write("ed.key", test::pem_of(ed.key.get()));
  place_.write("garbage", "garbage");
  place_.write("other.key", test::pem_of(test::new_ec_key().get()));
  place_.write("locked.key", test::pem_of(root_.key.get(), "secret"));
  dl_set_option(DL_OPT_KEY_PASSPHRASE, "secret");  // is for the device's keys, not for this one
  const RAND_METHOD* method = RAND_get_rand_method();
  for (const failure_case& row : failure_cases) {
    SCOPED_TRACE(row.name);
    ca_cert_ = place_.path(row.ca_cert);
    ca_key_ = place_.path(row.ca_key);
    EXPECT_EQ(generate(row.subject, row.bits), -1);
    EXPECT_EQ(place_.read("key.pem"), "(absent)");
    EXPECT_EQ(place_.read("client.pem"), "(absent)");
    EXPECT_EQ(row.logged ? place_.logged(row.logged) : place_.log().empty(), true) << place_.log();

    place_.write("client.pem", "what was there");
    EXPECT_EQ(generate(row.subject, row.bits), -1);
    EXPECT_EQ(place_.read("client.pem"), "what was there");
    fs::remove(cert_file());
    EXPECT_EQ(RAND_get_rand_method(), method);
    EXPECT_EQ(ERR_peek_error(), 0u);
  }
}

TEST_F(ClientCert, NullArgumentsAreRefused) {
  const std::string key = key_file(), cert = cert_file();
  for (int missing = 0; missing < 5; ++missing) {
    const char* arguments[] = {ca_cert_.c_str(), ca_key_.c_str(), key.c_str(), cert.c_str(), "/CN=a"};
    arguments[missing] = nullptr;
    place_.forget_log();
    EXPECT_EQ(
        dl_generate_client_cert(arguments[0], arguments[1], arguments[2], arguments[3], arguments[4], 512),
        -1);
    EXPECT_TRUE(place_.logged("Invalid Parameter\n"));
    EXPECT_EQ(place_.read("key.pem") + place_.read("client.pem"), "(absent)(absent)");
  }
}

TEST_F(ClientCert, RootInDerIsAccepted) {
  ca_cert_ = place_.write("ca.der", test::der_of(root_.certificate.get()));
  EXPECT_EQ(generate("/CN=a"), 0);
  EXPECT_EQ(X509_verify(issued().get(), root_.key.get()), 1);
}

TEST_F(ClientCert, TheOpensslToolAgrees) {
  ASSERT_EQ(generate("/O=Acme/CN=0011AB", 2048), 0);
  const std::string text = fetchrig::test::openssl("x509 -noout -text -in " + cert_file());
  for (const char* line :
       {"Version: 3 (0x2)", "(0x303031314142)", "Signature Algorithm: md5WithRSAEncryption",
        "Not Before: Mar  1 00:00:00 2014 GMT", "Not After : Feb 24 00:00:00 2034 GMT",
        "Subject: O = Acme, CN = 0011AB", "Exponent: 65537 (0x10001)"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
  EXPECT_EQ(fetchrig::test::openssl("verify -CAfile " + ca_cert_ + " " + cert_file()), cert_file() + ": OK");
  EXPECT_EQ(fetchrig::test::openssl("rsa -noout -check -in " + key_file()), "RSA key ok");
}

}  // namespace
