#include "GCXSealedPage.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

std::shared_ptr<const GCXSealedPage> GCXSealedPage::make(const QByteArray& bytes) {
  if (bytes.isEmpty()) return nullptr;
  const int descriptor = ::memfd_create("cirrolux-page", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (descriptor < 0) return nullptr;
  qint64 written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(descriptor, bytes.constData() + written, size_t(bytes.size() - written));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(descriptor);
      return nullptr;
    }
    written += n;
  }
  if (::fcntl(descriptor, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
    ::close(descriptor);
    return nullptr;
  }
  return std::shared_ptr<const GCXSealedPage>(new GCXSealedPage(descriptor, written));
}

GCXSealedPage::~GCXSealedPage() { ::close(descriptor_); }
