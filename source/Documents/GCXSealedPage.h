#pragma once
// The bytes of a kept page in a sealed memory file: once made, nothing can write, grow or shrink
// it, so a connection sending from it with sendfile(2) (the system takes the bytes without
// copying them into the socket, as web servers send files) sends the page whole as it was made,
// however the page changes meanwhile. The file closes with its last holder.

#include <QByteArray>
#include <memory>

class GCXSealedPage {
 public:
  // None when the system makes no sealed file; the page is then sent from memory.
  static std::shared_ptr<const GCXSealedPage> make(const QByteArray& bytes);
  ~GCXSealedPage();
  GCXSealedPage(const GCXSealedPage&) = delete;
  GCXSealedPage& operator=(const GCXSealedPage&) = delete;

  // Open for reading, positioned nowhere in particular: read it at an offset (sendfile, pread).
  int descriptor() const { return descriptor_; }
  qint64 size() const { return size_; }

 private:
  GCXSealedPage(int descriptor, qint64 size) : descriptor_(descriptor), size_(size) {}

  int descriptor_;
  qint64 size_;
};
