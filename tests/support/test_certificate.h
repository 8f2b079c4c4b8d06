// A self-signed certificate and its key, made when a test asks for one, for
// test servers that speak TLS on this computer: a P-256 key, valid from an
// hour ago for a day, naming `subject_alt_name` (such as "IP:127.0.0.1" or
// "DNS:elsewhere.invalid") as the only place it is good for.
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <cstdlib>
#include <string>

namespace ostrel::testing {

struct TestCertificate {
  std::string cert_pem;
  std::string key_pem;
};

inline TestCertificate make_test_certificate(const std::string& subject_alt_name) {
  static std::atomic<long> serial{1};
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  if (key == nullptr || cert == nullptr) std::abort();
  X509_set_version(cert, 2);
  const long number = serial.fetch_add(1);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), number);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  // A name of its own, so that no certificate passes for another's issuer.
  const std::string common_name = "ostrel test certificate " + std::to_string(number);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name.c_str()), -1,
                             -1, 0);
  X509_set_issuer_name(cert, name);
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
  for (const auto& [nid, value] : {std::pair{NID_subject_alt_name, subject_alt_name},
                                   std::pair{NID_basic_constraints, std::string("critical,CA:TRUE")}}) {
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    if (extension == nullptr) std::abort();
    X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
  }
  if (X509_sign(cert, key, EVP_sha256()) == 0) std::abort();

  const auto pem = [](auto write) {
    BIO* bio = BIO_new(BIO_s_mem());
    if (write(bio) != 1) std::abort();
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<size_t>(size));
    BIO_free(bio);
    return out;
  };
  TestCertificate made{pem([&](BIO* bio) { return PEM_write_bio_X509(bio, cert); }), pem([&](BIO* bio) {
                         return PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
                       })};
  X509_free(cert);
  EVP_PKEY_free(key);
  return made;
}

}  // namespace ostrel::testing
