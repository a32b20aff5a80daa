/*
 * Shared by every system's output-file code: builds known file identities, fills a SaveFailure,
 * and names the refusal for a file that is one of the protected ones.
 */
#include "extract/output_file.h"

namespace extract {

namespace {

// Two unknown identities never match, so a protected slot left unknown protects nothing.
bool isSameFile(const FileIdentity& a, const FileIdentity& b) {
  return a.known && b.known && a.device == b.device && a.inode == b.inode;
}

}  // namespace

FileIdentity identityOf(std::uint64_t device, std::uint64_t inode) {
  return {true, device, inode};
}

bool fail(SaveFailure& failure, const char* reason, int error) {
  failure.reason = reason;
  failure.error = error;
  return false;
}

const char* protectionOf(const ProtectedFiles& protect,
                         const FileIdentity& file) {
  // The image is tested first, so a file that is also standard output reports kInputImage.
  if (isSameFile(file, protect.image)) return kInputImage;
  if (isSameFile(file, protect.output) || isSameFile(file, protect.error)) {
    return kListingOutput;
  }
  return nullptr;
}

}  // namespace extract
