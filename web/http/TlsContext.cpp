/*
 * Builds the server's OpenSSL context: checks that the certificate, key and root files exist, pins
 * TLS 1.2 with fixed options and ciphers, then loads the certificate, the matching key and one
 * extra chain certificate. Any failure throws TlsSetupError whose text carries the drained OpenSSL
 * error queue.
 */
#include "web/http/TlsContext.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <string>

namespace web {

namespace {

// Draining the thread's error queue leaves no stale entries for later messages; an empty queue
// yields a fixed placeholder.
std::string OpenSslError() {
  std::string text;
  while (const unsigned long e = ERR_get_error()) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    if (!text.empty()) text += "; ";
    text += buf;
  }
  return text.empty() ? std::string("unknown TLS library error") : text;
}

[[noreturn]] void Fail(const std::string& what, const std::filesystem::path& file) {
  std::string msg = what + " \"" + file.string() + "\"";
  // RequireFile failures leave the queue empty, so their message is only the text and the quoted
  // path.
  if (ERR_peek_error() != 0) msg += ": " + OpenSslError();
  throw TlsSetupError(msg);
}

void RequireFile(const std::filesystem::path& file, const char* role) {
  std::error_code ec;
  // The error_code overload makes an unreadable or missing path count as not found instead of
  // throwing.
  if (!std::filesystem::is_regular_file(file, ec)) {
    Fail(std::string("TLS ") + role + " file not found:", file);
  }
}

}  // namespace

SslCtxPtr MakeServerTlsContext(const std::filesystem::path& certFile,
                               const std::filesystem::path& keyFile,
                               const std::filesystem::path& rootFile) {
  // Clears older queued errors so they are not attached to this setup's messages.
  ERR_clear_error();
  RequireFile(certFile, "certificate");
  RequireFile(keyFile, "private key");
  RequireFile(rootFile, "root certificate");

  SslCtxPtr ctx(SSL_CTX_new(TLS_server_method()));
  if (!ctx) throw TlsSetupError("cannot create the TLS context: " + OpenSslError());
  SSL_CTX* c = ctx.get();
  // Equal minimum and maximum versions allow TLS 1.2 only.
  SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(c, TLS1_2_VERSION);
  SSL_CTX_set_options(c, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION |
                             SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_SESSION_RESUMPTION_ON_RENEGOTIATION);
  // Keep the record buffers: releasing them costs an allocation per record burst.
  SSL_CTX_clear_mode(c, SSL_MODE_RELEASE_BUFFERS);
  // Lets a retried SSL_write pass the same bytes from a different address, which writes from the
  // transport's own buffers may do.
  SSL_CTX_set_mode(c, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  if (SSL_CTX_set_cipher_list(c, kTls12Ciphers) != 1) {
    throw TlsSetupError("cannot set the TLS cipher suites: " + OpenSslError());
  }
  // No client certificate is requested.
  SSL_CTX_set_verify(c, SSL_VERIFY_NONE, nullptr);
  static const unsigned char kSessionContext[] = "orvane";
  // Sessions resume only under the same session ID context; the length leaves out the array's
  // terminating NUL.
  SSL_CTX_set_session_id_context(c, kSessionContext, sizeof kSessionContext - 1);

  if (SSL_CTX_use_certificate_file(c, certFile.c_str(), SSL_FILETYPE_PEM) != 1) {
    Fail("unusable TLS certificate file", certFile);
  }
  if (SSL_CTX_use_PrivateKey_file(c, keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
    Fail("unusable TLS private key file", keyFile);
  }
  if (SSL_CTX_check_private_key(c) != 1) {
    Fail("the TLS private key does not match the certificate in", certFile);
  }
  FILE* f = std::fopen(rootFile.c_str(), "r");
  if (!f) Fail("cannot open the TLS root certificate file", rootFile);
  // Only the first PEM certificate in the file is read.
  X509* root = PEM_read_X509(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  if (!root) Fail("unusable TLS root certificate file", rootFile);
  // The context takes ownership of the chain certificate.
  if (SSL_CTX_add_extra_chain_cert(c, root) != 1) {
    // On failure the context did not take ownership, so the certificate is freed here before
    // throwing.
    X509_free(root);
    Fail("cannot add the TLS root certificate from", rootFile);
  }
  return ctx;
}

}  // namespace web
