// Receiving the body of an upload a page opened: the same steps for the upload route and the
// test harness, so that tests drive the rules that run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace web {

class TWebSession;

// Why an upload was refused ("not a plain file name", "the file is empty", ...).
class UploadRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class UploadReceipt {
 public:
  // For the upload `token` of `session`, sent under the browser's file name `clientFileName`.
  // Throws UploadRefused when the upload is not open (or already received) or the name is
  // not one a stored file may take (PlainUploadName).
  UploadReceipt(TWebSession& session, std::string_view token, std::string_view clientFileName);
  // Removes the part unless the session took it.
  ~UploadReceipt();
  UploadReceipt(const UploadReceipt&) = delete;
  UploadReceipt& operator=(const UploadReceipt&) = delete;

  // Where the body goes: a hidden part in the upload's folder.
  const std::filesystem::path& Part() const { return part_; }
  // The name the file lands under.
  const std::string& Name() const { return name_; }
  // The body of `size` bytes is in Part(): the session takes it. Throws UploadRefused for an
  // empty body or an upload no longer open.
  void Complete(std::uint64_t size);

 private:
  TWebSession& session_;
  std::string token_;
  std::string name_;
  std::filesystem::path part_;
};

}  // namespace web
