/*
 * Accepts the body of an upload a page opened. The constructor checks the token and the file name,
 * then picks a temporary part in the upload's folder. Complete hands that part to the session.
 * Until Complete succeeds, the destructor deletes the part.
 */
#include "web/forms/UploadReceipt.h"

#include "web/forms/Upload.h"
#include "web/forms/WebSession.h"

#include <system_error>

namespace web {

namespace {
constexpr const char* kNotOpen = "the upload is not open";
}  // namespace

UploadReceipt::UploadReceipt(TWebSession& session, std::string_view token, std::string_view clientFileName)
    : session_(session), token_(token) {
  auto upload = session_.FindUpload(token_);
  // An upload that has already received a body is refused as well, so one token takes only one
  // body.
  if (!upload || upload->received) throw UploadRefused(kNotOpen);
  auto name = PlainUploadName(clientFileName);
  if (!name) throw UploadRefused("not a plain file name");
  name_ = std::move(*name);
  part_ = UploadTempPath(upload->folder);
}

UploadReceipt::~UploadReceipt() {
  std::error_code ec;
  if (!part_.empty()) std::filesystem::remove(part_, ec);
}

void UploadReceipt::Complete(std::uint64_t size) {
  if (size == 0) throw UploadRefused("the file is empty");
  if (!session_.SetUploadReceived(token_, part_, name_)) throw UploadRefused(kNotOpen);
  // Once the path is cleared, the destructor leaves alone the file the session now owns.
  part_.clear();  // the session's now
}

}  // namespace web
