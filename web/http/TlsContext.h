// The server's TLS settings: TLS 1.2 only, ECDHE with AEAD suites, no client certificates.
#pragma once

#include <openssl/ssl.h>

#include <filesystem>
#include <memory>
#include <stdexcept>

namespace web {

struct SslCtxDeleter {
  void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
using SslCtxPtr = std::unique_ptr<SSL_CTX, SslCtxDeleter>;

// Thrown when the certificate, key or root file is missing or unusable; what() names the file.
struct TlsSetupError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The suites offered with TLS 1.2 (forward secrecy and authenticated encryption only).
inline constexpr const char* kTls12Ciphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

// Builds the server context from PEM files; `rootFile` is sent as the certificate's chain.
SslCtxPtr MakeServerTlsContext(const std::filesystem::path& certFile,
                               const std::filesystem::path& keyFile,
                               const std::filesystem::path& rootFile);

}  // namespace web
